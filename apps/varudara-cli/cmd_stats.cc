// varudara-cli stats: the header, the document counts and the size of every
// index file. Reads only: safe while another process indexes.

#include <string>
#include <vector>

#include "cli.h"
#include "cli_common.h"
#include "instance.h"
#include "service/commands.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "Usage: varudara-cli stats [--json]\n"
    "\n"
    "Shows the index header (dates, total text length, flush and join counters), the\n"
    "number of documents and deleted documents and the size of every index file.\n"
    "The index is only read.\n";

int RunStats(Context& context, const std::vector<std::string>& args) {
  if (const auto rc = ForwardToInstance(context, "stats", args)) return *rc;
  return service::RunStatsCommand(IndexFolderOf(context.home), args, stdout, stderr);
}

}  // namespace

VARUDARA_CLI_COMMAND(stats, "stats", "show the index header, document counts and file sizes", kHelp,
                     RunStats);

}  // namespace cli

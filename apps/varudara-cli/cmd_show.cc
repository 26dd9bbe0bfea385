// varudara-cli show: one document's record and its whole stored text.
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_index.h"
#include "instance.h"
#include "service/commands.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "Usage: varudara-cli show ID [--json]\n"
    "\n"
    "Prints the record of document ID (kind, date, size, name, description) and\n"
    "its stored text. The index is only read.\n"
    "\n"
    "Exit status: 0 shown, 3 no such document, 2 bad arguments, 1 no readable index.\n";

// A running instance is asked first and its exit code is passed on. Only when ForwardToInstance
// returns no code is the index opened in this process.
int RunShow(Context& context, const std::vector<std::string>& args) {
  if (const auto rc = ForwardToInstance(context, "show", args)) return *rc;
  // Declared outside the lambda because the lambda returns a raw pointer into it; the handle must
  // live until RunShowCommand has finished.
  std::unique_ptr<IndexHandle> handle;
  const auto open_index = [&](std::string* problem) -> search::TSearchIndex* {
    handle = std::make_unique<IndexHandle>(context);
    // A handle that cannot search yields null, with the reason in *problem.
    if (handle->ok()) return handle->get();
    *problem = handle->problem();
    return nullptr;
  };
  return service::RunShowCommand(open_index, args, stdout, stderr);
}

}  // namespace

VARUDARA_CLI_COMMAND(show, "show", "print a document's record and stored text", kHelp, RunShow);

}  // namespace cli

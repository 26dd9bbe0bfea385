// varudara-cli skipped: the items the index holds by name only or not at
// all, with the reason and when they were last tried. Reads only the lists
// the indexer keeps in the index folder: safe while another process indexes.

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_common.h"
#include "collection/skipped_items.h"
#include "foundation/indx_log.h"
#include "platform/encoding.h"
#include "service/commands.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "Usage: varudara-cli skipped [--json]\n"
    "\n"
    "Lists the files the index leaves out (they cannot be read, are not regular\n"
    "files) and the documents it holds by name only because the converter failed,\n"
    "timed out or was missing, with the reason and when each was last tried.\n"
    "An update or the running instance tries them again: a file left out when it\n"
    "changes or can be read, a converter failure at the next runs.\n"
    "\n"
    "  --json   one JSON object per line: path, reason, last_tried (local time, or\n"
    "           null when not known) and name_only\n"
    "\n"
    "Text output, one line per item, tab-separated: the time of the last try\n"
    "(YYYY-MM-DD hh:mm, or - when not known), the reason and the path.\n";

std::string LocalTime(int64_t unix_s, const char* format) {
  if (unix_s <= 0) return {};
  const std::time_t t = static_cast<std::time_t>(unix_s);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  char text[32];
  if (std::strftime(text, sizeof text, format, &tm) == 0) return {};
  return text;
}

int RunSkipped(Context& context, const std::vector<std::string>& args) {
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else {
      return UsageError("skipped", "unknown argument '" + a + "'");
    }
  }
  foundation::TIndxLog log(context.home);
  log.set_enabled(context.log_enabled);
  const std::vector<collection::TSkippedItem> items =
      collection::ReadSkippedItems(IndexFolderOf(context.home), &log);
  for (const collection::TSkippedItem& item : items) {
    if (json) {
      const std::string when = LocalTime(item.last_tried_s, "%Y-%m-%dT%H:%M:%S");
      std::printf("{\"path\":%s,\"reason\":%s,\"last_tried\":%s,\"name_only\":%s}\n",
                  service::JsonString(item.path).c_str(),
                  service::JsonString(item.reason).c_str(),
                  when.empty() ? "null" : service::JsonString(when).c_str(),
                  item.name_only ? "true" : "false");
    } else {
      const std::string when = LocalTime(item.last_tried_s, "%Y-%m-%d %H:%M");
      std::printf("%s\t%s\t%s\n", when.empty() ? "-" : when.c_str(),
                  platform::Cp1251ToUtf8(item.reason).c_str(),
                  platform::Cp1251ToUtf8(item.path).c_str());
    }
  }
  if (items.empty() && !json) std::fprintf(stderr, "Nothing is left out.\n");
  return kExitOk;
}

}  // namespace

VARUDARA_CLI_COMMAND(skipped, "skipped", "list what the index leaves out or holds by name only",
                     kHelp, RunSkipped);

}  // namespace cli

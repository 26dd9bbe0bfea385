// varudara-cli skipped: the items the index holds by name only or not at
// all, with the reason and when they were last tried. Reads only the lists
// the indexer keeps in the index folder: safe while another process indexes.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_common.h"
#include "collection/skipped_items.h"
#include "foundation/file_helpers.h"
#include "foundation/indx_log.h"
#include "instance.h"
#include "language/utf8.h"
#include "platform/app_paths.h"
#include "platform/files.h"
#include "platform/index_lock.h"
#include "service/commands.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "Usage: varudara-cli skipped [--json]\n"
    "       varudara-cli skipped --retry PATH...\n"
    "\n"
    "Lists the files the index leaves out or holds by name or in part only, with\n"
    "the reason and when each was last tried: files that cannot be read or are\n"
    "not regular files, texts too big to be read whole (their beginning is\n"
    "indexed), documents the converter failed on, timed out on or found\n"
    "encrypted, archives no reader opens (indexed by name) or too big to open,\n"
    "and files or folders whose names the index cannot keep (the bytes of the\n"
    "name that it cannot keep are shown as \\xNN). Files of an excluded folder or\n"
    "of an extension that is not indexed are the user's choice and not listed.\n"
    "An update or the running instance tries them again: a file left out when it\n"
    "changes or can be read, a converter failure at the next runs.\n"
    "\n"
    "  --json         one JSON object per line: path, reason, last_tried (local\n"
    "                 time, or null when not known), name_only and due\n"
    "  --retry PATH   reads the listed files again, changed or not: the running\n"
    "                 instance starts an update at once; without one, the next\n"
    "                 update reads them. A path not on the list is reported\n"
    "\n"
    "Text output, one line per item, tab-separated: the time of the last try\n"
    "(YYYY-MM-DD hh:mm, or - when not known), the reason and the path.\n"
    "\n"
    "Exit status: 0, or 1 when a path given to --retry is not on the list or\n"
    "the lists cannot be changed.\n";

// An empty result means "not known": a time of zero or less, a failed conversion, or text that
// does not fit. The caller turns it into null or "-". The two formats in use need 19 and 16
// characters, so 32 bytes hold them with the terminator.
std::string LocalTime(int64_t unix_s, const char* format) {
  if (unix_s <= 0) return {};
  const std::time_t t = static_cast<std::time_t>(unix_s);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  char text[32];
  if (std::strftime(text, sizeof text, format, &tm) == 0) return {};
  return text;
}

// The paths as the lists hold them: absolute, as the system spells them.
bool ListedPaths(const std::vector<std::string>& args, std::vector<std::string>* utf8,
                 std::vector<std::string>* internal) {
  // Empty arguments are reported and passed over, and the remaining ones are still converted. Both
  // output lists receive the same path at the same index, which RunRetry relies on when it names a
  // path that is not listed.
  for (const std::string& a : args) {
    if (a.empty()) {
      std::fprintf(stderr, "varudara-cli skipped: an empty path\n");
      continue;
    }
    const std::string path = foundation::LexicallyNormalPath(platform::MakeAbsolutePath(a));
    internal->push_back(path);
    utf8->push_back(path);
  }
  // False when at least one argument was dropped. The comparison holds only if the caller passes
  // empty lists.
  return internal->size() == args.size();
}

// Lets the running instance mark the paths if there is one; otherwise takes the index lock and
// marks them in the index folder itself.
int RunRetry(Context& context, const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("skipped", "--retry needs at least one path");
  std::vector<std::string> utf8;
  std::vector<std::string> paths;
  // A bad argument does not stop the good ones. For "a.txt" and an empty string, a.txt is still
  // marked, but all_valid is false and the exit status is 1.
  const bool all_valid = ListedPaths(args, &utf8, &paths);
  if (paths.empty()) return kExitFailure;
  // The instance gets the absolute paths rather than the arguments as typed, since its working
  // folder may be another one.
  if (const auto rc = ForwardToInstance(context, "retry", utf8, kInstanceTimeoutMs)) {
    // The instance saw only the valid paths, so its success alone must not hide an argument
    // dropped here.
    return all_valid ? *rc : kExitFailure;
  }
  const std::string folder = IndexFolderOf(context.home);
  if (!platform::DirExists(folder)) {
    std::fprintf(stderr, "varudara-cli skipped: there is no index yet\n");
    return kExitFailure;
  }
  // No instance answers; an update of another command may still hold the
  // index, and it rewrites the lists at its end.
  platform::ExclusiveFileLock lock;
  // The name is appended directly, so the folder must end with "/". The lock object lives until
  // the function returns and thus spans the change to the lists below. A busy lock ends the
  // command with a message.
  if (!lock.TryAcquire(folder + "lock")) {
    std::fprintf(stderr,
                 "varudara-cli skipped: the index is in use by another process; try again when "
                 "it has finished\n");
    return kExitFailure;
  }
  foundation::TIndxLog log(context.home);
  log.set_enabled(context.log_enabled);
  std::vector<std::string> listed;
  // Fills listed with the given paths that are on the list; the messages and the exit status below
  // are worked out from it.
  if (!collection::MarkSkippedDue(folder, paths, &log, &listed)) {
    std::fprintf(stderr, "varudara-cli skipped: the list of files not indexed cannot be written\n");
    return kExitFailure;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (std::find(listed.begin(), listed.end(), paths[i]) == listed.end())
      std::fprintf(stderr, "varudara-cli skipped: not on the list: %s\n", utf8[i].c_str());
  }
  if (!listed.empty()) {
    std::fprintf(stderr, "%zu %s read again at the next update (varudara-cli update).\n",
                 listed.size(), listed.size() == 1 ? "item is" : "items are");
  }
  // Success needs every argument to be valid and as many listed paths as given ones. With three
  // paths of which two are listed, 2 == 3 fails and the status is 1, although those two have been
  // marked.
  return all_valid && listed.size() == paths.size() ? kExitOk : kExitFailure;
}

// Listing does not go through the running instance: the lists are read straight from the index
// folder. Only --retry, which changes them, is forwarded or done under the lock.
int RunSkipped(Context& context, const std::vector<std::string>& args) {
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--retry") {
      // Reached only when --json came first. Everything after --retry is handed on as a path, and
      // options are no longer recognised there.
      if (json) return UsageError("skipped", "--retry and --json do not go together");
      // The + 1 leaves out "--retry" itself. When it is the last argument the range is empty, and
      // RunRetry answers with a usage error.
      return RunRetry(context, std::vector<std::string>(
                                   args.begin() + static_cast<ptrdiff_t>(i) + 1, args.end()));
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
      // JsonNameMember supplies the key along with the value, so the format begins with a bare %s.
      // The temporary strings behind the c_str() calls live until printf returns, which is why
      // they are built inside the call.
      std::printf("{%s,\"reason\":%s,\"last_tried\":%s,\"name_only\":%s,\"due\":%s}\n",
                  service::JsonNameMember("path", item.path).c_str(),
                  service::JsonString(item.reason).c_str(),
                  when.empty() ? "null" : service::JsonString(when).c_str(),
                  item.name_only ? "true" : "false", item.due ? "true" : "false");
    } else {
      const std::string when = LocalTime(item.last_tried_s, "%Y-%m-%d %H:%M");
      std::printf("%s\t%s%s\t%s\n", when.empty() ? "-" : when.c_str(),
                  language::Utf8Display(item.reason).c_str(),
                  item.due ? " (read again at the next update)" : "",
                  language::Utf8Display(item.path).c_str());
    }
  }
  // Goes to stderr so that stdout stays empty for a script. With --json an empty output alone says
  // that there are no items.
  if (items.empty() && !json) std::fprintf(stderr, "Nothing is left out.\n");
  return kExitOk;
}

}  // namespace

VARUDARA_CLI_COMMAND(skipped, "skipped", "list what the index leaves out or holds by name only",
                     kHelp, RunSkipped);

}  // namespace cli

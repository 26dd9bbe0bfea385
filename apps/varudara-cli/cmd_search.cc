// varudara-cli search: runs a search through the same search thread and result
// delivery the window uses, and prints the rows in rank order. The index is
// opened read-only, so this is safe while another process indexes.
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_index.h"
#include "instance.h"
#include "platform/process_heap.h"
#include "service/commands.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "Usage: varudara-cli search [options] [QUERY...]\n"
    "\n"
    "Searches the index and prints the results in rank order: rank, document id,\n"
    "weight, name and description (with --citations also the matching text, the\n"
    "query words marked [like this]). Words mean AND, '|' means OR, '-' excludes a\n"
    "word, parentheses group. \"budget report\" in double quotes finds the words\n"
    "next to each other in that order; budg* finds every word that begins with\n"
    "budg (at least 2 letters). A word in no document gets suggestions on stderr\n"
    "(with --json also a last line {\"notes\":{...}}).\n"
    "\n"
    "Options:\n"
    "  --category N        1 documents, 2 mail, 3 music, 4 video, 5 pictures,\n"
    "                      6 favorites, 7 history, 8 contacts, 9 archive members\n"
    "  --name TEXT         file name words\n"
    "  --folder PATH       in the folder or its subfolders\n"
    "  --in-folder PATH    directly in the folder\n"
    "  --size CLASS        1 <=10 KB, 2 <=50 KB, 3 <=100 KB, 4 <=500 KB, 5 <=1 MB, 6 more\n"
    "  --format ID         document format id\n"
    "  --from DATE, --to DATE   YYYY-MM-DD\n"
    "  --subject, --sender, --recipient TEXT      mail fields\n"
    "  --importance high|normal|low\n"
    "  --artist, --album, --genre, --title TEXT   music tags\n"
    "  --contact-name, --company TEXT             contacts\n"
    "  --sort weight|date  order of the results (default weight)\n"
    "  --limit N           rows to print (default 20, 0 = all)\n"
    "  --citations         print the matching text of each result\n"
    "  --json              one JSON object per line\n"
    "\n"
    "Exit status: 0 results, 3 nothing found, 2 a query that does not parse or a\n"
    "bad option, 1 no readable index.\n";

int RunSearch(Context& context, const std::vector<std::string>& args) {
  // The instance's working folder is not this one.
  if (const auto rc = ForwardToInstance(context, "search", service::AbsoluteSearchFolders(args)))
    return *rc;
  std::unique_ptr<IndexHandle> handle;
  const auto open_index = [&](std::string* problem) -> search::TSearchIndex* {
    // The process touches a few megabytes once: let them be few large pages.
    (void)platform::PrepareShortProcessHeap(8u << 20);
    handle = std::make_unique<IndexHandle>(context);
    if (handle->ok()) return handle->get();
    *problem = handle->problem();
    return nullptr;
  };
  return service::RunSearchCommand(open_index, args, stdout, stderr);
}

}  // namespace

VARUDARA_CLI_COMMAND(search, "search", "search the index and print the results", kHelp, RunSearch);

}  // namespace cli

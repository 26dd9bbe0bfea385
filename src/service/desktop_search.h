#pragma once
// The desktop's own search (the GNOME overview, KRunner) answered from the
// index: the top results of a few words, what each result looks like, and
// opening one the way the window's "Open" does. The D-Bus side is in
// desktop_search_bus.h; this part knows nothing of the bus, so it is tested
// and measured without one.
//
// A shell hands back the ids it was given. Only ids handed out by this object
// are described or opened, and an item is opened by the record the index gave
// for it: nothing a caller sends becomes more than one argument of the opener.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/index_records.h"
#include "search/result_docs.h"

namespace search {
class TSearchIndex;
class TSearchConnections;
class TSearchThreads;
}  // namespace search

namespace service {

// Starts the programs that open an item (the opener, the mail reader); tests
// hand in one that records.
class ItemLauncher {
 public:
  virtual ~ItemLauncher() = default;
  // Starts `program` with `args` (no shell) and leaves it running.
  virtual bool Start(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The launcher of the running program: platform::StartDetached.
class SystemItemLauncher : public ItemLauncher {
 public:
  bool Start(const std::string& program, const std::vector<std::string>& args) override;
};

// One result as the shells show it (UTF-8).
struct DesktopSearchItem {
  std::string id;
  std::string title;
  std::string description;  // the folder, the sender, the address
  std::string icon;         // an icon name of the freedesktop.org naming
  std::string uri;          // "file://..." or the address; empty for mail and contacts
  bool has_folder = false;  // a file: "open the containing folder" applies
};

struct DesktopSearchOptions {
  size_t max_results = 10;
  // Longer queries (bytes of UTF-8 over all terms) are not searched.
  size_t max_query_bytes = 1024;
  // Shorter ones neither: a letter or two typed so far matches too much to help.
  size_t min_query_chars = 2;
  // Ids remembered for the shells' questions that follow a search.
  size_t remembered_ids = 512;
  // Where a mail message or a contact is written to be opened (trailing "/");
  // empty: they cannot be opened.
  std::string runtime_dir;
  // The user's home folder (the local mail stores are found from it).
  std::string user_home;
  // Finds the archive that holds an archive member.
  search::ArchiveExtensionTest is_archive;
  // "Launch search": shows the program's window with the words (UTF-8);
  // false when there is no window to show.
  std::function<bool(const std::string& words)> launch_search;
  std::function<void(const std::string& line)> log;
};

class DesktopSearch {
 public:
  // `index` and `launcher` are not owned and outlive this object.
  DesktopSearch(search::TSearchIndex* index, ItemLauncher* launcher, DesktopSearchOptions options);
  ~DesktopSearch();
  DesktopSearch(const DesktopSearch&) = delete;
  DesktopSearch& operator=(const DesktopSearch&) = delete;

  // The best results for the words (UTF-8, joined by blanks as typed), at
  // most max_results; empty for a query that is too short, too long, does not
  // parse or finds nothing. One search at a time; callers wait for each other.
  [[nodiscard]] std::vector<DesktopSearchItem> Search(const std::vector<std::string>& terms);
  // The items of ids handed out by Search, in the order asked; others are
  // left out.
  [[nodiscard]] std::vector<DesktopSearchItem> Describe(const std::vector<std::string>& ids) const;
  // Opens the item of an id handed out by Search; false (logged) for any
  // other id or when nothing could be started.
  bool Activate(const std::string& id);
  // Shows the containing folder of a file item; false as Activate.
  bool OpenFolder(const std::string& id);
  // Asks the host to show its window with the words; false when it has none.
  bool LaunchSearch(const std::vector<std::string>& terms);

  [[nodiscard]] const DesktopSearchOptions& options() const { return options_; }

 private:
  struct Issued {
    engine::TDocRecord record;
    DesktopSearchItem item;
  };
  [[nodiscard]] bool Lookup(const std::string& id, Issued* out) const;
  void Remember(const engine::TDocRecord& record, const DesktopSearchItem& item);
  bool Open(const Issued& issued);
  bool OpenTarget(const std::string& target);  // a path as the system spells it, or a URL
  bool OpenMail(const engine::TDocRecord& record);
  bool OpenContact(const engine::TDocRecord& record);
  void Log(const std::string& line) const;

  search::TSearchIndex* index_;
  ItemLauncher* launcher_;
  DesktopSearchOptions options_;
  // One connection kept open across searches (the files are opened once).
  std::mutex search_mutex_;
  std::unique_ptr<search::TSearchConnections> connections_;
  mutable std::mutex issued_mutex_;
  std::map<std::string, Issued> issued_;
  std::deque<std::string> issued_order_;
};

// What a result row shows on the desktop (exposed for tests).
[[nodiscard]] DesktopSearchItem DescribeRecord(const search::TDocView& view,
                                               const search::ArchiveExtensionTest& is_archive);
// The words of a shell's terms in the program's encoding; false with `why`
// when they cannot be searched.
[[nodiscard]] bool DesktopQueryText(const std::vector<std::string>& terms,
                                    const DesktopSearchOptions& options, std::string* internal,
                                    std::string* why);
// The query of those words as the provider runs it: the last word, while it
// is a plain word of three letters or more, also as a prefix.
[[nodiscard]] std::string DesktopPrefixQuery(const std::string& internal);

}  // namespace service

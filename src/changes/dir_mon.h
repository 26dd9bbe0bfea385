#pragma once
// TDirMon: watches one folder and its subfolders and reports every change by
// calling back with the changed name, relative to the watched folder. Each
// monitor has its own wait thread; the callbacks run there, one change at a
// time, in the order the system reported them, and must only queue work.
//
// Changes the system could not deliver (its queue overflowed, or a folder
// could not be watched because the per-user watch limit is reached) are never
// dropped silently: they are logged and reported as a rescan of the folder.
// After an overflow the whole tree is walked again, so that folders made or
// moved meanwhile are watched under their present names. Folders that cannot
// be watched are listed in the status and tried again now and then. The
// watched folder itself may go (deleted, moved away, its parent moved) and
// come back, or not exist yet: it is watched again when it is there, and a
// rescan is reported each time it goes or comes.
//
// Reports keep the order of the changes: a file moved out of the tree is
// reported removed before anything that happened after it, such as a new
// file written under the same name.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/indx_log.h"
#include "platform/inotify.h"

namespace changes {

// What a monitor reports.
enum MonitorChange : int {
  kMonitorRemoved = 0,
  kMonitorAdded = 1,
  kMonitorModified = 2,
  kMonitorRenamed = 3,  // old name and new name
  // Changes below the named folder (relative; empty: the watched folder itself)
  // may have been missed: walk it again.
  kMonitorRescan = 4,
};

struct MonitorStatus {
  std::string folder;  // watched folder, internal encoding, trailing "/"
  bool active = false;
  int64_t watched_folders = 0;
  // Folders (with their subfolders) that have no watch, with the reason.
  std::vector<std::pair<std::string, std::string>> unwatched;
  int64_t overflows = 0;
  int64_t rescans = 0;
  int64_t memory_bytes = 0;  // bookkeeping of the watches
  uint32_t retry_ms = 0;     // how often the unwatched folders are tried again
  // The most watches the program takes (all monitors together), 0: unknown.
  int64_t watch_cap = 0;
};

class TDirMon {
 public:
  // (monitor, change, old name or empty, name): names relative to the watched
  // folder, "/" between folders, no trailing "/".
  using ChangeCallback = std::function<void(TDirMon& monitor, int change, std::string_view old_name,
                                            std::string_view name)>;
  // Fills the folder terms of a folder (internal path with trailing "/").
  using FolderTermFunction = std::function<void(std::string_view folder, std::vector<int32_t>*)>;
  // True for a folder (internal path, trailing "/") that gets no watch.
  using SkipFolderFunction = std::function<bool(std::string_view folder)>;
  // A problem worth showing (overflow, watch limit), already logged.
  using ProblemCallback = std::function<void(TDirMon& monitor, std::string_view text)>;

  TDirMon(foundation::TIndxLog* log, FolderTermFunction folder_terms);
  ~TDirMon();
  TDirMon(const TDirMon&) = delete;
  TDirMon& operator=(const TDirMon&) = delete;

  // Keeps the folder (trailing "/") when it exists, or with `even_if_missing`
  // in any case (it is watched once it appears), and recomputes its terms; an
  // active monitor is restarted on it.
  bool SetFolder(std::string_view path, bool even_if_missing = false);
  void set_callback(ChangeCallback callback) { callback_ = std::move(callback); }
  void set_skip_folder(SkipFolderFunction skip) { skip_ = std::move(skip); }
  void set_problem_callback(ProblemCallback callback) { problem_ = std::move(callback); }
  void set_subtree(bool on) { subtree_ = on; }
  // How often folders that could not be watched are tried again (and rescanned).
  void set_retry_interval_ms(uint32_t ms) { retry_ms_ = ms; }
  // Tests: at most this many watches, as if the system's limit were reached.
  void set_watch_budget(int64_t watches) { watch_budget_ = watches; }

  // Watches the folder; the subfolders are added by the wait thread. A folder
  // that is missing (or beyond the watch limit) is waited for. False (logged
  // "Exception TDirMon.Start") when no folder is set or it cannot be watched
  // for another reason.
  bool Start();
  void Stop();

  [[nodiscard]] bool active() const { return active_.load(); }
  [[nodiscard]] const std::string& folder() const { return folder_; }
  [[nodiscard]] const std::vector<int32_t>& folder_terms() const { return folder_terms_; }
  [[nodiscard]] MonitorStatus Status() const;
  // True once the wait thread has added the watches of the subfolders present at start.
  [[nodiscard]] bool ready() const { return ready_.load(); }

 private:
  // Names of folders below the watched one are kept relative to it ("" or
  // "a/b/"), so that a rename moves them by plain prefix.
  struct PendingMove {
    uint32_t cookie = 0;
    std::string sys_rel;
    bool is_dir = false;
    int64_t since_ms = 0;
  };

  void Log(std::string_view message) const;
  void Report(int change, std::string_view old_name, std::string_view name);
  void ReportSys(int change, const std::string& sys_old, const std::string& sys_rel);
  void Problem(std::string text);
  void Run();
  void Dispatch(const std::vector<platform::FolderEvent>& events);
  // Watches `sys_rel` (trailing "/") and, with subtree, every folder below it.
  void AddTree(const std::string& sys_rel);
  // The watch, or -1 (listed as unwatched unless the folder is gone).
  int AddOne(const std::string& sys_rel);
  void RemoveTree(const std::string& sys_rel);
  void RenameTree(const std::string& from, const std::string& to);
  void EmitMoveOut(const PendingMove& move);
  void RetryUnwatched();
  // After lost notices: every folder of the tree watched under its present name.
  void Resync();
  // Watches the folder itself again once it is back; notices when it went.
  void CheckRoot();
  void LoseRoot(std::string_view why);
  void WatchNearestParent();

  foundation::TIndxLog* log_;
  FolderTermFunction folder_term_function_;
  ChangeCallback callback_;
  SkipFolderFunction skip_;
  ProblemCallback problem_;
  std::string folder_;
  std::vector<int32_t> folder_terms_;
  bool subtree_ = true;
  uint32_t retry_ms_ = 300000;
  int64_t watch_budget_ = -1;

  std::unique_ptr<platform::FolderWatcher> watcher_;
  std::thread thread_;
  std::atomic<bool> active_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};

  // Wait thread only.
  std::optional<PendingMove> pending_;
  std::optional<platform::FolderId> root_id_;
  int parent_watch_ = -1;  // the nearest existing parent, while the folder is missing
  std::string parent_sys_;
  bool limit_logged_ = false;
  bool check_root_ = false;
  std::unordered_set<int>* seen_ = nullptr;  // watches met by a Resync() walk

  // Touched by the wait thread; `status_mutex_` guards them for Status().
  mutable std::mutex status_mutex_;
  std::unordered_map<int, std::string> by_watch_;
  // Ordered, so that a folder's subtree is one range of keys.
  std::map<std::string, int> by_sys_;
  std::map<std::string, std::string> unwatched_;  // sys_rel -> reason
  bool root_missing_ = false;
  int64_t overflows_ = 0;
  int64_t rescans_ = 0;
};

// Whether change notification can be armed on the folder.
[[nodiscard]] bool ChangeNotificationTest(std::string_view folder);

}  // namespace changes

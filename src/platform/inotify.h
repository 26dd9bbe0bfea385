#pragma once
// Change notification for folders over inotify: one descriptor, one watch per
// folder, events read in batches. Paths and names here are in the system's
// encoding (UTF-8 bytes as the kernel gives them).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace platform {

struct FolderEvent {
  int watch = -1;       // the watch the event belongs to; -1 for a queue overflow
  uint32_t cookie = 0;  // pairs the two halves of a rename
  std::string name;     // entry name inside the watched folder; empty for the folder itself
  bool is_dir = false;
  bool created = false;
  bool deleted = false;
  bool moved_from = false;
  bool moved_to = false;
  bool written = false;      // closed after writing
  bool attributes = false;   // metadata changed
  bool watch_gone = false;   // the watch was removed (folder deleted, unmounted, removed by us)
  bool folder_gone = false;  // the watched folder itself was deleted or moved
  bool overflow = false;     // the kernel's queue overflowed: events were lost
};

class FolderWatcher {
 public:
  FolderWatcher();
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // False when the kernel gave no descriptor; `error()` tells why.
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  [[nodiscard]] int error() const { return error_; }

  // Watches one folder (not its subfolders) for entries created, deleted,
  // moved, written and changed. Returns the watch, or -errno (ENOSPC: the
  // per-user watch limit is reached, or the watches of this process would
  // take the last tenth of it; ENOENT, ENOTDIR, EACCES ...). A folder that
  // is watched already keeps its watch, whatever the limits.
  [[nodiscard]] int AddWatch(std::string_view sys_path);
  void RemoveWatch(int watch);
  // At most this many watches for this watcher (negative: no own limit).
  void set_budget(int64_t watches) { budget_ = watches; }
  [[nodiscard]] int64_t watches() const { return static_cast<int64_t>(live_.size()); }

  // Waits at most `timeout_ms` (negative: without limit) for events or a
  // Wake(), then appends what is there. False when reading failed.
  [[nodiscard]] bool Read(int timeout_ms, std::vector<FolderEvent>* events);
  // Ends a Read() that is waiting; callable from any thread.
  void Wake();

 private:
  int fd_ = -1;
  int wake_fd_ = -1;
  int error_ = 0;
  int64_t budget_ = -1;
  std::vector<char> buffer_;
  // Only the thread that owns the watcher adds, removes and reads.
  std::unordered_set<int> live_;
};

// Whether change notification can be armed on the folder (internal encoding).
[[nodiscard]] bool CanWatchFolder(std::string_view path);

// The per-user watch limit (fs.inotify.max_user_watches), 0 when unknown.
[[nodiscard]] int64_t FolderWatchLimit();
// The most watches all watchers of this process hold together: the limit less
// a tenth, left to the user's other programs; 0 when the limit is unknown.
[[nodiscard]] int64_t FolderWatchCap();
// Watches all watchers of this process hold now.
[[nodiscard]] int64_t FolderWatchesHeld();
// Tests: acts as if the system's limit were `watches` (0: the real limit again).
void SetFolderWatchLimitForTesting(int64_t watches);

// The identity of a folder (device and inode), to tell a folder from another
// one made later under the same name; none when it is not there.
struct FolderId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FolderId&) const = default;
};
[[nodiscard]] std::optional<FolderId> GetFolderId(std::string_view sys_path);
// The same for a file (a link is followed): a file replaced by another one
// under its name gets another identity.
[[nodiscard]] std::optional<FolderId> GetFileId(std::string_view sys_path);

}  // namespace platform

#pragma once
// Change notification for folders over inotify: one descriptor, one watch per
// folder, events read in batches. Paths and names here are in the system's
// encoding (UTF-8 bytes as the kernel gives them).

#include <cstdint>
#include <string>
#include <string_view>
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
  bool written = false;     // closed after writing
  bool attributes = false;  // metadata changed
  bool watch_gone = false;  // the watch was removed (folder deleted, unmounted, removed by us)
  bool folder_gone = false; // the watched folder itself was deleted or moved
  bool overflow = false;    // the kernel's queue overflowed: events were lost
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
  // per-user watch limit is reached; ENOENT, ENOTDIR, EACCES ...).
  [[nodiscard]] int AddWatch(std::string_view sys_path);
  void RemoveWatch(int watch);

  // Waits at most `timeout_ms` (negative: without limit) for events or a
  // Wake(), then appends what is there. False when reading failed.
  [[nodiscard]] bool Read(int timeout_ms, std::vector<FolderEvent>* events);
  // Ends a Read() that is waiting; callable from any thread.
  void Wake();

 private:
  int fd_ = -1;
  int wake_fd_ = -1;
  int error_ = 0;
  std::vector<char> buffer_;
};

// Whether change notification can be armed on the folder (internal encoding).
[[nodiscard]] bool CanWatchFolder(std::string_view path);

// The per-user watch limit (fs.inotify.max_user_watches), 0 when unknown.
[[nodiscard]] int64_t FolderWatchLimit();

}  // namespace platform

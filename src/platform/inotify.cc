/*
 * Turns the kernel's inotify stream into FolderEvent records and keeps the number of watches
 * within limits. AddWatch arms a folder and enters its watch in live_; Read waits on two
 * descriptors, inotify's and an eventfd that Wake writes to, then drains the queue and decodes its
 * records. g_watches_held is shared by the watchers of the process and follows the sizes of their
 * live_ sets, so the cap derived from the system limit applies to them together.
 */
#include "platform/inotify.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/dir_stream.h"
#include "platform/files.h"

namespace platform {
namespace {

// IN_ONLYDIR refuses anything but a folder and IN_DONT_FOLLOW does not go through a link, so a
// link to a folder fails too. IN_EXCL_UNLINK stops events for entries that are unlinked but still
// open.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                           IN_EXCL_UNLINK;
// Room for many events at once; one event is at most sizeof(inotify_event) + NAME_MAX + 1.
constexpr size_t kBufferSize = 256 * 1024;

std::atomic<int64_t> g_watches_held{0};
std::atomic<int64_t> g_limit_for_testing{0};

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t ReadWatchLimit() {
  std::string text;
  if (!ReadFileHead("/proc/sys/fs/inotify/max_user_watches", &text, 64)) return 0;
  try {
    return std::max<int64_t>(0, std::stoll(text));
  } catch (...) {
    return 0;
  }
}

}  // namespace

FolderWatcher::FolderWatcher() {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    error_ = errno;
    close(fd_);
    fd_ = -1;
    return;
  }
  buffer_.resize(kBufferSize);
}

FolderWatcher::~FolderWatcher() {
  // Closing the descriptor ends all its watches.
  g_watches_held.fetch_sub(static_cast<int64_t>(live_.size()));
  if (fd_ >= 0) close(fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

int FolderWatcher::AddWatch(std::string_view sys_path) {
  if (fd_ < 0) return -EBADF;
  const std::string path(sys_path);
  // The kernel answers with the existing watch for a folder watched already,
  // so the limits are checked on the answer: a new watch over them is undone.
  const int wd = inotify_add_watch(fd_, path.c_str(), kMask);
  if (wd < 0) return -errno;
  if (live_.count(wd) != 0) return wd;
  const int64_t cap = FolderWatchCap();
  const bool over_budget = budget_ >= 0 && static_cast<int64_t>(live_.size()) >= budget_;
  // A used-up budget ends the test before the shared counter is touched, so only the other refusal
  // takes its increment back. fetch_add returns the count before adding: with a cap of 90 the 90th
  // watch sees 89 and stays, the 91st sees 90 and is undone. A cap of 0 sets no limit.
  if (over_budget || (g_watches_held.fetch_add(1) >= cap && cap > 0)) {
    if (!over_budget) g_watches_held.fetch_sub(1);
    (void)inotify_rm_watch(fd_, wd);
    return -ENOSPC;
  }
  live_.insert(wd);
  return wd;
}

void FolderWatcher::RemoveWatch(int watch) {
  if (fd_ < 0 || watch < 0) return;
  (void)inotify_rm_watch(fd_, watch);
  // The kernel still queues IN_IGNORED for this watch; as it has left live_ here, Read does not
  // subtract it a second time.
  if (live_.erase(watch) != 0) g_watches_held.fetch_sub(1);
}

void FolderWatcher::Wake() {
  if (wake_fd_ < 0) return;
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

bool FolderWatcher::Read(int timeout_ms, std::vector<FolderEvent>* events) {
  if (fd_ < 0) return false;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  const int ready = poll(fds, 2, timeout_ms);
  // A signal ends the wait early and counts as success without events.
  if (ready < 0) return errno == EINTR;
  if (fds[1].revents & POLLIN) {
    uint64_t count = 0;
    (void)!read(wake_fd_, &count, sizeof count);
  }
  if (!(fds[0].revents & POLLIN)) return true;
  while (true) {
    const ssize_t n = read(fd_, buffer_.data(), buffer_.size());
    // EAGAIN is the usual way out: the descriptor is non-blocking and its queue is now empty.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (n == 0) return true;
    size_t at = 0;
    while (at + sizeof(inotify_event) <= static_cast<size_t>(n)) {
      inotify_event header;
      std::memcpy(&header, buffer_.data() + at, sizeof header);
      const size_t total = sizeof(inotify_event) + header.len;
      if (at + total > static_cast<size_t>(n)) break;
      FolderEvent e;
      e.watch = header.wd;
      e.cookie = header.cookie;
      if (header.len > 0) {
        const char* name = buffer_.data() + at + sizeof(inotify_event);
        // The kernel pads names with zero bytes and len includes them: "a.txt" in a field of 16
        // gives 5 bytes.
        e.name.assign(name, strnlen(name, header.len));
      }
      const uint32_t m = header.mask;
      e.overflow = (m & IN_Q_OVERFLOW) != 0;
      e.is_dir = (m & IN_ISDIR) != 0;
      e.created = (m & IN_CREATE) != 0;
      e.deleted = (m & IN_DELETE) != 0;
      e.moved_from = (m & IN_MOVED_FROM) != 0;
      e.moved_to = (m & IN_MOVED_TO) != 0;
      e.written = (m & IN_CLOSE_WRITE) != 0;
      e.attributes = (m & IN_ATTRIB) != 0;
      e.watch_gone = (m & IN_IGNORED) != 0;
      if (e.watch_gone && live_.erase(header.wd) != 0) g_watches_held.fetch_sub(1);
      e.folder_gone = (m & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0;
      if (e.overflow) e.watch = -1;
      events->push_back(std::move(e));
      at += total;
    }
  }
}

bool CanWatchFolder(std::string_view path) {
  FolderWatcher watcher;
  if (!watcher.ok()) return false;
  const int wd = watcher.AddWatch(std::string(path));
  if (wd < 0) return false;
  watcher.RemoveWatch(wd);
  return true;
}

int64_t FolderWatchLimit() {
  if (const int64_t forced = g_limit_for_testing.load(); forced > 0) return forced;
  // Read again now and then: the administrator may raise it while we run.
  static std::mutex mutex;
  static int64_t cached = 0;
  static int64_t read_at = 0;
  std::lock_guard<std::mutex> guard(mutex);
  const int64_t now = SteadyMs();
  // A failed read is cached as 0 as well, and tried again after ten seconds.
  if (read_at == 0 || now - read_at >= 10000) {
    cached = ReadWatchLimit();
    read_at = now;
  }
  return cached;
}

int64_t FolderWatchCap() {
  const int64_t limit = FolderWatchLimit();
  // The tenth is rounded up: a limit of 95 gives up 10 and leaves 85.
  return limit > 0 ? limit - (limit + 9) / 10 : 0;
}

int64_t FolderWatchesHeld() { return g_watches_held.load(); }

void SetFolderWatchLimitForTesting(int64_t watches) { g_limit_for_testing = watches; }

std::optional<FolderId> GetFolderId(std::string_view sys_path) {
  const std::string path(sys_path);
  struct stat st;
  // stat follows a link, so a link to a folder has its target's identity, although AddWatch would
  // refuse it.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::optional<FolderId> GetFileId(std::string_view sys_path) {
  const std::string path(sys_path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FolderId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace platform

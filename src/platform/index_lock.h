#pragma once
// Process-level guards around an index folder: the one-writer lock file, the
// "nobody has this file open" test and the stop signals of a foreground run.

#include <string>
#include <string_view>

namespace platform {

// An exclusive advisory lock (flock) on a lock file. The kernel releases it
// when the holder dies, so a crashed writer never leaves the index locked.
class ExclusiveFileLock {
 public:
  ExclusiveFileLock() = default;
  ~ExclusiveFileLock() { Release(); }
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  // Creates `path` when missing and takes the lock without waiting. False when
  // another process (or another descriptor of this one) holds it.
  [[nodiscard]] bool TryAcquire(std::string_view path);
  void Release();
  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// True when no descriptor anywhere has the file open: the kernel grants a
// write lease only then. A file that cannot be opened counts as held.
[[nodiscard]] bool NobodyHasOpen(std::string_view path);

// SIGINT and SIGTERM counted instead of ending the process.
void InstallStopSignals();
// How many stop signals arrived since InstallStopSignals.
[[nodiscard]] int StopSignalCount();
// Whether standard error is a terminal.
[[nodiscard]] bool StderrIsTerminal();

}  // namespace platform

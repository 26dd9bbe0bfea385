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

// A blocking shared or exclusive advisory lock (flock) on a lock file. Readers
// of an index hold it shared while they open a dictionary level (words and
// postings file); a writer holds it exclusive while it replaces or empties a
// level, so no reader ever opens one file of the old pair and one of the new.
// The kernel drops the lock when its holder dies.
class SharedExclusiveLock {
 public:
  SharedExclusiveLock() = default;
  ~SharedExclusiveLock() { Release(); }
  SharedExclusiveLock(const SharedExclusiveLock&) = delete;
  SharedExclusiveLock& operator=(const SharedExclusiveLock&) = delete;

  // Wait for the lock. A reader never creates the lock file: when it is
  // missing (no writer has ever run) the shared lock is granted at once.
  [[nodiscard]] bool LockShared(std::string_view path);
  // Creates `path` when missing.
  [[nodiscard]] bool LockExclusive(std::string_view path);
  void Release();
  [[nodiscard]] bool held() const { return held_; }

 private:
  bool Adopt(int fd, int operation);

  int fd_ = -1;
  bool held_ = false;
};

// The level lock file of an index folder (with its trailing "/").
[[nodiscard]] std::string LevelLockPath(std::string_view index_folder);

}  // namespace platform

#pragma once
// File system access. Paths are the system's own bytes ("/" separators):
// UTF-8 as a rule, but a name that is not valid UTF-8 is kept and passed back
// unchanged, so every file can be reached by the name it has.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Reads a whole file. Fails when it cannot be opened or is larger than max_size.
[[nodiscard]] bool ReadFile(std::string_view path, std::string* out,
                            uint64_t max_size = UINT64_MAX);
// Reads at most the first `max_size` bytes of a file.
[[nodiscard]] bool ReadFileHead(std::string_view path, std::string* out, uint64_t max_size);
// Replaces `path` through a new file and a rename: a crash leaves the old or the
// new content, never a mixture.
[[nodiscard]] bool WriteFileAtomic(std::string_view path, std::string_view data);
[[nodiscard]] bool AppendToFile(std::string_view path, std::string_view data);
// Appends under a non-blocking exclusive flock: false, writing nothing, while
// another process holds a lock on the file.
[[nodiscard]] bool AppendToFileUnlessLocked(std::string_view path, std::string_view data);

struct FileInfo {
  bool exists = false;
  bool is_dir = false;
  bool is_encrypted = false;  // no such attribute here: always false
  bool is_symlink = false;    // the name itself is a symbolic link
  uint64_t size = 0;
  int64_t mtime_ns = 0;  // modification time, nanoseconds since the Unix epoch
};
// Follows symbolic links for everything except is_symlink.
[[nodiscard]] FileInfo GetFileInfo(std::string_view path);
[[nodiscard]] bool FileExists(std::string_view path);  // exists and is not a folder
[[nodiscard]] bool DirExists(std::string_view path);
// Bytes an unprivileged process may still write on the file system of `path`;
// -1 when it cannot be asked.
[[nodiscard]] int64_t FreeDiskBytes(std::string_view path);

// Files the program creates are 0600 and folders 0700: they hold the user's
// text, readable by nobody else.
[[nodiscard]] bool MakeDirs(std::string_view path, unsigned mode = 0700);
[[nodiscard]] bool RemoveFile(std::string_view path);
[[nodiscard]] bool RemoveDir(std::string_view path);  // empty folders only
[[nodiscard]] bool RenameFile(std::string_view from, std::string_view to);
// `durable`: the copy is on disk (fsync) before this returns, for callers that
// delete the original next.
[[nodiscard]] bool CopyFile(std::string_view from, std::string_view to, bool durable = false);

struct DirEntry {
  std::string name;     // the bytes the system gave, never empty
  bool is_dir = false;  // from the directory entry (a link to a folder is not a folder)
  bool is_symlink = false;
};
// Lists a folder without "." and "..". False when it cannot be read.
[[nodiscard]] bool ListDir(std::string_view path, std::vector<DirEntry>* entries);

// Expands $NAME, ${NAME} and %NAME% from the environment; unknown names stay as
// written. False when the result would exceed max_len (the text is left as is).
[[nodiscard]] bool ExpandEnvironment(std::string_view text, size_t max_len, std::string* out);
[[nodiscard]] std::string GetEnv(const char* name);

// True when the path lies on a local, non-removable file system (not NFS, SMB,
// SSHFS or another network type, not under /media, /run/media or /mnt).
[[nodiscard]] bool IsOnFixedDrive(std::string_view path);

// The user's home folder with a trailing "/".
[[nodiscard]] std::string HomeFolder();

[[nodiscard]] int64_t NowUnixNanos();

// The current local date and time, broken down.
struct LocalTime {
  int year = 0, month = 0, day = 0;  // month and day from 1
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
[[nodiscard]] LocalTime LocalNow();
[[nodiscard]] uint32_t ProcessId();

}  // namespace platform

#pragma once
// A folder read one entry at a time, for walks over large trees: no list of
// the folder is built, the entry type comes from the directory entry itself,
// and subfolders are opened relative to their parent without following links.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class EntryType : uint8_t {
  kUnknown,  // the file system did not say; ask StatEntry
  kFile,
  kDir,
  kSymlink,
  kOther,  // FIFO, socket, device
};

struct DirStreamEntry {
  std::string name;  // the bytes the system gave, never empty
  EntryType type = EntryType::kUnknown;
};

struct EntryStat {
  EntryType type = EntryType::kUnknown;
  uint64_t size = 0;
  int64_t mtime_ns = 0;  // modification time, nanoseconds since the Unix epoch
};

class DirStream {
 public:
  DirStream() = default;
  ~DirStream();
  DirStream(DirStream&& other) noexcept;
  DirStream& operator=(DirStream&& other) noexcept;
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;

  // Opens a folder by its path (links on the way are followed: the caller
  // named it). False, with error() set, when it cannot be read.
  [[nodiscard]] bool Open(std::string_view path);
  // Opens the subfolder `name` of an open folder. A symbolic link is never
  // followed, so a walk cannot leave the tree it started in.
  [[nodiscard]] bool OpenChild(const DirStream& parent, std::string_view name);
  void Close();
  [[nodiscard]] bool is_open() const { return dir_ != nullptr; }

  // The next entry without "." and "..". False at the end or on a read error
  // (error() tells them apart: 0 at the end).
  [[nodiscard]] bool Next(DirStreamEntry* entry);

  // One stat of an entry of this folder. `follow` reports what a link points
  // to. False when the entry is gone or the link dangles.
  [[nodiscard]] bool StatEntry(std::string_view name, bool follow, EntryStat* out) const;

  // errno of the last failed operation.
  [[nodiscard]] int error() const { return error_; }

 private:
  void* dir_ = nullptr;  // DIR*
  int error_ = 0;
};

// The text of an errno value.
[[nodiscard]] std::string ErrorText(int error);

// A moment given in nanoseconds since the Unix epoch as a local date-time:
// days since 30 December 1899, the time of day as the fraction.
[[nodiscard]] double UnixNanosToLocalDateTime(int64_t unix_nanos);

// True when the file can be opened for reading now (the test the real-time
// path makes before it reads a changed file).
[[nodiscard]] bool CanOpenForReading(std::string_view path);

// Why a file cannot be read, as far as retrying can help.
enum class OpenProbe : uint8_t {
  kReadable,
  kTransient,   // worth another try later (busy, out of descriptors, interrupted)
  kNoAccess,    // permission: stays so until the file's rights change
  kGone,        // no such file (any more)
  kNotRegular,  // a folder, FIFO, socket or device
};

struct OpenProbeResult {
  OpenProbe probe = OpenProbe::kReadable;
  int error = 0;  // errno of the failed open, 0 otherwise
};

// Opens the file for reading and tells whether it could be read, and if not
// whether the reason is lasting. Never blocks on a FIFO.
[[nodiscard]] OpenProbeResult ProbeForReading(std::string_view path);

}  // namespace platform

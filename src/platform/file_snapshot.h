#pragma once
// Reading a document's bytes safely: only regular files, opened without
// blocking, and never more than the file held when it was opened.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class SnapshotResult {
  kOk,
  kMissing,     // the file does not exist (any more)
  kNotRegular,  // a folder, device, FIFO or socket
  kTooLarge,    // larger than the limit; nothing is read
  kReadError,
};

// Reads the regular file at `path` (internal encoding) into `out`. A file that
// grows while it is read yields the bytes it held when it was opened; one that
// shrinks yields what was left. `out` keeps its capacity between calls.
[[nodiscard]] SnapshotResult ReadFileSnapshot(std::string_view path, uint64_t max_size,
                                              std::string* out);

// The same, but a file larger than `max_size` yields its first `max_size`
// bytes; `file_size` receives the size the file had when it was opened.
[[nodiscard]] SnapshotResult ReadFileSnapshotPrefix(std::string_view path, uint64_t max_size,
                                                    std::string* out, uint64_t* file_size);

[[nodiscard]] const char* SnapshotResultText(SnapshotResult result);

}  // namespace platform

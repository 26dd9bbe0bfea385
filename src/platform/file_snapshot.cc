/*
 * Reads a regular file into a string up to a size limit and reports the outcome as a
 * SnapshotResult. Both public readers go through ReadSnapshot and differ in what happens to a file
 * above the limit: one refuses it, the other returns its beginning together with the full size.
 */
#include "platform/file_snapshot.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/files.h"

namespace platform {

namespace {

SnapshotResult ReadSnapshot(std::string_view path, uint64_t max_size, bool prefix,
                            std::string* out, uint64_t* file_size) {
  out->clear();
  // O_NONBLOCK keeps a FIFO given a document's name from blocking the open.
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? SnapshotResult::kMissing
                                               : SnapshotResult::kReadError;
  // Type and size come from the open descriptor, so they belong to the file being read even if the
  // path is replaced meanwhile.
  struct stat st;
  SnapshotResult result = SnapshotResult::kOk;
  if (::fstat(fd, &st) != 0) {
    result = SnapshotResult::kReadError;
  } else if (!S_ISREG(st.st_mode)) {
    result = SnapshotResult::kNotRegular;
  } else if (static_cast<uint64_t>(st.st_size) > max_size && !prefix) {
    result = SnapshotResult::kTooLarge;
  } else {
    if (file_size != nullptr) *file_size = static_cast<uint64_t>(st.st_size);
    // A file of 250 bytes with max_size 100 gives 100 bytes in prefix mode and kTooLarge
    // otherwise; exactly 100 bytes passes in both. Bytes appended after the fstat are not read.
    const size_t size = static_cast<size_t>(std::min<uint64_t>(st.st_size, max_size));
    out->resize(size);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, out->data() + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        result = SnapshotResult::kReadError;
        break;
      }
      if (n == 0) break;  // the file shrank meanwhile
      done += static_cast<size_t>(n);
    }
    // A read error discards the partial content, while a file that shrank keeps what was read and
    // counts as kOk.
    out->resize(result == SnapshotResult::kOk ? done : 0);
  }
  ::close(fd);
  return result;
}

}  // namespace

SnapshotResult ReadFileSnapshot(std::string_view path, uint64_t max_size, std::string* out) {
  return ReadSnapshot(path, max_size, false, out, nullptr);
}

// file_size starts at 0 and is set once the file proves regular, so it can be non-zero even when
// the read then fails.
SnapshotResult ReadFileSnapshotPrefix(std::string_view path, uint64_t max_size, std::string* out,
                                      uint64_t* file_size) {
  *file_size = 0;
  return ReadSnapshot(path, max_size, true, out, file_size);
}

const char* SnapshotResultText(SnapshotResult result) {
  switch (result) {
    case SnapshotResult::kOk:
      return "ok";
    case SnapshotResult::kMissing:
      return "file not found";
    case SnapshotResult::kNotRegular:
      return "not a regular file";
    case SnapshotResult::kTooLarge:
      return "file too large";
    case SnapshotResult::kReadError:
      return "read error";
  }
  // Reached only by a value that is none of the enumerators above.
  return "unknown";
}

}  // namespace platform

#pragma once
// A file handle with 64-bit positions: positioned reads and writes, size,
// truncation and durable syncs. Paths are in the internal encoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class FileHandle {
 public:
  enum class Access { kRead, kWrite, kReadWrite };

  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens an existing file; with `create` a missing file is created empty, with
  // `truncate` an existing one is cut to zero length.
  [[nodiscard]] bool Open(std::string_view path, Access access, bool create = false,
                          bool truncate = false);
  void Close();
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }

  // Both transfer as much as they can and return the byte count; a short count
  // means end of file (reads) or an error. -1 on an immediate error.
  [[nodiscard]] int64_t ReadAt(uint64_t pos, void* buf, size_t n) const;
  [[nodiscard]] int64_t WriteAt(uint64_t pos, const void* buf, size_t n);

  // -1 when the size cannot be read.
  [[nodiscard]] int64_t Size() const;
  [[nodiscard]] bool Truncate(uint64_t size);
  // Makes written data durable.
  [[nodiscard]] bool Sync();

 private:
  int fd_ = -1;
};

// Makes the entries of a folder (created, renamed or deleted names) durable.
[[nodiscard]] bool SyncDir(std::string_view folder);

}  // namespace platform

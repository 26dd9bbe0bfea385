#pragma once
// A file mapped read-only into memory. A reader that looks at a few records of
// a large file touches only their pages, and pages the kernel already holds
// are mapped, not copied. The program replaces its index files by renaming a
// new file over the old one and never shortens one in place, so a mapping
// stays whole for as long as it is open.

#include <cstdint>
#include <string>

namespace platform {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() { Close(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the whole of `path` as it is now. An empty file opens with no data.
  // On failure *error (when given) says why.
  [[nodiscard]] bool Open(const std::string& path, std::string* error = nullptr);
  void Close();
  // Exchanges the two mappings: a new mapping replaces an old one only once
  // it has opened.
  void Swap(MappedFile& other) noexcept;
  // Lets go of the pages read so far: they stay in the system's cache, and
  // the next reading of one maps it again, but they no longer count as this
  // process's memory.
  void DropPages() const;
  [[nodiscard]] bool is_open() const { return open_; }
  [[nodiscard]] const char* data() const { return data_; }
  [[nodiscard]] uint64_t size() const { return size_; }

 private:
  const char* data_ = nullptr;
  uint64_t size_ = 0;
  bool open_ = false;
};

}  // namespace platform

/*
 * Opens a regular file, maps it whole and closes the descriptor, leaving data_ and size_ to
 * describe the mapping until Close or Swap. Open drops the old mapping first, so a failure leaves
 * the object closed; a caller that must keep the old one opens a second object and swaps.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

bool MappedFile::Open(const std::string& path, std::string* error) {
  Close();
  const auto fail = [&](const char* what) {
    if (error != nullptr) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open");
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // fail() reads errno, which close may overwrite.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return fail("stat");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return fail("not a regular file");
  }
  size_ = static_cast<uint64_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file skips it and is open with data_ null.
  if (size_ > 0) {
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      const int saved = errno;
      ::close(fd);
      size_ = 0;
      errno = saved;
      return fail("mmap");
    }
    data_ = static_cast<const char*>(map);
  }
  ::close(fd);  // the mapping keeps the file
  open_ = true;
  return true;
}

void MappedFile::Close() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
  open_ = false;
}

void MappedFile::DropPages() const {
  // A private mapping that is only read holds no copies of its own: only the
  // page table entries go.
  if (data_ != nullptr) (void)::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED);
}

void MappedFile::Swap(MappedFile& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(open_, other.open_);
}

}  // namespace platform

#pragma once
// TBigFileStream: one index file with a current position. Positions and the
// offsets stored in the index are 64-bit; each stream still has a size limit
// (settable, so a test can lower it): a write that would cross it fails and is
// logged instead of producing offsets that wrap around.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/stop_check.h"
#include "foundation/indx_log.h"
#include "platform/file_stream.h"

namespace engine {

// Opening modes: create-or-truncate for reading and writing; otherwise access in
// the low two bits (0 read, 1 write, 2 read/write) and sharing in the high
// nibble. Sharing is advisory on this platform and not enforced by the stream.
inline constexpr uint32_t kModeCreate = 0xFFFF;
inline constexpr uint32_t kModeReadWriteDenyWrite = 34;
inline constexpr uint32_t kModeReadShared = 64;
inline constexpr uint32_t kModeReadExclusive = 0;

// Every index file: offsets are stored in 48 bits (word records; the other
// offset fields are wider), so no file grows past 2^48 - 1 bytes.
inline constexpr uint64_t kMaxStreamSize = (uint64_t{1} << 48) - 1;

enum class SeekOrigin { kBegin, kCurrent, kEnd };

class TBigFileStream {
 public:
  explicit TBigFileStream(foundation::TIndxLog* log = nullptr) : log_(log) {}
  TBigFileStream(const TBigFileStream&) = delete;
  TBigFileStream& operator=(const TBigFileStream&) = delete;

  // Null when the file cannot be opened (logged).
  [[nodiscard]] static std::unique_ptr<TBigFileStream> Create(std::string_view path, uint32_t mode,
                                                              foundation::TIndxLog* log);
  [[nodiscard]] bool Open(std::string_view path, uint32_t mode);
  void Close() { file_.Close(); }
  [[nodiscard]] bool is_open() const { return file_.is_open(); }
  [[nodiscard]] const std::string& path() const { return path_; }

  void set_max_size(uint64_t max_size) { max_size_ = max_size; }
  [[nodiscard]] uint64_t max_size() const { return max_size_; }

  // Bytes transferred, 0 on failure. A read stops short at the end of file.
  [[nodiscard]] uint32_t Read(void* buffer, uint32_t n);
  [[nodiscard]] uint32_t Write(const void* buffer, uint32_t n);
  // Positioned forms that leave the current position alone.
  [[nodiscard]] bool ReadExactAt(uint64_t pos, void* buffer, uint32_t n) const;

  // New position, or -1 when the target lies before the start or past the limit.
  int64_t Seek(int64_t distance, SeekOrigin origin);
  [[nodiscard]] uint64_t Position() const { return position_; }
  [[nodiscard]] bool SetPosition(uint64_t pos);
  // -1 when it cannot be read.
  [[nodiscard]] int64_t Size() const { return file_.Size(); }
  [[nodiscard]] bool Truncate(uint64_t size);
  [[nodiscard]] bool Sync() { return file_.Sync(); }

  // Copies `count` bytes (0: the whole source from its start) from the source's
  // current position to this stream's, in pieces of at most 61440 bytes, asking
  // `stop` before every read and write. Returns the bytes copied, 0 when
  // stopped or failed.
  uint64_t CopyFrom(TBigFileStream& source, uint64_t count, double* elapsed_seconds,
                    TStopCheck* stop);

 private:
  foundation::TIndxLog* log_;
  platform::FileHandle file_;
  std::string path_;
  uint64_t position_ = 0;
  uint64_t max_size_ = kMaxStreamSize;
};

// Write-new-then-rename: `temp_path` holds the complete new content; it is made
// durable and renamed over `target_path`, so a crash leaves one or the other.
[[nodiscard]] bool CommitReplace(std::string_view temp_path, std::string_view target_path);

// The folder part of a path, with its trailing "/" ("" for a bare name).
[[nodiscard]] std::string FolderOf(std::string_view path);

}  // namespace engine

#pragma once
// TMemoryFile: buffered sequential access over a TBigFileStream. As a writer it
// collects small writes into one large buffer; as a reader it copies byte
// ranges to another TMemoryFile through a read window that serves repeated or
// neighbouring requests without touching the disk again.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/big_file_stream.h"
#include "engine/stop_check.h"
#include "foundation/indx_log.h"

namespace engine {

class TMemoryFile {
 public:
  // Starts from the stream's beginning.
  TMemoryFile(TBigFileStream* stream, uint32_t buffer_size, foundation::TIndxLog* log = nullptr);
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  [[nodiscard]] bool Write(const void* data, uint32_t n);
  [[nodiscard]] bool Flush();
  // Bytes written so far, buffered ones included: where the next write lands.
  [[nodiscard]] uint64_t WritePosition() const { return stream_->Position() + used_; }

  // Copies `count` bytes of this file starting at `source_offset` (or, with
  // kContinue, where the previous copy ended) to `destination`. `stop` is asked
  // before every read; it ends the copy only for a real-time capable engine.
  // False when stopped, when the range lies outside the file, or on an error;
  // stopped() tells the first case from the others.
  static constexpr int64_t kContinue = -1;
  [[nodiscard]] bool CopyRange(TMemoryFile* destination, int64_t source_offset, uint32_t count,
                               double* elapsed_seconds, bool realtime, TStopCheck* stop);
  [[nodiscard]] bool stopped() const { return stopped_; }

  [[nodiscard]] TBigFileStream* stream() const { return stream_; }

 private:
  TBigFileStream* stream_;
  foundation::TIndxLog* log_;
  // Not zero-filled: a merge creates these buffers (megabytes) at every flush.
  std::unique_ptr<char[]> buffer_;
  uint32_t buffer_size_ = 0;
  int64_t source_size_ = -2;    // reader: size of the source, read once (-2: not yet)
  uint32_t used_ = 0;           // writer: buffered bytes not yet written
  uint64_t window_start_ = 0;   // reader: file offset of buffer_[0]
  uint32_t window_length_ = 0;  // reader: valid bytes in the window
  uint64_t continue_at_ = 0;    // reader: end of the previous copy
  bool stopped_ = false;        // reader: a copy ended because the thread was stopped
};

}  // namespace engine

/*
 * Gathers small writes in a buffer before they reach a stream, and copies byte ranges from one
 * such object to another. The same buffer holds either unwritten output or the read window, so one
 * object should serve one role at a time. After its last write a writer needs Flush, since the
 * class defines no destructor that would do it.
 */
#include "engine/memory_file.h"

#include <algorithm>
#include <cstring>

namespace engine {

TMemoryFile::TMemoryFile(TBigFileStream* stream, uint32_t buffer_size, foundation::TIndxLog* log)
    : stream_(stream),
      log_(log),
      buffer_(new char[std::max<uint32_t>(buffer_size, 1)]),
      buffer_size_(std::max<uint32_t>(buffer_size, 1)) {
  (void)stream_->SetPosition(0);
}

bool TMemoryFile::Write(const void* data, uint32_t n) {
  if (n == 0) return true;
  // With a buffer of 100 and 60 bytes used, a write of 50 first sends out the 60. This also keeps
  // the order when a block larger than the buffer then goes straight to the stream.
  if (used_ + static_cast<uint64_t>(n) > buffer_size_ && !Flush()) return false;
  if (n > buffer_size_) return stream_->Write(data, n) == n;
  std::memcpy(buffer_.get() + used_, data, n);
  used_ += n;
  return true;
}

bool TMemoryFile::Flush() {
  if (used_ == 0) return true;
  const uint32_t n = used_;
  used_ = 0;
  return stream_->Write(buffer_.get(), n) == n;
}

bool TMemoryFile::CopyRange(TMemoryFile* destination, int64_t source_offset, uint32_t count,
                            double* elapsed_seconds, bool realtime, TStopCheck* stop) {
  uint64_t pos = source_offset == kContinue ? continue_at_ : static_cast<uint64_t>(source_offset);
  // The source of a copy does not change while it is read.
  if (source_size_ == -2) source_size_ = stream_->Size();
  const int64_t file_size = source_size_;
  // Offsets below -1 are refused, and the negative size is tested before the cast would turn it
  // into a huge number.
  if (source_offset < kContinue || file_size < 0 ||
      pos + count > static_cast<uint64_t>(file_size)) {
    foundation::LogWrite(log_, "Exception TMemoryFile.CopyRange: range " + std::to_string(pos) +
                                   "+" + std::to_string(count) +
                                   " outside the file filename=" + stream_->path());
    return false;
  }
  uint32_t left = count;
  while (left > 0) {
    if (pos >= window_start_ && pos < window_start_ + window_length_) {
      // A window of 50 bytes at 100 has 30 left for position 120; a request for 40 takes those,
      // then the loop reads a new window at 150.
      const auto in_window = static_cast<uint32_t>(window_start_ + window_length_ - pos);
      const uint32_t n = std::min(left, in_window);
      if (!destination->Write(buffer_.get() + (pos - window_start_), n)) return false;
      pos += n;
      left -= n;
      continue;
    }
    if (stop != nullptr) {
      const double waited = stop->IdleWait();
      if (elapsed_seconds != nullptr) *elapsed_seconds += waited;
      if (realtime && stop->Terminated()) {
        stopped_ = true;
        return false;
      }
    }
    // Reads up to a full buffer, not just `left`, so that following copies may find their bytes
    // here. The range check ensures at least one byte remains.
    const auto piece = static_cast<uint32_t>(
        std::min<uint64_t>(buffer_size_, static_cast<uint64_t>(file_size) - pos));
    // The read overwrites the buffer, so the old window must stop being valid even if the read
    // fails.
    window_length_ = 0;
    if (!stream_->ReadExactAt(pos, buffer_.get(), piece)) {
      foundation::LogWrite(
          log_, "Exception TMemoryFile.CopyRange: read failed filename=" + stream_->path());
      return false;
    }
    window_start_ = pos;
    window_length_ = piece;
  }
  // Set only after a complete copy; a failed or stopped one leaves the point for kContinue
  // unchanged.
  continue_at_ = pos;
  return true;
}

}  // namespace engine

#include "engine/chunk_compressor.h"

#include <utility>

namespace engine {

ChunkCompressor::ChunkCompressor() = default;

ChunkCompressor::~ChunkCompressor() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (zstream_ready_) deflateEnd(&zstream_);
}

void ChunkCompressor::Start(const char* body, uint32_t body_length,
                            std::vector<TChunkSpan> chunks) {
  Discard();
  // One very long document does not keep its buffer for the rest of the run.
  if (data_.capacity() > kKeepBytes) std::string().swap(data_);
  body_ = body;
  chunks_ = std::move(chunks);
  data_.clear();
  offsets_.clear();
  ok_ = true;
  pending_ = true;
  if (body_length < kBackgroundMinBytes || chunks_.size() < 2) {
    ok_ = CompressAll();
    return;
  }
  try {
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    ok_ = CompressAll();  // no thread to be had: do the work here
    return;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    queued_ = true;
  }
  cv_.notify_all();
}

bool ChunkCompressor::Wait(const std::string** data, const std::vector<uint32_t>** offsets) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !queued_; });
  }
  pending_ = false;
  *data = &data_;
  *offsets = &offsets_;
  return ok_;
}

void ChunkCompressor::Discard() {
  if (!pending_) return;
  const std::string* data = nullptr;
  const std::vector<uint32_t>* offsets = nullptr;
  (void)Wait(&data, &offsets);
}

void ChunkCompressor::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return queued_ || stop_; });
    if (stop_ && !queued_) return;
    lock.unlock();
    const bool ok = CompressAll();
    lock.lock();
    ok_ = ok;
    queued_ = false;
    cv_.notify_all();
  }
}

bool ChunkCompressor::CompressAll() {
  try {
    offsets_.reserve(chunks_.size());
    for (const TChunkSpan& chunk : chunks_) {
      if (!zstream_ready_) {
        if (deflateInit(&zstream_, 1) != Z_OK) return false;
        zstream_ready_ = true;
      } else if (deflateReset(&zstream_) != Z_OK) {
        return false;
      }
      const size_t offset = data_.size();
      const size_t bound = deflateBound(&zstream_, chunk.length);
      if (offset + bound > UINT32_MAX) return false;
      data_.resize(offset + bound);
      zstream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body_ + chunk.offset));
      zstream_.avail_in = chunk.length;
      zstream_.next_out = reinterpret_cast<Bytef*>(data_.data() + offset);
      zstream_.avail_out = static_cast<uInt>(bound);
      if (deflate(&zstream_, Z_FINISH) != Z_STREAM_END) return false;
      data_.resize(offset + zstream_.total_out);
      offsets_.push_back(static_cast<uint32_t>(offset));
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace engine

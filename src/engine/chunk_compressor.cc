/*
 * Cuts a document body into chunks and compresses each into its own zlib stream, sharing the work
 * between the caller and one long-lived worker thread. Start() fills the job fields while the
 * worker is idle and hands the job over by raising job_ under the mutex; both threads then claim
 * chunk indexes from next_chunk_ and write to separate slots of streams_. Wait() helps with the
 * chunks left, waits until the worker has let go of the job and joins the slots in chunk order.
 * The body must stay unchanged between Start() and Wait().
 */
#include "engine/chunk_compressor.h"

#include <algorithm>
#include <utility>

#include "language/word_chars.h"

namespace engine {

// Pieces lie end to end, and all but the last are exactly chunk_size long: the search for a
// separator decides whether another piece is cut, not where. With length 10 and chunk_size 4, a
// separator at offset 5 gives {0,4}; a separator at offset 9 then gives {4,4} and the rest {8,2},
// while a word character there gives {4,6}.
std::vector<TChunkSpan> PlanChunks(const char* body, uint32_t length, uint32_t chunk_size) {
  std::vector<TChunkSpan> plan;
  uint32_t start = 1;  // 1-based
  uint32_t i = start + chunk_size + 1;
  while (i <= length) {
    if (language::IsWordChar(body[i - 1])) {
      ++i;
      continue;
    }
    plan.push_back({start - 1, chunk_size});
    start += chunk_size;
    i = std::max(i + 1, start + chunk_size + 1);
  }
  if (start < length) plan.push_back({start - 1, length - start + 1});
  return plan;
}

ChunkDeflater::~ChunkDeflater() {
  if (ready_) deflateEnd(&z_);
}

bool ChunkDeflater::CompressOne(const char* data, uint32_t length, std::string* out) {
  try {
    if (!ready_) {
      if (deflateInit(&z_, 1) != Z_OK) return false;
      ready_ = true;
    } else if (deflateReset(&z_) != Z_OK) {
      return false;
    }
    // The output gets room for the worst case, so one Z_FINISH call can complete the stream; any
    // result but Z_STREAM_END counts as failure.
    const size_t bound = deflateBound(&z_, length);
    if (bound > UINT32_MAX) return false;
    out->resize(bound);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = length;
    z_.next_out = reinterpret_cast<Bytef*>(out->data());
    z_.avail_out = static_cast<uInt>(bound);
    if (deflate(&z_, Z_FINISH) != Z_STREAM_END) return false;
    out->resize(z_.total_out);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ChunkDeflater::CompressAll(const char* body, const std::vector<TChunkSpan>& chunks,
                                std::string* streams, std::vector<uint32_t>* offsets) {
  std::string one;
  try {
    for (const TChunkSpan& chunk : chunks) {
      if (!CompressOne(body + chunk.offset, chunk.length, &one)) return false;
      if (streams->size() + one.size() > UINT32_MAX) return false;
      offsets->push_back(static_cast<uint32_t>(streams->size()));
      streams->append(one);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

ChunkCompressor::ChunkCompressor() = default;

ChunkCompressor::~ChunkCompressor() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ChunkCompressor::Start(const char* body, uint32_t body_length,
                            std::vector<TChunkSpan> chunks) {
  Discard();
  // One very long document does not keep its buffers for the rest of the run.
  size_t kept = data_.capacity();
  for (const std::string& s : streams_) kept += s.capacity();
  if (kept > kKeepBytes) {
    std::string().swap(data_);
    std::vector<std::string>().swap(streams_);
  }
  body_ = body;
  chunks_ = std::move(chunks);
  if (streams_.size() < chunks_.size()) streams_.resize(chunks_.size());
  data_.clear();
  offsets_.clear();
  ok_ = true;
  failed_.store(false);
  next_chunk_.store(0);
  pending_ = true;
  if (body_length < kBackgroundMinBytes || chunks_.size() < 2) return;  // done in Wait()
  try {
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return;  // no thread to be had: Wait() does the work
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Raising job_ under the mutex makes the fields written above visible to the worker. The early
    // returns leave job_ as it is, so the wait in Wait() ends at once and the caller compresses
    // the chunks.
    ++job_;
  }
  cv_.notify_all();
}

bool ChunkCompressor::Wait(const std::string** data, const std::vector<uint32_t>** offsets) {
  *data = &data_;
  *offsets = &offsets_;
  if (!pending_) return true;
  // What the worker has not taken yet is done here.
  TakeChunks(&caller_deflater_);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Even when the caller took the last chunk, a worker that has not seen this job yet must first
    // take it up and find nothing. Otherwise it could wake during the next Start() and read fields
    // that are being replaced.
    cv_.wait(lock, [this] { return seen_job_ == job_ && !working_; });
  }
  pending_ = false;
  ok_ = !failed_.load();
  if (!ok_) return false;
  try {
    size_t total = 0;
    for (size_t k = 0; k < chunks_.size(); ++k) total += streams_[k].size();
    if (total > UINT32_MAX) return ok_ = false;
    data_.reserve(total);
    offsets_.reserve(chunks_.size());
    for (size_t k = 0; k < chunks_.size(); ++k) {
      offsets_.push_back(static_cast<uint32_t>(data_.size()));
      data_.append(streams_[k]);
    }
  } catch (const std::bad_alloc&) {
    ok_ = false;
  }
  return ok_;
}

// The job is finished, not cancelled: Wait() compresses the chunks still untaken.
void ChunkCompressor::Discard() {
  if (!pending_) return;
  const std::string* data = nullptr;
  const std::vector<uint32_t>* offsets = nullptr;
  (void)Wait(&data, &offsets);
}

void ChunkCompressor::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return seen_job_ != job_ || stop_; });
    if (stop_) return;
    seen_job_ = job_;
    working_ = true;
    lock.unlock();
    TakeChunks(&worker_deflater_);
    lock.lock();
    working_ = false;
    cv_.notify_all();
  }
}

void ChunkCompressor::TakeChunks(ChunkDeflater* deflater) {
  for (;;) {
    const size_t k = next_chunk_.fetch_add(1);
    if (k >= chunks_.size()) return;
    const TChunkSpan& chunk = chunks_[k];
    // After a failure the remaining chunks are claimed but skipped, so both threads run out of
    // work quickly.
    if (!failed_.load() && !deflater->CompressOne(body_ + chunk.offset, chunk.length, &streams_[k]))
      failed_.store(true);
  }
}

}  // namespace engine

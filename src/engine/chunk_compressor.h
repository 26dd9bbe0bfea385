#pragma once
// ChunkCompressor: compresses the text chunks of one document on a helper
// thread while the indexer cuts the same document into words.
//
// Every chunk becomes its own zlib stream (level 1), exactly as a compressor
// used inline would produce it, so the stored views do not depend on whether
// the work ran in the background or on which thread. The indexer hands over a
// read-only body and the chunk list, keeps the body untouched until Wait()
// returns, and takes the results in order. Chunks are taken one at a time:
// an indexer that reaches Wait() before the helper is through compresses the
// chunks still untaken itself instead of waiting for them. Small documents
// are compressed on the caller's thread: the hand-over would cost more than
// it saves.

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {

struct TChunkSpan {
  uint32_t offset = 0;  // 0-based start in the body
  uint32_t length = 0;
};

// The chunks a body of `length` bytes is stored in: pieces of `chunk_size`
// bytes, a new piece begun at the first separator past the end of the last
// one, the rest of the text the last piece.
[[nodiscard]] std::vector<TChunkSpan> PlanChunks(const char* body, uint32_t length,
                                                 uint32_t chunk_size);

// Compresses chunks on the calling thread, each into a stream of its own.
class ChunkDeflater {
 public:
  ChunkDeflater() = default;
  ~ChunkDeflater();
  ChunkDeflater(const ChunkDeflater&) = delete;
  ChunkDeflater& operator=(const ChunkDeflater&) = delete;

  // Replaces *out with the stream of `length` bytes at `data`.
  [[nodiscard]] bool CompressOne(const char* data, uint32_t length, std::string* out);
  // Appends the streams of `chunks` of `body` to *streams, and the start of
  // each to *offsets.
  [[nodiscard]] bool CompressAll(const char* body, const std::vector<TChunkSpan>& chunks,
                                 std::string* streams, std::vector<uint32_t>* offsets);

 private:
  z_stream z_{};
  bool ready_ = false;
};

class ChunkCompressor {
 public:
  // Bodies shorter than this are compressed inline.
  static constexpr uint32_t kBackgroundMinBytes = 16 * 1024;
  // Output buffer kept between documents.
  static constexpr size_t kKeepBytes = 4 * 1024 * 1024;

  ChunkCompressor();
  ~ChunkCompressor();
  ChunkCompressor(const ChunkCompressor&) = delete;
  ChunkCompressor& operator=(const ChunkCompressor&) = delete;

  // Starts compressing `chunks` of `body` (in the background when the body is
  // long enough). `body` must stay valid and unchanged until Wait(). A job
  // still pending is waited for first.
  void Start(const char* body, uint32_t body_length, std::vector<TChunkSpan> chunks);

  // Waits for the job. False when a chunk could not be compressed; otherwise
  // `data` holds the streams one after another and `offsets` the start of each
  // within `data`. Without a started job: true with nothing.
  [[nodiscard]] bool Wait(const std::string** data, const std::vector<uint32_t>** offsets);

  // Waits for a pending job and forgets it.
  void Discard();

 private:
  void Run();
  // Compresses chunks not yet taken, one at a time, with `z`, until none is
  // left to take.
  void TakeChunks(ChunkDeflater* deflater);

  // Job (written by the caller before the hand-over, read by both threads).
  const char* body_ = nullptr;
  std::vector<TChunkSpan> chunks_;
  std::vector<std::string> streams_;  // one per chunk, kept between jobs
  std::atomic<size_t> next_chunk_{0};
  std::atomic<bool> failed_{false};
  // The result: the streams one after another.
  std::string data_;
  std::vector<uint32_t> offsets_;
  bool ok_ = true;

  ChunkDeflater caller_deflater_;
  ChunkDeflater worker_deflater_;

  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;    // a job was started and not yet waited for
  uint64_t job_ = 0;        // jobs handed to the worker
  uint64_t seen_job_ = 0;   // the last job the worker took up
  bool working_ = false;    // the worker is taking chunks
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace engine

#pragma once
// ChunkCompressor: compresses the text chunks of one document on a helper
// thread while the indexer cuts the same document into words.
//
// Every chunk becomes its own zlib stream (level 1), exactly as a compressor
// used inline would produce it, so the stored views do not depend on whether
// the work ran in the background. The indexer hands over a read-only body and
// the chunk list, keeps the body untouched until Wait() returns, and takes the
// results in order. Small documents are compressed on the caller's thread:
// the hand-over would cost more than it saves.

#include <zlib.h>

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
  bool CompressAll();

  // Job (written by the caller before the hand-over, read by the worker).
  const char* body_ = nullptr;
  std::vector<TChunkSpan> chunks_;
  std::string data_;
  std::vector<uint32_t> offsets_;
  bool ok_ = true;

  z_stream zstream_{};
  bool zstream_ready_ = false;

  std::mutex mutex_;
  std::condition_variable cv_;
  bool pending_ = false;  // a job was started and not yet waited for
  bool queued_ = false;   // the worker has a job to do
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace engine

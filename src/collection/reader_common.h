#pragma once
// What the document readers share: the thread they run on and their limits.

#include <cstddef>
#include <cstdint>
#include <string>

namespace collection {

// The indexing thread as the readers see it. Long conversions ask it now and
// then whether to go on; the thread may wait there while the user is active.
class ReaderThread {
 public:
  virtual ~ReaderThread() = default;
  // Pauses while the user works; true when the conversion must end now.
  [[nodiscard]] virtual bool PauseAndCheckStop() = 0;
};

// Documents larger than this are not read into memory.
inline constexpr uint64_t kMaxDocumentBytes = uint64_t{512} * 1024 * 1024;

// How many input bytes a converter handles between two questions to the thread.
inline constexpr size_t kThreadCheckInterval = 64 * 1024;

// A buffer kept between documents holds at most this much once a document is
// done; one large document does not keep its memory for the rest of the run.
inline constexpr size_t kKeptBufferBytes = 1024 * 1024;

inline void ReleaseBuffer(std::string* buffer) {
  buffer->clear();
  if (buffer->capacity() > kKeptBufferBytes) std::string().swap(*buffer);
}

}  // namespace collection

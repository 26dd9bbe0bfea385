#pragma once
// What a reader needs from the thread it runs on.

#include <cstdint>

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

}  // namespace collection

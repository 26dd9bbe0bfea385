#pragma once
// What the document readers share: the thread they run on and their limits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// Text, HTML and RTF files are indexed up to this many bytes; of a larger
// file only its beginning is read and converted (and a note logged), so one
// huge file (a log of gigabytes, a page of one 50 MB line) keeps the memory of
// a run within its budget.
inline constexpr uint64_t kMaxIndexedDocumentBytes = uint64_t{8} << 20;

// Cuts a prefix of a larger document back to a plausible boundary: after the
// last white space of its final 4 KiB (so no word or multi-byte character is
// cut), or to an even length for UTF-16 text. Without white space there, a
// UTF-8 character cut in two loses its first bytes, so that the rest is still
// valid UTF-8 and read as such.
inline void TrimDocumentPrefix(std::string* bytes) {
  if (bytes->size() >= 2 && ((static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
                              static_cast<unsigned char>((*bytes)[1]) == 0xFE) ||
                             (static_cast<unsigned char>((*bytes)[0]) == 0xFE &&
                              static_cast<unsigned char>((*bytes)[1]) == 0xFF))) {
    bytes->resize(bytes->size() & ~size_t{1});
    return;
  }
  const size_t from = bytes->size() > 4096 ? bytes->size() - 4096 : 0;
  const size_t space = bytes->find_last_of(" \t\r\n");
  if (space != std::string::npos && space >= from) {
    bytes->resize(space + 1);
    return;
  }
  size_t end = bytes->size();
  while (end > 0 && bytes->size() - end < 3 &&
         (static_cast<unsigned char>((*bytes)[end - 1]) & 0xC0) == 0x80)
    --end;
  if (end == 0) return;
  const auto lead = static_cast<unsigned char>((*bytes)[end - 1]);
  const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (needed > 1 && bytes->size() - (end - 1) < needed) bytes->resize(end - 1);
}

// The log line of a document of which only a prefix is indexed.
inline std::string PrefixNote(std::string_view name, uint64_t size) {
  return "[SPIDER] only the first " + std::to_string(kMaxIndexedDocumentBytes >> 20) +
         " MB of " + std::string(name) + " (" + std::to_string(size) + " bytes) are indexed";
}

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

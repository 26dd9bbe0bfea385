#pragma once
// Reading an mbox folder as a stream of messages. Only a fixed window of the
// file is in memory at a time, so a folder of many gigabytes is read with the
// same few megabytes as a small one.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_stream.h"

namespace collection {

struct MboxMessage {
  uint64_t offset = 0;        // of its "From " line
  uint64_t header_offset = 0; // of the first header line
  uint64_t end = 0;           // one past its last byte
  std::string headers;        // the header block, at most kMaxMailHeaderBytes
};

class MboxReader {
 public:
  // Bytes of the file held in memory at a time.
  static constexpr size_t kWindowBytes = 1 << 20;

  // False when the file cannot be opened.
  [[nodiscard]] bool Open(std::string_view path);
  // Goes on reading from `offset`, the start of a line (a message's "From "
  // line, or where the file ended when it was last read).
  void Seek(uint64_t offset);
  // The header block of the message whose "From " line starts at `offset`,
  // reading no further than it; false when no message starts there.
  [[nodiscard]] bool HeadersAt(uint64_t offset, std::string* headers);
  // The next message; false at the end of the folder or on a read error.
  [[nodiscard]] bool Next(MboxMessage* message);
  [[nodiscard]] bool read_error() const { return read_error_; }
  [[nodiscard]] uint64_t size() const { return size_; }

  // Reads `length` bytes from `offset` of an mbox file into `out`.
  [[nodiscard]] static bool ReadRange(std::string_view path, uint64_t offset, uint64_t length,
                                      std::string* out);

 private:
  // The next line (without its line break, cut to kMaxLineShown bytes) and the
  // file offset where it starts. False at the end of the file.
  bool ReadLine(std::string_view* line, uint64_t* line_offset);
  bool Fill();

  platform::FileHandle file_;
  uint64_t size_ = 0;
  std::string window_;
  uint64_t window_offset_ = 0;  // file offset of window_[0]
  size_t cursor_ = 0;
  uint64_t read_offset_ = 0;  // next file offset to read into the window
  size_t fill_bytes_ = kWindowBytes;  // read at a time
  bool read_error_ = false;
  bool have_pending_from_ = false;  // the next message's "From " line has been read
  uint64_t pending_from_offset_ = 0;
  bool previous_blank_ = true;  // the line before the next one is empty (or none)
  bool started_ = false;
  std::string long_line_;  // the shown start of a line longer than the window
};

// True when `line` starts a message: "From " at the start of a line that
// follows an empty line or the start of the file.
[[nodiscard]] inline bool IsMboxFromLine(std::string_view line) {
  return line.size() >= 5 && line.compare(0, 5, "From ") == 0;
}

}  // namespace collection

#pragma once
// The plain-text reader and the encoding rules shared with the HTML reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/indx_log.h"

namespace collection {

// A body that starts with a UTF-16 byte order mark is converted to internal
// text (characters Windows-1251 lacks become spaces). False, leaving `body`
// alone, when there is no such mark.
[[nodiscard]] bool ConvertUtf16WithBom(std::string* body);

// A body that is valid UTF-8 and holds bytes of 128 or more is converted from
// UTF-8 (a leading byte order mark is dropped). False when it stays as it is.
[[nodiscard]] bool ConvertUtf8Body(std::string* body);

// True when the start of `body` looks like binary data rather than text: a
// zero byte, or many control bytes that no text file holds.
[[nodiscard]] bool LooksBinary(std::string_view body);

// Text in UTF-16 without a byte order mark (as some Windows programs save
// it): converted when nearly every unit of its start is a character of text
// in one byte order. False when it stays as it is.
[[nodiscard]] bool ConvertUtf16WithoutBom(std::string* body);

// Reads a plain-text document: the whole file or stream as internal text.
// The buffer is kept between documents.
class TextReader {
 public:
  explicit TextReader(foundation::TIndxLog* log = nullptr) : log_(log) {}

  // False when the file cannot be read or holds binary data.
  [[nodiscard]] bool ReadFile(std::string_view path, std::string* text);
  // `name` only labels log lines.
  [[nodiscard]] bool ReadStream(std::string_view bytes, std::string_view name, std::string* text);

  // The size of the file last read by name when only its beginning was
  // read (kMaxIndexedDocumentBytes); 0 when it was read whole.
  [[nodiscard]] uint64_t cut_from() const { return cut_from_; }

 private:
  uint64_t cut_from_ = 0;
  [[nodiscard]] bool Finish(std::string_view name, std::string* text);

  foundation::TIndxLog* log_;
  std::string buffer_;
};

}  // namespace collection

#pragma once
// The HTML reader: charset conversion, tag removal and character references.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "collection/reader_common.h"
#include "foundation/indx_log.h"

namespace collection {

// The charset named by a declaration content="text/html; charset=NAME" (any
// case), or none.
[[nodiscard]] std::optional<std::string_view> FindHtmlCharset(std::string_view html);

// Brings raw HTML bytes to internal text. Text that holds only bytes below 128
// (and no zero byte) stays. `name` labels log lines. A declared charset other than Windows-1251 is
// converted from; without a usable declaration a valid UTF-8 body is converted
// from UTF-8. True when the text was changed.
bool ConvertHtmlCharset(std::string* html, foundation::TIndxLog* log = nullptr,
                        std::string_view name = {});

// Tags out, text in: one pass over the bytes that drops tags and the content of
// script and style blocks, writes one space for each tag and keeps at most one
// whitespace character in a row (a carriage return and line feed pair counts as
// one). Then "&nbsp;" becomes a space, the text is trimmed, and character
// references are decoded. `out` is reused; the thread, when given, may end the
// conversion early with what it has.
void HtmlToText(std::string_view html, ReaderThread* thread, std::string* out);
[[nodiscard]] std::string HtmlToText(std::string_view html, ReaderThread* thread = nullptr);

// The reference pass of HtmlToText on its own, in place: "&amp;", "&lt;",
// "&gt;", "&quot;" (any case, one after the other), then numeric references and
// the named entities of HTML 4 and "&apos;". A character Windows-1251 lacks
// becomes a space.
void DecodeHtmlReferences(std::string* text);

// The Windows-1251 byte for the named entity (without "&" and ";"), 0 when the
// name is unknown, a space when Windows-1251 has no such character.
[[nodiscard]] unsigned char NamedEntityByte(std::string_view name);

// Reads an HTML document from a file or memory. Buffers are kept between
// documents. Always true: an unreadable document gives an empty text.
class HtmlReader {
 public:
  explicit HtmlReader(foundation::TIndxLog* log = nullptr) : log_(log) {}

  bool ReadFile(std::string_view path, ReaderThread* thread, std::string* text);
  // `name` only labels log lines.
  bool ReadStream(std::string_view bytes, std::string_view name, ReaderThread* thread,
                  std::string* text);
  // HTML that the converter program already brought to UTF-8 (PDF text, the
  // parts of a message): a charset it declares is history and is not obeyed.
  bool ReadUtf8Stream(std::string_view utf8, std::string_view name, ReaderThread* thread,
                      std::string* text);

  // The size of the file last read by name when only its beginning was
  // read (kMaxIndexedDocumentBytes); 0 when it was read whole.
  [[nodiscard]] uint64_t cut_from() const { return cut_from_; }

 private:
  uint64_t cut_from_ = 0;
  void Convert(std::string_view name, ReaderThread* thread, std::string* text);
  // Takes `bytes` (at most the indexed prefix) into raw_; false when too large.
  bool TakeBytes(std::string_view bytes, std::string_view name);

  foundation::TIndxLog* log_;
  std::string raw_;
};

}  // namespace collection

/*
 * Turns the bytes of a file or stream into Windows-1251 text for indexing. ReadFile and ReadStream
 * both fill buffer_, cut it to the indexed size if needed and pass it to Finish, which picks the
 * conversion and swaps the result out. The converters return false and leave the body as it was
 * when they do not apply, so Finish can try them in turn.
 */
#include "collection/text_reader.h"

#include <algorithm>

#include "collection/reader_common.h"
#include "platform/charset.h"
#include "platform/encoding.h"
#include "platform/file_snapshot.h"

namespace collection {

bool ConvertUtf16WithBom(std::string* body) {
  if (body->size() < 2) return false;
  const auto b0 = static_cast<unsigned char>((*body)[0]);
  const auto b1 = static_cast<unsigned char>((*body)[1]);
  const bool le = b0 == 0xFF && b1 == 0xFE;
  const bool be = b0 == 0xFE && b1 == 0xFF;
  if (!le && !be) return false;
  std::string out;
  const std::string_view rest = std::string_view(*body).substr(2);
  if (!platform::CharsetToCp1251(le ? "UTF-16LE" : "UTF-16BE", rest, &out)) return false;
  *body = std::move(out);
  return true;
}

// ASCII needs no change, and text that is not valid UTF-8 is left alone as being in a single-byte
// code page already.
bool ConvertUtf8Body(std::string* body) {
  if (platform::IsAscii(*body) || !platform::IsValidUtf8(*body)) return false;
  std::string_view view = *body;
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  *body = platform::Utf8ToCp1251Lossy(view, ' ');
  return true;
}

bool LooksBinary(std::string_view body) {
  const std::string_view head = body.substr(0, 64 * 1024);
  size_t controls = 0;
  for (char c : head) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0) return true;
    // Tab, line feed, vertical tab, form feed, carriage return and the old
    // end-of-file mark turn up in real text files.
    if (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0B && b != 0x0C && b != 0x0D && b != 0x1A)
      ++controls;
  }
  // Binary means more than one control byte in twenty: in 100 bytes, 5 still pass as text and 6 do
  // not. An empty body is not binary.
  return controls * 20 > head.size();
}

namespace {

bool TextUnit(char32_t u) {
  return u == 0x09 || u == 0x0A || u == 0x0D || (u >= 0x20 && u < 0x7F) ||
         (u >= 0xA0 && u <= 0x24F) || (u >= 0x370 && u <= 0x52F) || (u >= 0x2000 && u <= 0x20CF) ||
         u == 0x2116;
}

// The share of text units (in thousandths) in the first 32 Ki units.
size_t TextShare(std::string_view body, bool little_endian) {
  const size_t units = std::min<size_t>(body.size() / 2, 32 * 1024);
  if (units == 0) return 0;
  size_t text = 0;
  for (size_t i = 0; i < units; ++i) {
    const auto a = static_cast<unsigned char>(body[2 * i]);
    const auto b = static_cast<unsigned char>(body[2 * i + 1]);
    const char32_t u = little_endian ? (a | (char32_t{b} << 8)) : (b | (char32_t{a} << 8));
    if (TextUnit(u)) ++text;
  }
  // 98 text units out of 100 give 980, the lowest share ConvertUtf16WithoutBom accepts.
  return text * 1000 / units;
}

}  // namespace

bool ConvertUtf16WithoutBom(std::string* body) {
  if (body->size() < 4) return false;
  // Clearing the lowest bit drops an odd last byte, which cannot form a UTF-16 unit: 7 bytes
  // become 6.
  const std::string_view view(body->data(), body->size() & ~size_t{1});
  const bool le = TextShare(view, true) >= 980;
  const bool be = !le && TextShare(view, false) >= 980;
  if (!le && !be) return false;
  std::string out;
  if (!platform::CharsetToCp1251(le ? "UTF-16LE" : "UTF-16BE", view, &out)) return false;
  *body = std::move(out);
  return true;
}

bool TextReader::ReadFile(std::string_view path, std::string* text) {
  text->clear();
  cut_from_ = 0;
  uint64_t size = 0;
  const platform::SnapshotResult rc =
      platform::ReadFileSnapshotPrefix(path, kMaxIndexedDocumentBytes, &buffer_, &size);
  if (rc != platform::SnapshotResult::kOk) {
    foundation::LogWrite(log_, std::string("Exception TINDXSpider.ReadTextFile=") +
                                   std::string(path) + " " + platform::SnapshotResultText(rc));
    return false;
  }
  // Holds the file's full size when only its beginning was read, and 0 when the file fitted whole.
  cut_from_ = size > kMaxIndexedDocumentBytes ? size : 0;
  if (size > kMaxIndexedDocumentBytes) {
    TrimDocumentPrefix(&buffer_);
    foundation::LogWrite(log_, PrefixNote(path, size));
  }
  return Finish(path, text);
}

bool TextReader::ReadStream(std::string_view bytes, std::string_view name, std::string* text) {
  text->clear();
  // Two limits apply: a stream above kMaxDocumentBytes is refused, while one above only
  // kMaxIndexedDocumentBytes is cut to its beginning and still read.
  if (bytes.size() > kMaxDocumentBytes) {
    foundation::LogWrite(log_, std::string("Exception TINDXSpider.ReadTextFile=") +
                                   std::string(name) + " stream too large");
    return false;
  }
  if (bytes.size() > kMaxIndexedDocumentBytes) {
    buffer_.assign(bytes.substr(0, kMaxIndexedDocumentBytes));
    TrimDocumentPrefix(&buffer_);
    foundation::LogWrite(log_, PrefixNote(name, bytes.size()));
  } else {
    buffer_.assign(bytes);
  }
  return Finish(name, text);
}

// The order matters. UTF-16 text usually holds zero bytes, which LooksBinary takes as binary at
// once, so a byte order mark is tried before it and unmarked UTF-16 only after it says binary.
// UTF-8 is tried only on what does not look binary.
bool TextReader::Finish(std::string_view name, std::string* text) {
  if (!ConvertUtf16WithBom(&buffer_)) {
    if (LooksBinary(buffer_)) {
      if (!ConvertUtf16WithoutBom(&buffer_)) {
        // Still a file of the user's: found by its name.
        foundation::LogWrite(log_, std::string("Exception TINDXSpider.ReadTextFile=") +
                                       std::string(name) +
                                       " binary data, not text; indexed by its name");
        // Success with no text: both callers cleared `text` beforehand, so it stays empty.
        ReleaseBuffer(&buffer_);
        return true;
      }
    } else {
      (void)ConvertUtf8Body(&buffer_);
    }
  }
  text->swap(buffer_);
  ReleaseBuffer(&buffer_);
  return true;
}

}  // namespace collection

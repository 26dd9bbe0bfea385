// Word documents of the binary format: Word 97 to 2003 through the piece
// table in the table stream, Word 6 and 95 when their text is stored plain.
// The text comes out as UTF-8 with paragraph marks as line breaks; field
// codes stay between the bytes 13 and 14 hex, as Word keeps them, so that the
// citation clean-up can drop them. A fast-saved Word 97 document is read like
// any other: the piece table puts its pieces in order. Fast-saved Word 6 and
// 95 documents, whose text is not stored plain, and encrypted ones are refused.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "convert/convert_common.h"
#include "convert/ole_storage.h"
#include "platform/encoding.h"

namespace convert {

bool ConvertOffice(const foundation::ConvertRequest&, foundation::ConvertResponse*);
char32_t Cp1252ToCodePoint(unsigned char byte);

namespace {

constexpr uint16_t kWord97Ident = 0xA5EC;
constexpr uint16_t kWord6Ident = 0xA5DC;
constexpr uint16_t kFlagComplex = 0x0004;
constexpr uint16_t kFlagEncrypted = 0x0100;
constexpr uint16_t kFlagTable1 = 0x0200;
constexpr uint16_t kFlagObfuscated = 0x8000;

uint16_t U16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               (static_cast<unsigned char>(s[at + 1]) << 8));
}
uint32_t U32(std::string_view s, size_t at) { return U16(s, at) | (uint32_t{U16(s, at + 2)} << 16); }

// Writes one character of the document's text.
class TextOut {
 public:
  TextOut(std::string* out, size_t max) : out_(out), max_(max) {}
  void Put(char32_t c) {
    switch (c) {
      case 0x0D:  // paragraph end
      case 0x0B:  // line break
      case 0x0C:  // page or section break
        out_->append("\r\n");
        return;
      case 0x07:  // end of a table cell or row
      case 0x09:
        out_->push_back('\t');
        return;
      case 0x13:  // field: code, separator, result, end
      case 0x14:
      case 0x15:
        out_->push_back(static_cast<char>(c));
        return;
      case 0x1E:  // non-breaking hyphen
        out_->push_back('-');
        return;
      case 0xA0:
        out_->push_back(' ');
        return;
      default:
        if (c < 0x20 || c == 0xFFFF) return;  // pictures, objects, optional hyphens
        AppendUtf8(out_, c);
    }
  }
  [[nodiscard]] bool full() const { return out_->size() >= max_; }

 private:
  std::string* out_;
  size_t max_;
};

bool IsCyrillicLanguage(uint16_t lid) {
  switch (lid & 0x3FF) {
    case 0x19:  // Russian
    case 0x22:  // Ukrainian
    case 0x23:  // Belarusian
    case 0x02:  // Bulgarian
    case 0x2F:  // Macedonian
      return true;
    default:
      return (lid & 0x3FF) == 0x1A && lid >= 0x0C00;  // Serbian, Cyrillic script
  }
}

bool Word97Text(std::string_view word, OleStorage* ole, size_t max, std::string* out,
                std::string* message) {
  const uint16_t flags = U16(word, 0x0A);
  if (word.size() < 0x1AA) {
    *message = "Word document header too short";
    return false;
  }
  const char* table_name = (flags & kFlagTable1) != 0 ? "1Table" : "0Table";
  std::string table;
  if (!ole->ReadStream(table_name, &table, kMaxInputBytes, message)) return false;
  const uint32_t fc_clx = U32(word, 0x1A2);
  const uint32_t lcb_clx = U32(word, 0x1A6);
  if (lcb_clx == 0 || fc_clx > table.size() || lcb_clx > table.size() - fc_clx) {
    *message = "piece table outside the table stream";
    return false;
  }
  std::string_view clx(table.data() + fc_clx, lcb_clx);
  // Property runs (type 1) come first, then the piece table (type 2).
  size_t pos = 0;
  while (pos < clx.size() && clx[pos] == 0x01) {
    if (pos + 3 > clx.size()) break;
    pos += 3 + U16(clx, pos + 1);
  }
  if (pos + 5 > clx.size() || clx[pos] != 0x02) {
    *message = "no piece table";
    return false;
  }
  const uint32_t lcb = U32(clx, pos + 1);
  pos += 5;
  if (lcb > clx.size() - pos || lcb < 16 || (lcb - 4) % 12 != 0) {
    *message = "piece table of a wrong size";
    return false;
  }
  std::string_view plc = clx.substr(pos, lcb);
  const size_t pieces = (lcb - 4) / 12;
  // Every character position of the document: main text, footnotes, headers,
  // comments, end notes and text boxes.
  uint64_t total_cp = 0;
  for (size_t i = 0; i < 8; ++i) total_cp += U32(word, 0x4C + 4 * i);
  TextOut text(out, max);
  uint32_t previous_end = 0;
  for (size_t i = 0; i < pieces && !text.full(); ++i) {
    const uint32_t cp_start = U32(plc, 4 * i);
    const uint32_t cp_end = U32(plc, 4 * (i + 1));
    if (cp_end < cp_start || cp_start < previous_end) {
      *message = "piece table out of order";
      return false;
    }
    previous_end = cp_end;
    if (cp_start >= total_cp + 1) break;
    const std::string_view pcd = plc.substr(4 * (pieces + 1) + 8 * i, 8);
    const uint32_t fc = U32(pcd, 2);
    const bool compressed = (fc & 0x40000000u) != 0;
    const uint64_t count = cp_end - cp_start;
    const uint64_t offset = compressed ? (fc & 0x3FFFFFFFu) / 2 : fc;
    const uint64_t bytes = compressed ? count : count * 2;
    if (offset > word.size() || bytes > word.size() - offset) {
      *message = "piece table points outside the text";
      out->clear();
      return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(word.data() + offset);
    for (uint64_t k = 0; k < count && !text.full(); ++k) {
      if (compressed) {
        text.Put(Cp1252ToCodePoint(p[k]));
      } else {
        char32_t c = p[2 * k] | (char32_t{p[2 * k + 1]} << 8);
        if (c >= 0xD800 && c <= 0xDBFF && k + 1 < count) {
          const char32_t low = p[2 * k + 2] | (char32_t{p[2 * k + 3]} << 8);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++k;
          }
        }
        text.Put(c);
      }
    }
  }
  return true;
}

bool Word6Text(std::string_view word, size_t max, std::string* out, std::string* message) {
  if (word.size() < 0x38) {
    *message = "Word document header too short";
    return false;
  }
  const uint32_t fc_min = U32(word, 0x18);
  const uint32_t ccp_text = U32(word, 0x34);
  if (fc_min > word.size() || ccp_text > word.size() - fc_min) {
    *message = "text outside the document stream";
    return false;
  }
  const bool cyrillic = IsCyrillicLanguage(U16(word, 0x06));
  TextOut text(out, max);
  for (uint32_t i = 0; i < ccp_text && !text.full(); ++i) {
    const auto byte = static_cast<unsigned char>(word[fc_min + i]);
    text.Put(cyrillic ? platform::Cp1251ToCodePoint(byte) : Cp1252ToCodePoint(byte));
  }
  return true;
}

}  // namespace

char32_t Cp1252ToCodePoint(unsigned char byte) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0xFFFF, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFF, 0x017D, 0xFFFF, 0xFFFF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFF, 0x017E, 0x0178};
  if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
  return byte;
}

bool ConvertWord(const foundation::ConvertRequest& request, foundation::ConvertResponse* response) {
  std::string storage;
  std::string_view bytes;
  if (!LoadInput(request, &storage, &bytes, &response->message)) return false;
  // Word's own extension is used for today's packages too.
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "PK\x03\x04", 4) == 0)
    return ConvertOffice(request, response);
  OleStorage ole;
  if (!ole.Open(bytes, &response->message)) return false;
  std::string word;
  if (!ole.ReadStream("WordDocument", &word, kMaxInputBytes, &response->message)) return false;
  if (word.size() < 0x20) {
    response->message = "Word document header too short";
    return false;
  }
  const uint16_t ident = U16(word, 0);
  const uint16_t flags = U16(word, 0x0A);
  if (ident != kWord97Ident && ident != kWord6Ident) {
    response->message = "not a Word document";
    return false;
  }
  if ((flags & (kFlagEncrypted | kFlagObfuscated)) != 0) {
    response->message = "encrypted Word document";
    return false;
  }
  const uint16_t nfib = U16(word, 2);
  const bool word97 = ident == kWord97Ident && nfib >= 101;
  if ((flags & kFlagComplex) != 0 && !word97) {
    response->message = "fast-saved Word 6 or 95 document";
    return false;
  }
  const size_t max = MaxOutput(request);
  std::string& out = response->output;
  const bool ok = word97 ? Word97Text(word, &ole, max, &out, &response->message)
                         : Word6Text(word, max, &out, &response->message);
  if (!ok) return false;
  if (out.size() >= max) {
    out.resize(max);
    MakeValidUtf8(&out);
    response->message = "text cut at " + std::to_string(max) + " bytes";
  }
  return true;
}

}  // namespace convert

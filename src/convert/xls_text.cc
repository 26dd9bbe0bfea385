// Excel workbooks of the binary format (BIFF8 in the "Workbook" stream, BIFF5
// in "Book"): the cell values in record order, each number and string followed
// by a space, booleans as "True" or "False" without one. Packages under
// Excel's extensions (.xlsx, .ods) go to the office reader.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_common.h"
#include "convert/ole_storage.h"
#include "platform/encoding.h"

namespace convert {

bool ConvertOffice(const foundation::ConvertRequest&, foundation::ConvertResponse*);
char32_t Cp1252ToCodePoint(unsigned char byte);

namespace {

// Type words that open a record. Each record is a 16-bit type, a 16-bit body length and the body,
// all little-endian.
enum Record : uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kBof = 0x0809,
};

// Neither reader checks a length; the caller must know that 2 or 4 bytes are there.
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) { return U16(p) | (uint32_t{U16(p + 2)} << 16); }

// Unpacks a number stored in 32 bits. Bit 1 set means a signed integer in the upper 30 bits,
// otherwise those bits are the top of a double whose other bits are zero; bit 0 set means the
// result is divided by 100. So 0x134B (4939) has both bits set: 4939 >> 2 is 1234, which gives
// 12.34, while 0x3FF00000 is the double 1.0.
double RkValue(uint32_t rk) {
  double value;
  if ((rk & 2) != 0) {
    value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t bits = uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 1) != 0 ? value / 100 : value;
}

const char* ErrorText(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#ERROR!";
  }
}

// Bytes of one record and the CONTINUE records after it, read as one run in
// which a string's characters may cross into the next piece; there a new
// option byte says whether they are one or two bytes wide.
class RecordRun {
 public:
  // Keeps the pointer and not the bytes, so the workbook stream must outlive the run.
  void Add(const unsigned char* p, size_t n) {
    pieces_.push_back({p, n});
  }
  // Takes n bytes across as many pieces as needed; a null `out` skips them. When the pieces run
  // out it returns false, with the bytes taken so far already consumed and appended.
  [[nodiscard]] bool Bytes(size_t n, std::string* out) {
    while (n > 0) {
      if (!Ensure()) return false;
      // Ensure has left pos_ inside a piece, so at least one byte is taken and the loop ends.
      const size_t take = std::min(n, pieces_[piece_].size - pos_);
      if (out != nullptr)
        out->append(reinterpret_cast<const char*>(pieces_[piece_].data + pos_), take);
      pos_ += take;
      n -= take;
    }
    return true;
  }
  [[nodiscard]] bool U8(uint8_t* v) {
    std::string b;
    if (!Bytes(1, &b)) return false;
    *v = static_cast<uint8_t>(b[0]);
    return true;
  }
  [[nodiscard]] bool U16v(uint16_t* v) {
    std::string b;
    if (!Bytes(2, &b)) return false;
    *v = U16(reinterpret_cast<const unsigned char*>(b.data()));
    return true;
  }
  [[nodiscard]] bool U32v(uint32_t* v) {
    std::string b;
    if (!Bytes(4, &b)) return false;
    *v = U32(reinterpret_cast<const unsigned char*>(b.data()));
    return true;
  }
  // A BIFF8 unicode string with a 16-bit length, appended as UTF-8.
  [[nodiscard]] bool String(std::string* out) {
    uint16_t count = 0;
    uint8_t flags = 0;
    if (!U16v(&count) || !U8(&flags)) return false;
    uint16_t runs = 0;
    uint32_t ext = 0;
    // The two optional counts stand before the characters, in this order, while the data they
    // measure follows the characters. Both must be read here even though the data is only skipped.
    if ((flags & 0x08) != 0 && !U16v(&runs)) return false;
    if ((flags & 0x04) != 0 && !U32v(&ext)) return false;
    bool wide = (flags & 0x01) != 0;
    for (uint16_t i = 0; i < count; ++i) {
      // This test has to come before Bytes, which would step into the next piece by itself and
      // take its option byte for a character. The width can change here: a string may start with
      // one-byte characters and go on with two-byte ones.
      if (piece_ < pieces_.size() && pos_ >= pieces_[piece_].size) {
        // The characters go on in the next piece, which starts with new options.
        if (piece_ + 1 >= pieces_.size()) return false;
        ++piece_;
        pos_ = 0;
        uint8_t again = 0;
        if (!U8(&again)) return false;
        wide = (again & 0x01) != 0;
      }
      std::string b;
      if (!Bytes(wide ? 2 : 1, &b)) return false;
      const auto* p = reinterpret_cast<const unsigned char*>(b.data());
      if (wide) {
        AppendUtf16Le(out, p, 1);
      } else {
        AppendUtf8(out, p[0]);  // the low bytes of UTF-16: Latin-1
      }
    }
    // Skips the formatting runs, 4 bytes each, and the extension data, so that the next string
    // starts at the right byte. These may cross pieces too, but no option byte is expected there.
    return Bytes(size_t{runs} * 4, nullptr) && Bytes(ext, nullptr);
  }

 private:
  struct Piece {
    const unsigned char* data;
    size_t size;
  };
  // Moves to the next unread byte, passing over used-up and empty pieces; false at the end of the
  // run.
  bool Ensure() {
    while (piece_ < pieces_.size() && pos_ >= pieces_[piece_].size) {
      ++piece_;
      pos_ = 0;
    }
    return piece_ < pieces_.size();
  }
  std::vector<Piece> pieces_;
  size_t piece_ = 0;
  size_t pos_ = 0;
};

class WorkbookReader {
 public:
  WorkbookReader(std::string_view stream, bool biff8, size_t max, std::string* out)
      : s_(reinterpret_cast<const unsigned char*>(stream.data())),
        size_(stream.size()),
        biff8_(biff8),
        max_(max),
        out_(out) {}

  // Walks the records in one pass, so a record that others depend on, such as the code page or the
  // shared strings, takes effect only for cells after it. The size limit is tested between
  // records, so the last one may overshoot it; ConvertXls trims the output.
  bool Read(std::string* message) {
    size_t pos = 0;
    while (pos + 4 <= size_ && out_->size() < max_) {
      const uint16_t type = U16(s_ + pos);
      const uint16_t len = U16(s_ + pos + 2);
      const size_t body = pos + 4;
      // A truncated workbook still succeeds when some text was read, and the message stays set to
      // tell why it is short.
      if (len > size_ - body) {
        *message = "record runs past the end of the workbook";
        return !out_->empty();
      }
      const unsigned char* p = s_ + body;
      // Moved on before the switch because ReadSst pushes it further, past the CONTINUE records it
      // uses up.
      pos = body + len;
      switch (type) {
        case kFilePass:
          *message = "Can not read, file is encrypted";
          out_->clear();
          return false;
        case kCodePage:
          if (len >= 2) code_page_ = U16(p);
          break;
        case kSst:
          if (biff8_) ReadSst(p, len, &pos);
          break;
        case kLabelSst:
          if (len >= 10) {
            // The first 6 bytes of a cell record are row, column and format; the value starts at p
            // + 6. An index past the strings that could be read yields no text.
            const uint32_t index = U32(p + 6);
            if (index < sst_.size()) Text(sst_[index]);
          }
          break;
        case kLabel:
        case kRString:
          if (len >= 8) Label(p + 6, len - 6);
          break;
        case kNumber:
          if (len >= 14) {
            double v;
            // Copied rather than cast, since the record body may lie at any alignment.
            std::memcpy(&v, p + 6, sizeof v);
            Number(v);
          }
          break;
        case kRk:
          if (len >= 10) Number(RkValue(U32(p + 6)));
          break;
        case kMulRk:
          if (len < 12) break;
          // The body is row and first column (4 bytes), then 6 bytes per cell (format, then the
          // packed number), then the last column (2 bytes). With len 18 the loop runs at 4 and 10,
          // giving two numbers.
          for (size_t at = 4; at + 6 <= static_cast<size_t>(len) - 2; at += 6)
            Number(RkValue(U32(p + at + 2)));
          break;
        case kBoolErr:
          if (len >= 8) {
            // Byte 7 tells an error code from a boolean, and byte 6 holds the value.
            if (p[7] == 0)
              out_->append(p[6] != 0 ? "True" : "False");
            else
              Text(ErrorText(p[6]));
          }
          break;
        case kFormula:
          if (len >= 14) Formula(p + 6);
          break;
        case kString:
          // Only a STRING record announced by a formula is a cell value; others are passed over.
          if (string_pending_) {
            string_pending_ = false;
            Label(p, len);
          }
          break;
        // End-of-substream records land here as well, so reading goes on from one sheet to the
        // next until the stream ends.
        default:
          break;
      }
    }
    return true;
  }

 private:
  void Text(std::string_view utf8) {
    out_->append(utf8);
    out_->push_back(' ');
  }
  void Number(double v) {
    char text[40];
    // Values that are not finite leave no text, not even a space.
    if (std::isnan(v) || std::isinf(v)) return;
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3. The longest result
    // fits well within the buffer.
    std::snprintf(text, sizeof text, "%.15g", v);
    Text(text);
  }
  void Formula(const unsigned char* result) {
    // The 8-byte result is a double unless its last two bytes are FFFF hex. As a double that
    // pattern would be a NaN, so no finite number is mistaken for it. Otherwise byte 0 gives the
    // kind and byte 2 the boolean or error code.
    if (U16(result + 6) != 0xFFFF) {
      double v;
      std::memcpy(&v, result, sizeof v);
      Number(v);
      return;
    }
    switch (result[0]) {
      case 0:
        string_pending_ = true;  // the value follows in a STRING record
        break;
      case 1:
        out_->append(result[2] != 0 ? "True" : "False");
        break;
      case 2:
        Text(ErrorText(result[2]));
        break;
      default:
        break;
    }
  }
  // A LABEL or STRING value: BIFF8 unicode, or BIFF5 bytes in the code page.
  void Label(const unsigned char* p, size_t len) {
    std::string text;
    if (biff8_) {
      RecordRun run;
      run.Add(p, len);
      if (!run.String(&text)) return;
    } else {
      if (len < 2) return;
      // The stored count is clipped to the bytes present: a count of 10 in a 5-byte body reads 3
      // characters.
      const size_t count = std::min<size_t>(U16(p), len - 2);
      for (size_t i = 0; i < count; ++i) {
        const unsigned char b = p[2 + i];
        AppendUtf8(&text, code_page_ == 1251 ? platform::Cp1251ToCodePoint(b)
                                             : Cp1252ToCodePoint(b));
      }
    }
    Text(text);
  }
  // The shared strings: the SST record and the CONTINUE records after it.
  void ReadSst(const unsigned char* p, size_t len, size_t* pos) {
    RecordRun run;
    run.Add(p, len);
    while (*pos + 4 <= size_ && U16(s_ + *pos) == kContinue) {
      const uint16_t clen = U16(s_ + *pos + 2);
      // Leaves *pos at the broken record, so that Read meets it next and reports it.
      if (clen > size_ - *pos - 4) break;
      run.Add(s_ + *pos + 4, clen);
      *pos += 4 + clen;
    }
    uint32_t total = 0;
    uint32_t unique = 0;
    // Only the second count drives the loop; the first is read to get past it.
    if (!run.U32v(&total) || !run.U32v(&unique)) return;
    // The count comes from the file: strings are added only as they are read.
    for (uint32_t i = 0; i < unique; ++i) {
      std::string text;
      // A string cut short ends the table, but the complete ones before it keep their indexes.
      if (!run.String(&text)) break;
      sst_.push_back(std::move(text));
    }
  }

  const unsigned char* s_;
  size_t size_;
  bool biff8_;
  size_t max_;
  std::string* out_;
  std::vector<std::string> sst_;
  // Used for BIFF5 text only; 1251 selects Cyrillic and other values are read as 1252.
  uint16_t code_page_ = 1252;
  bool string_pending_ = false;
};

}  // namespace

// Hands zip packages to the office reader; otherwise it finds the workbook stream, settles the
// BIFF version and lets WorkbookReader fill the response.
bool ConvertXls(const foundation::ConvertRequest& request, foundation::ConvertResponse* response) {
  std::string storage;
  std::string_view bytes;
  if (!LoadInput(request, &storage, &bytes, &response->message)) return false;
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "PK\x03\x04", 4) == 0)
    return ConvertOffice(request, response);
  if (!IsOleFile(bytes)) {
    response->message = "File is not a Excel file";
    return false;
  }
  OleStorage ole;
  if (!ole.Open(bytes, &response->message)) return false;
  std::string stream;
  // A first guess from the stream's name. If the stream opens with a BOF record, the version word
  // at byte 4 decides instead, and 0x0600 means BIFF8.
  bool biff8 = true;
  if (!ole.ReadStream("Workbook", &stream, kMaxInputBytes, &response->message)) {
    biff8 = false;
    if (!ole.ReadStream("Book", &stream, kMaxInputBytes, &response->message)) {
      response->message = "File is not a Excel Workbook";
      return false;
    }
  }
  // The first record says which version wrote the stream.
  if (stream.size() >= 8 && U16(reinterpret_cast<const unsigned char*>(stream.data())) == kBof)
    biff8 = U16(reinterpret_cast<const unsigned char*>(stream.data()) + 4) == 0x0600;
  // Drops the message that a failed try for "Workbook" may have left, so that a success through
  // "Book" does not carry it.
  response->message.clear();
  const size_t max = MaxOutput(request);
  WorkbookReader reader(stream, biff8, max, &response->output);
  if (!reader.Read(&response->message)) return false;
  if (response->output.size() >= max) {
    response->output.resize(max);
    response->message = "text cut at " + std::to_string(max) + " bytes";
  }
  // Comes after the trimming, which may cut through a multi-byte character.
  MakeValidUtf8(&response->output);
  return true;
}

}  // namespace convert

/*
 * Converts text between Windows-1251 and UTF-8, tests text for both UTF-8 and ASCII, and writes
 * arbitrary bytes as printable %XX text. The kHigh table gives the code points of the upper 128
 * bytes, and a reverse table built from it on first use answers the other direction. The UTF-8
 * readers share one pattern: AsciiRunEnd jumps over plain ASCII, then DecodeUtf8 takes one
 * sequence and moves the position on even when it fails, so their loops always advance.
 */
#include "platform/encoding.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// Code points of bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

// The end of the run of ASCII bytes that starts at `pos`, eight bytes at a time.
size_t AsciiRunEnd(std::string_view text, size_t pos) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  while (pos + 8 <= text.size()) {
    // memcpy reads the block without any alignment demand on the text. The mask tests the top bit
    // of all eight bytes at once, so byte order does not matter.
    uint64_t block;
    std::memcpy(&block, text.data() + pos, 8);
    // The block holds a non-ASCII byte somewhere; the byte loop below finds exactly where. It also
    // handles a tail shorter than eight bytes.
    if ((block & kHighBits) != 0) break;
    pos += 8;
  }
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  return pos;
}

// Decodes one UTF-8 sequence at text[*pos]; advances *pos. Returns false on an
// invalid or overlong sequence or a surrogate, advancing by one byte.
bool DecodeUtf8(std::string_view text, size_t* pos, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(text[*pos]);
  if (b0 < 0x80) {
    *cp = b0;
    ++*pos;
    return true;
  }
  int extra;
  char32_t value;
  char32_t min;
  // The lead byte sets how many bytes follow, its payload bits and the smallest value that needs
  // this length. min catches overlong forms: C0 80 decodes to 0, below 0x80, and is refused.
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, value = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, value = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, value = b0 & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte (80..BF) or a lead of F8 and above lands here.
    ++*pos;
    return false;
  }
  // The last byte needed must lie inside text; a lone D0 at the end fails here before anything is
  // read past it.
  if (*pos + static_cast<size_t>(extra) >= text.size()) {
    ++*pos;
    return false;
  }
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(text[*pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++*pos;
      return false;
    }
    // Each continuation byte adds six bits: D0 96 gives 0x10, then 0x10 << 6 | 0x16 = 0x416.
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++*pos;
    return false;
  }
  *pos += extra + 1;
  *cp = value;
  return true;
}

// Maps code points back to bytes, with 0 meaning that there is no such byte. The entry for 0xFFFD
// is skipped, as it marks a byte without a character. Example: kHigh[70] is 0x0416, so
// bmp_low[0x0416] becomes 0x80 + 70 = 0xC6.
struct ReverseTable {
  // Every code point of the table lies below U+2200.
  std::array<unsigned char, 0x2200> bmp_low{};  // code points below 0x2200
  ReverseTable() {
    for (int i = 0; i < 128; ++i) {
      const char16_t cp = kHigh[i];
      if (cp != 0xFFFD && cp < bmp_low.size()) bmp_low[cp] = static_cast<unsigned char>(0x80 + i);
    }
  }
};

const ReverseTable& Reverse() {
  // A function-local static is built once, on the first call, and that is thread-safe in C++.
  static const ReverseTable table;
  return table;
}

}  // namespace

void AppendUtf8(char32_t cp, std::string* out) {
  // Replacing bad values first means the branches below only see code points that UTF-8 can carry.
  // U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t Cp1251ToCodePoint(unsigned char byte) { return byte < 0x80 ? byte : kHigh[byte - 0x80]; }

// A result of 0 is ambiguous only for cp 0, which maps to itself. Code points from 0x2200 up lie
// outside the table and have no byte.
unsigned char CodePointToCp1251(char32_t cp) {
  if (cp < 0x80) return static_cast<unsigned char>(cp);
  if (cp < Reverse().bmp_low.size()) return Reverse().bmp_low[cp];
  return 0;
}

std::string Cp1251ToUtf8(std::string_view text) {
  std::string out;
  // The reserve is only an estimate: upper bytes take two or three bytes in UTF-8, so the string
  // may still grow.
  out.reserve(text.size() + text.size() / 2);
  for (char c : text) AppendUtf8(Cp1251ToCodePoint(static_cast<unsigned char>(c)), &out);
  return out;
}

bool Utf8ToCp1251(std::string_view text, std::string* out) {
  // Built aside and moved to out at the end, so a failure halfway leaves the caller's string
  // untouched.
  std::string result;
  result.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t ascii_end = AsciiRunEnd(text, pos);
    if (ascii_end > pos) {  // ASCII stands for itself
      result.append(text.data() + pos, ascii_end - pos);
      pos = ascii_end;
      continue;
    }
    char32_t cp;
    if (!DecodeUtf8(text, &pos, &cp)) return false;
    if (cp == 0) {
      result.push_back('\0');
      continue;
    }
    const unsigned char b = CodePointToCp1251(cp);
    // This also refuses U+FFFD, so text that Cp1251ToUtf8 made from byte 0x98 does not convert
    // back.
    if (b == 0) return false;
    result.push_back(static_cast<char>(b));
  }
  *out = std::move(result);
  return true;
}

std::string Utf8ToCp1251Lossy(std::string_view text, char replacement) {
  std::string result;
  result.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t ascii_end = AsciiRunEnd(text, pos);
    if (ascii_end > pos) {  // ASCII stands for itself
      result.append(text.data() + pos, ascii_end - pos);
      pos = ascii_end;
      continue;
    }
    char32_t cp;
    // DecodeUtf8 advances one byte on failure, so a broken sequence can yield several
    // replacements: a cut-off E2 82 gives two. A valid character without a Windows-1251 byte gives
    // one.
    if (!DecodeUtf8(text, &pos, &cp)) {
      result.push_back(replacement);
      continue;
    }
    if (cp == 0) {
      result.push_back('\0');
      continue;
    }
    const unsigned char b = CodePointToCp1251(cp);
    result.push_back(b == 0 ? replacement : static_cast<char>(b));
  }
  return result;
}

bool IsValidUtf8(std::string_view text) {
  size_t pos = 0;
  // The assignment skips ASCII before each decode, so DecodeUtf8 starts at a byte of 0x80 or
  // above. Empty text is valid.
  while ((pos = AsciiRunEnd(text, pos)) < text.size()) {
    char32_t cp;
    if (!DecodeUtf8(text, &pos, &cp)) return false;
  }
  return true;
}

bool IsAscii(std::string_view text) { return AsciiRunEnd(text, 0) == text.size(); }

std::string EscapeBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // '%' is escaped too, otherwise a literal "%41" could not be told from an escaped 'A'. The
    // three bytes a, % and line feed become "a%25%0A".
    if (b >= 0x20 && b < 0x7F && b != '%') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

bool UnescapeBytes(std::string_view text, std::string* bytes) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Reading is looser than writing: any byte other than '%' is taken as it stands, and hex
    // digits may be lower case.
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be present, so "%4" at the end fails.
    if (i + 2 >= text.size()) return false;
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return false;
    // "%C6" gives 12 * 16 + 6 = 198. The step of 2 below plus the loop's own increment passes all
    // three characters.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  *bytes = std::move(out);
  return true;
}

}  // namespace platform

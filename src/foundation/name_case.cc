/*
 * Folds the case of names and derives the forms used for comparison, terms and words. For the
 * first two, a name is walked character by character, and a byte that starts no strict UTF-8
 * sequence is passed on singly, so no name is refused. Both share one lower-casing step and so
 * agree on which letters match. Word text skips that step and keeps its case.
 */
#include "foundation/name_case.h"

#include <unicode/uchar.h>

#include "foundation/cp1251_case.h"
#include "platform/encoding.h"

namespace foundation {
namespace {

constexpr char kOutsideCp1251 = '\x7F';

// Decodes one strict UTF-8 character at text[at]; length 0 for an invalid byte.
struct Decoded {
  char32_t cp = 0;
  size_t length = 0;
};

Decoded Decode(std::string_view text, size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return {b0, 1};
  size_t extra = 0;
  char32_t value = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    // The lead byte fixes the length and the smallest value allowed for it: C3 A9 gives 3 << 6 |
    // 0x29 = 0xE9, above 0x80.
    extra = 1, value = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2, value = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3, value = b0 & 0x07u, min = 0x10000;
  } else {
    return {};
  }
  if (at + extra >= text.size()) return {};
  for (size_t k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xC0) != 0x80) return {};
    value = (value << 6) | (b & 0x3Fu);
  }
  // Overlong forms end here: E0 80 80 yields 0, below 0x800.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, extra + 1};
}

// The lower case of one character: the Windows-1251 table where it holds the
// character (so ASCII and Cyrillic fold as they always did), else Unicode's
// simple mapping.
char32_t LowerChar(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp;
  // A zero byte means the table lacks the character, which then falls through to Unicode.
  if (const unsigned char b = platform::CodePointToCp1251(cp); b != 0 || cp == 0)
    return platform::Cp1251ToCodePoint(
        static_cast<unsigned char>(Cp1251ToLower(static_cast<char>(b))));
  const UChar32 lower = u_tolower(static_cast<UChar32>(cp));
  return lower >= 0 && (lower < 0xD800 || lower > 0xDFFF) ? static_cast<char32_t>(lower) : cp;
}

template <typename OnChar, typename OnInvalid>
void ForEachChar(std::string_view text, OnChar&& on_char, OnInvalid&& on_invalid) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      on_char(static_cast<char32_t>(b));
      ++i;
      continue;
    }
    const Decoded d = Decode(text, i);
    if (d.length == 0) {
      on_invalid(text[i]);
      // Skipping just one byte lets a valid character right after a broken lead byte still be
      // recognised.
      ++i;
    } else {
      on_char(d.cp);
      i += d.length;
    }
  }
}

}  // namespace

std::string NameLower(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  ForEachChar(
      name,
      [&](char32_t cp) {
        const char32_t lower = LowerChar(cp);
        if (lower < 0x80)
          out.push_back(static_cast<char>(lower));
        else
          platform::AppendUtf8(lower, &out);
      },
      [&](char byte) { out.push_back(byte); });
  return out;
}

bool NameEqualsIgnoreCase(std::string_view a, std::string_view b) {
  return NameLower(a) == NameLower(b);
}

std::string NameFoldKey(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  ForEachChar(
      name,
      [&](char32_t cp) {
        const char32_t lower = LowerChar(cp);
        // Tests the lowered character, since one outside ASCII can fold into it: the Kelvin sign
        // U+212A becomes k.
        if (lower < 0x80) {
          out.push_back(static_cast<char>(lower));
          return;
        }
        const unsigned char b = platform::CodePointToCp1251(lower);
        if (b != 0 || lower == 0) {
          out.push_back(static_cast<char>(b));
        } else {
          out.push_back(kOutsideCp1251);
          platform::AppendUtf8(lower, &out);
        }
      },
      [&](char byte) {
        // The mark keeps a stray byte FF, stored as 7F FF, apart from the letter я, whose key is
        // FF alone.
        out.push_back(kOutsideCp1251);
        out.push_back(byte);
      });
  return out;
}

std::string NameWordsText(std::string_view name) { return platform::Utf8ToCp1251Lossy(name, ' '); }

}  // namespace foundation

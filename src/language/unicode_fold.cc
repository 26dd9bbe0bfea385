/*
 * Brings UTF-8 words into the forms that terms are built from: case-folded NFKC, text without
 * accents, and Windows-1251 bytes. ICU normalizers do the general work, while scans ahead of them
 * let text that needs no change, or that maps directly to bytes, skip normalization. AccentFold
 * expects the output of NfkcCasefold, because its table of plain letters holds lower-case letters
 * only.
 */
#include "language/unicode_fold.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>

#include <array>
#include <string_view>

#include "language/utf8.h"
#include "platform/encoding.h"

namespace language {
namespace {

// Null when ICU cannot supply the normalizer; NormalizeUtf8 then leaves the text unnormalized. The
// instances belong to ICU and must not be deleted.
const icu::Normalizer2* Instance(const icu::Normalizer2* (*get)(UErrorCode&)) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = get(status);
  return U_SUCCESS(status) ? n : nullptr;
}

// Fetched once, on first use, so a failure is kept for the rest of the run too.
const icu::Normalizer2* NfkcCf() {
  static const icu::Normalizer2* n = Instance(&icu::Normalizer2::getNFKCCasefoldInstance);
  return n;
}
const icu::Normalizer2* Nfc() {
  static const icu::Normalizer2* n = Instance(&icu::Normalizer2::getNFCInstance);
  return n;
}
const icu::Normalizer2* Nfd() {
  static const icu::Normalizer2* n = Instance(&icu::Normalizer2::getNFDInstance);
  return n;
}

// ICU reads ill-formed UTF-8 in its own way; give it the displayed form.
std::string_view Sanitized(std::string_view text, std::string* holder) {
  // The result views either `text` or `*holder`, so both must outlive it.
  if (IsValidUtf8Text(text)) return text;
  *holder = Utf8Display(text);
  return *holder;
}

// If the normalizer is missing or fails, the result is still valid UTF-8, only not normalized.
std::string NormalizeUtf8(const icu::Normalizer2* normalizer, std::string_view text) {
  std::string holder;
  const std::string_view valid = Sanitized(text, &holder);
  if (normalizer == nullptr) return std::string(valid);
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(valid.size()));
  UErrorCode status = U_ZERO_ERROR;
  normalizer->normalizeUTF8(0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(valid);
  return out;
}

// Marks that AccentFold may drop. Vowel signs of scripts such as Devanagari lie outside these
// ranges and stay.
bool IsFoldedMark(char32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0xFE20 && cp <= 0xFE2F) || (cp >= 0x0591 && cp <= 0x05C7) ||  // Hebrew points
         (cp >= 0x064B && cp <= 0x065F) || cp == 0x0670;                      // Arabic vowels
}

bool IsCyrillic(char32_t cp) { return cp >= 0x0400 && cp <= 0x052F; }

// Letters without a decomposition and their plain spelling.
std::string_view PlainLetter(char32_t cp) {
  switch (cp) {
    case 0x0142:
      return "l";  // ł
    case 0x0111:
      return "d";  // đ
    case 0x00F8:
      return "o";  // ø
    case 0x0127:
      return "h";  // ħ
    case 0x0167:
      return "t";  // ŧ
    case 0x0131:
      return "i";  // ı
    case 0x00E6:
      return "ae";  // æ
    case 0x0153:
      return "oe";  // œ
    case 0x00FE:
      return "th";  // þ
    case 0x00F0:
      return "d";  // ð
    case 0x0140:
      return "l";  // ŀ
    case 0x0640:
      return "";  // Arabic tatweel, a stretching stroke
    default:
      return {};
  }
}

// The tatweel is named separately because its plain spelling is empty, just like the answer for a
// letter that is not in the table.
bool HasPlainLetter(char32_t cp) { return cp == 0x0640 || !PlainLetter(cp).empty(); }

}  // namespace

std::string NfkcCasefold(std::string_view text) {
  try {
    const icu::Normalizer2* normalizer = NfkcCf();
    if (normalizer != nullptr && IsValidUtf8Text(text)) {
      UErrorCode status = U_ZERO_ERROR;
      // Text already in this form is returned as it is, without a normalizing pass.
      const bool done = normalizer->isNormalizedUTF8(
          icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
      if (U_SUCCESS(status) && done) return std::string(text);
    }
    return NormalizeUtf8(normalizer, text);
  } catch (...) {
    return Utf8Display(text);
  }
}

namespace {

// True when AccentFold has nothing to change in `text` (valid UTF-8).
bool NothingToFold(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Char ch = DecodeUtf8(text, i);
    i += ch.length;
    if (ch.cp < 0x80) continue;
    if (!ch.valid || IsFoldedMark(ch.cp) || HasPlainLetter(ch.cp)) return false;
    // They do decompose in NFD, so the check below would send them down the full path, whose
    // closing NFC would only join them again.
    if (ch.cp >= 0xAC00 && ch.cp <= 0xD7A3) continue;  // Hangul syllables carry no accents
    // Anything with a decomposition counts as possible work, й included, although AccentFold then
    // puts it back together.
    if (u_getIntPropertyValue(static_cast<UChar32>(ch.cp), UCHAR_NFD_QUICK_CHECK) != UNORM_YES)
      return false;
  }
  return true;
}

}  // namespace

// Decomposes, drops marks, then composes again. "é" becomes e and U+0301 and loses the mark; "й"
// becomes и and U+0306, a pair that composes, so the mark is kept; the stress mark on "а́" has no
// composed form and goes.
std::string AccentFold(std::string_view text) {
  try {
    if (NothingToFold(text)) return std::string(text);
    const std::string decomposed = NormalizeUtf8(Nfd(), text);
    const icu::Normalizer2* nfc = Nfc();
    std::string out;
    out.reserve(decomposed.size());
    // The last base character; 0 at the start, so a mark with nothing before it is dropped.
    char32_t base = 0;
    for (size_t i = 0; i < decomposed.size();) {
      const Utf8Char ch = DecodeUtf8(decomposed, i);
      const std::string_view bytes = std::string_view(decomposed).substr(i, ch.length);
      i += ch.length;
      const char32_t cp = ch.cp;
      if (IsFoldedMark(cp)) {
        const bool forms_letter =
            IsCyrillic(base) && nfc != nullptr &&
            nfc->composePair(static_cast<UChar32>(base), static_cast<UChar32>(cp)) >= 0;
        if (forms_letter) out.append(bytes);
        continue;
      }
      if (HasPlainLetter(cp)) {
        out.append(PlainLetter(cp));
        // Marks after such a letter are judged against it and, as it is not Cyrillic, removed: "ǿ"
        // gives "o".
        base = cp;
        continue;
      }
      // A mark that is kept does not become the base, so a later mark is still tested against the
      // letter.
      if (u_getCombiningClass(static_cast<UChar32>(cp)) == 0) base = cp;
      out.append(bytes);
    }
    // Kept marks are still separate here; this joins и and U+0306 into й again.
    return NormalizeUtf8(nfc, out);
  } catch (...) {
    return std::string(text);
  }
}

namespace {

// Could NFC and the removal of ignorables turn this character (which has no
// Windows-1251 byte) into part of a Windows-1251 word?
bool MayBecomeCp1251(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
         u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) != UNORM_YES;
}

bool Cp1251WordFormSlow(std::string_view word, std::string* cp1251) {
  try {
    const std::string nfc = NormalizeUtf8(Nfc(), word);
    // Drops the bytes the fast path has already written: the word is converted again from its
    // start.
    cp1251->clear();
    for (size_t i = 0; i < nfc.size();) {
      const Utf8Char ch = DecodeUtf8(nfc, i);
      i += ch.length;
      if (!ch.valid) return false;
      if (u_hasBinaryProperty(static_cast<UChar32>(ch.cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        continue;
      const unsigned char byte =
          ch.cp < 0x80 ? static_cast<unsigned char>(ch.cp) : platform::CodePointToCp1251(ch.cp);
      // Byte 0 means that Windows-1251 lacks the character, except for U+0000 itself.
      if (byte == 0 && ch.cp != 0) return false;
      cp1251->push_back(static_cast<char>(byte));
    }
    return true;
  } catch (...) {
    return false;
  }
}

// The Windows-1251 bytes of U+0400 to U+045F, the Cyrillic letters of
// Russian text, looked up without the general table.
const std::array<unsigned char, 0x60>& CyrillicBytes() {
  static const std::array<unsigned char, 0x60> table = [] {
    std::array<unsigned char, 0x60> t{};
    // Slot cp - 0x400 holds the byte, so й (U+0439) is at 0x39. Ґ (U+0490) lies outside and takes
    // the general conversion.
    for (char32_t cp = 0x400; cp < 0x460; ++cp) t[cp - 0x400] = platform::CodePointToCp1251(cp);
    return t;
  }();
  return table;
}

}  // namespace

// Tries a direct mapping and turns to NFC only when a character without a byte might gain one.
// After a false result `*cp1251` may hold part of the word and must not be used.
bool Cp1251WordForm(std::string_view word, std::string* cp1251) {
  const std::array<unsigned char, 0x60>& cyrillic = CyrillicBytes();
  cp1251->clear();
  for (size_t i = 0; i < word.size();) {
    const auto byte = static_cast<unsigned char>(word[i]);
    if (byte < 0x80) {
      cp1251->push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    const Utf8Char ch = DecodeUtf8(word, i);
    i += ch.length;
    if (!ch.valid) return false;
    if (ch.cp == 0x00AD) continue;  // the soft hyphen is ignorable
    const unsigned char mapped = ch.cp >= 0x400 && ch.cp < 0x460
                                     ? cyrillic[ch.cp - 0x400]
                                     : platform::CodePointToCp1251(ch.cp);
    // U+FFFD is refused whatever byte the conversion gives, and then fails the test below.
    if (mapped != 0 && ch.cp != kReplacementChar) {
      cp1251->push_back(static_cast<char>(mapped));
      continue;
    }
    // A Greek α ends the attempt here without normalizing. A U+0306 after и goes to the slow path,
    // which finds й and its byte 0xE9.
    if (!MayBecomeCp1251(ch.cp)) return false;
    return Cp1251WordFormSlow(word, cp1251);
  }
  return true;
}

}  // namespace language

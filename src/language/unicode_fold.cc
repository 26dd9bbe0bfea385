#include "language/unicode_fold.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string_view>

#include "language/utf8.h"
#include "platform/encoding.h"

namespace language {
namespace {

const icu::Normalizer2* Instance(const icu::Normalizer2* (*get)(UErrorCode&)) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = get(status);
  return U_SUCCESS(status) ? n : nullptr;
}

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
  if (IsValidUtf8Text(text)) return text;
  *holder = Utf8Display(text);
  return *holder;
}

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
    case 0x0142: return "l";   // ł
    case 0x0111: return "d";   // đ
    case 0x00F8: return "o";   // ø
    case 0x0127: return "h";   // ħ
    case 0x0167: return "t";   // ŧ
    case 0x0131: return "i";   // ı
    case 0x00E6: return "ae";  // æ
    case 0x0153: return "oe";  // œ
    case 0x00FE: return "th";  // þ
    case 0x00F0: return "d";   // ð
    case 0x0140: return "l";   // ŀ
    case 0x0640: return "";    // Arabic tatweel, a stretching stroke
    default: return {};
  }
}

bool HasPlainLetter(char32_t cp) {
  return cp == 0x0640 || !PlainLetter(cp).empty();
}

}  // namespace

std::string NfkcCasefold(std::string_view text) {
  try {
    return NormalizeUtf8(NfkcCf(), text);
  } catch (...) {
    return Utf8Display(text);
  }
}

std::string AccentFold(std::string_view text) {
  try {
    const std::string decomposed = NormalizeUtf8(Nfd(), text);
    const icu::Normalizer2* nfc = Nfc();
    std::string out;
    out.reserve(decomposed.size());
    char32_t base = 0;
    for (size_t i = 0; i < decomposed.size();) {
      const Utf8Char ch = DecodeUtf8(decomposed, i);
      const std::string_view bytes = std::string_view(decomposed).substr(i, ch.length);
      i += ch.length;
      const char32_t cp = ch.cp;
      if (IsFoldedMark(cp)) {
        const bool forms_letter = IsCyrillic(base) && nfc != nullptr &&
                                  nfc->composePair(static_cast<UChar32>(base),
                                                   static_cast<UChar32>(cp)) >= 0;
        if (forms_letter) out.append(bytes);
        continue;
      }
      if (HasPlainLetter(cp)) {
        out.append(PlainLetter(cp));
        base = cp;
        continue;
      }
      if (u_getCombiningClass(static_cast<UChar32>(cp)) == 0) base = cp;
      out.append(bytes);
    }
    return NormalizeUtf8(nfc, out);
  } catch (...) {
    return std::string(text);
  }
}

bool Cp1251WordForm(std::string_view word, std::string* cp1251) {
  std::string converted;
  if (!platform::Utf8ToCp1251(word, &converted)) {
    try {
      const std::string nfc = NormalizeUtf8(Nfc(), word);
      std::string kept;
      kept.reserve(nfc.size());
      for (size_t i = 0; i < nfc.size();) {
        const Utf8Char ch = DecodeUtf8(nfc, i);
        if (!u_hasBinaryProperty(static_cast<UChar32>(ch.cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
          kept.append(nfc, i, ch.length);
        i += ch.length;
      }
      if (!platform::Utf8ToCp1251(kept, &converted)) return false;
    } catch (...) {
      return false;
    }
  }
  // The soft hyphen is the one ignorable character Windows-1251 holds.
  std::erase(converted, '\xAD');
  *cp1251 = std::move(converted);
  return true;
}

}  // namespace language

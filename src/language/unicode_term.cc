/*
 * Gives a UTF-8 word its term, and a second, exact term when folding removed accents. Make tries
 * the cheap paths first: ASCII goes straight to WordTerm, and a word with a Windows-1251 form goes
 * there through its bytes. Other words are folded and coded by TermOf, without accents and, if
 * that differs, with them. The scratch strings are shared by all these functions on a thread, so
 * their contents last only until the next use.
 */
#include "language/unicode_term.h"

#include "foundation/text_crc32.h"
#include "language/criteria_kinds.h"
#include "language/unicode_fold.h"
#include "language/utf8.h"
#include "platform/encoding.h"

namespace language {
namespace {

// Scratch strings of the calling thread, so that a word of Windows-1251 text
// costs no allocation.
struct Scratch {
  // Separate from `stem` because WordTerm reads this string while it fills the other.
  std::string cp1251;
  std::string stem;
};
Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

void FromWindows1251(const TISPELL& ispell, std::string_view cp1251, int criterion_kind,
                     int32_t* term, uint8_t* lang_mark, uint8_t* stop_flag,
                     std::string* normalized) {
  uint32_t weight = 1;
  std::string& stem = ThreadScratch().stem;
  *term = ispell.WordTerm(cp1251, criterion_kind, lang_mark, &weight, stop_flag, &stem);
  normalized->clear();
  // Converts the stem back to UTF-8. A final 0x01 is below 0x80 and passes through unchanged.
  for (char c : stem) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      normalized->push_back(c);
    else
      AppendUtf8(platform::Cp1251ToCodePoint(byte), normalized);
  }
}

}  // namespace

void UnicodeTermMaker::TermOf(std::string_view text, int criterion_kind, int32_t* term,
                              uint8_t* lang_mark, uint8_t* stop_flag,
                              std::string* normalized) const {
  std::string& cp1251 = ThreadScratch().cp1251;
  // Tested again because folding can bring a word within Windows-1251: full-width "ｃａｔ" is now
  // "cat" and shares its term.
  if (Cp1251WordForm(text, &cp1251)) {
    FromWindows1251(ispell_, cp1251, criterion_kind, term, lang_mark, stop_flag, normalized);
    return;
  }
  *lang_mark = kLangUnicode;
  *stop_flag = 0;
  *normalized = stemmers_ != nullptr ? stemmers_->Stem(text) : std::string(text);
  // Empty `text` has already left through the branch above, as Cp1251WordForm accepts it; only an
  // empty stem gets here.
  if (normalized->empty()) {
    *term = 0;
    return;
  }
  std::string coded(1, kUnicodeTermMark);
  coded += *normalized;
  *term = criterion_kind > 0 && IsCriterionKind(criterion_kind)
              ? CriterionTerm(criterion_kind, coded)
              : static_cast<int32_t>(foundation::TextCrc32(coded));
}

UnicodeTerm UnicodeTermMaker::Make(std::string_view word, int criterion_kind) const {
  UnicodeTerm result;
  Make(word, criterion_kind, &result);
  return result;
}

void UnicodeTermMaker::Make(std::string_view word, int criterion_kind, UnicodeTerm* out) const {
  // `out` may hold the previous word, and the exact fields are set only for some words, so they
  // are reset first.
  out->term = 0;
  out->lang_mark = kLangOther;
  out->stop_flag = 0;
  out->exact_term = 0;
  out->exact_normalized.clear();
  try {
    unsigned char high_bits = 0;
    // The OR of all bytes stays below 0x80 only if no byte has its top bit set.
    for (char c : word) high_bits |= static_cast<unsigned char>(c);
    if (high_bits < 0x80) {
      // ASCII is its own Windows-1251 and UTF-8 form, the stem included.
      uint32_t weight = 1;
      out->term = ispell_.WordTerm(word, criterion_kind, &out->lang_mark, &weight, &out->stop_flag,
                                   &out->normalized);
      return;
    }
    std::string& cp1251 = ThreadScratch().cp1251;
    if (Cp1251WordForm(word, &cp1251)) {
      FromWindows1251(ispell_, cp1251, criterion_kind, &out->term, &out->lang_mark, &out->stop_flag,
                      &out->normalized);
      return;
    }
    const std::string folded = NfkcCasefold(word);
    const std::string plain = AccentFold(folded);
    TermOf(plain, criterion_kind, &out->term, &out->lang_mark, &out->stop_flag, &out->normalized);
    // "café" gets the term of "cafe" as its plain term and one for "café" as its exact term. The
    // exact form's language and stop marks are discarded.
    if (plain != folded) {
      uint8_t lang = 0;
      uint8_t stop = 0;
      TermOf(folded, criterion_kind, &out->exact_term, &lang, &stop, &out->exact_normalized);
    }
  } catch (...) {
    // A failure halfway must not leave one term without the other, so both are zeroed.
    out->term = 0;
    out->exact_term = 0;
    out->normalized.clear();
    out->exact_normalized.clear();
  }
}

}  // namespace language

#include "language/unicode_term.h"

#include "foundation/text_crc32.h"
#include "language/criteria_kinds.h"
#include "language/unicode_fold.h"
#include "platform/encoding.h"

namespace language {
namespace {

void FromWindows1251(const TISPELL& ispell, std::string_view cp1251, int criterion_kind,
                     int32_t* term, uint8_t* lang_mark, uint8_t* stop_flag,
                     std::string* normalized) {
  uint32_t weight = 1;
  std::string stem;
  *term = ispell.WordTerm(cp1251, criterion_kind, lang_mark, &weight, stop_flag, &stem);
  *normalized = platform::Cp1251ToUtf8(stem);
}

}  // namespace

void UnicodeTermMaker::TermOf(std::string_view text, int criterion_kind, int32_t* term,
                              uint8_t* lang_mark, uint8_t* stop_flag,
                              std::string* normalized) const {
  std::string cp1251;
  if (Cp1251WordForm(text, &cp1251)) {
    FromWindows1251(ispell_, cp1251, criterion_kind, term, lang_mark, stop_flag, normalized);
    return;
  }
  *lang_mark = kLangUnicode;
  *stop_flag = 0;
  *normalized = stemmers_ != nullptr ? stemmers_->Stem(text) : std::string(text);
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
  try {
    std::string cp1251;
    if (Cp1251WordForm(word, &cp1251)) {
      FromWindows1251(ispell_, cp1251, criterion_kind, &result.term, &result.lang_mark,
                      &result.stop_flag, &result.normalized);
      return result;
    }
    const std::string folded = NfkcCasefold(word);
    const std::string plain = AccentFold(folded);
    TermOf(plain, criterion_kind, &result.term, &result.lang_mark, &result.stop_flag,
           &result.normalized);
    if (plain != folded) {
      uint8_t lang = 0;
      uint8_t stop = 0;
      TermOf(folded, criterion_kind, &result.exact_term, &lang, &stop, &result.exact_normalized);
    }
  } catch (...) {
    result = UnicodeTerm{};
  }
  return result;
}

}  // namespace language

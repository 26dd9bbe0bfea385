#pragma once
// A cut word (UTF-8) to its term codes. A word that Windows-1251 can hold gets
// exactly the term it always had (TISPELL::WordTerm over its 1251 bytes); any
// other word is normalised (NFKC, full case folding), folded to its plain
// letters and, when that plain form is not a Windows-1251 word, stemmed by the
// Snowball stemmer chosen for it and coded over the byte 0x7F and its UTF-8
// text, so that no new term text equals an old one. A word written with
// accents also has an exact term that keeps them. docs/unicode.md.

#include <cstdint>
#include <string>
#include <string_view>

#include "language/ispell.h"
#include "language/snowball_stemmer.h"

namespace language {

inline constexpr uint8_t kLangUnicode = 3;  // language mark of a term outside Windows-1251
inline constexpr char kUnicodeTermMark = '\x7F';

struct UnicodeTerm {
  int32_t term = 0;  // the plain term; 0 when the word folds to nothing
  uint8_t lang_mark = kLangOther;
  uint8_t stop_flag = 0;
  std::string normalized;  // UTF-8; a final 0x01 as WordTerm leaves it
  // The term that keeps the accents, for words written with them; else 0.
  int32_t exact_term = 0;
  std::string exact_normalized;

  // What a query word looks for: a word with accents only its accented form.
  [[nodiscard]] int32_t query_term() const { return exact_term != 0 ? exact_term : term; }
};

class UnicodeTermMaker {
 public:
  // Both must outlive the maker; `stemmers` may be null (no Snowball stemming).
  UnicodeTermMaker(const TISPELL& ispell, const SnowballStemmers* stemmers)
      : ispell_(ispell), stemmers_(stemmers) {}

  // `word` is one word of CutWords (any bytes are accepted). `criterion_kind`
  // as for WordTerm. Never throws.
  [[nodiscard]] UnicodeTerm Make(std::string_view word, int criterion_kind = 0) const;
  // The same into `out`, reusing its strings: no allocation for most words.
  void Make(std::string_view word, int criterion_kind, UnicodeTerm* out) const;

 private:
  // The term of a normalised (NFKC_Casefold) text.
  void TermOf(std::string_view text, int criterion_kind, int32_t* term, uint8_t* lang_mark,
              uint8_t* stop_flag, std::string* normalized) const;

  const TISPELL& ispell_;
  const SnowballStemmers* stemmers_;
};

}  // namespace language

#pragma once
// Terms of body words met recently, for words of UTF-8 text through
// UnicodeTermMaker: both terms of a word (the plain one and, for a word with
// accents, the exact one). A Unicode term costs several normalisation passes
// and text repeats its words. Direct-mapped like TermCache; not thread-safe,
// one per indexing thread.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "language/unicode_term.h"

namespace language {

class UnicodeTermCache {
 public:
  static constexpr size_t kDefaultSlotBits = 14;  // 16 384 slots of 48 bytes
  static constexpr size_t kMaxWordLength = 38;    // bytes of UTF-8

  explicit UnicodeTermCache(size_t slot_bits = kDefaultSlotBits)
      : slot_bits_(slot_bits < 1    ? 1
                   : slot_bits > 20 ? 20
                                    : slot_bits) {}

  // `maker.Make(word, 0, scratch)` in effect: sets *term and *exact_term.
  // `scratch` is overwritten when the word has to be worked out.
  void BodyTerms(const UnicodeTermMaker& maker, std::string_view word, UnicodeTerm* scratch,
                 int32_t* term, int32_t* exact_term);

  // Forgets every word: needed whenever the stop words or stemmers may have changed.
  void Clear() { slots_.clear(); }

 private:
  struct Slot {
    int32_t term = 0;
    int32_t exact_term = 0;
    uint8_t length = 0;  // 0: empty
    char bytes[kMaxWordLength + 1] = {};
  };
  static_assert(sizeof(Slot) == 48);

  size_t slot_bits_;
  std::vector<Slot> slots_;
};

}  // namespace language

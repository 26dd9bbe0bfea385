/*
 * Keeps the plain and exact terms of recent body words in hash-indexed slots, and calls the maker
 * only when the slot holds another word. On a hit `scratch` is left untouched, so callers must
 * read the two term outputs instead.
 */
#include "language/unicode_term_cache.h"

#include <cstring>

#include "language/word_hash.h"

namespace language {

void UnicodeTermCache::BodyTerms(const UnicodeTermMaker& maker, std::string_view word,
                                 UnicodeTerm* scratch, int32_t* term, int32_t* exact_term) {
  auto work_out = [&] {
    maker.Make(word, 0, scratch);
    *term = scratch->term;
    *exact_term = scratch->exact_term;
  };
  if (word.empty() || word.size() > kMaxWordLength) return work_out();
  if (slots_.empty()) slots_.resize(size_t{1} << slot_bits_);
  Slot& slot = slots_[internal::WordHash(word) >> (64 - slot_bits_)];
  if (slot.length == word.size() && std::memcmp(slot.bytes, word.data(), word.size()) == 0) {
    *term = slot.term;
    *exact_term = slot.exact_term;
    return;
  }
  work_out();
  // Words with term 0 are not stored and are worked out each time.
  if (*term != 0) {
    slot.term = *term;
    slot.exact_term = *exact_term;
    slot.length = static_cast<uint8_t>(word.size());
    std::memcpy(slot.bytes, word.data(), word.size());
  }
}

}  // namespace language

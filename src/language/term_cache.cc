/*
 * Returns a body word's term from the slot its hash selects, or has ispell work it out and then
 * stores it over the slot's previous word.
 */
#include "language/term_cache.h"

#include <cstring>

#include "language/word_hash.h"

namespace language {
using internal::WordHash;

int32_t TermCache::BodyTerm(const TISPELL& ispell, std::string_view word, std::string* scratch) {
  auto work_out = [&] {
    uint8_t lang = 0;
    uint8_t stop_flag = 0;
    uint32_t weight = 0;
    return ispell.WordTerm(word, 0, &lang, &weight, &stop_flag, scratch);
  };
  if (word.empty() || word.size() > kMaxWordLength) return work_out();
  if (slots_.empty()) slots_.resize(size_t{1} << slot_bits_);
  // The top slot_bits_ bits of the hash are the index: 14 bits mean a shift by 50 and a slot from
  // 0 to 16383.
  Slot& slot = slots_[WordHash(word) >> (64 - slot_bits_)];
  if (slot.length == word.size() && std::memcmp(slot.bytes, word.data(), word.size()) == 0)
    return slot.term;
  const int32_t term = work_out();
  // 0 is what a failure gives: worked out again next time rather than kept.
  if (term != 0) {
    slot.term = term;
    slot.length = static_cast<uint8_t>(word.size());
    std::memcpy(slot.bytes, word.data(), word.size());
  }
  return term;
}

}  // namespace language

#pragma once
// Terms of body words met recently. A body word's term depends only on its
// bytes and on the stop words, and text repeats its words: a word met again
// need not be lowered, looked up and stemmed again. Direct-mapped: a slot holds
// the last word that hashed to it. Not thread-safe; one per indexing thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "language/ispell.h"

namespace language {

class TermCache {
 public:
  static constexpr size_t kDefaultSlotBits = 14;  // 16 384 slots of 32 bytes
  static constexpr size_t kMaxWordLength = 26;    // longer words always go to the stemmer

  // 2^slot_bits slots, slot_bits within 1..20.
  explicit TermCache(size_t slot_bits = kDefaultSlotBits)
      : slot_bits_(slot_bits < 1    ? 1
                   : slot_bits > 20 ? 20
                                    : slot_bits) {}

  // The term `ispell.WordTerm(word, 0, ...)` gives. `scratch` is overwritten
  // when the word has to be worked out. The slots are made on first use.
  [[nodiscard]] int32_t BodyTerm(const TISPELL& ispell, std::string_view word,
                                 std::string* scratch);

  // Forgets every word: needed whenever the stop words may have changed.
  void Clear() { slots_.clear(); }

 private:
  struct Slot {
    int32_t term = 0;
    uint8_t length = 0;  // 0: empty
    char bytes[kMaxWordLength + 1] = {};
  };
  static_assert(sizeof(Slot) == 32);

  size_t slot_bits_;
  std::vector<Slot> slots_;
};

}  // namespace language

#include "language/term_cache.h"

#include <cstring>

namespace language {
namespace {

template <typename T>
uint64_t Load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A multiply-and-fold hash, eight bytes at a time, far cheaper than the
// stemmer. Loads have fixed sizes (a last piece overlaps the one before), so
// no byte is copied one at a time and no load waits on a copy.
uint64_t WordHash(std::string_view word) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = word.data();
  const size_t n = word.size();
  uint64_t h = (n + 1) * kMul;
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) h = (h ^ Load<uint64_t>(p + i)) * kMul;
    if (i < n) h = (h ^ Load<uint64_t>(p + n - 8)) * kMul;
  } else if (n >= 4) {
    h = (h ^ (Load<uint32_t>(p) << 32 | Load<uint32_t>(p + n - 4))) * kMul;
  } else if (n > 0) {
    const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    h = (h ^ (byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1))) * kMul;
  }
  return h ^ (h >> 29);
}

}  // namespace

int32_t TermCache::BodyTerm(const TISPELL& ispell, std::string_view word, std::string* scratch) {
  auto work_out = [&] {
    uint8_t lang = 0;
    uint8_t stop_flag = 0;
    uint32_t weight = 0;
    return ispell.WordTerm(word, 0, &lang, &weight, &stop_flag, scratch);
  };
  if (word.empty() || word.size() > kMaxWordLength) return work_out();
  if (slots_.empty()) slots_.resize(size_t{1} << slot_bits_);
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

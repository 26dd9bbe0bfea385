#pragma once
// The hash of the word caches: multiply-and-fold, eight bytes at a time.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace language {
namespace internal {

template <typename T>
inline uint64_t Load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A multiply-and-fold hash, eight bytes at a time, far cheaper than the
// stemmer. Loads have fixed sizes (a last piece overlaps the one before), so
// no byte is copied one at a time and no load waits on a copy.
inline uint64_t WordHash(std::string_view word) {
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

}  // namespace internal
}  // namespace language

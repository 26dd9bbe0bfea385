#pragma once
// The checksum behind term codes: reflected CRC-32, polynomial 0xEDB88320,
// initial value 0 and no final inversion (so not zlib's crc32).
// Header-only. Term codes, the configuration store's extension table and
// document keys all use it, so it lives below the language layer.

#include <array>
#include <cstdint>
#include <string_view>

namespace foundation {
namespace internal {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

inline constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace internal

// Continues a checksum: TextCrc32(a + b) == TextCrc32Update(TextCrc32(a), b).
[[nodiscard]] constexpr uint32_t TextCrc32Update(uint32_t crc, std::string_view text) {
  for (char ch : text)
    crc = (crc >> 8) ^ internal::kCrcTable[(crc ^ static_cast<unsigned char>(ch)) & 0xFF];
  return crc;
}

[[nodiscard]] constexpr uint32_t TextCrc32(std::string_view text) {
  return TextCrc32Update(0, text);
}

static_assert(TextCrc32("abc") == 0xCA6598D0u);
static_assert(TextCrc32("") == 0);

}  // namespace foundation

#pragma once
// Lower-casing of Windows-1251 text: ASCII letters, the Cyrillic capitals
// 0xC0-0xDF, and the paired capitals of the upper half (Ё, Є, Ї, І, Ў, Ґ, Ѕ,
// Ј, Ђ, Ѓ, Љ, Њ, Ќ, Ћ, Џ). Header-only so that every layer folds the same way.

#include <array>
#include <string>
#include <string_view>

namespace foundation {
namespace internal {

constexpr std::array<unsigned char, 256> MakeCp1251LowerTable() {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<unsigned char>(c + 0x20);
  for (int c = 0xC0; c <= 0xDF; ++c) table[c] = static_cast<unsigned char>(c + 0x20);
  constexpr unsigned char kPairs[][2] = {
      {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xA1, 0xA2},
      {0xA5, 0xB4}, {0xBD, 0xBE}, {0xA3, 0xBC}, {0x80, 0x90}, {0x81, 0x83},
      {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F},
  };
  for (const auto& pair : kPairs) table[pair[0]] = pair[1];
  return table;
}

inline constexpr std::array<unsigned char, 256> kCp1251Lower = MakeCp1251LowerTable();

}  // namespace internal

[[nodiscard]] constexpr char Cp1251ToLower(char c) {
  return static_cast<char>(internal::kCp1251Lower[static_cast<unsigned char>(c)]);
}

[[nodiscard]] inline std::string Cp1251Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Cp1251ToLower(c);
  return out;
}

inline void Cp1251LowerInPlace(std::string* text) {
  for (char& c : *text) c = Cp1251ToLower(c);
}

static_assert(Cp1251ToLower('Q') == 'q');
static_assert(Cp1251ToLower('\xC0') == '\xE0');
static_assert(Cp1251ToLower('\xA8') == '\xB8');
static_assert(Cp1251ToLower('\xE0') == '\xE0');

}  // namespace foundation

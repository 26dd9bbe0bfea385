#pragma once
// Case folding of the internal single-byte text (Windows-1251). Two mappings are
// in use: the full one below, and the ASCII-only one applied to words that end
// in a Latin letter. Term codes depend on both, so they must never change.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace language {
namespace internal {

constexpr std::array<unsigned char, 256> MakeCp1251LowerTable() {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<unsigned char>(c + 32);
  for (int c = 0xC0; c <= 0xDF; ++c) table[c] = static_cast<unsigned char>(c + 32);
  // Capitals of the upper half whose small letters sit elsewhere.
  constexpr unsigned char kPairs[][2] = {
      {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xB2, 0xB3}, {0xA1, 0xA2},
      {0xA5, 0xB4}, {0xBD, 0xBE}, {0xA3, 0xBC}, {0x80, 0x90}, {0x81, 0x83},
      {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F},
  };
  for (const auto& pair : kPairs) table[pair[0]] = pair[1];
  return table;
}

}  // namespace internal

// Windows-1251 lower-case mapping: A-Z, the Cyrillic capitals 0xC0-0xDF and the
// paired capitals of the upper half (Ё, Є, Ї, І, Ў, Ґ, Ѕ, Ј, Ђ, Ѓ, Љ, Њ, Ќ, Ћ, Џ).
inline constexpr std::array<unsigned char, 256> kCp1251LowerTable =
    internal::MakeCp1251LowerTable();

[[nodiscard]] constexpr char Cp1251Lower(char ch) {
  return static_cast<char>(kCp1251LowerTable[static_cast<unsigned char>(ch)]);
}

[[nodiscard]] constexpr char AsciiLower(char ch) {
  return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch;
}

[[nodiscard]] constexpr bool IsAsciiLetter(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}

inline void Cp1251LowerInPlace(std::string* text) {
  for (char& ch : *text) ch = Cp1251Lower(ch);
}

[[nodiscard]] inline std::string Cp1251LowerCopy(std::string_view text) {
  std::string result(text);
  Cp1251LowerInPlace(&result);
  return result;
}

static_assert(Cp1251Lower('\xC0') == '\xE0' && Cp1251Lower('\xDF') == '\xFF');
static_assert(Cp1251Lower('\xA8') == '\xB8' && Cp1251Lower('\xB8') == '\xB8');
static_assert(Cp1251Lower('Q') == 'q' && AsciiLower('\xC0') == '\xC0');

}  // namespace language

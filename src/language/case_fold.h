#pragma once
// Case folding of the internal single-byte text (Windows-1251). Two mappings are
// in use: the full one below, and the ASCII-only one applied to words that end
// in a Latin letter. Term codes depend on both, so they must never change.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/cp1251_case.h"

namespace language {

// Windows-1251 lower-case mapping: A-Z, the Cyrillic capitals 0xC0-0xDF and the
// paired capitals of the upper half. One table serves every layer.
inline constexpr const std::array<unsigned char, 256>& kCp1251LowerTable =
    foundation::internal::kCp1251Lower;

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

#pragma once
// Which bytes of the internal text (Windows-1251) make up words. Everything
// else separates words. Indexing, the query parser and the highlighter must
// agree on this set, or query words would not meet the indexed ones.

#include <array>
#include <string_view>

namespace language {
namespace internal {

constexpr std::array<bool, 256> MakeWordCharTable() {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 0xC0; c <= 0xFF; ++c) table[c] = true;  // А to я
  // Ё, Є, Ї, І, і, ё, є, ї
  for (int c : {0xA8, 0xAA, 0xAF, 0xB2, 0xB3, 0xB8, 0xBA, 0xBF}) table[c] = true;
  return table;
}

}  // namespace internal

inline constexpr std::array<bool, 256> kWordCharTable = internal::MakeWordCharTable();

[[nodiscard]] constexpr bool IsWordChar(char ch) {
  return kWordCharTable[static_cast<unsigned char>(ch)];
}

// Calls `on_word(word, offset)` for every maximal run of word characters of
// `text`; offset is 0-based.
template <typename OnWord>
constexpr void ForEachWord(std::string_view text, OnWord&& on_word) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && !IsWordChar(text[i])) ++i;
    const size_t start = i;
    while (i < n && IsWordChar(text[i])) ++i;
    if (i > start) on_word(text.substr(start, i - start), start);
  }
}

static_assert(IsWordChar('0') && IsWordChar('z') && IsWordChar('\xC0') && IsWordChar('\xB8'));
static_assert(!IsWordChar('_') && !IsWordChar('-') && !IsWordChar('\xA1') && !IsWordChar(' '));

}  // namespace language

#pragma once
// The normalising steps of the word chain for text outside Windows-1251:
// NFKC with full case folding, accent folding, and the test whether a word can
// be held by Windows-1251 (such words keep the term rules they always had).
// All functions take UTF-8 that may hold invalid bytes (each becomes U+FFFD)
// and never throw.

#include <string>
#include <string_view>

namespace language {

// NFKC_Casefold: compatibility forms to plain letters (full-width, ligatures,
// superscripts), full case folding (ß -> ss, final sigma -> sigma), default
// ignorable characters (soft hyphen, ZWJ, direction marks) removed.
[[nodiscard]] std::string NfkcCasefold(std::string_view text);

// Removes accents from case-folded text: combining diacritics (Latin, Greek,
// the Hebrew points and Arabic vowel signs) after decomposition, and the
// letters that do not decompose (ł -> l, ø -> o, æ -> ae, ...). A mark on a
// Cyrillic letter that forms a letter of its own stays (й, ё, ї, ў), so е and
// ё remain different; other marks on Cyrillic letters (stress marks) go.
[[nodiscard]] std::string AccentFold(std::string_view text);

// The Windows-1251 bytes of a cut word when it has any: the word in NFC without
// default ignorable characters, when every character has a Windows-1251 byte.
[[nodiscard]] bool Cp1251WordForm(std::string_view word, std::string* cp1251);

}  // namespace language

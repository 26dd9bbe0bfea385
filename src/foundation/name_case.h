#pragma once
// File and folder names are the system's bytes: UTF-8 as a rule, invalid
// sequences kept as they are. These helpers compare them without regard to
// case and give the text their words and folder terms are made of. A name
// that Windows-1251 can hold is treated exactly as that Windows-1251 text
// always was.

#include <string>
#include <string_view>

namespace foundation {

// The name in lower case, still UTF-8: every character by its simple Unicode
// lower-case mapping (for ASCII and the Cyrillic letters the mapping of the
// Windows-1251 table); invalid bytes stay. Case-insensitive comparisons of
// names and paths compare these forms.
[[nodiscard]] std::string NameLower(std::string_view name);

// True when the names are equal apart from case.
[[nodiscard]] bool NameEqualsIgnoreCase(std::string_view a, std::string_view b);

// The bytes a case-insensitive term of a name (a folder term) is computed
// over: a lower-cased character that Windows-1251 holds is its Windows-1251
// byte, so such a name gives the very bytes (and terms) it always gave; any
// other character is 0x7F and its lower-cased UTF-8, an invalid byte 0x7F and
// the byte. Cut at any ASCII character, the key is the concatenation of the
// keys of the pieces.
[[nodiscard]] std::string NameFoldKey(std::string_view name);

// The Windows-1251 text the words of a name are cut from: characters that
// Windows-1251 cannot hold and invalid bytes become spaces, so they separate
// words ("café menu.txt" gives "caf", "menu", "txt").
[[nodiscard]] std::string NameWordsText(std::string_view name);

}  // namespace foundation

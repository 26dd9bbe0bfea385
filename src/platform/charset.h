#pragma once
// Conversion of text in any charset the system's iconv knows into the program's
// internal Windows-1251 text.

#include <string>
#include <string_view>

namespace platform {

// True when `charset` names Windows-1251 under one of its usual spellings
// ("windows-1251", "cp1251", "win-1251", "x-cp1251"), ignoring case.
[[nodiscard]] bool IsInternalCharset(std::string_view charset);

// True when iconv can convert from `charset`.
[[nodiscard]] bool IsKnownCharset(std::string_view charset);

// Converts `text` from `charset` to UTF-8. Bytes that are invalid in the source
// charset become U+FFFD. False (out untouched) when the charset is unknown or
// its name is unreasonable (empty, longer than 64 bytes, or holding anything
// but ASCII letters, digits and "-_.:").
[[nodiscard]] bool CharsetToUtf8(std::string_view charset, std::string_view text, std::string* out);

// Converts `text` from `charset` to Windows-1251; characters that Windows-1251
// lacks become a space. False (out untouched) when the charset is unknown.
[[nodiscard]] bool CharsetToCp1251(std::string_view charset, std::string_view text,
                                   std::string* out);

// The Windows-1251 byte for each byte of a single-byte charset (a space where
// Windows-1251 has no such character). False when the charset is unknown.
[[nodiscard]] bool SingleByteCharsetTable(std::string_view charset, unsigned char table[256]);

}  // namespace platform

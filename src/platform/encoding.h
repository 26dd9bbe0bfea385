#pragma once
// Conversion between the program's internal single-byte text (Windows-1251)
// and UTF-8, the encoding of everything that comes from or goes to the system.

#include <string>
#include <string_view>

namespace platform {

// Every byte has a meaning in Windows-1251 except 0x98, which maps to U+FFFD.
[[nodiscard]] std::string Cp1251ToUtf8(std::string_view text);

// Strict conversion: false when `text` is not valid UTF-8 or holds a character
// that Windows-1251 cannot represent. `out` is only written on success.
[[nodiscard]] bool Utf8ToCp1251(std::string_view text, std::string* out);

// Lenient conversion for document bodies: unrepresentable characters and
// invalid sequences become `replacement`.
[[nodiscard]] std::string Utf8ToCp1251Lossy(std::string_view text, char replacement = ' ');

// The Windows-1251 byte of a Unicode code point, or 0 when there is none.
[[nodiscard]] unsigned char CodePointToCp1251(char32_t cp);
[[nodiscard]] char32_t Cp1251ToCodePoint(unsigned char byte);

[[nodiscard]] bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of `cp` (U+FFFD for a surrogate or a value out of range).
void AppendUtf8(char32_t cp, std::string* out);

// A lossless, printable ASCII form of any bytes: printable ASCII other than
// '%' stays, every other byte is written %XX (upper-case hex).
[[nodiscard]] std::string EscapeBytes(std::string_view bytes);
// The bytes back from EscapeBytes; false when `text` is not such a form.
[[nodiscard]] bool UnescapeBytes(std::string_view text, std::string* bytes);
[[nodiscard]] bool IsAscii(std::string_view text);

}  // namespace platform

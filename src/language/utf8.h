#pragma once
// Small helpers for UTF-8 text that may hold invalid bytes. Inside the
// program text is UTF-8 and names are the system's bytes; these helpers decode
// it strictly and escape what is not valid where valid text is required.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/encoding.h"

namespace language {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Utf8Char {
  char32_t cp = kReplacementChar;
  uint8_t length = 1;  // bytes taken from the text, at least 1
  bool valid = false;  // false: one invalid byte, reported as U+FFFD
};

// Decodes the character at text[at] (at < text.size()). Strict: overlong
// forms, surrogates (also those of UTF-16 text encoded one by one) and values
// above U+10FFFF are invalid; an invalid sequence takes one byte.
[[nodiscard]] constexpr Utf8Char DecodeUtf8(std::string_view text, size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return {b0, 1, true};
  const size_t left = text.size() - at;
  auto cont = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || (cont(1) & 0xC0) != 0x80) return {};
    return {static_cast<char32_t>(((b0 & 0x1Fu) << 6) | (cont(1) & 0x3Fu)), 2, true};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return {};
    const unsigned char b1 = cont(1);
    const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < low || b1 > high || (cont(2) & 0xC0) != 0x80) return {};
    return {static_cast<char32_t>(((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (cont(2) & 0x3Fu)),
            3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return {};
    const unsigned char b1 = cont(1);
    const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < low || b1 > high || (cont(2) & 0xC0) != 0x80 || (cont(3) & 0xC0) != 0x80) return {};
    return {static_cast<char32_t>(((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) |
                                  ((cont(2) & 0x3Fu) << 6) | (cont(3) & 0x3Fu)),
            4, true};
  }
  return {};
}

using platform::AppendUtf8;

[[nodiscard]] bool IsValidUtf8Text(std::string_view text);

// The byte offset of character `chars` (counted from 0, an invalid byte being
// one character) in the text; the text's size when it holds fewer.
[[nodiscard]] constexpr size_t Utf8ByteOffset(std::string_view text, size_t chars) {
  size_t at = 0;
  for (; chars > 0 && at < text.size(); --chars) at += DecodeUtf8(text, at).length;
  return at;
}

// The text as it is shown: every invalid byte becomes U+FFFD.
[[nodiscard]] std::string Utf8Display(std::string_view text);

// A lossless, printable ASCII form of any bytes (printable ASCII other than
// '%' stays, every other byte is written %XX), and back.
using platform::EscapeBytes;
using platform::UnescapeBytes;

}  // namespace language

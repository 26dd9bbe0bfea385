/*
 * Walks text one DecodeUtf8 step at a time to check it or make it displayable; a step takes at
 * least one byte, so both loops end even on invalid input.
 */
#include "language/utf8.h"

#include <utility>

namespace language {

bool IsValidUtf8Text(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Char ch = DecodeUtf8(text, i);
    if (!ch.valid) return false;
    i += ch.length;
  }
  return true;
}

std::string Utf8Display(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Char ch = DecodeUtf8(text, i);
    if (ch.valid)
      out.append(text.substr(i, ch.length));
    else
      AppendUtf8(kReplacementChar, &out);
    i += ch.length;
  }
  return out;
}

}  // namespace language

/*
 * Filters single-byte text through a 256-entry table built at compile time, in one pass that
 * carries two flags: whether a space was just written and whether a field code is being skipped.
 * The overload returning a string wraps the one that fills a caller's buffer.
 */
#include "collection/text_cleanup.h"

#include <array>

namespace collection {
namespace {

constexpr unsigned char kFieldStart = 0x13;
constexpr unsigned char kFieldEnd = 0x14;

// Printable characters of Windows-1252 and Windows-1251 that make words; the
// underscore is left out so that "a_b" reads as two words.
constexpr std::array<bool, 256> MakeAllowed() {
  std::array<bool, 256> allowed{};
  for (int b = 0x21; b <= 0x7F; ++b) allowed[b] = b != 0x5F;
  for (int b : {0x99, 0xA8, 0xAA, 0xAE, 0xAF, 0xB2, 0xB3, 0xB8, 0xBA}) allowed[b] = true;
  for (int b = 0xBF; b <= 0xFF; ++b) allowed[b] = true;
  return allowed;
}
constexpr std::array<bool, 256> kAllowed = MakeAllowed();

}  // namespace

void CleanCitationText(std::string_view text, bool keep_layout, bool skip_field_codes,
                       std::string* out) {
  out->clear();
  out->reserve(text.size());
  bool last_space = false;
  bool in_field = false;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (skip_field_codes) {
      if (b == kFieldStart) {
        // Stays set until an end byte comes, so an unclosed field drops the rest of the text.
        in_field = true;
        continue;
      }
      if (b == kFieldEnd) {
        in_field = false;
        continue;
      }
      if (in_field) continue;
    }
    if (b == ' ') {
      if (!last_space || keep_layout) out->push_back(' ');
      last_space = true;
    } else if (kAllowed[b] || (keep_layout && (b == '\r' || b == '\n'))) {
      out->push_back(c);
      last_space = false;
    } else if (!last_space) {
      // A run of disallowed bytes and spaces shares one space: "a_ _b" gives "a b". With
      // keep_layout the real space is written as well, giving two.
      out->push_back(' ');
      last_space = true;
    }
  }
}

std::string CleanCitationText(std::string_view text, bool keep_layout, bool skip_field_codes) {
  std::string out;
  CleanCitationText(text, keep_layout, skip_field_codes, &out);
  return out;
}

}  // namespace collection

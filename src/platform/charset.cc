/*
 * Converts text through iconv with UTF-8 as the middle step, then to Windows-1251 where that is
 * asked for. A Converter owns the descriptor for one call of a public function, and ok() must hold
 * before Convert is used. CharsetToCp1251 copies text that is already Windows-1251 without iconv.
 */
#include "platform/charset.h"

#include <errno.h>
#include <iconv.h>

#include <cctype>
#include <cstring>

#include "platform/encoding.h"

namespace platform {
namespace {

// Names come from documents: only letters, digits and "-_.:" pass, so a name
// can neither carry iconv options ("//TRANSLIT") nor look like a path.
bool ReasonableName(std::string_view charset) {
  if (charset.empty() || charset.size() > 64) return false;
  for (char c : charset) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// Owns one iconv descriptor from `charset` to UTF-8.
class Converter {
 public:
  explicit Converter(std::string_view charset) {
    if (!ReasonableName(charset)) return;
    const std::string name(charset);
    cd_ = ::iconv_open("UTF-8", name.c_str());
  }
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // iconv_open reports failure with the value cd_ starts with, so one test covers both a rejected
  // name and an unknown charset.
  [[nodiscard]] bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  void Convert(std::string_view text, std::string* out) {
    out->clear();
    out->reserve(text.size() + text.size() / 2 + 16);
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char buf[16384];
    while (in_left > 0) {
      char* dst = buf;
      size_t dst_left = sizeof buf;
      const size_t rc = ::iconv(cd_, &in, &in_left, &dst, &dst_left);
      out->append(buf, static_cast<size_t>(dst - buf));
      if (rc != static_cast<size_t>(-1)) continue;
      // A full buffer is no error: iconv has moved in and in_left past what it converted, and the
      // next round continues with an empty buffer.
      if (errno == E2BIG) continue;
      // An invalid or incomplete sequence: replace one byte and resynchronise.
      out->append("\xEF\xBF\xBD");
      // Skipping a single byte keeps the loop moving: UTF-8 input that ends in the bytes E2 82
      // yields two U+FFFD, one for each byte.
      ++in;
      --in_left;
      ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    // Some decoders hold a character back until they see what follows; the call without input
    // writes it out and resets the state.
    char* dst = buf;
    size_t dst_left = sizeof buf;
    ::iconv(cd_, nullptr, nullptr, &dst, &dst_left);
    out->append(buf, static_cast<size_t>(dst - buf));
  }

 private:
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace

bool IsInternalCharset(std::string_view charset) {
  std::string lower;
  // tolower is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char c : charset)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "windows-1251" || lower == "cp1251" || lower == "win-1251" ||
         lower == "x-cp1251" || lower == "cp-1251" || lower == "windows1251";
}

bool IsKnownCharset(std::string_view charset) { return Converter(charset).ok(); }

bool CharsetToUtf8(std::string_view charset, std::string_view text, std::string* out) {
  Converter conv(charset);
  if (!conv.ok()) return false;
  conv.Convert(text, out);
  return true;
}

bool CharsetToCp1251(std::string_view charset, std::string_view text, std::string* out) {
  if (IsInternalCharset(charset)) {
    out->assign(text);
    return true;
  }
  std::string utf8;
  if (!CharsetToUtf8(charset, text, &utf8)) return false;
  *out = Utf8ToCp1251Lossy(utf8, ' ');
  return true;
}

bool SingleByteCharsetTable(std::string_view charset, unsigned char table[256]) {
  Converter conv(charset);
  if (!conv.ok()) return false;
  std::string utf8;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    // Convert clears utf8 first and resets the descriptor at its end, so one Converter serves all
    // 256 bytes without one affecting the next.
    conv.Convert(std::string_view(&byte, 1), &utf8);
    const std::string one = Utf8ToCp1251Lossy(utf8, ' ');
    table[b] = one.size() == 1 ? static_cast<unsigned char>(one[0]) : ' ';
  }
  return true;
}

}  // namespace platform

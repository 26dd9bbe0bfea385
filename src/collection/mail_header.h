#pragma once
// Internet message headers (RFC 5322 with RFC 2047 encoded words), read far
// enough to fill a mail item: subject, sender, recipients, date, importance.
// The body and the MIME structure are left to the message converter.

#include <cstdint>
#include <string>
#include <string_view>

namespace collection {

// Header blocks larger than this are cut; a mail header is rarely above a few KB.
inline constexpr size_t kMaxMailHeaderBytes = 256 * 1024;

struct MailHeaderFields {
  // Texts in the internal encoding (Windows-1251).
  std::string subject;
  std::string sender_name;
  std::string sender_address;
  std::string recipients;  // names (or addresses) of To and Cc, joined by ";"
  std::string message_id;
  double date = 0;         // local date-time; 0 when the message has no readable date
  int32_t importance = 1;  // 0 low, 1 normal, 2 high
  // The top-level media type is multipart (other than alternative) or not text:
  // the message may carry attachments.
  bool may_have_attachments = false;
};

// Reads the header block `raw` (up to its first empty line; the rest is ignored).
// Base64 text to bytes; characters outside the alphabet are passed over.
[[nodiscard]] std::string DecodeBase64(std::string_view in);

void ParseMailHeaders(std::string_view raw, MailHeaderFields* out);

// The length of the header block of a message, the blank line included; the
// whole text when it has no blank line.
[[nodiscard]] size_t MailHeaderLength(std::string_view message);

// Decodes RFC 2047 encoded words and converts the text to Windows-1251 (raw
// 8-bit text that is valid UTF-8 is taken as UTF-8).
[[nodiscard]] std::string DecodeHeaderText(std::string_view value);

// An RFC 5322 date ("Tue, 15 Dec 2026 08:47:28 +0100") as seconds since the
// Unix epoch; false when it cannot be read.
[[nodiscard]] bool ParseMailDate(std::string_view text, int64_t* unix_seconds);

// Calls `fn(name, value)` for every header field of the block, unfolded; names
// as written. Stops at the first empty line.
template <typename Fn>
void ForEachHeaderField(std::string_view raw, Fn&& fn);

// ---- implementation of the template

namespace mail_header_detail {
[[nodiscard]] size_t NextLine(std::string_view text, size_t pos, std::string_view* line);
}  // namespace mail_header_detail

template <typename Fn>
void ForEachHeaderField(std::string_view raw, Fn&& fn) {
  if (raw.size() > kMaxMailHeaderBytes) raw = raw.substr(0, kMaxMailHeaderBytes);
  std::string name;
  std::string value;
  bool have = false;
  size_t pos = 0;
  std::string_view line;
  while (pos < raw.size()) {
    pos = mail_header_detail::NextLine(raw, pos, &line);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      if (have) {
        value += ' ';
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos) value.append(line.substr(first));
      }
      continue;
    }
    if (have) fn(std::string_view(name), std::string_view(value));
    have = false;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    name.assign(line.substr(0, colon));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    const size_t first = line.find_first_not_of(" \t", colon + 1);
    value.assign(first == std::string_view::npos ? std::string_view() : line.substr(first));
    have = true;
  }
  if (have) fn(std::string_view(name), std::string_view(value));
}

}  // namespace collection

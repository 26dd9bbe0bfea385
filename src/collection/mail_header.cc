/*
 * Reads the header block of a mail message into MailHeaderFields, with text in Windows-1251.
 * ParseMailHeaders first collects the raw field values, then interprets them: address lists are
 * split before their names are decoded, the date becomes local time, and priority and content type
 * become simple flags. DecodeHeaderText does the decoding of encoded words for subjects and names,
 * falling back to the raw bytes where a word or its charset cannot be used.
 */
#include "collection/mail_header.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "foundation/civil_date.h"
#include "platform/charset.h"
#include "platform/dir_stream.h"
#include "platform/encoding.h"

namespace collection {
namespace mail_header_detail {

// Returns the start of the following line, or text.size() after the last one, so a loop runs while
// pos < text.size(). A final line feed does not produce an extra empty line.
size_t NextLine(std::string_view text, size_t pos, std::string_view* line) {
  const size_t nl = text.find('\n', pos);
  size_t end = nl == std::string_view::npos ? text.size() : nl;
  const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
  // The test against pos keeps an empty line from looking at the character before it.
  if (end > pos && text[end - 1] == '\r') --end;
  *line = text.substr(pos, end - pos);
  return next;
}

}  // namespace mail_header_detail

namespace {

// A decoded header text longer than this is cut.
constexpr size_t kMaxFieldText = 16 * 1024;
// Recipients beyond this many are left out of the item.
constexpr int kMaxRecipients = 200;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeQ(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // In this encoding an underscore stands for a space whatever the charset; a real underscore is
    // written =5F.
    if (in[i] == '_') {
      out += ' ';
    } else if (in[i] == '=' && i + 2 < in.size() && HexValue(in[i + 1]) >= 0 &&
               HexValue(in[i + 2]) >= 0) {
      // Example: "=C0" gives 12 * 16 + 0 = 192, one byte. An "=" without two hex digits after it
      // is kept as it is.
      out += static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Raw header bytes: UTF-8 when they are valid UTF-8, else taken as they are.
void AppendRaw(std::string_view raw, std::string* out) {
  if (platform::IsAscii(raw) || !platform::IsValidUtf8(raw))
    out->append(raw);
  else
    out->append(platform::Utf8ToCp1251Lossy(raw));
}

void AppendDecoded(std::string_view charset, std::string_view bytes, std::string* out) {
  // Example: "utf-8*en" is looked up as "utf-8".
  const size_t star = charset.find('*');  // RFC 2231 language suffix
  if (star != std::string_view::npos) charset = charset.substr(0, star);
  std::string converted;
  // An unknown charset does not lose the text: the bytes go through the same UTF-8 check as
  // undecoded header text.
  if (platform::CharsetToCp1251(charset, bytes, &converted))
    out->append(converted);
  else
    AppendRaw(bytes, out);
}

// One encoded word "=?charset?B|Q?text?=" starting at `pos`; false when the
// text there is not one.
bool ParseEncodedWord(std::string_view s, size_t pos, size_t* end, std::string* decoded) {
  if (s.compare(pos, 2, "=?") != 0) return false;
  // An encoded word is at most 75 characters; a generous bound keeps hostile
  // text from making every look-up scan the whole field.
  s = s.substr(0, std::min(s.size(), pos + 1024));
  // Example: in "=?utf-8?Q?a_b?=" at 0, q1 is 7, the encoding letter is at 8, the text starts at
  // 10, close is 13 and *end becomes 15.
  const size_t q1 = s.find('?', pos + 2);
  if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return false;
  const char enc = AsciiLower(s[q1 + 1]);
  if (enc != 'b' && enc != 'q') return false;
  // The search starts after the separator. Otherwise, in Q text that begins with an escape, such
  // as "?Q?=41?=", the separator and the "=" would pass for the closing mark.
  const size_t close = s.find("?=", q1 + 3);
  if (close == std::string_view::npos) return false;
  const std::string_view charset = s.substr(pos + 2, q1 - pos - 2);
  const std::string_view text = s.substr(q1 + 3, close - q1 - 3);
  if (charset.empty() || charset.size() > 64) return false;
  decoded->clear();
  AppendDecoded(charset, enc == 'b' ? DecodeBase64(text) : DecodeQ(text), decoded);
  *end = close + 2;
  return true;
}

// Drops the quotes and resolves backslash escapes, so an escaped quote stays in the name. It runs
// before encoded words are decoded, so quotes that come out of a decoded word are kept.
std::string Unquote(std::string_view s) {
  s = Trim(s);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') continue;
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
      continue;
    }
    out += s[i];
  }
  return out;
}

// Address list entries: split at commas outside quotes, angle brackets and
// comments.
std::vector<std::string_view> SplitAddresses(std::string_view value) {
  // The entries are views into `value`, which must outlive them. At least one entry is returned,
  // even for an empty value.
  std::vector<std::string_view> parts;
  bool quoted = false;
  int angle = 0, paren = 0;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // An escaped quote must not end the quoted part, so the character after the backslash is
    // passed over.
    if (c == '\\' && quoted) {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '<') ++angle;
      // Never goes below zero, so a stray ">" does not stop later commas from splitting.
      if (c == '>' && angle > 0) --angle;
      if (c == '(') ++paren;
      if (c == ')' && paren > 0) --paren;
      // A semicolon ends a group and also splits. Example: "A, B" in quotes followed by <x>, y
      // gives two entries, because the first comma is quoted.
      if ((c == ',' || c == ';') && angle == 0 && paren == 0) {
        parts.push_back(value.substr(start, i - start));
        start = i + 1;
      }
    }
    // Stops an endless list early; the one entry above the limit is dropped by the caller's own
    // count.
    if (parts.size() > static_cast<size_t>(kMaxRecipients)) return parts;
  }
  parts.push_back(value.substr(start));
  return parts;
}

void ParseAddress(std::string_view raw, std::string* name, std::string* address) {
  name->clear();
  address->clear();
  raw = Trim(raw);
  // Group syntax "name: a, b;" leaves the group name on the first entry.
  bool quoted = false;
  // A colon counts only outside quotes and before any "<", so one inside the angle brackets is
  // left alone.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '"') quoted = !quoted;
    if (quoted) continue;
    if (raw[i] == '<') break;
    if (raw[i] == ':') {
      raw = Trim(raw.substr(i + 1));
      break;
    }
  }
  // Tried first: name before an address in angle brackets. A missing ">" takes the rest of the
  // entry as the address.
  quoted = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '"') quoted = !quoted;
    if (!quoted && raw[i] == '<') {
      const size_t close = raw.find('>', i);
      *address = std::string(Trim(raw.substr(i + 1, close == std::string_view::npos
                                                         ? std::string_view::npos
                                                         : close - i - 1)));
      *name = DecodeHeaderText(Unquote(raw.substr(0, i)));
      return;
    }
  }
  // The older form: address first, name in parentheses. With neither form the whole entry is the
  // address and the name stays empty.
  const size_t paren = raw.find('(');
  if (paren != std::string_view::npos) {
    const size_t close = raw.find(')', paren);
    *name = DecodeHeaderText(Unquote(raw.substr(
        paren + 1, close == std::string_view::npos ? std::string_view::npos : close - paren - 1)));
    *address = std::string(Trim(raw.substr(0, paren)));
    return;
  }
  *address = std::string(raw);
}

int32_t ImportanceFromPriority(std::string_view value) {
  value = Trim(value);
  if (value.empty()) return 1;
  // Only the first character of a numeric priority matters, so "1 (Highest)" gives 2; a "3" falls
  // through to the normal level, 1.
  if (value.front() == '1' || value.front() == '2') return 2;
  if (value.front() == '4' || value.front() == '5') return 0;
  const std::string lower = LowerAscii(value);
  if (lower.find("high") != std::string::npos || lower.find("urgent") != std::string::npos)
    return 2;
  if (lower.find("low") != std::string::npos || lower.find("non-urgent") != std::string::npos)
    return 0;
  return 1;
}

int MonthNumber(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  // Three letters decide, so "Jun" and "June" both give 6; 0 means no month.
  if (name.size() < 3) return 0;
  for (size_t i = 0; i < kMonths.size(); ++i)
    if (EqualsNoCase(name.substr(0, 3), kMonths[i])) return static_cast<int>(i) + 1;
  return 0;
}

// Reads at most max_digits digits and leaves the rest unread. *pos and *value change only on
// success. The callers ask for four digits at most, so the sum cannot overflow.
bool ReadNumber(std::string_view s, size_t* pos, int max_digits, int64_t* value) {
  size_t i = *pos;
  int64_t v = 0;
  int digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < max_digits) {
    v = v * 10 + (s[i] - '0');
    ++i;
    ++digits;
  }
  if (digits == 0) return false;
  *pos = i;
  *value = v;
  return true;
}

void SkipSpaces(std::string_view s, size_t* pos) {
  while (*pos < s.size() && (s[*pos] == ' ' || s[*pos] == '\t' || s[*pos] == ',')) ++*pos;
}

// Minutes east of UTC of a zone: "+0100", "-0530", or an obsolete name.
int ZoneMinutes(std::string_view zone) {
  if (zone.size() >= 5 && (zone[0] == '+' || zone[0] == '-')) {
    int v = 0;
    for (size_t i = 1; i < 5; ++i) {
      if (zone[i] < '0' || zone[i] > '9') return 0;
      v = v * 10 + (zone[i] - '0');
    }
    // Hours and minutes are packed in one number: "+0530" reads as 530, giving 5 * 60 + 30 = 330.
    const int minutes = v / 100 * 60 + v % 100;
    return zone[0] == '-' ? -minutes : minutes;
  }
  struct Named {
    std::string_view name;
    int hours;
  };
  static constexpr Named kZones[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                                     {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
  for (const Named& z : kZones)
    if (EqualsNoCase(zone.substr(0, 3), z.name)) return z.hours * 60;
  return 0;  // UT, GMT, Z and unknown zones
}

}  // namespace

// The length includes the blank line, so it is also the offset of the body: "A: b", CRLF, CRLF
// gives 8. Without a blank line the whole message counts as header.
size_t MailHeaderLength(std::string_view message) {
  size_t pos = 0;
  std::string_view line;
  while (pos < message.size()) {
    pos = mail_header_detail::NextLine(message, pos, &line);
    if (line.empty()) return pos;
  }
  return message.size();
}

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string DecodeBase64(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    const int v = Base64Value(c);
    // Padding, line breaks and other characters outside the alphabet are skipped, so folded input
    // decodes without cleaning.
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Fewer than 8 bits wait between rounds, so each character completes at most one byte, and old
    // bits shifted out of acc are no longer needed. "TWE=" carries 18 bits: two bytes, "Ma", and 2
    // leftover bits that are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string DecodeHeaderText(std::string_view value) {
  std::string out;
  std::string decoded;
  size_t pos = 0;
  bool prev_encoded = false;
  while (pos < value.size() && out.size() < kMaxFieldText) {
    size_t start = std::string_view::npos;
    size_t end = 0;
    // Tries each "=?" in turn until one is a real encoded word; the failed ones stay in the text
    // that is copied below.
    for (size_t search = pos; (start = value.find("=?", search)) != std::string_view::npos;
         search = start + 2) {
      if (ParseEncodedWord(value, start, &end, &decoded)) break;
    }
    if (start == std::string_view::npos) {
      AppendRaw(value.substr(pos), &out);
      break;
    }
    const std::string_view between = value.substr(pos, start - pos);
    // White space between two encoded words is not part of the text.
    if (!(prev_encoded && Trim(between).empty())) AppendRaw(between, &out);
    out += decoded;
    pos = end;
    // Stays true from here on, since every further round starts right after an encoded word.
    prev_encoded = true;
  }
  // The loop tests the length only between pieces, so the last one can overshoot the limit.
  if (out.size() > kMaxFieldText) out.resize(kMaxFieldText);
  // Decoded words can carry line breaks and other control characters; as spaces they cannot split
  // a field that is shown on one line.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return out;
}

// Reads dates such as "Tue, 02 Jan 2024 10:00:00 +0300", which gives 07:00:00 UTC. The seconds and
// the zone may be missing; a missing zone counts as UTC. *unix_seconds is written only on success.
bool ParseMailDate(std::string_view text, int64_t* unix_seconds) {
  size_t pos = 0;
  SkipSpaces(text, &pos);
  // An optional day name.
  if (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) {
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
    // Commas are skipped along with blanks, which takes care of the one after the day name.
    SkipSpaces(text, &pos);
  }
  int64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!ReadNumber(text, &pos, 2, &day)) return false;
  SkipSpaces(text, &pos);
  const size_t month_start = pos;
  while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
  const int month = MonthNumber(text.substr(month_start, pos - month_start));
  if (month == 0) return false;
  SkipSpaces(text, &pos);
  const size_t year_start = pos;
  if (!ReadNumber(text, &pos, 4, &year)) return false;
  // Two-digit years pivot at 50: 49 becomes 2049 and 50 becomes 1950. The digit count is tested,
  // not the value.
  if (pos - year_start <= 2) year += year < 50 ? 2000 : 1900;
  SkipSpaces(text, &pos);
  if (!ReadNumber(text, &pos, 2, &hour)) return false;
  if (pos >= text.size() || text[pos] != ':') return false;
  ++pos;
  if (!ReadNumber(text, &pos, 2, &minute)) return false;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!ReadNumber(text, &pos, 2, &second)) return false;
  }
  // Second 60 is let through for leap seconds.
  if (day < 1 || day > 31 || year < 1900 || year > 9999 || hour > 23 || minute > 59 ||
      second > 60)
    return false;
  SkipSpaces(text, &pos);
  const int zone = ZoneMinutes(text.substr(pos));
  *unix_seconds = foundation::DaysFromCivil(year, month, day) * 86400 + hour * 3600 +
                  minute * 60 + second - int64_t{zone} * 60;
  return true;
}

void ParseMailHeaders(std::string_view raw, MailHeaderFields* out) {
  *out = MailHeaderFields{};
  std::string from, to, cc, date, x_priority, importance, content_type;
  // The first non-empty field of each name wins; later repeats are ignored. Address fields are
  // kept raw here, because decoding first could bring in commas that would split a name.
  ForEachHeaderField(raw, [&](std::string_view name, std::string_view value) {
    if (EqualsNoCase(name, "subject") && out->subject.empty()) {
      out->subject = DecodeHeaderText(value);
    } else if (EqualsNoCase(name, "from") && from.empty()) {
      from = value;
    } else if (EqualsNoCase(name, "to") && to.empty()) {
      to = value;
    } else if (EqualsNoCase(name, "cc") && cc.empty()) {
      cc = value;
    } else if (EqualsNoCase(name, "date") && date.empty()) {
      date = value;
    } else if (EqualsNoCase(name, "x-priority") && x_priority.empty()) {
      x_priority = value;
    } else if (EqualsNoCase(name, "importance") && importance.empty()) {
      importance = value;
    } else if (EqualsNoCase(name, "message-id") && out->message_id.empty()) {
      out->message_id = std::string(Trim(value.substr(0, 998)));
    } else if (EqualsNoCase(name, "content-type") && content_type.empty()) {
      // Lower case makes the prefix tests at the end independent of how the type was written.
      content_type = LowerAscii(Trim(value.substr(0, 200)));
    }
  });
  if (!from.empty()) {
    const std::vector<std::string_view> senders = SplitAddresses(from);
    // front() is valid because SplitAddresses returns at least one entry. Only the first sender is
    // kept.
    ParseAddress(senders.front(), &out->sender_name, &out->sender_address);
    if (out->sender_address.size() > 320) out->sender_address.resize(320);
  }
  // One count for To and Cc together, so a full To list leaves no room for Cc.
  int count = 0;
  for (const std::string* list : {&to, &cc}) {
    if (list->empty()) continue;
    for (std::string_view entry : SplitAddresses(*list)) {
      if (count >= kMaxRecipients) break;
      std::string name, address;
      ParseAddress(entry, &name, &address);
      const std::string& shown = name.empty() ? address : name;
      // Empty entries, such as the one after a trailing comma, add no separator and do not count.
      if (shown.empty()) continue;
      if (!out->recipients.empty()) out->recipients += ';';
      out->recipients += shown;
      ++count;
    }
  }
  int64_t seconds = 0;
  if (!date.empty() && ParseMailDate(date, &seconds))
    out->date = platform::UnixNanosToLocalDateTime(seconds * 1000000000);
  // X-Priority takes precedence over Importance; with neither the level is 1.
  out->importance = !x_priority.empty() ? ImportanceFromPriority(x_priority)
                    : !importance.empty() ? ImportanceFromPriority(importance)
                                          : 1;
  // Judged from the top-level type alone: "multipart/mixed" and "application/pdf" give true,
  // "multipart/alternative" and "text/html" give false. Without a Content-Type the default of the
  // field stands.
  if (!content_type.empty()) {
    const bool multipart = content_type.rfind("multipart/", 0) == 0;
    out->may_have_attachments = multipart ? content_type.rfind("multipart/alternative", 0) != 0
                                          : content_type.rfind("text/", 0) != 0;
  }
}

}  // namespace collection

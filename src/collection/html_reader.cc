/*
 * Turns HTML bytes into Windows-1251 plain text for the index. ReadFile and ReadStream load at
 * most the indexed prefix into raw_, and Convert settles its charset before HtmlToText strips the
 * markup; ReadUtf8Stream skips the charset search because its encoding is given. HtmlToText drops
 * tags, scripts and styles in one pass, then trims the result and decodes character references.
 * These steps never lengthen the text, which lets them write without bounds checks or in place.
 * The shared raw_ means one reader object serves one reading at a time.
 */
#include "collection/html_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "collection/text_reader.h"
#include "platform/charset.h"
#include "platform/encoding.h"
#include "platform/file_snapshot.h"

namespace collection {
namespace {

// Folds ASCII letters only, so Windows-1251 Cyrillic bytes, all above 0x7F, pass unchanged.
constexpr unsigned char ToLowerAscii(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool IsSpaceLike(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// First match of `pattern` in [begin, end) in any ASCII case, or end. The
// first byte is looked for with memchr (both cases when it is a letter), which
// is far faster than a general searcher for the short patterns used here.
const char* FindIgnoreCase(const char* begin, const char* end, std::string_view pattern) {
  // An empty pattern matches at once; the code below needs a first byte to look for.
  if (pattern.empty()) return begin;
  const size_t n = pattern.size();
  const unsigned char first = ToLowerAscii(static_cast<unsigned char>(pattern[0]));
  const unsigned char first_upper =
      first >= 'a' && first <= 'z' ? static_cast<unsigned char>(first - ('a' - 'A')) : first;
  const char* p = begin;
  while (static_cast<size_t>(end - p) >= n) {
    // Counts the starts at which the whole pattern still fits: with 10 bytes left and a pattern of
    // 4 there are 7, offsets 0 to 6. This keeps hit[k] below inside the range.
    const size_t room = static_cast<size_t>(end - p) - n + 1;
    const char* hit = static_cast<const char*>(std::memchr(p, first, room));
    if (first_upper != first) {
      const char* upper = static_cast<const char*>(std::memchr(p, first_upper, room));
      // The earlier of the two hits wins, otherwise a match could be passed over and the leftmost
      // one missed.
      if (hit == nullptr || (upper != nullptr && upper < hit)) hit = upper;
    }
    if (hit == nullptr) return end;
    size_t k = 1;
    while (k < n && ToLowerAscii(static_cast<unsigned char>(hit[k])) ==
                        ToLowerAscii(static_cast<unsigned char>(pattern[k]))) {
      ++k;
    }
    if (k == n) return hit;
    // Only one byte is skipped, since a true match may begin inside the failed one.
    p = hit + 1;
  }
  return end;
}

// Replaces every occurrence of `pattern` (any ASCII case) by the shorter
// `replacement`, in place, left to right.
void ReplaceAllIgnoreCase(std::string* text, std::string_view pattern,
                          std::string_view replacement) {
  if (text->size() < pattern.size()) return;
  const char* begin = text->data();
  const char* end = begin + text->size();
  const char* hit = FindIgnoreCase(begin, end, pattern);
  if (hit == end) return;
  char* dst = text->data() + (hit - begin);
  const char* src = hit;
  while (hit != end) {
    // Source and target may overlap, hence memmove. As the replacement is no longer than the
    // pattern, dst never passes src: in "a&lt;b" the "<" goes to offset 1, then "b" moves from 5
    // to 2 and the size becomes 3.
    if (dst != src) std::memmove(dst, src, static_cast<size_t>(hit - src));
    dst += hit - src;
    std::memcpy(dst, replacement.data(), replacement.size());
    dst += replacement.size();
    // The search goes on behind the match, so inserted text is not matched again in the same call:
    // "&amp;amp;" becomes "&amp;", not "&".
    src = hit + pattern.size();
    hit = FindIgnoreCase(src, end, pattern);
  }
  std::memmove(dst, src, static_cast<size_t>(end - src));
  dst += end - src;
  text->resize(static_cast<size_t>(dst - text->data()));
}

// Trims bytes up to and including the space from both ends.
void TrimControlsAndSpaces(std::string* text) {
  size_t first = 0;
  while (first < text->size() && static_cast<unsigned char>((*text)[first]) <= 0x20) ++first;
  size_t last = text->size();
  while (last > first && static_cast<unsigned char>((*text)[last - 1]) <= 0x20) --last;
  // The tail goes first so that erase moves only the bytes that stay. When every byte is trimmed,
  // first equals last and the text ends up empty.
  text->resize(last);
  text->erase(0, first);
}

struct NamedEntity {
  std::string_view name;
  char32_t code_point;
};

// HTML 4's entities and "apos", sorted by name (byte order).
constexpr NamedEntity kEntities[] = {
    {"AElig", 0x00C6},   {"Aacute", 0x00C1},  {"Acirc", 0x00C2},    {"Agrave", 0x00C0},
    {"Alpha", 0x0391},   {"Aring", 0x00C5},   {"Atilde", 0x00C3},   {"Auml", 0x00C4},
    {"Beta", 0x0392},    {"Ccedil", 0x00C7},  {"Chi", 0x03A7},      {"Dagger", 0x2021},
    {"Delta", 0x0394},   {"ETH", 0x00D0},     {"Eacute", 0x00C9},   {"Ecirc", 0x00CA},
    {"Egrave", 0x00C8},  {"Epsilon", 0x0395}, {"Eta", 0x0397},      {"Euml", 0x00CB},
    {"Gamma", 0x0393},   {"Iacute", 0x00CD},  {"Icirc", 0x00CE},    {"Igrave", 0x00CC},
    {"Iota", 0x0399},    {"Iuml", 0x00CF},    {"Kappa", 0x039A},    {"Lambda", 0x039B},
    {"Mu", 0x039C},      {"Ntilde", 0x00D1},  {"Nu", 0x039D},       {"OElig", 0x0152},
    {"Oacute", 0x00D3},  {"Ocirc", 0x00D4},   {"Ograve", 0x00D2},   {"Omega", 0x03A9},
    {"Omicron", 0x039F}, {"Oslash", 0x00D8},  {"Otilde", 0x00D5},   {"Ouml", 0x00D6},
    {"Phi", 0x03A6},     {"Pi", 0x03A0},      {"Prime", 0x2033},    {"Psi", 0x03A8},
    {"Rho", 0x03A1},     {"Scaron", 0x0160},  {"Sigma", 0x03A3},    {"THORN", 0x00DE},
    {"Tau", 0x03A4},     {"Theta", 0x0398},   {"Uacute", 0x00DA},   {"Ucirc", 0x00DB},
    {"Ugrave", 0x00D9},  {"Upsilon", 0x03A5}, {"Uuml", 0x00DC},     {"Xi", 0x039E},
    {"Yacute", 0x00DD},  {"Yuml", 0x0178},    {"Zeta", 0x0396},     {"aacute", 0x00E1},
    {"acirc", 0x00E2},   {"acute", 0x00B4},   {"aelig", 0x00E6},    {"agrave", 0x00E0},
    {"alefsym", 0x2135}, {"alpha", 0x03B1},   {"amp", 0x0026},      {"and", 0x2227},
    {"ang", 0x2220},     {"apos", 0x0027},    {"aring", 0x00E5},    {"asymp", 0x2248},
    {"atilde", 0x00E3},  {"auml", 0x00E4},    {"bdquo", 0x201E},    {"beta", 0x03B2},
    {"brvbar", 0x00A6},  {"bull", 0x2022},    {"cap", 0x2229},      {"ccedil", 0x00E7},
    {"cedil", 0x00B8},   {"cent", 0x00A2},    {"chi", 0x03C7},      {"circ", 0x02C6},
    {"clubs", 0x2663},   {"cong", 0x2245},    {"copy", 0x00A9},     {"crarr", 0x21B5},
    {"cup", 0x222A},     {"curren", 0x00A4},  {"dArr", 0x21D3},     {"dagger", 0x2020},
    {"darr", 0x2193},    {"deg", 0x00B0},     {"delta", 0x03B4},    {"diams", 0x2666},
    {"divide", 0x00F7},  {"eacute", 0x00E9},  {"ecirc", 0x00EA},    {"egrave", 0x00E8},
    {"empty", 0x2205},   {"emsp", 0x2003},    {"ensp", 0x2002},     {"epsilon", 0x03B5},
    {"equiv", 0x2261},   {"eta", 0x03B7},     {"eth", 0x00F0},      {"euml", 0x00EB},
    {"euro", 0x20AC},    {"exist", 0x2203},   {"fnof", 0x0192},     {"forall", 0x2200},
    {"frac12", 0x00BD},  {"frac14", 0x00BC},  {"frac34", 0x00BE},   {"frasl", 0x2044},
    {"gamma", 0x03B3},   {"ge", 0x2265},      {"gt", 0x003E},       {"hArr", 0x21D4},
    {"harr", 0x2194},    {"hearts", 0x2665},  {"hellip", 0x2026},   {"iacute", 0x00ED},
    {"icirc", 0x00EE},   {"iexcl", 0x00A1},   {"igrave", 0x00EC},   {"image", 0x2111},
    {"infin", 0x221E},   {"int", 0x222B},     {"iota", 0x03B9},     {"iquest", 0x00BF},
    {"isin", 0x2208},    {"iuml", 0x00EF},    {"kappa", 0x03BA},    {"lArr", 0x21D0},
    {"lambda", 0x03BB},  {"lang", 0x2329},    {"laquo", 0x00AB},    {"larr", 0x2190},
    {"lceil", 0x2308},   {"ldquo", 0x201C},   {"le", 0x2264},       {"lfloor", 0x230A},
    {"lowast", 0x2217},  {"loz", 0x25CA},     {"lrm", 0x200E},      {"lsaquo", 0x2039},
    {"lsquo", 0x2018},   {"lt", 0x003C},      {"macr", 0x00AF},     {"mdash", 0x2014},
    {"micro", 0x00B5},   {"middot", 0x00B7},  {"minus", 0x2212},    {"mu", 0x03BC},
    {"nabla", 0x2207},   {"nbsp", 0x00A0},    {"ndash", 0x2013},    {"ne", 0x2260},
    {"ni", 0x220B},      {"not", 0x00AC},     {"notin", 0x2209},    {"nsub", 0x2284},
    {"ntilde", 0x00F1},  {"nu", 0x03BD},      {"oacute", 0x00F3},   {"ocirc", 0x00F4},
    {"oelig", 0x0153},   {"ograve", 0x00F2},  {"oline", 0x203E},    {"omega", 0x03C9},
    {"omicron", 0x03BF}, {"oplus", 0x2295},   {"or", 0x2228},       {"ordf", 0x00AA},
    {"ordm", 0x00BA},    {"oslash", 0x00F8},  {"otilde", 0x00F5},   {"otimes", 0x2297},
    {"ouml", 0x00F6},    {"para", 0x00B6},    {"part", 0x2202},     {"permil", 0x2030},
    {"perp", 0x22A5},    {"phi", 0x03C6},     {"pi", 0x03C0},       {"piv", 0x03D6},
    {"plusmn", 0x00B1},  {"pound", 0x00A3},   {"prime", 0x2032},    {"prod", 0x220F},
    {"prop", 0x221D},    {"psi", 0x03C8},     {"quot", 0x0022},     {"rArr", 0x21D2},
    {"radic", 0x221A},   {"rang", 0x232A},    {"raquo", 0x00BB},    {"rarr", 0x2192},
    {"rceil", 0x2309},   {"rdquo", 0x201D},   {"real", 0x211C},     {"reg", 0x00AE},
    {"rfloor", 0x230B},  {"rho", 0x03C1},     {"rlm", 0x200F},      {"rsaquo", 0x203A},
    {"rsquo", 0x2019},   {"sbquo", 0x201A},   {"scaron", 0x0161},   {"sdot", 0x22C5},
    {"sect", 0x00A7},    {"shy", 0x00AD},     {"sigma", 0x03C3},    {"sigmaf", 0x03C2},
    {"sim", 0x223C},     {"spades", 0x2660},  {"sub", 0x2282},      {"sube", 0x2286},
    {"sum", 0x2211},     {"sup", 0x2283},     {"sup1", 0x00B9},     {"sup2", 0x00B2},
    {"sup3", 0x00B3},    {"supe", 0x2287},    {"szlig", 0x00DF},    {"tau", 0x03C4},
    {"there4", 0x2234},  {"theta", 0x03B8},   {"thetasym", 0x03D1}, {"thinsp", 0x2009},
    {"thorn", 0x00FE},   {"tilde", 0x02DC},   {"times", 0x00D7},    {"trade", 0x2122},
    {"uArr", 0x21D1},    {"uacute", 0x00FA},  {"uarr", 0x2191},     {"ucirc", 0x00FB},
    {"ugrave", 0x00F9},  {"uml", 0x00A8},     {"upsih", 0x03D2},    {"upsilon", 0x03C5},
    {"uuml", 0x00FC},    {"weierp", 0x2118},  {"xi", 0x03BE},       {"yacute", 0x00FD},
    {"yen", 0x00A5},     {"yuml", 0x00FF},    {"zeta", 0x03B6},     {"zwj", 0x200D},
    {"zwnj", 0x200C},
};

// Byte order puts capitals before small letters, so "Zeta" precedes "aacute". An entry added in
// the wrong place stops the build instead of making names unfindable.
static_assert(std::is_sorted(std::begin(kEntities), std::end(kEntities),
                             [](const NamedEntity& a, const NamedEntity& b) {
                               return a.name < b.name;
                             }),
              "the entity lookup is a binary search");

// Browsers read references to 128..159 as the Windows-1252 characters there.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Gives the Windows-1251 byte of a code point, never 0. For example 150 is entry 22 of the table
// above, 0x2013, the en dash, which is then looked up in Windows-1251.
char CodePointToText(char32_t cp) {
  if (cp >= 0x80 && cp < 0xA0) cp = kWindows1252High[cp - 0x80];
  // A zero, a no-break space and anything Windows-1251 lacks read as a space.
  if (cp == 0 || cp == 0xA0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return ' ';
  const unsigned char b = platform::CodePointToCp1251(cp);
  return b == 0 ? ' ' : static_cast<char>(b);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Decodes the reference that starts with the "&" at text[pos]. On success
// stores its byte and the length of the reference.
bool DecodeReferenceAt(std::string_view text, size_t pos, char* byte, size_t* length) {
  // Returns false for anything that is not a full reference, leaving the outputs unset; the caller
  // then copies the "&" as plain text.
  size_t i = pos + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const size_t digits_start = i;
    char32_t value = 0;
    bool overflow = false;
    while (i < text.size() && (hex ? IsHexDigit(text[i]) : IsDigit(text[i]))) {
      const char c = text[i];
      const unsigned digit =
          IsDigit(c)
              ? static_cast<unsigned>(c - '0')
              : static_cast<unsigned>(ToLowerAscii(static_cast<unsigned char>(c)) - 'a' + 10);
      value = value * (hex ? 16 : 10) + digit;
      // Pins the value just above the last code point, so that further digits cannot wrap the 32
      // bits: 0x110000 * 16 + 15 still fits. The flag stays set, and the reference reads as a
      // space.
      if (value > 0x10FFFF) overflow = true, value = 0x110000;
      ++i;
    }
    // "&#;" and "&#x" without a digit stay as they are in the text.
    if (i == digits_start) return false;
    // The semicolon is optional after a number: "&#65B" yields "A" with length 4, and the "B" is
    // read as text.
    if (i < text.size() && text[i] == ';') ++i;
    *byte = CodePointToText(overflow ? 0x110000 : value);
    *length = i - pos;
    return true;
  }
  // The longest name in the table, "thetasym", has 8 letters. The loop takes at most 9 characters,
  // so a lone "&" before a long word costs little, and a name of 9 simply fails the lookup.
  constexpr size_t kLongestName = 8;
  const size_t name_start = i;
  while (i < text.size() && i - name_start <= kLongestName && IsAlnum(text[i])) ++i;
  // A named reference needs its semicolon, so "AT&T" and the "&copy=2" of a web address stay as
  // written.
  if (i == name_start || i >= text.size() || text[i] != ';') return false;
  const unsigned char b = NamedEntityByte(text.substr(name_start, i - name_start));
  if (b == 0) return false;
  *byte = static_cast<char>(b);
  *length = i + 1 - pos;
  return true;
}

bool IsWideCharset(std::string_view charset) {
  std::string lower;
  // Sixteen characters are enough, as the longest prefix has seven; an overlong name in the
  // document is not copied whole. Comparing by prefix also catches forms such as "utf-16le".
  for (char c : charset.substr(0, 16))
    lower.push_back(static_cast<char>(ToLowerAscii(static_cast<unsigned char>(c))));
  for (std::string_view prefix :
       {"utf-16", "utf16", "utf-32", "utf32", "ucs-2", "ucs2", "ucs-4", "ucs4", "unicode"}) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

// Returns 0 only for an unknown name: a known character that Windows-1251 lacks comes back as a
// space. Names are case-sensitive, since "Dagger" and "dagger" are different characters.
unsigned char NamedEntityByte(std::string_view name) {
  const auto it =
      std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                       [](const NamedEntity& e, std::string_view n) { return e.name < n; });
  if (it == std::end(kEntities) || it->name != name) return 0;
  return static_cast<unsigned char>(CodePointToText(it->code_point));
}

void DecodeHtmlReferences(std::string* text) {
  if (text->find('&') == std::string::npos) return;
  // These four are replaced in any letter case, while the table lookup below would not know
  // "&LT;". With "&amp;" first, "&amp;lt;" turns into "&lt;" and then into "<".
  ReplaceAllIgnoreCase(text, "&amp;", "&");
  ReplaceAllIgnoreCase(text, "&lt;", "<");
  ReplaceAllIgnoreCase(text, "&gt;", ">");
  ReplaceAllIgnoreCase(text, "&quot;", "\"");
  // One pass for the rest: what a reference decodes to is never read again.
  const std::string_view view = *text;
  size_t src = view.find('&');
  if (src == std::string_view::npos) return;
  // Text before the first "&" stays in place. A reference takes at least three characters and
  // gives one byte, so dst never overtakes src and no unread byte is overwritten; the view stays
  // valid because the string is resized only at the end.
  size_t dst = src;
  while (src < view.size()) {
    char byte;
    size_t length;
    if (view[src] == '&' && DecodeReferenceAt(view, src, &byte, &length)) {
      (*text)[dst++] = byte;
      src += length;
    } else {
      (*text)[dst++] = view[src++];
    }
  }
  text->resize(dst);
}

// A state machine over single bytes: text is copied, a tag is gathered up to 7 characters to see
// whether it opens or closes a script or style, and what follows is skipped. A stop request ends
// the pass early and leaves the text gathered so far.
void HtmlToText(std::string_view html, ReaderThread* thread, std::string* out) {
  // Each step writes at most as many bytes as it reads, and a whole tag gives at most one space,
  // so the input's size is room enough for the unchecked writes below.
  out->resize(html.size());
  char* const buf = out->data();
  size_t len = 0;

  bool in_tag = false;
  bool collecting = true;  // false only inside a tag past its first 7 characters
  bool in_style = false;
  bool in_script = false;
  char tag[7];
  size_t tag_len = 0;

  // Decides once 7 characters are in. "<style" must be followed by ">" or a space, so "<styled>"
  // does not hide text; a short tag such as "<b>" never fills the buffer and changes nothing but
  // in_tag.
  auto put_tag_char = [&](char c) {
    tag[tag_len++] = c;
    if (tag_len < sizeof tag) return;
    const std::string_view t(tag, sizeof tag);
    if (t == "<style>" || t == "<style ") {
      in_style = true;
    } else if (t == "</style") {
      in_style = false;
    } else if (t == "<script") {
      in_script = true;
    } else if (t == "</scrip") {
      in_script = false;
    }
    tag_len = 0;
    collecting = false;
  };
  // The bytes that end a run of plain text: tag marks and spaces.
  static constexpr auto kEndsText = [] {
    std::array<bool, 256> ends{};
    for (unsigned char c : {'<', '>', '\t', '\n', '\r', ' '}) ends[c] = true;
    return ends;
  }();
  const char* const begin = html.data();
  const size_t size = html.size();
  // Where the bytes a state ignores end: the next byte that can change it.
  auto skip_to = [&](size_t i, char mark) {
    // At the end of the input the length is 0, nothing is found and the returned size ends the
    // main loop.
    const void* found = std::memchr(begin + i, mark, size - i);
    return found == nullptr ? size : static_cast<size_t>(static_cast<const char*>(found) - begin);
  };

  size_t next_check = 0;
  size_t i = 0;
  while (i < size) {
    if (thread != nullptr && i >= next_check) {
      if (thread->PauseAndCheckStop()) break;
      // Rounds up to the next multiple, because a skip can jump over several checks: were the
      // interval 1000, i = 2500 would give 3000.
      next_check = (i / kThreadCheckInterval + 1) * kThreadCheckInterval;
    }
    const char c = begin[i];
    if (c == '<') {
      // A '<' inside an open tag, for instance in an attribute value, does not start another tag.
      if ((collecting || in_script) && !in_tag) {
        in_tag = true;
        collecting = true;
        tag_len = 0;
        put_tag_char('<');
      }
      ++i;
    } else if (c == '>') {
      if (in_tag) {
        in_tag = false;
        if (collecting) put_tag_char('>');
        // Must come after put_tag_char, which clears the flag when '>' is the seventh character,
        // as in "<style>".
        collecting = true;
        // A tag separates words, so that "<td>a</td><td>b</td>" gives "a b " and not "ab". The
        // test of the last byte keeps neighbouring tags from adding a space each.
        if (len > 0 && !IsSpaceLike(buf[len - 1])) buf[len++] = ' ';
      }
      ++i;
    } else if (!in_tag && !in_script && !in_style) {
      tag_len = 0;
      if (c == '\r' && i + 1 < size && begin[i + 1] == '\n') {
        // A run of line ends shrinks to one pair. The pair is written even after a space, so a
        // line break is not lost to blanks before it.
        if (!(len >= 2 && buf[len - 2] == '\r' && buf[len - 1] == '\n')) {
          buf[len++] = '\r';
          buf[len++] = '\n';
        }
        i += 2;  // the line feed goes with its carriage return
      } else if (IsSpaceLike(c)) {
        // Of a run of spaces, tabs and line feeds only the first byte is kept.
        if (len == 0 || !IsSpaceLike(buf[len - 1])) buf[len++] = c;
        ++i;
      } else {
        // A run of plain text is copied as it is, up to the next stop check.
        const size_t run_end = thread != nullptr ? std::min(size, next_check) : size;
        // The first byte is already known to be plain text, so it is copied untested and the loop
        // always moves forward.
        do {
          buf[len++] = begin[i++];
        } while (i < run_end && !kEndsText[static_cast<unsigned char>(begin[i])]);
      }
    } else if (in_tag && collecting) {
      // Lower case here lets put_tag_char compare with one spelling, so "<SCRIPT" is recognised
      // too.
      put_tag_char(static_cast<char>(ToLowerAscii(static_cast<unsigned char>(c))));
      ++i;
    } else {
      // Ignored: the rest of a long tag up to its '>', or a script's or a
      // style's text up to the next '<' (outside a tag a '<' always opens one).
      i = skip_to(i + 1, in_tag ? '>' : '<');
    }
  }
  out->resize(len);
  // Replaced before the trim so that such spaces at either end go as well.
  ReplaceAllIgnoreCase(out, "&nbsp;", " ");
  TrimControlsAndSpaces(out);
  // Decoded only after the tags are gone: "&lt;b&gt;" becomes the visible text "<b>" and is not
  // taken for markup.
  DecodeHtmlReferences(out);
}

std::string HtmlToText(std::string_view html, ReaderThread* thread) {
  std::string out;
  HtmlToText(html, thread, &out);
  return out;
}

// Finds only a declaration spelled like kPrefix, in any ASCII case. The result points into `html`
// and is valid only while that text is unchanged; an empty name is returned as an empty view,
// unlike nullopt for no declaration.
std::optional<std::string_view> FindHtmlCharset(std::string_view html) {
  static constexpr std::string_view kPrefix = "content=\"text/html; charset=";
  const char* const end = html.data() + html.size();
  const char* it = html.data();
  for (;;) {
    const char* hit = FindIgnoreCase(it, end, kPrefix);
    if (hit == end) return std::nullopt;
    // The name runs to the closing quote and holds no space.
    const size_t start = static_cast<size_t>(hit - html.data()) + kPrefix.size();
    const size_t stop = html.find_first_of(" \"", start);
    // A name that meets a space or has no closing quote is refused, and the search goes on behind
    // it for another declaration.
    if (stop != std::string_view::npos && html[stop] == '"') {
      return html.substr(start, stop - start);
    }
    it = hit + 1;
  }
}

bool ConvertHtmlCharset(std::string* html, foundation::TIndxLog* log, std::string_view name) {
  // Tried before the declaration: in UTF-16 each ASCII character carries a zero byte, so the
  // single-byte search for the charset would not find it.
  if (ConvertUtf16WithBom(html)) return true;
  // Pure ASCII reads the same in Windows-1251, so such a page needs neither the search nor a
  // conversion, whatever charset it names. A zero byte counts as a sign of another encoding.
  const bool needs_conversion = std::any_of(html->begin(), html->end(), [](char c) {
    return c == 0 || static_cast<unsigned char>(c) >= 0x80;
  });
  if (!needs_conversion) return false;
  if (const auto charset = FindHtmlCharset(*html)) {
    if (charset->empty() || platform::IsInternalCharset(*charset)) return false;
    if (IsWideCharset(*charset)) {
      // The declaration was found in single bytes, so the text cannot be in
      // a two- or four-byte encoding whatever it claims.
      foundation::LogWrite(log, "[SPIDER] HTML charset ignored: " + std::string(*charset) + ", " +
                                    std::string(name));
      return ConvertUtf8Body(html);
    }
    // A separate buffer is needed because the charset name is a view into *html. On failure the
    // page is still intact for the log line and the attempt as UTF-8.
    std::string converted;
    if (platform::CharsetToCp1251(*charset, *html, &converted)) {
      *html = std::move(converted);
      return true;
    }
    foundation::LogWrite(log, "[SPIDER] HTML charset not known: " +
                                  std::string(charset->substr(0, 64)) + ", " + std::string(name));
  }
  // Reached when no charset is declared or the declared one cannot be converted.
  return ConvertUtf8Body(html);
}

// Returns true even when the file cannot be read; the caller then gets an empty text and the log
// has the reason.
bool HtmlReader::ReadFile(std::string_view path, ReaderThread* thread, std::string* text) {
  text->clear();
  cut_from_ = 0;
  uint64_t size = 0;
  const platform::SnapshotResult rc =
      platform::ReadFileSnapshotPrefix(path, kMaxIndexedDocumentBytes, &raw_, &size);
  if (rc != platform::SnapshotResult::kOk) {
    foundation::LogWrite(log_, std::string("Exception TINDXSpider.ReadHtmlFile=") +
                                   std::string(path) + " " + platform::SnapshotResultText(rc));
    return true;
  }
  // Holds the file's full size when only its prefix was taken, and 0 when the file was read whole.
  cut_from_ = size > kMaxIndexedDocumentBytes ? size : 0;
  if (size > kMaxIndexedDocumentBytes) {
    TrimDocumentPrefix(&raw_);
    foundation::LogWrite(log_, PrefixNote(path, size));
  }
  Convert(path, thread, text);
  return true;
}

// Copies the bytes into raw_, where they can be converted in place. Input above kMaxDocumentBytes
// is refused outright, while input between the two limits is cut to the indexed prefix and noted
// in the log.
bool HtmlReader::TakeBytes(std::string_view bytes, std::string_view name) {
  if (bytes.size() > kMaxDocumentBytes) {
    foundation::LogWrite(
        log_, "Exception TINDXSpider.ReadHtmlFile=" + std::string(name) + " stream too large");
    return false;
  }
  if (bytes.size() > kMaxIndexedDocumentBytes) {
    raw_.assign(bytes.substr(0, kMaxIndexedDocumentBytes));
    TrimDocumentPrefix(&raw_);
    foundation::LogWrite(log_, PrefixNote(name, bytes.size()));
  } else {
    raw_.assign(bytes);
  }
  return true;
}

bool HtmlReader::ReadStream(std::string_view bytes, std::string_view name, ReaderThread* thread,
                            std::string* text) {
  text->clear();
  if (TakeBytes(bytes, name)) Convert(name, thread, text);
  return true;
}

// For text known to be UTF-8, such as the converter's HTML for a PDF. A charset declared inside it
// is not consulted.
bool HtmlReader::ReadUtf8Stream(std::string_view utf8, std::string_view name, ReaderThread* thread,
                                std::string* text) {
  text->clear();
  if (!TakeBytes(utf8, name)) return true;
  // Converted before the markup is stripped, because the references decoded in HtmlToText become
  // Windows-1251 bytes and must not land in UTF-8 text.
  raw_ = platform::Utf8ToCp1251Lossy(raw_);
  HtmlToText(raw_, thread, text);
  ReleaseBuffer(&raw_);
  return true;
}

// The charset comes first, since its declaration sits in a tag that HtmlToText removes.
void HtmlReader::Convert(std::string_view name, ReaderThread* thread, std::string* text) {
  (void)ConvertHtmlCharset(&raw_, log_, name);
  HtmlToText(raw_, thread, text);
  ReleaseBuffer(&raw_);
}

}  // namespace collection

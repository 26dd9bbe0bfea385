/*
 * Turns RTF into plain Windows-1251 text for the index. ReadrtfFile and ReadStream limit the input
 * and pass it to Convert, which runs RtfToText, logs what went wrong and joins the lines.
 * RtfToText is a single pass over the bytes: braces push and pop Group states, control words
 * change the top group or write characters, and other bytes go through TextByte, which picks a
 * code page from the current font. Output passes through Emit, which drops text of skipped groups.
 * The parsing state lives in the object, so one reader converts one document at a time.
 */
#include "collection/rtf_reader.h"

#include <algorithm>
#include <unordered_map>

#include "platform/charset.h"
#include "platform/encoding.h"
#include "platform/file_snapshot.h"

namespace collection {
namespace {

// The order matters: ControlWord tests the range from kFont to kDefaultFont by comparison to know
// when a remembered code page may be out of date. A new keyword that affects code pages must go
// inside that range.
enum class Keyword {
  kSkipDestination,
  kFontTable,
  // kFont to kDefaultFont change which code page text bytes are read in.
  kFont,
  kFontCharset,
  kCodePage,
  kAnsiCodePage,
  kAnsi,
  kMac,
  kPc,
  kPca,
  kDefaultFont,
  kPlain,
  kUnicodeSkip,
  kUnicode,
  kLineBreak,
  kTab,
  kSpace,
  kChar,  // a fixed Windows-1251 character
};

// `ch` has a meaning for kChar alone.
struct KeywordInfo {
  Keyword keyword;
  char ch = 0;
};

// Built on first use and never destroyed, so references to it stay good until the process ends.
// The keys are views of string literals and need no storage of their own. Words missing here are
// ignored by ControlWord, while the text of their group is kept.
const std::unordered_map<std::string_view, KeywordInfo>& Keywords() {
  static const auto* const table = [] {
    auto* t = new std::unordered_map<std::string_view, KeywordInfo>;
    // Destinations that hold no document text (tables, pictures, metadata,
    // field instructions, headers and footers, embedded object data).
    for (std::string_view skip : {"colortbl",
                                  "stylesheet",
                                  "info",
                                  "pict",
                                  "objdata",
                                  "objclass",
                                  "objname",
                                  "objalias",
                                  "objsect",
                                  "datastore",
                                  "themedata",
                                  "colorschememapping",
                                  "latentstyles",
                                  "listtable",
                                  "listoverridetable",
                                  "rsidtbl",
                                  "revtbl",
                                  "filetbl",
                                  "generator",
                                  "xmlnstbl",
                                  "pgdsctbl",
                                  "header",
                                  "headerl",
                                  "headerr",
                                  "headerf",
                                  "footer",
                                  "footerl",
                                  "footerr",
                                  "footerf",
                                  "fldinst",
                                  "datafield",
                                  "bkmkstart",
                                  "bkmkend",
                                  "nonshppict",
                                  "sp",
                                  "xe",
                                  "tc",
                                  "tcn",
                                  "docvar",
                                  "mmathPr",
                                  "blipuid",
                                  "passwordhash",
                                  "template",
                                  "userprops",
                                  "private",
                                  "protusertbl",
                                  "listpicture",
                                  "fchars",
                                  "lchars",
                                  "defchp",
                                  "defpap",
                                  "wgrffmtfilter",
                                  "mhtmltag",
                                  "htmltag",
                                  "operator",
                                  "author",
                                  "title",
                                  "subject",
                                  "keywords",
                                  "comment",
                                  "doccomm",
                                  "company",
                                  "manager",
                                  "category",
                                  "hlinkbase"}) {
      t->emplace(skip, KeywordInfo{Keyword::kSkipDestination});
    }
    t->emplace("fonttbl", KeywordInfo{Keyword::kFontTable});
    t->emplace("f", KeywordInfo{Keyword::kFont});
    t->emplace("fcharset", KeywordInfo{Keyword::kFontCharset});
    t->emplace("cpg", KeywordInfo{Keyword::kCodePage});
    t->emplace("ansicpg", KeywordInfo{Keyword::kAnsiCodePage});
    t->emplace("ansi", KeywordInfo{Keyword::kAnsi});
    t->emplace("mac", KeywordInfo{Keyword::kMac});
    t->emplace("pc", KeywordInfo{Keyword::kPc});
    t->emplace("pca", KeywordInfo{Keyword::kPca});
    t->emplace("deff", KeywordInfo{Keyword::kDefaultFont});
    t->emplace("plain", KeywordInfo{Keyword::kPlain});
    t->emplace("uc", KeywordInfo{Keyword::kUnicodeSkip});
    t->emplace("u", KeywordInfo{Keyword::kUnicode});
    for (std::string_view brk : {"par", "line", "sect", "page", "row", "nestrow"})
      t->emplace(brk, KeywordInfo{Keyword::kLineBreak});
    for (std::string_view tab : {"tab", "cell", "nestcell"})
      t->emplace(tab, KeywordInfo{Keyword::kTab});
    for (std::string_view space : {"emspace", "enspace", "qmspace"})
      t->emplace(space, KeywordInfo{Keyword::kSpace});
    // These bytes are already Windows-1251 and go straight to Emit, without the document's code
    // page: 0x97 is the em dash there.
    t->emplace("emdash", KeywordInfo{Keyword::kChar, '\x97'});
    t->emplace("endash", KeywordInfo{Keyword::kChar, '\x96'});
    t->emplace("lquote", KeywordInfo{Keyword::kChar, '\x91'});
    t->emplace("rquote", KeywordInfo{Keyword::kChar, '\x92'});
    t->emplace("ldblquote", KeywordInfo{Keyword::kChar, '\x93'});
    t->emplace("rdblquote", KeywordInfo{Keyword::kChar, '\x94'});
    t->emplace("bullet", KeywordInfo{Keyword::kChar, '\x95'});
    return t;
  }();
  return *table;
}

// The code page of an RTF font charset; 0 for "the document's own".
uint16_t CharsetCodePage(int32_t charset) {
  // A charset not listed gives 0, which CurrentCodePage replaces with the document's code page.
  // Charset 204, for example, gives 1251.
  switch (charset) {
    case 77:
      return 10000;
    case 78:
      return 10001;
    case 128:
      return 932;
    case 129:
      return 949;
    case 130:
      return 1361;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 254:
      return 437;
    case 255:
      return 850;
    default:
      return 0;
  }
}

// In these code pages one character may take several bytes, so TextByte collects the bytes for
// FlushPending instead of mapping them one by one. A multi-byte page missing here would be sent
// through a 256-entry table.
bool IsMultiByteCodePage(uint16_t cp) {
  switch (cp) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1361:
    case 10001:
    case 10002:
    case 10003:
    case 10008:
    case 20932:
    case 51949:
    case 54936:
    case 65001:
      return true;
    default:
      return false;
  }
}

std::string CodePageCharset(uint16_t cp) {
  switch (cp) {
    case 10000:
      return "MACINTOSH";
    case 10007:
      return "MAC-CYRILLIC";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 20932:
      return "EUC-JP";
    case 51949:
      return "EUC-KR";
    case 54936:
      return "GB18030";
    case 65001:
      return "UTF-8";
    case 28603:
      return "ISO-8859-13";
    case 28605:
      return "ISO-8859-15";
    default:
      break;
  }
  // The ISO pages are numbered from 28590: 28595 gives ISO-8859-5. Parts 13 and 15 lie outside
  // this range and have their own cases above.
  if (cp > 28590 && cp < 28600) return "ISO-8859-" + std::to_string(cp - 28590);
  return "CP" + std::to_string(cp);
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// -1 marks a character that is no hex digit, so callers can test for a broken escape.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fonts a hostile document may define before further ones are ignored.
constexpr size_t kMaxFonts = 4096;
// Code page tables kept at once.
constexpr size_t kMaxTables = 64;

}  // namespace

// A single line break becomes a space and a pair stays as a blank line: "a\r\nb" gives "a b". Of
// three breaks in a row the first two stay and the third becomes a space. The work is done in
// place, which is sound because dst never passes src and no step writes more than it has read.
void JoinRtfLines(std::string* text) {
  std::string& s = *text;
  size_t dst = 0;
  size_t src = 0;
  while (src < s.size()) {
    if (s[src] == '\r' && src + 1 < s.size() && s[src + 1] == '\n') {
      if (src + 3 < s.size() && s[src + 2] == '\r' && s[src + 3] == '\n') {
        s.replace(dst, 4, "\r\n\r\n");
        dst += 4;
        src += 4;
      } else {
        s[dst++] = ' ';
        src += 2;
      }
    } else {
      s[dst++] = s[src++];
    }
  }
  s.resize(dst);
}

// Returns true even when the file cannot be read; the sign of failure is an empty text and a log
// line. cut_from_ holds the full file size when only a prefix was read, and 0 otherwise.
bool RtfReader::ReadrtfFile(std::string_view path, ReaderThread* thread, std::string* text) {
  text->clear();
  cut_from_ = 0;
  uint64_t size = 0;
  const platform::SnapshotResult rc =
      platform::ReadFileSnapshotPrefix(path, kMaxIndexedDocumentBytes, &raw_, &size);
  if (rc != platform::SnapshotResult::kOk) {
    foundation::LogWrite(log_, "Exception TINDXSpider.ReadrtfFile=" + std::string(path) + " " +
                                   platform::SnapshotResultText(rc));
    return true;
  }
  cut_from_ = size > kMaxIndexedDocumentBytes ? size : 0;
  if (size > kMaxIndexedDocumentBytes) {
    TrimDocumentPrefix(&raw_);
    foundation::LogWrite(log_, PrefixNote(path, size));
  }
  Convert(raw_, path, thread, text);
  ReleaseBuffer(&raw_);
  return true;
}

// Up to kMaxIndexedDocumentBytes the caller's bytes are converted without a copy. A longer stream
// is copied as far as that limit, since trimming needs a string it can change, and one over
// kMaxDocumentBytes is refused with an empty text.
bool RtfReader::ReadStream(std::string_view bytes, std::string_view name, ReaderThread* thread,
                           std::string* text) {
  text->clear();
  if (bytes.size() > kMaxDocumentBytes) {
    foundation::LogWrite(
        log_, "Exception TINDXSpider.ReadrtfFile=" + std::string(name) + " stream too large");
    return true;
  }
  if (bytes.size() > kMaxIndexedDocumentBytes) {
    foundation::LogWrite(log_, PrefixNote(name, bytes.size()));
    std::string prefix(bytes.substr(0, kMaxIndexedDocumentBytes));
    TrimDocumentPrefix(&prefix);
    Convert(prefix, name, thread, text);
    return true;
  }
  Convert(bytes, name, thread, text);
  return true;
}

// A wrong beginning is what makes RtfToText fail, and then the text is emptied. Data that ends
// early or nests too deep is logged, but the text found so far is kept.
void RtfReader::Convert(std::string_view rtf, std::string_view name, ReaderThread* thread,
                        std::string* text) {
  if (!RtfToText(rtf, thread, text)) {
    foundation::LogWrite(
        log_, "Exception TINDXSpider.ReadrtfFile=" + std::string(name) + " not an RTF document");
    text->clear();
  } else {
    if (truncated_) {
      foundation::LogWrite(
          log_, "[SPIDER] ReadrtfFile: RTF data ends inside a group, " + std::string(name));
    }
    if (too_deep_) {
      foundation::LogWrite(log_,
                           "[SPIDER] ReadrtfFile: groups nested too deep, inner text "
                           "dropped, " +
                               std::string(name));
    }
    JoinRtfLines(text);
  }
}

bool RtfReader::RtfToText(std::string_view rtf, ReaderThread* thread, std::string* out) {
  out->clear();
  out_ = out;
  stack_.clear();
  overflow_depth_ = 0;
  // Holds until the document names another code page.
  ansi_code_page_ = 1252;
  default_font_ = -1;
  font_being_defined_ = -1;
  font_code_pages_.clear();
  // A new generation makes the code page remembered from the previous document invalid. The tables
  // in tables_ do not depend on a document and stay.
  ++generation_;
  pending_.clear();
  fallback_left_ = 0;
  truncated_ = false;
  too_deep_ = false;

  size_t i = 0;
  const size_t n = rtf.size();
  while (i < n && static_cast<unsigned char>(rtf[i]) <= 0x20) ++i;
  // Blanks and control bytes before the opening are tolerated; after them the document must begin
  // with this group. From here on the stack is non-empty until the outermost group closes.
  if (!rtf.substr(i).starts_with("{\\rtf")) return false;

  bool finished = false;
  bool stopped = false;
  size_t next_check = i;
  while (i < n && !finished) {
    // The test is >= because one step can jump far ahead, over binary data for instance. A stop
    // ends the loop but still returns true with the text converted so far.
    if (thread != nullptr && i >= next_check) {
      if (thread->PauseAndCheckStop()) {
        stopped = true;
        break;
      }
      next_check = i + kThreadCheckInterval;
    }
    const char c = rtf[i];
    switch (c) {
      case '{':
        // Collected bytes must be written before the stack changes, because Emit decides by the
        // top group whether they are text.
        FlushPending();
        fallback_left_ = 0;
        // Groups beyond kMaxDepth are only counted, not stored. The count lets their closing
        // braces be matched, so the outer groups still close at the right place.
        if (overflow_depth_ > 0 || stack_.size() >= kMaxDepth) {
          ++overflow_depth_;
          too_deep_ = true;
        } else {
          // A new group starts as a copy of its parent. This is how a nested group inherits the
          // font, the skipping and the font table mark, and why popping it restores the parent's
          // state.
          stack_.push_back(stack_.empty() ? Group{} : stack_.back());
        }
        ++i;
        break;
      case '}':
        FlushPending();
        fallback_left_ = 0;
        if (overflow_depth_ > 0) {
          --overflow_depth_;
        } else if (!stack_.empty()) {
          // Entries inside the font table inherit its mark, so the end of one entry also clears
          // the font being defined, and a later charset word cannot change it.
          if (stack_.back().font_table) font_being_defined_ = -1;
          stack_.pop_back();
          // Whatever follows the closing brace of the outermost group is ignored.
          finished = stack_.empty();
        }
        ++i;
        break;
      case '\r':
      // Line breaks in the source are layout, not text. They also leave pending_ alone, so a
      // multi-byte character split across two source lines is still put together.
      case '\n':
        ++i;
        break;
      case '\\': {
        ++i;
        if (i >= n) break;
        const char s = rtf[i];
        if (IsAlpha(s)) {
          const size_t start = i;
          while (i < n && IsAlpha(rtf[i])) ++i;
          // No word in the table is as long as 32 characters, so the cut cannot turn an unknown
          // word into a known one.
          const std::string_view word = rtf.substr(start, std::min<size_t>(i - start, 32));
          bool negative = false;
          // A minus sign without a digit behind it is not part of the word and is read as text in
          // the next round.
          if (i + 1 < n && rtf[i] == '-' && IsDigit(rtf[i + 1])) {
            negative = true;
            ++i;
          }
          bool has_param = false;
          int64_t value = 0;
          while (i < n && IsDigit(rtf[i])) {
            has_param = true;
            // Further digits are consumed but no longer added, so a very long number cannot
            // overflow. The clamp below brings the value into 32 bits.
            if (value < (int64_t{1} << 40)) value = value * 10 + (rtf[i] - '0');
            ++i;
          }
          // One space ends the control word and belongs to it; a second space would be text.
          if (i < n && rtf[i] == ' ') ++i;
          if (negative) value = -value;
          const auto param = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
          // Handled before the depth and fallback tests, because the raw bytes may contain braces
          // and backslashes. They must be jumped over in every state, or they would upset the
          // group count.
          if (word == "bin") {
            // Raw binary data follows; it is never text.
            FlushPending();
            if (has_param && param > 0) i += std::min<size_t>(static_cast<size_t>(param), n - i);
            break;
          }
          if (overflow_depth_ > 0) break;
          if (fallback_left_ > 0) {
            --fallback_left_;
            break;
          }
          ControlWord(word, has_param, param);
        } else if (s == '\'') {
          const int hi = i + 1 < n ? HexValue(rtf[i + 1]) : -1;
          const int lo = i + 2 < n ? HexValue(rtf[i + 2]) : -1;
          if (hi < 0 || lo < 0) {
            // If the first digit is wrong, only the quote is passed over; if the second is, the
            // quote and the first digit are. In "\'4g" the "g" remains as text.
            i += hi < 0 ? 1 : 2;  // a broken escape is dropped
            break;
          }
          i += 3;
          if (overflow_depth_ > 0) break;
          if (fallback_left_ > 0) {
            --fallback_left_;
            break;
          }
          TextByte(static_cast<unsigned char>(hi * 16 + lo));
        } else {
          ++i;
          if (overflow_depth_ > 0) break;
          if (fallback_left_ > 0) {
            --fallback_left_;
            break;
          }
          ControlSymbol(s);
        }
        break;
      }
      default:
        ++i;
        if (overflow_depth_ > 0) break;
        if (fallback_left_ > 0) {
          --fallback_left_;
          break;
        }
        TextByte(static_cast<unsigned char>(c));
        break;
    }
  }
  // When the data ends inside a group, its last multi-byte characters are still waiting here. This
  // must come before out_ is cleared, since Emit writes through it.
  FlushPending();
  // A requested stop also leaves groups open, but that says nothing about the data.
  truncated_ = !finished && !stopped;
  out_ = nullptr;
  return true;
}

void RtfReader::ControlWord(std::string_view word, bool has_param, int32_t param) {
  if (stack_.empty()) return;
  const auto& table = Keywords();
  const auto it = table.find(word);
  // Returning before FlushPending lets an unknown formatting word stand between two bytes of one
  // character without splitting it.
  if (it == table.end()) return;
  FlushPending();
  Group& group = stack_.back();
  const Keyword keyword = it->second.keyword;
  if (keyword >= Keyword::kFont && keyword <= Keyword::kDefaultFont) ++generation_;
  switch (keyword) {
    // The mark covers the rest of this group and the groups nested in it; it ends with the closing
    // brace.
    case Keyword::kSkipDestination:
      group.skip = true;
      break;
    case Keyword::kFontTable:
      group.skip = true;
      group.font_table = true;
      break;
    // Inside the font table the word starts the definition of a font; elsewhere it selects one for
    // the current group.
    case Keyword::kFont:
      if (!has_param) break;
      if (group.font_table) {
        font_being_defined_ = param;
        // try_emplace keeps the code page of a font number seen before. 0 means the font names
        // none. Fonts beyond kMaxFonts stay unknown and are read in the document's code page.
        if (font_code_pages_.size() < kMaxFonts) font_code_pages_.try_emplace(param, 0);
      } else {
        FlushPending();
        group.font = param;
      }
      break;
    // Both words set the same value, so the later one wins. A code page outside 1 to 65535 is
    // stored as 0, the document's own.
    case Keyword::kFontCharset:
    case Keyword::kCodePage:
      if (group.font_table && font_being_defined_ >= 0 && has_param) {
        const auto font = font_code_pages_.find(font_being_defined_);
        if (font != font_code_pages_.end()) {
          font->second = it->second.keyword == Keyword::kFontCharset
                             ? CharsetCodePage(param)
                             : static_cast<uint16_t>(param > 0 && param < 65536 ? param : 0);
        }
      }
      break;
    // An unusable number leaves the code page as it was. Order counts: "\ansi\ansicpg1251" ends
    // with 1251, while a later "\ansi" would set 1252 again.
    case Keyword::kAnsiCodePage:
      if (has_param && param > 0 && param < 65536) ansi_code_page_ = static_cast<uint16_t>(param);
      break;
    case Keyword::kAnsi:
      ansi_code_page_ = 1252;
      break;
    case Keyword::kMac:
      ansi_code_page_ = 10000;
      break;
    case Keyword::kPc:
      ansi_code_page_ = 437;
      break;
    case Keyword::kPca:
      ansi_code_page_ = 850;
      break;
    case Keyword::kDefaultFont:
      if (has_param) default_font_ = param;
      break;
    // -1 selects no font, so the document's default font applies again.
    case Keyword::kPlain:
      FlushPending();
      group.font = -1;
      break;
    // The range 0 to 255 fits the field's type: 300 becomes 255, and a negative count 0.
    case Keyword::kUnicodeSkip:
      if (has_param) group.unicode_skip = static_cast<uint8_t>(std::clamp(param, 0, 255));
      break;
    // The parameter is a signed 16-bit number, so values from 32768 up arrive negative: -10179 +
    // 65536 = 55357, which is 0xD83D. The skip count is set after the character is written and
    // applies to what follows.
    case Keyword::kUnicode:
      if (!has_param) break;
      EmitCodePoint(static_cast<uint32_t>(param < 0 ? param + 65536 : param));
      fallback_left_ = group.unicode_skip;
      break;
    // JoinRtfLines later turns a single break into a space, so only two in a row remain visible as
    // line breaks.
    case Keyword::kLineBreak:
      Emit('\r');
      Emit('\n');
      break;
    case Keyword::kTab:
      Emit('\t');
      break;
    case Keyword::kSpace:
      Emit(' ');
      break;
    case Keyword::kChar:
      Emit(it->second.ch);
      break;
  }
}

// An escaped backslash or brace goes through TextByte, before any flush, because in a multi-byte
// code page it may be the second byte of a character. Symbols with no case below write nothing, so
// the optional hyphen in "co\-op" leaves "coop".
void RtfReader::ControlSymbol(char symbol) {
  if (stack_.empty()) return;
  switch (symbol) {
    case '\\':
    case '{':
    case '}':
      TextByte(static_cast<unsigned char>(symbol));
      return;
    default:
      break;
  }
  FlushPending();
  switch (symbol) {
    case '~':
      Emit(' ');
      break;
    case '_':
      Emit('-');
      break;
    // Marks a destination that a reader may ignore. The group is skipped whether or not its
    // keyword is in the table.
    case '*':
      stack_.back().skip = true;
      break;
    // A backslash before a line break is a paragraph mark. For "\r\n" the "\r" writes the break,
    // and the main loop then passes over the "\n" as layout.
    case '\r':
    case '\n':
      Emit('\r');
      Emit('\n');
      break;
    case '\t':
      Emit('\t');
      break;
    default:
      break;
  }
}

// The font of the group comes first, then the document's default font, then the document's code
// page. The stack must not be empty.
uint16_t RtfReader::CurrentCodePage() {
  const int32_t font = stack_.back().font >= 0 ? stack_.back().font : default_font_;
  // Both parts of the test are needed: closing a group can change the font without a new
  // generation, and a font table entry can change a font's code page without a new font number.
  if (memo_generation_ == generation_ && memo_font_ == font) return memo_code_page_;
  uint16_t cp = ansi_code_page_;
  if (font >= 0) {
    const auto it = font_code_pages_.find(font);
    if (it != font_code_pages_.end() && it->second != 0) cp = it->second;
  }
  memo_generation_ = generation_;
  memo_font_ = font;
  memo_code_page_ = cp;
  return cp;
}

const std::array<unsigned char, 256>* RtfReader::TableFor(uint16_t code_page) {
  const auto it = tables_.find(code_page);
  if (it != tables_.end()) return &it->second;
  // When the limit is reached, a new code page is read as 1252. If that has no table either, the
  // result is null and the caller writes a space, so the call goes at most one level deeper.
  if (tables_.size() >= kMaxTables) return code_page == 1252 ? nullptr : TableFor(1252);
  std::array<unsigned char, 256> table;
  // An unknown charset falls back to CP1252, and failing that to ASCII with spaces for the upper
  // half. The result is stored under the requested code page, so the lookup is not repeated for
  // each byte.
  if (!platform::SingleByteCharsetTable(CodePageCharset(code_page), table.data()) &&
      !platform::SingleByteCharsetTable("CP1252", table.data())) {
    for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b < 0x80 ? b : ' ');
  }
  return &tables_.emplace(code_page, table).first->second;
}

void RtfReader::TextByte(unsigned char byte) {
  if (stack_.empty() || stack_.back().skip) return;
  const uint16_t cp = CurrentCodePage();
  if (IsMultiByteCodePage(cp)) {
    // Bytes of two code pages cannot be converted together, so the earlier ones are written first.
    if (!pending_.empty() && pending_code_page_ != cp) FlushPending();
    pending_code_page_ = cp;
    pending_.push_back(static_cast<char>(byte));
    return;
  }
  FlushPending();
  // Windows-1251 is the output encoding already, and bytes below 0x80 are taken as ASCII in the
  // single-byte pages, so neither needs a table.
  if (cp == 1251 || byte < 0x80) {
    Emit(static_cast<char>(byte));
    return;
  }
  const auto* table = TableFor(cp);
  Emit(table != nullptr ? static_cast<char>((*table)[byte]) : ' ');
}

// Converts the collected bytes as one piece, so that characters of several bytes are whole. If the
// conversion fails, ASCII bytes stay and the others become spaces. It must run before the stack,
// the skip mark or overflow_depth_ changes, since Emit looks at all three.
void RtfReader::FlushPending() {
  if (pending_.empty()) return;
  std::string converted;
  if (!platform::CharsetToCp1251(CodePageCharset(pending_code_page_), pending_, &converted)) {
    converted = pending_;
    for (char& c : converted)
      if (static_cast<unsigned char>(c) >= 0x80) c = ' ';
  }
  pending_.clear();
  for (char c : converted) Emit(c);
}

// Control characters other than tab, carriage return and line feed are dropped here, so escaped
// bytes such as "\'00" cannot reach the index text.
void RtfReader::Emit(char c) {
  if (stack_.empty() || stack_.back().skip || overflow_depth_ > 0) return;
  const auto b = static_cast<unsigned char>(c);
  if (b < 0x20 && c != '\t' && c != '\r' && c != '\n') return;
  out_->push_back(c);
}

void RtfReader::EmitCodePoint(uint32_t cp) {
  if (stack_.empty() || stack_.back().skip) return;
  FlushPending();
  if (cp >= 0xDC00 && cp <= 0xDFFF) return;  // the second half of a pair: its first gave a space
  // A character beyond 16 bits is written as two halves. The first gives the space and the second
  // returned above, so the pair leaves one space, not two.
  if (cp == 0xA0 || (cp >= 0xD800 && cp <= 0xDBFF)) {
    Emit(' ');
    return;
  }
  const unsigned char b = platform::CodePointToCp1251(cp);
  // A character without a Windows-1251 counterpart becomes a space, which keeps the words around
  // it apart.
  Emit(b == 0 ? ' ' : static_cast<char>(b));
}

}  // namespace collection

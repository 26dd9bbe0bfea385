/*
 * Cuts UTF-8 text into words in one forward pass: each character gets a class, neighbours of one
 * class gather in a run, and the end of the run decides what reaches the sink. Letters and emoji
 * go out whole or in capped pieces, CJK characters as singles and overlapping pairs, and scripts
 * that need a dictionary through an ICU iterator kept per thread. Classes of the Basic
 * Multilingual Plane come from a table filled on first use. A Cutter holds the open run and the
 * position counter as state, so each CutWords call builds a new one.
 */
#include "language/unicode_words.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <array>
#include <memory>
#include <vector>

#include "language/utf8.h"
#include "language/word_chars.h"
#include "platform/encoding.h"

namespace language {
namespace {

// kAttach is never the class of a run: such a character extends the open run, within limits, or is
// skipped when none is open. In the Cutter kSep also stands for "no run open".
enum CharClass : uint8_t { kSep, kLetter, kCjk, kComplex, kEmoji, kAttach };

bool IsCjkScript(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(cp), &status);
  if (U_FAILURE(status)) return false;
  // U+30FC, the long vowel mark, has the script Common in Unicode, so the script tests alone would
  // miss it.
  return script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA ||
         script == USCRIPT_HANGUL || script == USCRIPT_KATAKANA_OR_HIRAGANA || cp == 0x30FC;
}

CharClass Classify(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (cp < 0x80) return IsWordChar(static_cast<char>(cp)) ? kLetter : kSep;
  // Must precede the Windows-1251 step: that charset holds the soft hyphen too, at 0xAD, which
  // IsWordChar rejects, so it would split words there.
  if (cp == 0x00AD) return kAttach;  // soft hyphen: inside a word it joins
  const unsigned char byte = cp == kReplacementChar ? 0 : platform::CodePointToCp1251(cp);
  if (byte != 0) {
    // Characters Windows-1251 holds keep their old role, except the Cyrillic
    // letters it held without counting them (Serbian, Macedonian, Belarusian).
    const bool cyrillic_letter = cp >= 0x0400 && cp <= 0x04FF && u_isalpha(c);
    return IsWordChar(static_cast<char>(byte)) || cyrillic_letter ? kLetter : kSep;
  }
  // Marks are neither letters nor numbers by general category; without this step they would end as
  // separators and split words written with combining accents.
  const int32_t word_break = u_getIntPropertyValue(c, UCHAR_WORD_BREAK);
  if (word_break == U_WB_EXTEND || word_break == U_WB_FORMAT || word_break == U_WB_ZWJ)
    return kAttach;
  if (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) return kEmoji;
  const int8_t type = u_charType(c);
  const bool letter = type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER ||
                      type == U_TITLECASE_LETTER || type == U_MODIFIER_LETTER ||
                      type == U_OTHER_LETTER;
  const bool number =
      type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
  // Letter numbers are let in for characters such as U+3007, the ideographic zero, whose script is
  // Han. A Roman numeral such as U+2167 fails the script test and stays kLetter.
  if ((letter || type == U_LETTER_NUMBER) && IsCjkScript(cp)) return kCjk;
  if (letter && u_getIntPropertyValue(c, UCHAR_LINE_BREAK) == U_LB_COMPLEX_CONTEXT) return kComplex;
  return letter || number ? kLetter : kSep;
}

// The classes of the Basic Multilingual Plane, looked up once.
const std::array<uint8_t, 0x10000>& BmpClasses() {
  // Initialisation of a local static runs once even when threads race for it, and the table is
  // never freed, so it stays readable during program exit.
  static const auto* table = [] {
    auto* t = new std::array<uint8_t, 0x10000>();
    for (char32_t cp = 0; cp < 0x10000; ++cp)
      (*t)[cp] = (cp >= 0xD800 && cp <= 0xDFFF) ? kSep : Classify(cp);
    return t;
  }();
  return *table;
}

CharClass ClassOf(char32_t cp) {
  if (cp < 0x10000) return static_cast<CharClass>(BmpClasses()[cp]);
  return Classify(cp);
}

struct Span {
  size_t begin = 0;
  size_t end = 0;
};

class Cutter {
 public:
  Cutter(std::string_view text, CutMode mode, WordSink sink)
      : text_(text), mode_(mode), sink_(sink), classes_(BmpClasses()) {}

  uint32_t Run() {
    const size_t n = text_.size();
    size_t i = 0;
    while (i < n) {
      const auto byte = static_cast<unsigned char>(text_[i]);
      CharClass cls;
      size_t length = 1;
      char32_t cp = byte;
      if (byte < 0x80 && run_class_ == kSep) {
        // Between words in ASCII text: separators, and words that end in one.
        if (!IsWordChar(static_cast<char>(byte))) {
          ++i;
          continue;
        }
        size_t end = i + 1;
        while (end < n && static_cast<unsigned char>(text_[end]) < 0x80 && IsWordChar(text_[end]))
          ++end;
        // A word can go out at once only if no byte beyond ASCII follows, since that could be a
        // letter or a mark. In "naïve" the scan stops at byte 2, run_ becomes {0, 2}, the two
        // bytes of ï extend it to 4 and "ve" to 6.
        if (end == n || static_cast<unsigned char>(text_[end]) < 0x80) {
          EmitCapped(i, end, WordKind::kPlain);
        } else {
          run_class_ = kLetter;  // the word goes on beyond ASCII
          run_ = {i, end};
        }
        i = end;
        continue;
      }
      if (byte < 0x80) {
        cls = static_cast<CharClass>(classes_[byte]);
        if (cls == kLetter && run_class_ == kLetter) {
          // The common case: ASCII letters and digits inside a word.
          ++i;
          while (i < n && IsWordChar(text_[i]) && static_cast<unsigned char>(text_[i]) < 0x80) ++i;
          run_.end = i;
          continue;
        }
      } else {
        const Utf8Char ch = DecodeUtf8(text_, i);
        length = ch.length;
        cp = ch.cp;
        cls = ch.valid ? ClassOf(cp) : kSep;
      }
      if (cls == kAttach) {
        if (run_class_ != kSep) Attach(i + length, cp);
        i += length;
        continue;
      }
      // Two emoji side by side are two words unless a ZWJ links them: man, ZWJ, woman give one
      // word of 4 + 3 + 4 = 11 bytes. A dictionary run closes before it would pass 16384 bytes: it
      // holds 5461 Thai letters of 3 bytes (16383), and the next one opens a new run.
      const bool joins = cls == run_class_ && (cls != kEmoji || zwj_pending_) &&
                         !(cls == kComplex && i + length - run_.begin > kMaxDictionaryRunBytes);
      zwj_pending_ = false;
      if (!joins) Finish();
      if (cls != kSep) {
        if (run_class_ == kSep) {
          run_class_ = cls;
          run_ = {i, i};
          cjk_count_ = 0;
          // Positions inside a CJK run are computed from this start; position_ itself stands still
          // until FinishCjk.
          cjk_position_ = position_;
        }
        if (cls == kCjk) StartUnit(i, i + length);
        run_.end = i + length;
      }
      i += length;
    }
    Finish();
    return position_;
  }

 private:
  void Emit(size_t begin, size_t end, WordKind kind, uint32_t position, bool continues = false) {
    CutWord word;
    // A view of the input, so a sink that keeps it must keep the input alive.
    word.text = text_.substr(begin, end - begin);
    word.offset = begin;
    word.position = position;
    word.kind = kind;
    word.continues_run = continues;
    sink_(word);
  }

  // A code point boundary at or before `limit` and after `begin`, preferring
  // one before a character that is not a mark.
  size_t PieceEnd(size_t begin, size_t limit) const {
    auto is_start = [&](size_t at) {
      return (static_cast<unsigned char>(text_[at]) & 0xC0) != 0x80;
    };
    // In a word of one ASCII letter and then 2-byte Cyrillic ones, characters start at odd
    // offsets, so a limit of 256 falls inside a character and the cut moves back to 255.
    size_t boundary = limit;
    while (boundary > begin + 1 && !is_start(boundary)) --boundary;
    if (boundary <= begin) return limit;
    // After 64 steps a cut before a mark is accepted. The result stays above begin, so no piece is
    // empty and the loop in EmitCapped moves on.
    for (size_t at = boundary, steps = 0; at > begin && steps < 64; --at, ++steps) {
      if (!is_start(at)) continue;
      const Utf8Char ch = DecodeUtf8(text_, at);
      if (!ch.valid || ClassOf(ch.cp) != kAttach) return at;
    }
    return boundary;
  }

  // Emits [begin, end) in pieces of at most kMaxWordBytes.
  void EmitCapped(size_t begin, size_t end, WordKind kind) {
    // Each piece counts as a word of its own: 600 ASCII letters give pieces of 256, 256 and 88
    // bytes at positions p, p + 1 and p + 2.
    while (end - begin > kMaxWordBytes) {
      const size_t cut = PieceEnd(begin, begin + kMaxWordBytes);
      Emit(begin, cut, kind, position_++);
      begin = cut;
    }
    if (end > begin) Emit(begin, end, kind, position_++);
  }

  void Attach(size_t end, char32_t cp) {
    if (cp == 0x200D) zwj_pending_ = true;
    if (run_class_ == kCjk) {
      // A character with ever more marks stays within half a word.
      if (end - unit_.begin <= kMaxWordBytes / 2) unit_.end = end;
      run_.end = unit_.end;
      return;
    }
    if (run_class_ == kComplex && end - run_.begin > kMaxDictionaryRunBytes) {
      Finish();
      return;  // the marks beyond the window go with the separator
    }
    run_.end = end;
  }

  void StartUnit(size_t begin, size_t end) {
    // Marks may still extend a unit, so it is emitted only when the next one starts or the run
    // ends. CompleteUnit reads unit_ and cjk_count_ and must run before they change.
    if (cjk_count_ > 0) CompleteUnit();
    unit_ = {begin, end};
    ++cjk_count_;
  }

  // The unit before the one just started is complete: emit what it ends.
  void CompleteUnit() {
    // For a run ABC from position p, kIndex emits A at p, AB at p, B at p + 1, BC at p + 1 and C
    // at p + 2. kQuery emits AB at p and BC at p + 1, with continues_run set on BC alone.
    const uint32_t k = cjk_count_ - 1;  // index of unit_ in the run
    if (mode_ == CutMode::kIndex) {
      if (k > 0) Emit(previous_.begin, unit_.end, WordKind::kCjkPair, cjk_position_ + k - 1);
      Emit(unit_.begin, unit_.end, WordKind::kCjkSingle, cjk_position_ + k);
    } else if (k > 0) {
      Emit(previous_.begin, unit_.end, WordKind::kCjkPair, cjk_position_ + k - 1, k > 1);
    }
    previous_ = unit_;
  }

  void Finish() {
    switch (run_class_) {
      case kSep:
        return;
      case kLetter:
        EmitCapped(run_.begin, run_.end, WordKind::kPlain);
        break;
      case kEmoji:
        EmitCapped(run_.begin, run_.end, WordKind::kEmoji);
        break;
      case kCjk:
        FinishCjk();
        break;
      case kComplex:
        DictionaryCut(run_.begin, run_.end);
        break;
      default:
        break;
    }
    run_class_ = kSep;
    zwj_pending_ = false;
  }

  void FinishCjk() {
    CompleteUnit();  // units are emitted when the next one starts
    if (mode_ == CutMode::kQuery && cjk_count_ == 1)
      Emit(unit_.begin, unit_.end, WordKind::kCjkSingle, cjk_position_);
    // Both modes use one position per character, so what follows the run gets the same position in
    // either.
    position_ = cjk_position_ + cjk_count_;
  }

  void DictionaryCut(size_t begin, size_t end);

  std::string_view text_;
  CutMode mode_;
  WordSink sink_;
  const std::array<uint8_t, 0x10000>& classes_;
  uint32_t position_ = 0;
  CharClass run_class_ = kSep;
  Span run_;
  bool zwj_pending_ = false;
  uint32_t cjk_count_ = 0;
  uint32_t cjk_position_ = 0;
  Span unit_;
  Span previous_;
};

struct DictionaryState {
  std::unique_ptr<icu::BreakIterator> iterator;
  bool failed = false;
  std::vector<uint32_t> offsets;  // byte offset of each UTF-16 unit, and the end
};

// An iterator carries its own text and place, so each thread has one. After a creation error
// failed stops further attempts, and DictionaryCut emits runs undivided except for the size cap.
DictionaryState& ThreadDictionary() {
  thread_local DictionaryState state;
  if (!state.iterator && !state.failed) {
    UErrorCode status = U_ZERO_ERROR;
    state.iterator.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !state.iterator) {
      state.iterator.reset();
      state.failed = true;
    }
  }
  return state;
}

void Cutter::DictionaryCut(size_t begin, size_t end) {
  DictionaryState& state = ThreadDictionary();
  if (!state.iterator) {
    EmitCapped(begin, end, WordKind::kDictionary);
    return;
  }
  icu::UnicodeString text;
  state.offsets.clear();
  for (size_t i = begin; i < end;) {
    const Utf8Char ch = DecodeUtf8(text_, i);
    const int32_t before = text.length();
    text.append(static_cast<UChar32>(ch.cp));
    // ICU reports boundaries in UTF-16 units, while words need byte offsets. Three 3-byte letters
    // from byte 10 give 10, 13, 16 and the end 19, so a boundary at unit 2 means byte 16. A
    // character above U+FFFF takes two units, both mapped to its first byte.
    for (int32_t k = before; k < text.length(); ++k)
      state.offsets.push_back(static_cast<uint32_t>(i));
    i += ch.length;
  }
  state.offsets.push_back(static_cast<uint32_t>(end));
  icu::BreakIterator& it = *state.iterator;
  it.setText(text);
  int32_t from = it.first();
  for (int32_t to = it.next(); to != icu::BreakIterator::DONE; from = to, to = it.next()) {
    // Lower statuses mark segments that ICU does not count as words, such as spaces and
    // punctuation. The loop header still moves from past them.
    if (it.getRuleStatus() < UBRK_WORD_NUMBER) continue;
    EmitCapped(state.offsets[static_cast<size_t>(from)], state.offsets[static_cast<size_t>(to)],
               WordKind::kDictionary);
  }
  it.setText(icu::UnicodeString());
}

}  // namespace

// A result of 0 means either that the text has no words or that an exception, possibly from
// on_word, ended the pass part-way.
uint32_t CutWords(std::string_view text, CutMode mode, WordSink on_word) {
  try {
    return Cutter(text, mode, on_word).Run();
  } catch (...) {
    return 0;  // only allocation can fail here; the words so far were delivered
  }
}

}  // namespace language

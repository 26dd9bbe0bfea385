/*
 * Tests how UTF-8 text is cut into words: where they begin and end, how they are numbered, and how
 * scripts written without spaces are handled. Cut() turns each word the cutter reports into a
 * short string, so expected results can be written as plain lists. Fixed examples come first, then
 * random Windows-1251 text compared with the single-byte cutter, then huge and random inputs
 * judged by CheckWordCut. The last test covers the helpers that display, escape and validate UTF-8
 * text.
 */
#include "language/unicode_words.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "language/word_chars.h"
#include "platform/encoding.h"
#include "word_cut_check.h"

namespace language {
namespace {

// "text@position" per word, with a kind letter for the words that are not plain.
std::vector<std::string> Cut(std::string_view text, CutMode mode = CutMode::kIndex) {
  std::vector<std::string> words;
  CutWords(text, mode, [&](const CutWord& word) {
    std::string shown(word.text);
    shown += '@' + std::to_string(word.position);
    switch (word.kind) {
      case WordKind::kCjkSingle:
        shown += 's';
        break;
      case WordKind::kCjkPair:
        // The plus marks a pair that carries on the run of the pair before it. It shows up in
        // query mode; the pairs expected in index mode have none.
        shown += word.continues_run ? "p+" : "p";
        break;
      case WordKind::kDictionary:
        shown += 'd';
        break;
      case WordKind::kEmoji:
        shown += 'e';
        break;
      case WordKind::kPlain:
        break;
    }
    words.push_back(shown);
  });
  return words;
}

using Words = std::vector<std::string>;

// Positions count words from 0, and separators use up no number. In a CJK run each character takes
// a position and the pair that starts with it shares it, so 東京タワー gives nine entries over
// positions 0 to 4, the last character having no pair. A space ends the run: 年 and 山 form no pair.
TEST(UnicodeWordsTest, CutsByUnicodeRules) {
  struct Case {
    std::string text;
    Words words;
  };
  // A hex escape swallows each hex digit that follows, so the surrogate case is split into two
  // literals; written as one, the "cd" would become part of the last escape.
  const Case cases[] = {
      {"Hello, world_2 don't 3.14", {"Hello@0", "world@1", "2@2", "don@3", "t@4", "3@5", "14@6"}},
      {"café résumé Größe łódź", {"café@0", "résumé@1", "Größe@2", "łódź@3"}},
      {"don\u2019t", {"don@0", "t@1"}},            // a typographic apostrophe too
      {"Wiki\u00ADpedia", {"Wiki\u00ADpedia@0"}},  // soft hyphen joins
      {"e\u0301cole", {"e\u0301cole@0"}},          // decomposed accent
      {" \u0301abc", {"abc@0"}},                   // a mark without a base
      {"a\u200Db", {"a\u200Db@0"}},                // zero-width joiner
      {"a\u200Bb", {"a@0", "b@1"}},                // zero-width space breaks
      {"\u200F\u05E9\u05DC\u05D5\u05DD\u200F x", {"\u05E9\u05DC\u05D5\u05DD\u200F@0", "x@1"}},
      {"Москваcity abcдеф", {"Москваcity@0", "abcдеф@1"}},  // mixed scripts
      {"ђак ўсё Їжак", {"ђак@0", "ўсё@1", "Їжак@2"}},       // Cyrillic letters of 1251
      {"5µm №7 x²", {"5@0", "m@1", "7@2", "x²@3"}},         // 1251 symbols still separate
      {"Αθήνα مرحبا שלום", {"Αθήνα@0", "مرحبا@1", "שלום@2"}},
      {"caf\xE9 menu", {"caf@0", "menu@1"}},  // invalid byte
      {"ab\xED\xA0\x80"
       "cd",
       {"ab@0", "cd@1"}},  // an encoded lone surrogate
      {"😀 party", {"😀@0e", "party@1"}},
      {"👨\u200D👩\u200D👧!👍🏽x", {"👨\u200D👩\u200D👧@0e", "👍🏽@1e", "x@2"}},
      {"東京タワー",
       {"東@0s", "東京@0p", "京@1s", "京タ@1p", "タ@2s", "タワ@2p", "ワ@3s", "ワー@3p", "ー@4s"}},
      {"2020年 山", {"2020@0", "年@1s", "山@2s"}},
      {"서울에서", {"서@0s", "서울@0p", "울@1s", "울에@1p", "에@2s", "에서@2p", "서@3s"}},
      {"ภาษาไทย ok", {"ภาษา@0d", "ไทย@1d", "ok@2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Cut(c.text), c.words) << c.text;
}

// A query leaves out the single characters wherever a pair covers them: five characters give four
// pairs, at the same positions index mode gives those pairs. A character alone in its run has no
// pair and comes out as a single. The pair after 山 has no plus, because the space began a new run.
TEST(UnicodeWordsTest, QueryRunsOfCjkArePhrasesOfPairs) {
  EXPECT_EQ(Cut("東京タワー", CutMode::kQuery),
            (Words{"東京@0p", "京タ@1p+", "タワ@2p+", "ワー@3p+"}));
  EXPECT_EQ(Cut("山 東京", CutMode::kQuery), (Words{"山@0s", "東京@1p"}));
  // A voiced kana written with a combining mark stays one character.
  EXPECT_EQ(Cut("か\u3099き", CutMode::kQuery), (Words{"か\u3099き@0p"}));
}

// Text Windows-1251 can hold is cut exactly as the single-byte cutter cuts it
// (apart from the Cyrillic letters it did not count and the soft hyphen).
TEST(UnicodeWordsTest, Windows1251TextIsCutAsBefore) {
  std::mt19937 rng(29);
  std::string alphabet;
  for (int b = 1; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    // Byte 0x98 has no character in Windows-1251, and 0xAD is the soft hyphen, which joins words
    // in the new cutter.
    if (byte == 0x98 || byte == 0xAD) continue;
    const char32_t cp = platform::Cp1251ToCodePoint(byte);
    // Letters such as ђ separate words for the old cutter but belong to them for the new one, so
    // they would make the two results differ.
    const bool uncounted_letter = !IsWordChar(static_cast<char>(b)) && cp >= 0x400 && cp <= 0x4FF;
    if (!uncounted_letter) alphabet.push_back(static_cast<char>(b));
  }
  for (int round = 0; round < 300; ++round) {
    std::string cp1251;
    // Lengths run from 0 to 199, so empty text is tried as well.
    const size_t length = rng() % 200;
    for (size_t i = 0; i < length; ++i) {
      // Mostly word characters, so that words are long enough to matter.
      const bool space = rng() % 5 == 0;
      cp1251.push_back(space ? ' ' : alphabet[rng() % alphabet.size()]);
    }
    Words before;
    // Here the text is cut first and its words converted; below, the text is converted first and
    // then cut. Both orders must give the same words.
    ForEachWord(cp1251,
                [&](std::string_view w, size_t) { before.push_back(platform::Cp1251ToUtf8(w)); });
    Words after;
    CutWords(platform::Cp1251ToUtf8(cp1251), CutMode::kIndex,
             [&](const CutWord& w) { after.emplace_back(w.text); });
    ASSERT_EQ(after, before) << platform::Cp1251ToUtf8(cp1251);
  }
}

TEST(UnicodeWordsTest, HugeAndHostileRunsGiveBoundedWords) {
  const std::string thai_word = "ภาษาไทย";
  std::string thai;
  while (thai.size() < (1u << 18)) thai += thai_word;  // many dictionary windows
  // One letter with 10000 combining marks offers no natural place to cut, yet its words must stay
  // within the size limit.
  std::string marks = "a";
  for (int i = 0; i < 10000; ++i) marks += "\u0301";
  // Each kana with its voicing mark is one character made of two code points, six bytes in all, so
  // pairs must not split it.
  std::string hiragana;
  for (int i = 0; i < 20000; ++i) hiragana += "あ\u3099";
  const std::string texts[] = {
      std::string(1 << 20, 'a'),   std::string(1 << 19, 'x') + "é", thai, marks, hiragana,
      std::string(1 << 16, '\xFF')};
  for (const std::string& text : texts) {
    EXPECT_EQ(CheckWordCut(text), "") << text.substr(0, 20);
    std::string joined;
    size_t count = 0;
    CutWords(text, CutMode::kQuery, [&](const CutWord& w) {
      // Neighbouring pairs share a character, so joining them would repeat text.
      if (w.kind != WordKind::kCjkPair) joined += w.text;
      ++count;
    });
    // The first byte picks out the texts that are one long word, the letter with its many marks
    // among them.
    if (text[0] == 'a' || text[0] == 'x') {
      // Nothing of a long word is lost: its pieces put together give it back.
      EXPECT_EQ(joined, text);
      // Pieces hold at most kMaxWordBytes bytes, so fewer of them could not cover the text. The
      // division rounds down, which leaves room for a short last piece.
      EXPECT_GE(count, text.size() / kMaxWordBytes);
    }
  }
}

// The randomised half of the fuzz target: random bytes and random strings of
// the characters that trouble cutters.
TEST(UnicodeWordsTest, RandomInputKeepsEveryRule) {
  // Joined at random, these give marks and joiners without a base, mixed scripts, broken emoji
  // sequences and, from "\xC3", a lead byte whose continuation may not follow.
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           "9",
                                           " ",
                                           ".",
                                           "'",
                                           "_",
                                           "é",
                                           "ß",
                                           "ё",
                                           "ђ",
                                           "\u0301",
                                           "\u200D",
                                           "\u200F",
                                           "\u00AD",
                                           "\u200B",
                                           "東",
                                           "京",
                                           "ー",
                                           "か",
                                           "\u3099",
                                           "한",
                                           "ภ",
                                           "า",
                                           "ไ",
                                           "😀",
                                           "🏽",
                                           "\uFE0F",
                                           "\xED\xA0\x80",
                                           "\xFF",
                                           "\xC3",
                                           "ﬁ",
                                           "Ａ",
                                           "²",
                                           "\u05D0",
                                           "\u064B",
                                           "\u0640"};
  std::mt19937 rng(1983);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t count = rng() % 64;
    for (size_t i = 0; i < count; ++i) {
      // About one step in eight adds a raw byte, zero included, which can also break up the
      // sequences around it.
      if (rng() % 8 == 0)
        text.push_back(static_cast<char>(rng() & 0xFF));
      else
        text += pieces[rng() % pieces.size()];
    }
    // The escaped form is printable ASCII that UnescapeBytes can turn back into the exact input,
    // so a failing text can be copied from the log.
    ASSERT_EQ(CheckWordCut(text), "") << EscapeBytes(text);
  }
}

// Utf8Display is for showing and loses the bad bytes; EscapeBytes keeps every byte, so the name
// can be restored.
TEST(Utf8Test, InvalidBytesAreShownReplacedAndEscapedLosslessly) {
  const std::string names[] = {"caf\xE9.txt", "ok 東京.txt", "100%\x01\xED\xA0\x80", ""};
  for (const std::string& name : names) {
    const std::string shown = Utf8Display(name);
    EXPECT_TRUE(IsValidUtf8Text(shown)) << EscapeBytes(name);
    const std::string escaped = EscapeBytes(name);
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound, so they are
    // caught as well.
    for (char c : escaped) EXPECT_TRUE(c >= 0x20 && c < 0x7F);
    std::string back;
    ASSERT_TRUE(UnescapeBytes(escaped, &back));
    EXPECT_EQ(back, name);
  }
  EXPECT_EQ(Utf8Display("caf\xE9.txt"), "caf\uFFFD.txt");
  // The percent sign is escaped too, as %25; left bare, it could not be told from the start of an
  // escape.
  EXPECT_EQ(EscapeBytes("caf\xE9 100%"), "caf%E9 100%25");
  std::string unused;
  // A percent sign must be followed by two hex digits: here the text ends too early, and in the
  // next case G is not one.
  EXPECT_FALSE(UnescapeBytes("50%", &unused));
  EXPECT_FALSE(UnescapeBytes("%G1", &unused));
  // Each surrogate half encoded on its own (text from UTF-16 with a lone one) is invalid.
  EXPECT_FALSE(IsValidUtf8Text("\xED\xB0\x80"));
  EXPECT_FALSE(IsValidUtf8Text("\xC0\xAF"));  // overlong
  // These bytes encode U+10FFFF, the last code point there is; the ones below would give U+110000,
  // the first value past it.
  EXPECT_TRUE(IsValidUtf8Text("\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(IsValidUtf8Text("\xF4\x90\x80\x80"));
}

}  // namespace
}  // namespace language

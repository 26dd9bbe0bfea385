/*
 * Checks the layer that turns words into numeric search terms: case folding, word cutting,
 * criterion keys, ending removal, the stop-word table and the term cache. Most of the TISPELL
 * tests write ispell.txt and stop-word files into a temporary folder, load a TISPELL from it and
 * compare its answers with literals or with a CRC computed on the spot. ispell.txt lists the
 * languages, and each accepted code selects the file stopwords.<code>. The tests of the stop
 * table's layout build words whose code is chosen in advance, by running the CRC backwards.
 */
#include "language/ispell.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "language/case_fold.h"
#include "language/criteria_kinds.h"
#include "language/term_cache.h"
#include "language/text_crc32.h"
#include "language/word_chars.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "test_util.h"

namespace language {
namespace {

// Test texts are written in UTF-8 and used as the program's Windows-1251.
std::string W(std::string_view utf8) {
  std::string out;
  // EXPECT does not stop the test: a text that Windows-1251 cannot hold is reported, and out is
  // returned as the conversion left it.
  EXPECT_TRUE(platform::Utf8ToCp1251(utf8, &out)) << utf8;
  return out;
}

// Appends four bytes to `prefix` so that its TextCrc32 becomes `target`. The
// table's top bytes are all distinct, which fixes each byte from the back.
std::string ForceCrc(const std::string& prefix, uint32_t target) {
  const auto& table = internal::kCrcTable;
  uint8_t index[4];
  uint32_t t = target;
  // Runs the step crc = (crc >> 8) ^ table[i] backwards. The shift leaves the top byte zero, so
  // the top byte of the result comes from the table entry alone and identifies it. Removing that
  // entry and shifting left brings up the top byte of the state before. After four rounds index
  // holds the entries to use, in forward order.
  for (int i = 3; i >= 0; --i) {
    int found = -1;
    for (int j = 0; j < 256; ++j)
      if ((table[j] >> 24) == (t >> 24)) found = j;
    index[i] = static_cast<uint8_t>(found);
    t = (t ^ table[found]) << 8;
  }
  // The result of TextCrc32 serves directly as the running state, so the calculation can go on
  // from the prefix. Each new byte is picked so that crc ^ byte has the wanted table index in its
  // low eight bits.
  uint32_t crc = TextCrc32(prefix);
  std::string out = prefix;
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<uint8_t>((crc ^ index[i]) & 0xFF);
    out.push_back(static_cast<char>(byte));
    crc = (crc >> 8) ^ table[index[i]];
  }
  return out;
}

// A stop-file word (survives trimming and lower-casing) whose code is `target`.
std::string StopWordWithCode(uint32_t target) {
  // Each n gives another prefix and so other forced bytes, until none of them is a blank, a
  // control character or an upper-case letter; trimming or folding one of those would change the
  // code. The unsigned cast matters where char is signed: bytes from 0x80 up would compare as
  // negative and be refused.
  for (int n = 0;; ++n) {
    const std::string word = ForceCrc("w" + std::to_string(n), target);
    bool usable = true;
    for (char ch : word)
      usable = usable && static_cast<unsigned char>(ch) > ' ' && Cp1251Lower(ch) == ch;
    if (usable) return word;
  }
}

// A temporary folder of language files together with the TISPELL that reads it. Added files take
// effect at the next Load, which may be repeated on the same object. The reference Load returns is
// good for as long as the LanguageFolder lives.
class LanguageFolder {
 public:
  void Add(const std::string& name, const std::string& content) { dir_.Write(name, content); }
  TISPELL& Load() {
    ispell_.Load(dir_.path());
    return ispell_;
  }
  const std::string& path() const { return dir_.path(); }

 private:
  testutil::TempDir dir_;
  TISPELL ispell_;
};

// Lines end in CRLF, so the tests that use this also depend on the carriage return being removed
// before a word is hashed.
std::string Lines(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words) text += w + "\r\n";
  return text;
}

TEST(CaseFoldTest, Windows1251Mapping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ABCXYZ", "abcxyz"},
      {"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "абвгдежзийклмнопрстуфхцчшщъыьэюя"},
      {"ЁЄЇІЎҐЅЈЂЃЉЊЌЋЏ", "ёєїіўґѕјђѓљњќћџ"},
      {"0123 _-.,ёабв", "0123 _-.,ёабв"},
  };
  for (const auto& [upper, lower] : cases) EXPECT_EQ(Cp1251LowerCopy(W(upper)), W(lower)) << lower;
  for (int b = 0; b < 256; ++b) {
    const char ch = static_cast<char>(b);
    EXPECT_EQ(Cp1251Lower(Cp1251Lower(ch)), Cp1251Lower(ch)) << b;  // lower case is stable
  }
  // \xC0 is the capital А of Windows-1251, which the ASCII fold must leave alone although
  // Cp1251Lower changes it.
  EXPECT_EQ(AsciiLower('\xC0'), '\xC0');
}

TEST(WordCharsTest, SetAndCutting) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    if (IsWordChar(static_cast<char>(b))) all.push_back(static_cast<char>(b));
  // The sum stands for 10 digits, 52 Latin letters, the 64 letters from А to я and 8 further
  // bytes. Underscore is not in the set, which is why "world_2024" is cut in two below.
  EXPECT_EQ(all.size(), 10u + 52u + 64u + 8u);
  std::vector<std::string> words;
  ForEachWord(W("Привет, world_2024! ёлка-Їжак"),
              [&](std::string_view w, size_t) { words.emplace_back(w); });
  EXPECT_EQ(words, (std::vector<std::string>{W("Привет"), "world", "2024", W("ёлка"), W("Їжак")}));
}

TEST(CriteriaKindsTest, KeysAndTerms) {
  // The position in this list is the kind number. Since terms are hashes of the key text, a
  // changed spelling or order would give a criterion other terms than before.
  const std::vector<std::string_view> keys = {"",
                                              "filedir1983",
                                              "fileext1983",
                                              "gfiledir1983",
                                              "subj1983",
                                              "sender1983",
                                              "filename1983",
                                              "sender_to1983",
                                              "mail_prior1983",
                                              "audio_artist1983",
                                              "audio_album1983",
                                              "audio_genre1983",
                                              "audio_title1983",
                                              "user1983",
                                              "filter1983",
                                              "size1983",
                                              "cntitle1983",
                                              "cncomp1983",
                                              "cnemail1983"};
  ASSERT_EQ(keys.size(), kCriterionKinds.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(CriterionKey(static_cast<int>(i)), keys[i]);
  EXPECT_EQ(CriterionTerm(15, "3"), static_cast<int32_t>(TextCrc32("size1983:3")));
  // 18 is the last kind; numbers on either side of the range give an empty key instead of an
  // access outside the table.
  EXPECT_EQ(CriterionKey(19), "");
  EXPECT_EQ(CriterionKey(-1), "");
}

TEST(RussianEndingTest, Stripper) {
  // An ending goes only where its letters fit and enough of the word remains: "домом" loses "ом",
  // but "дом" keeps the same two letters, and "домм" stays whole because no vowel stands before
  // its last м. A final digit, as in "москва1", or a final ё also leaves the word as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"да", "да"},           {"дом", "дом"},        {"мама", "мам"},
      {"красного", "красн"},  {"большому", "больш"}, {"большой", "больш"},
      {"русский", "русск"},   {"синяя", "син"},      {"домом", "дом"},
      {"москва1", "москва1"}, {"2024", "2024"},      {"стол", "стол"},
      {"ёжикё", "ёжикё"},     {"праці", "прац"},     {"краєм", "кра"},
      {"ключ", "ключ"},       {"сыр", "сыр"},        {"коней", "кон"},
      {"рукам", "рук"},       {"домм", "домм"},      {"", ""},
  };
  for (const auto& [word, stem] : cases) EXPECT_EQ(StripRussianEnding(W(word)), W(stem)) << word;
}

TEST(RussianEndingTest, EndingFits) {
  // consumed counts text letters from the start of the match. Up to the term's 5 letters it fits
  // at once; beyond that the extra letters must form an ending. For "красного", 6 leaves "о", 7
  // leaves "ог" and 8 leaves "ого", and these pass, while "от" from "краснота" does not.
  struct Case {
    std::string text;
    size_t consumed;
    uint8_t lang;
    bool fits;
  };
  // The term is "красн" (5 letters) matched at position 0 of the text.
  const std::vector<Case> cases = {
      {"красного", 3, kLangOther, true},  // still inside the term
      {"красного", 5, kLangOther, true},
      {"красного", 6, kLangOther, true},   // о: a vowel
      {"красная", 6, kLangOther, true},    // а
      {"красная", 7, kLangOther, true},    // я after а
      {"красного", 7, kLangOther, true},   // г
      {"красным", 7, kLangOther, true},    // м
      {"красный", 7, kLangOther, true},    // й
      {"красного", 8, kLangOther, true},   // "ого"
      {"красному", 8, kLangOther, true},   // "ому"
      {"красными", 8, kLangOther, false},  // "ыми" is no ending
      {"краснота", 6, kLangOther, true},
      {"краснота", 7, kLangOther, false},  // т
      {"красньк", 6, kLangOther, false},   // ь is not a vowel
      {"краснее", 9, kLangOther, false},   // past the text
      {"красноготы", 9, kLangOther, false},
      {"краснк", 6, kLangEnglish, true},  // English words are judged by the stemmer
  };
  for (const auto& c : cases) {
    const std::string text = W(c.text);
    EXPECT_EQ(TISPELL::RussianEndingFits(W("красн"), c.lang, c.consumed, 0, 5, text), c.fits)
        << c.text << " " << c.consumed;
  }
  // A match further into the text.
  const std::string text = W("очень красному");
  // The match starts at 6, after "очень " with its blank, and consumed is counted from there: 6 +
  // 8 = 14 is exactly the length of the text, while 6 + 9 runs past it.
  EXPECT_TRUE(TISPELL::RussianEndingFits(W("красн"), kLangOther, 8, 6, 5, text));
  EXPECT_FALSE(TISPELL::RussianEndingFits(W("красн"), kLangOther, 9, 6, 5, text));
}

TEST(TISPELLTest, StopWordFileRules) {
  LanguageFolder folder;
  // Codes are lower-cased and cut to three characters, so "EN" reads stopwords.en and "russian"
  // reads stopwords.rus.
  folder.Add("ispell.txt", "EN\nrussian\n");
  // A line counts up to its tab, which leaves "the" from the first one and keeps "article" out.
  // Blanks around a word and the carriage return are dropped, and case is folded.
  folder.Add("stopwords.en", "the\tthe article\n   and  \r\nOF\n\nit's\n");
  folder.Add("stopwords.rus", W("И\nна\n"));
  TISPELL& ispell = folder.Load();
  ASSERT_EQ(ispell.language_count(), 2u);
  EXPECT_EQ(ispell.languages()[0].code, "en");
  EXPECT_EQ(ispell.languages()[1].code, "rus");
  for (const std::string& w : {std::string("the"), std::string("and"), std::string("Of"),
                               std::string("it's"), W("и"), W("НА")})
    EXPECT_TRUE(ispell.IsStopWord(w)) << w;
  for (const std::string& w : {std::string("article"), std::string("an"), W("в")})
    EXPECT_FALSE(ispell.IsStopWord(w)) << w;
  EXPECT_TRUE(ispell.IsStopWord(""));  // an empty line is a stop word of its own
  // The seven codes are the, and, of, the empty line, it's, и and на. The table gets ten slots per
  // line read, so 7 lines make 70; a final line break adds no further empty line.
  EXPECT_EQ(ispell.stop_count(), 7u);
  EXPECT_EQ(ispell.stop_table_size(), 70u);
}

TEST(TISPELLTest, OnlyFirstFiveLanguagesAndFirst32Characters) {
  LanguageFolder folder;
  folder.Add("ispell.txt", "l1\nl2\nl3\nl4\nl5\nl6\n");
  for (int i = 1; i <= 6; ++i)
    folder.Add("stopwords.l" + std::to_string(i), "word" + std::to_string(i) + "\n");
  const std::string long_word(40, 'x');
  // The 40 letters are cut to 32 on loading, and a looked-up word is cut the same way. That is why
  // 32 x followed by "yyy" matches, while 31 x is a different word.
  folder.Add("stopwords.l1", "word1\n" + long_word + "\n");
  TISPELL& ispell = folder.Load();
  EXPECT_EQ(ispell.language_count(), 5u);
  EXPECT_TRUE(ispell.IsStopWord("word5"));
  EXPECT_FALSE(ispell.IsStopWord("word6"));
  EXPECT_TRUE(ispell.IsStopWord(std::string(32, 'x') + "yyy"));  // only 32 characters count
  EXPECT_FALSE(ispell.IsStopWord(std::string(31, 'x')));
}

TEST(TISPELLTest, CapacityIsShared) {
  LanguageFolder folder;
  folder.Add("ispell.txt", "aa\nbb\ncc\n");
  std::vector<std::string> first, second;
  for (int i = 0; i < 700; ++i) first.push_back("first" + std::to_string(i));
  for (int i = 0; i < 500; ++i) second.push_back("second" + std::to_string(i));
  folder.Add("stopwords.aa", Lines(first));
  folder.Add("stopwords.bb", Lines(second));
  folder.Add("stopwords.cc", "third\n");
  TISPELL& ispell = folder.Load();
  // The limit of 999 codes is used up in file order: 700 from the first list leave room for 299 of
  // the second, second0 to second298, and none for the third. Ten slots for each of the 999 give
  // the 9990.
  EXPECT_EQ(ispell.stop_count(), TISPELL::kMaxStopCodes);
  EXPECT_EQ(ispell.stop_table_size(), 9990u);
  EXPECT_TRUE(ispell.IsStopWord("first699"));
  EXPECT_TRUE(ispell.IsStopWord("second298"));
  EXPECT_FALSE(ispell.IsStopWord("second299"));
  EXPECT_FALSE(ispell.IsStopWord("third"));
}

TEST(TISPELLTest, DuplicatesCountForTheTableSizeOnly) {
  LanguageFolder folder;
  folder.Add("ispell.txt", "en\n");
  // The first three lines fold to one word, so two distinct codes remain, yet the table is sized
  // from the four lines read: 4 * 10 = 40.
  folder.Add("stopwords.en", "the\nThe\n THE\na\n");
  TISPELL& ispell = folder.Load();
  EXPECT_EQ(ispell.stop_count(), 2u);
  EXPECT_EQ(ispell.stop_table_size(), 40u);
}

TEST(TISPELLTest, MissingAndBrokenFiles) {
  {
    LanguageFolder folder;  // no ispell.txt
    folder.Add("stopwords.en", "the\n");
    TISPELL& ispell = folder.Load();
    // With no list of languages the stop-word file is not consulted, but lower-casing and stemming
    // still work.
    EXPECT_EQ(ispell.language_count(), 0u);
    EXPECT_FALSE(ispell.IsStopWord("the"));
    EXPECT_EQ(ispell.WordTerm("the").stop_flag, 0);
    EXPECT_EQ(ispell.WordTerm("Running").normalized, "run");
  }
  {
    LanguageFolder folder;  // one language without a file, odd codes ignored
    folder.Add("ispell.txt", "de\n../\nen");
    folder.Add("stopwords.en", "the");
    TISPELL& ispell = folder.Load();
    // "de" counts as a language although its file is absent, "../" is refused as a code, and "en"
    // is accepted without a final line break.
    EXPECT_EQ(ispell.language_count(), 2u);
    EXPECT_TRUE(ispell.IsStopWord("the"));
  }
  {
    LanguageFolder folder;  // a stop-word file saved as UTF-8 with a byte order mark
    folder.Add("ispell.txt", "\xEF\xBB\xBFru\n");
    folder.Add("stopwords.ru",
               "\xEF\xBB\xBF"
               "и\nдля\n");
    TISPELL& ispell = folder.Load();
    ASSERT_EQ(ispell.language_count(), 1u);
    // The query is in Windows-1251, so a match shows that the UTF-8 file was converted on loading;
    // the mark before "ru" in ispell.txt must not become part of the code.
    EXPECT_TRUE(ispell.IsStopWord(W("для")));
  }
  {
    LanguageFolder folder;  // a binary file as a stop list
    folder.Add("ispell.txt", "en\n");
    std::string junk;
    // The fixed seed yields the same junk in each run, so whether "language" happens to share a
    // code with some line of it does not vary between runs.
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) junk.push_back(static_cast<char>(rng()));
    folder.Add("stopwords.en", junk);
    TISPELL& ispell = folder.Load();
    EXPECT_LE(ispell.stop_count(), TISPELL::kMaxStopCodes);
    EXPECT_FALSE(ispell.IsStopWord("language"));
  }
}

TEST(TISPELLTest, StopTableProbingAndEarlyExit) {
  // Three words that share home slot 5 of a 40-slot table and one at slot 12;
  // later, three at the last slot whose successors wrap around.
  auto code_for_slot = [](uint32_t size, uint32_t slot, uint32_t step) {
    // The XOR cancels the one in the home formula: slot 5 with step 100 gives 5 + 40 * 100 = 4005,
    // and 4005 mod 40 is 5 again. It also maps signed order onto unsigned order, so a greater step
    // means a greater code, which the cases below depend on.
    return (slot + size * step) ^ 0x80000000u;  // home = (code ^ 2^31) mod size
  };
  const std::string a = StopWordWithCode(code_for_slot(40, 5, 100));
  const std::string b = StopWordWithCode(code_for_slot(40, 5, 200));
  const std::string c = StopWordWithCode(code_for_slot(40, 5, 300));
  const std::string d = StopWordWithCode(code_for_slot(40, 12, 400));
  LanguageFolder folder;
  folder.Add("ispell.txt", "xx\n");
  // The words are listed out of order on purpose: the slots checked below must follow from the
  // order of the codes and not from the order in the file. Four lines give the 40 slots that
  // code_for_slot assumed.
  folder.Add("stopwords.xx", Lines({c, d, a, b}));
  TISPELL& ispell = folder.Load();
  ASSERT_EQ(ispell.stop_table_size(), 40u);
  EXPECT_EQ(ispell.stop_table()[5], TISPELL::StopCode(a));  // smallest code holds the home slot
  EXPECT_EQ(ispell.stop_table()[6], TISPELL::StopCode(b));
  EXPECT_EQ(ispell.stop_table()[7], TISPELL::StopCode(c));
  EXPECT_EQ(ispell.stop_table()[12], TISPELL::StopCode(d));
  for (const auto& w : {a, b, c, d}) EXPECT_TRUE(ispell.IsStopWord(w));
  // Codes enter the table in ascending order, so a stored word reaches its home slot before a
  // greater code can. A greater code found there therefore proves absence without probing, as in
  // the case of step 350 against the 400 of d.
  for (const auto& [slot, step] : std::vector<std::pair<uint32_t, uint32_t>>{
           {5, 50},   // below the smallest code
           {5, 150},  // probes past a, b and c to an empty slot
           {5, 250},
           {12, 350},  // a greater code holds the home slot: absent at once
           {12, 500},  // above the largest code
           {20, 250}}) {
    EXPECT_FALSE(ispell.IsStopWord(StopWordWithCode(code_for_slot(40, slot, step))))
        << slot << " " << step;
  }

  // Three lines make 30 slots, so 29 is the last. The smallest code stays there and the next two
  // must continue at slots 0 and 1, both when the table is filled and when it is searched.
  const std::string last1 = StopWordWithCode(code_for_slot(30, 29, 100));
  const std::string last2 = StopWordWithCode(code_for_slot(30, 29, 101));
  const std::string last3 = StopWordWithCode(code_for_slot(30, 29, 102));
  LanguageFolder wrap;
  wrap.Add("ispell.txt", "xx\n");
  wrap.Add("stopwords.xx", Lines({last3, last2, last1}));
  TISPELL& wrapped = wrap.Load();
  ASSERT_EQ(wrapped.stop_table_size(), 30u);
  EXPECT_EQ(wrapped.stop_table()[0], TISPELL::StopCode(last2));
  EXPECT_EQ(wrapped.stop_table()[1], TISPELL::StopCode(last3));
  for (const auto& w : {last1, last2, last3}) EXPECT_TRUE(wrapped.IsStopWord(w));
}

TEST(TISPELLTest, StopWordWithCodeMinusOneIsNeverFound) {
  // 0xFFFFFFFF read as a signed 32-bit number is -1. The word is listed in the file and still
  // reported as absent, while its neighbour "the" is found as usual.
  const std::string minus_one = StopWordWithCode(0xFFFFFFFFu);
  ASSERT_EQ(TISPELL::StopCode(minus_one), -1);
  LanguageFolder folder;
  folder.Add("ispell.txt", "xx\n");
  folder.Add("stopwords.xx", Lines({minus_one, "the"}));
  TISPELL& ispell = folder.Load();
  EXPECT_FALSE(ispell.IsStopWord(minus_one));
  EXPECT_TRUE(ispell.IsStopWord("the"));
}

TEST(TISPELLTest, StopTestAgreesWithASetOverManyWords) {
  std::mt19937 rng(1983);
  auto random_word = [&] {
    std::string w;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) w.push_back(static_cast<char>('a' + rng() % 26));
    return w;
  };
  std::vector<std::string> stop_words;
  std::set<int32_t> codes;
  // 999 lines just fill the capacity, so no word is dropped and the set can serve as the full
  // answer. Short random words repeat, hence the comparison with the number of distinct codes. The
  // set holds codes and not spellings because the table cannot tell apart two words with the same
  // code.
  for (int i = 0; i < 999; ++i) {
    stop_words.push_back(random_word());
    codes.insert(TISPELL::StopCode(stop_words.back()));
  }
  LanguageFolder folder;
  folder.Add("ispell.txt", "xx\n");
  folder.Add("stopwords.xx", Lines(stop_words));
  TISPELL& ispell = folder.Load();
  EXPECT_EQ(ispell.stop_count(), codes.size());
  for (int i = 0; i < 100000; ++i) {
    const std::string w = random_word();
    ASSERT_EQ(ispell.IsStopWord(w), codes.count(TISPELL::StopCode(w)) == 1) << w;
  }
}

class WordTermTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, on a folder of its own. The capital НАД shows that stop
  // words are folded on loading, since the tests look it up in lower-case form.
  void SetUp() override {
    folder_.Add("ispell.txt", "en\nru\n");
    folder_.Add("stopwords.en", "the\non\nwas\n");
    folder_.Add("stopwords.ru", W("и\nна\nНАД\n"));
    folder_.Load();
  }
  LanguageFolder folder_;
};

TEST_F(WordTermTest, Outputs) {
  struct Case {
    std::string word;
    int kind;
    uint8_t lang;
    uint8_t stop;
    std::string normalized;
  };
  // A stop word is kept whole. "ons" is no stop word, but its stem "on" is, so a \x01 is added to
  // give it a term apart from that of "on". The last letter picks the language: "ПРИВЕТworlds" is
  // treated as English and keeps its Cyrillic capitals, while "helloМИР" is folded throughout.
  const std::vector<Case> cases = {
      {"Running", 0, kLangEnglish, 0, "run"},
      {"running", 0, kLangEnglish, 0, "run"},
      {"THE", 0, kLangEnglish, 1, "the"},
      {"ons", 0, kLangEnglish, 0, std::string("on") + '\x01'},  // the stem is a stop word
      {"abc", 0, kLangEnglish, 0, "abc"},
      {"abc", 4, kLangEnglish, 0, "abc"},
      {W("РУССКИЙ"), 0, kLangOther, 0, W("русск")},
      {W("русский"), 0, kLangOther, 0, W("русск")},
      {W("Москва1"), 0, kLangOther, 0, W("москва1")},
      {W("НАД"), 0, kLangOther, 1, W("над")},
      {W("дом"), 0, kLangOther, 0, W("дом")},
      {W("Красного"), 16, kLangOther, 0, W("красн")},
      {"2024", 0, kLangOther, 0, "2024"},
      {W("ПРИВЕТworlds"), 0, kLangEnglish, 0, W("ПРИВЕТworld")},  // last letter decides
      {W("helloМИР"), 0, kLangOther, 0, W("helloмир")},
      {"hello", 19, kLangEnglish, 0, "hello"},  // no such kind: a plain word
  };
  // Shared by the cases without being cleared, so text left over from a longer earlier result
  // would show up in the comparison.
  std::string reused;
  for (const auto& c : cases) {
    const WordTermResult r = folder_.Load().WordTerm(c.word, c.kind);
    EXPECT_EQ(r.lang_mark, c.lang) << c.word;
    EXPECT_EQ(r.stop_flag, c.stop) << c.word;
    EXPECT_EQ(r.weight, 1u) << c.word;
    EXPECT_EQ(r.normalized, c.normalized) << c.word;
    // Kinds 1 to 18 put their key and a colon before the word, so kind 4 hashes "subj1983:abc".
    // Kind 0 and numbers outside the range hash the bare word.
    const std::string coded =
        (c.kind >= 1 && c.kind <= 18 ? std::string(CriterionKey(c.kind)) + ":" : "") + c.normalized;
    EXPECT_EQ(r.term, static_cast<int32_t>(TextCrc32(coded))) << c.word;
    // The buffer form gives the same answer.
    uint8_t lang = 0, stop = 0;
    uint32_t weight = 0;
    EXPECT_EQ(folder_.Load().WordTerm(c.word, c.kind, &lang, &weight, &stop, &reused), r.term);
    EXPECT_EQ(reused, r.normalized);
  }
}

TEST_F(WordTermTest, KnownCodes) {
  const TISPELL& ispell = folder_.Load();
  // A literal value pins the hash itself. The checks that compute both sides with TextCrc32 would
  // not notice a change in it, although terms stored earlier would no longer match.
  EXPECT_EQ(static_cast<uint32_t>(ispell.WordTerm("abc").term), 0xCA6598D0u);
  EXPECT_EQ(ispell.WordTerm("abc", 4).term, static_cast<int32_t>(TextCrc32("subj1983:abc")));
  EXPECT_NE(ispell.WordTerm("abc", 4).term, ispell.WordTerm("abc").term);
  EXPECT_EQ(ispell.WordTerm("on").term, static_cast<int32_t>(TextCrc32("on")));
  EXPECT_NE(ispell.WordTerm("ons").term, ispell.WordTerm("on").term);
  EXPECT_EQ(ispell.WordTerm("").term, 0);
  EXPECT_EQ(ispell.WordTerm("connection").term, ispell.WordTerm("CONNECTED").term);
}

TEST_F(WordTermTest, NormalizeWord) {
  const TISPELL& ispell = folder_.Load();
  uint32_t weight = 0;
  // 9 is neither of the two flag values, so the check for 0 proves that the call sets the flag
  // even when the word is no stop word.
  uint8_t stop = 9;
  std::string out;
  ispell.NormalizeWord("CONNECTING", false, kLangEnglish, &weight, &stop, &out);
  EXPECT_EQ(out, "connect");
  EXPECT_EQ(weight, 1u);
  EXPECT_EQ(stop, 0);
  ispell.NormalizeWord(W("Мама"), false, kLangOther, &weight, &stop, &out);
  EXPECT_EQ(out, W("мам"));
  // A stop word comes back whole: the stemmer would have cut the s of "was".
  ispell.NormalizeWord("was", true, kLangEnglish, &weight, &stop, &out);
  EXPECT_EQ(out, "was");
  EXPECT_EQ(stop, 1);
  out = "running";
  // Input and output are the same string here, so the source must not be overwritten before it has
  // been read.
  ispell.NormalizeWord(out, true, kLangEnglish, &weight, &stop, &out);  // in place
  EXPECT_EQ(out, "run");
}

TEST(LanguageFolderTest, DefaultFilesAreCopiedOnce) {
  testutil::TempDir index;
  ASSERT_TRUE(EnsureLanguageFolder(index.path()));
  TISPELL ispell;
  ispell.Load(index.path() + "ISPELL/");
  ASSERT_EQ(ispell.language_count(), 2u);
  EXPECT_EQ(ispell.languages()[0].code, "en");
  EXPECT_EQ(ispell.languages()[1].code, "ru");
  EXPECT_GT(ispell.stop_count(), 200u);
  EXPECT_TRUE(ispell.IsStopWord("the"));
  EXPECT_TRUE(ispell.IsStopWord(W("для")));
  EXPECT_FALSE(ispell.IsStopWord("search"));

  // The user's own files are kept.
  index.Write("ISPELL/stopwords.en", "search\n");
  ASSERT_TRUE(EnsureLanguageFolder(index.path()));
  // A new object, so its answers come from the files on disk and not from what the first one
  // loaded.
  TISPELL again;
  again.Load(index.path() + "ISPELL/");
  EXPECT_TRUE(again.IsStopWord("search"));
  EXPECT_FALSE(again.IsStopWord("the"));
}

// Every word, met in any order and any number of times, gets the term the
// stemmer gives, whether its slot holds it, another word or nothing; with one
// slot and with two every word keeps pushing the others out.
TEST(TermCacheTest, AgreesWithTheStemmerWhateverTheSlotsHold) {
  testutil::TempDir dir;
  dir.Write("ispell.txt", "en\nru\n");
  dir.Write("stopwords.en", "the\non\n");
  dir.Write("stopwords.ru", W("и\nна\n"));
  TISPELL ispell;
  ispell.Load(dir.path());

  // 26 and 27 letters lie on both sides of the longest word the cache keeps. The last two entries
  // carry their length because a plain literal would end at the zero byte; they differ after that
  // byte, so a comparison that stopped there would mix them up.
  const std::vector<std::string> words = {"Running",
                                          "running",
                                          "RUNNING",
                                          "the",
                                          "THE",
                                          "ons",
                                          "on",
                                          "a",
                                          "2024",
                                          "x1",
                                          W("Красного"),
                                          W("красного"),
                                          W("и"),
                                          W("helloМИР"),
                                          W("ПРИВЕТworlds"),
                                          std::string(26, 'z'),
                                          std::string(27, 'z'),
                                          std::string(26, 'z') + "s",
                                          "internationalisationalities",  // 27 bytes: never kept
                                          std::string("ab\0cd", 5),
                                          std::string("ab\0ce", 5)};
  // With 1 or 2 slot bits the 21 words crowd each other out, while 14 bits leave room for later
  // rounds to be answered from the cache.
  for (size_t bits : {1u, 2u, 14u}) {
    TermCache cache(bits);
    std::string scratch;
    for (int round = 0; round < 3; ++round) {
      for (size_t i = 0; i < words.size(); ++i) {
        // The middle round runs backwards, so words asked last in the round before come first and
        // may still be in their slots, and each word meets different neighbours.
        const std::string& word = round == 1 ? words[words.size() - 1 - i] : words[i];
        EXPECT_EQ(cache.BodyTerm(ispell, word, &scratch), ispell.WordTerm(word).term)
            << word << " with " << bits << " slot bits, round " << round;
      }
    }
  }
}

// The cache keeps terms, which depend on the stop words: cleared, it follows
// language files loaded anew.
TEST(TermCacheTest, ClearedCacheFollowsNewStopWords) {
  testutil::TempDir first;
  first.Write("ispell.txt", "en\n");
  first.Write("stopwords.en", "ons\n");
  testutil::TempDir second;
  second.Write("ispell.txt", "en\n");
  second.Write("stopwords.en", "on\n");
  TISPELL a;
  a.Load(first.path());
  TISPELL b;
  b.Load(second.path());
  // The test needs different answers from the two folders. For a, "ons" is itself a stop word and
  // is hashed whole; for b it is stemmed to the stop word "on" and gets the added \x01.
  ASSERT_NE(a.WordTerm("ons").term, b.WordTerm("ons").term);

  TermCache cache;
  std::string scratch;
  EXPECT_EQ(cache.BodyTerm(a, "ons", &scratch), a.WordTerm("ons").term);
  // Without this the slot filled through a could still answer for "ons" with a term that is wrong
  // for b.
  cache.Clear();
  EXPECT_EQ(cache.BodyTerm(b, "ons", &scratch), b.WordTerm("ons").term);
}

}  // namespace
}  // namespace language

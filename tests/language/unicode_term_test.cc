/*
 * Tests how words in UTF-8 become search terms. Words that Windows-1251 can hold are run through
 * the older single-byte path as well, and both must agree; other words are checked against terms
 * worked out in the test or against each other. The fixture loads one TISPELL and one stemmer set
 * for the suite, and Term() puts a fresh maker over them on each call. A result has a plain term
 * and, for accented words, an exact one, so a query matches a text word when its query_term()
 * equals one of the two. The stemmer set's own tests at the end need no dictionary files.
 */
#include "language/unicode_term.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "language/criteria_kinds.h"
#include "language/unicode_term_cache.h"
#include "language/word_chars.h"
#include "platform/app_paths.h"
#include "platform/encoding.h"

namespace language {
namespace {

class UnicodeTermTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ispell_ = new TISPELL();
    ispell_->Load(std::string(VARUDARA_SOURCE_DIR) + "/data/ISPELL/");
    // English stands first, so a Latin-script word that fits no listed alphabet is stemmed as
    // English.
    stemmers_ = new SnowballStemmers({"english", "russian", "german", "french", "greek"});
  }
  static void TearDownTestSuite() {
    delete stemmers_;
    delete ispell_;
  }
  static UnicodeTerm Term(std::string_view word, int kind = 0) {
    return UnicodeTermMaker(*ispell_, stemmers_).Make(word, kind);
  }
  static TISPELL* ispell_;
  static SnowballStemmers* stemmers_;
};
TISPELL* UnicodeTermTest::ispell_ = nullptr;
SnowballStemmers* UnicodeTermTest::stemmers_ = nullptr;

// Words of the test data and generated Windows-1251 words: the term, language
// mark, stop flag and stem are those the single-byte path gives.
TEST_F(UnicodeTermTest, Windows1251WordsKeepTheirTermsByteForByte) {
  // Without stop words loaded, the stop flags compared below would agree without testing anything.
  ASSERT_GT(ispell_->stop_count(), 0u);
  std::vector<std::string> words;
  std::ifstream vocabulary(std::string(VARUDARA_TESTDATA_DIR) + "/porter/voc.txt");
  for (std::string line; std::getline(vocabulary, line);)
    if (!line.empty()) words.push_back(line);
  // A stream that failed to open yields no lines and no error, so this count is what turns missing
  // test data into a failure.
  ASSERT_GT(words.size(), 40000u);
  for (const char* stops : {"/data/ISPELL/stopwords.en", "/data/ISPELL/stopwords.ru"}) {
    std::ifstream in(std::string(VARUDARA_SOURCE_DIR) + stops);
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line.find('\t') == std::string::npos) words.push_back(line);
  }
  // Random words over the word characters, Cyrillic and Latin mixed, any case.
  std::string letters;
  for (int b = 1; b < 256; ++b)
    if (IsWordChar(static_cast<char>(b))) letters.push_back(static_cast<char>(b));
  // The fixed seed gives the same words on each run, so a failure can be repeated. Lengths run
  // from 1 to 14 bytes.
  std::mt19937 rng(1251);
  for (int i = 0; i < 20000; ++i) {
    std::string word;
    const size_t length = 1 + rng() % 14;
    for (size_t k = 0; k < length; ++k) word.push_back(letters[rng() % letters.size()]);
    words.push_back(word);
  }
  size_t checked = 0;
  for (const std::string& word : words) {
    for (int kind : {0, 6}) {
      const WordTermResult old = ispell_->WordTerm(word, kind);
      const UnicodeTerm now = Term(platform::Cp1251ToUtf8(word), kind);
      ASSERT_EQ(now.term, old.term) << platform::Cp1251ToUtf8(word) << " kind " << kind;
      ASSERT_EQ(now.lang_mark, old.lang_mark) << platform::Cp1251ToUtf8(word);
      ASSERT_EQ(now.stop_flag, old.stop_flag) << platform::Cp1251ToUtf8(word);
      ASSERT_EQ(now.normalized, platform::Cp1251ToUtf8(old.normalized));
      // The old path has one term per word. A nonzero exact term here would give the word a second
      // one that the old path does not know.
      ASSERT_EQ(now.exact_term, 0);
      ++checked;
    }
  }
  // At least 40001 vocabulary words and 20000 random ones, each under two kinds, make 120002
  // checks or more.
  EXPECT_GT(checked, 120000u);
}

// The text word's plain term is made from its folded form: "Größe" loses case and umlaut, and its
// ß becomes ss, so it meets "Grosse". Marks of Greek, Hebrew and Arabic fold away too.
TEST_F(UnicodeTermTest, PlainQueriesFindAccentedWords) {
  struct Case {
    const char* query;
    const char* text_word;
  };
  const Case cases[] = {
      {"resume", "résumé"}, {"Resume", "RÉSUMÉ"},     {"Grosse", "Größe"},
      {"GROSSE", "größe"},  {"lodz", "łódź"},         {"naive", "naïve"},
      {"uber", "Über"},     {"ecole", "e\u0301cole"}, {"aeroe", "Ærøe"},
      {"file", "ﬁle"},      {"abc", "ＡＢＣ"},        {"Wikipedia", "Wiki\u00ADpedia"},
      {"ελλαδα", "Ελλάδα"}, {"привет", "приве́т"},     {"Istanbul", "İstanbul"},
      {"שלום", "שָׁלוֹם"},     {"عربي", "عَرَبِيّ"},
  };
  for (const Case& c : cases) {
    const UnicodeTerm query = Term(c.query);
    const UnicodeTerm text = Term(c.text_word);
    // Zero means no term, and two words without one would pass the comparison below.
    EXPECT_NE(query.query_term(), 0) << c.query;
    EXPECT_EQ(query.query_term(), text.term) << c.query << " / " << c.text_word;
  }
}

TEST_F(UnicodeTermTest, AccentedQueriesFindOnlyAccentedWords) {
  const UnicodeTerm query = Term("résumé");
  // With an exact term present, query_term() returns it instead of the plain one, which is why
  // "résumé" does not find "resume".
  ASSERT_NE(query.exact_term, 0);
  EXPECT_EQ(query.query_term(), Term("RÉSUMÉ").exact_term);
  EXPECT_NE(query.query_term(), Term("resume").term);
  EXPECT_EQ(Term("resume").exact_term, 0);  // a plain word has one term only
  // Inflections meet through the Snowball stemmer of the word's language.
  EXPECT_EQ(Term("Häuser").exact_term, Term("häusern").exact_term);
  // The German stemmer strips the ending and also turns ä into a, so even the exact form is spelt
  // without the umlaut.
  EXPECT_EQ(Term("Häuser").exact_normalized, "haus");
  EXPECT_EQ(Term("Häuser").lang_mark, 1);  // its plain form "hauser" is English text
  EXPECT_EQ(Term("γάτες").lang_mark, kLangUnicode);
}

// Folding must leave Cyrillic alone, where ё and й are letters of their own. A base letter with a
// combining mark is composed first, so both spellings of ё give one term.
TEST_F(UnicodeTermTest, CyrillicKeepsItsLettersWithMarks) {
  EXPECT_NE(Term("ёлка").term, Term("елка").term);
  EXPECT_EQ(Term("ёлка").term, Term("е\u0308лка").term);  // decomposed ё is ё
  EXPECT_NE(Term("йод").term, Term("иод").term);
  EXPECT_EQ(Term("ўсё").term, ispell_->WordTerm(platform::Utf8ToCp1251Lossy("ўсё")).term);
}

TEST_F(UnicodeTermTest, NewTermsAreCodedApartFromWindows1251Terms) {
  // A word outside Windows-1251 is hashed with a mark byte before its folded form, which keeps the
  // hashed bytes apart from those of the bare word.
  const UnicodeTerm greek = Term("Αθήνα");
  EXPECT_EQ(greek.lang_mark, kLangUnicode);
  EXPECT_EQ(greek.term,
            static_cast<int32_t>(TextCrc32(std::string(1, kUnicodeTermMark) + greek.normalized)));
  EXPECT_EQ(Term("Αθήνα", 6).term,
            CriterionTerm(6, std::string(1, kUnicodeTermMark) + greek.normalized));
  // The mark is written out as 0x7F here, so changing the constant breaks this line. The escape
  // ends where it should only because 東 is not a hex digit.
  EXPECT_EQ(Term("東京").term, static_cast<int32_t>(TextCrc32("\x7F東京")));
  EXPECT_EQ(Term("😀").term, Term("😀\uFE0F").term);
  // Nothing left after folding: no term.
  EXPECT_EQ(Term("\u0301\u0301").term, 0);
  EXPECT_EQ(Term("\u200D").term, 0);
  // Invalid bytes are accepted and give a defined term.
  EXPECT_EQ(Term("ab\xFF").term, Term("ab\xFF").term);
}

// The cache answers what the maker answers, also when words keep pushing one
// another out of its two slots.
TEST_F(UnicodeTermTest, CacheGivesTheMakersTerms) {
  const UnicodeTermMaker maker(*ispell_, stemmers_);
  UnicodeTermCache cache(1);
  UnicodeTerm scratch;
  const std::vector<std::string> words = {"résumé", "resume", "東京", "Größe",
                                          "Москва", "",       "the",  "Αθήνα",
                                          "naïve",  "RÉSUMÉ", "ёлка", std::string(60, 'x'),
                                          "Ελλάδα"};
  for (int round = 0; round < 3; ++round) {
    for (const std::string& word : words) {
      // Starting from -1 shows up an output the cache left unset, even where the right answer is
      // 0.
      int32_t term = -1, exact = -1;
      cache.BodyTerms(maker, word, &scratch, &term, &exact);
      const UnicodeTerm expected = maker.Make(word);
      EXPECT_EQ(term, expected.term) << word;
      EXPECT_EQ(exact, expected.exact_term) << word;
    }
  }
}

TEST(SnowballStemmersTest, ChoosesTheLanguageByScriptAndAlphabet) {
  // Short codes in any case are accepted, an unknown name is dropped, and "de" adds nothing
  // because German is already listed.
  const SnowballStemmers stemmers({"english", "german", "FR", "klingon", "de", "greek", "russian"});
  EXPECT_EQ(stemmers.languages(),
            (std::vector<std::string>{"english", "german", "french", "greek", "russian"}));
  EXPECT_EQ(stemmers.LanguageOf("häuser"), "german");
  EXPECT_EQ(stemmers.LanguageOf("garçons"), "french");
  // The German alphabet has no ï, so the word passes on to French, the next listed language that
  // has it.
  EXPECT_EQ(stemmers.LanguageOf("naïve"), "french");
  EXPECT_EQ(stemmers.LanguageOf("żółw"), "english");  // no listed alphabet: the first Latin one
  EXPECT_EQ(stemmers.LanguageOf("γάτες"), "greek");
  EXPECT_EQ(stemmers.LanguageOf("қазақ"), "russian");
  EXPECT_EQ(stemmers.LanguageOf("東京"), "");
  EXPECT_EQ(stemmers.Stem("東京"), "東京");
  EXPECT_EQ(stemmers.Stem("garçons"), "garçon");
}

TEST(SnowballStemmersTest, DefaultListAddsTheLocaleLanguage) {
  using L = std::vector<std::string>;
  EXPECT_EQ(SnowballStemmers::DefaultLanguages("de_DE.UTF-8"), (L{"english", "russian", "german"}));
  EXPECT_EQ(SnowballStemmers::DefaultLanguages("ru_RU.UTF-8"), (L{"english", "russian"}));
  EXPECT_EQ(SnowballStemmers::DefaultLanguages("C"), (L{"english", "russian"}));
  EXPECT_EQ(SnowballStemmers::DefaultLanguages("ja_JP"), (L{"english", "russian"}));
  // ParseList only splits and trims: "fr" stays as written, and the constructor is what resolves
  // it to a language.
  EXPECT_EQ(SnowballStemmers::ParseList(" english, german;fr "), (L{"english", "german", "fr"}));
}

}  // namespace
}  // namespace language

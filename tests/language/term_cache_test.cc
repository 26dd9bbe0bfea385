#include "language/term_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/encoding.h"
#include "test_util.h"

namespace language {
namespace {

std::string W(std::string_view utf8) {
  std::string out;
  EXPECT_TRUE(platform::Utf8ToCp1251(utf8, &out)) << utf8;
  return out;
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
  for (size_t bits : {1u, 2u, 14u}) {
    TermCache cache(bits);
    std::string scratch;
    for (int round = 0; round < 3; ++round) {
      for (size_t i = 0; i < words.size(); ++i) {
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
  ASSERT_NE(a.WordTerm("ons").term, b.WordTerm("ons").term);

  TermCache cache;
  std::string scratch;
  EXPECT_EQ(cache.BodyTerm(a, "ons", &scratch), a.WordTerm("ons").term);
  cache.Clear();
  EXPECT_EQ(cache.BodyTerm(b, "ons", &scratch), b.WordTerm("ons").term);
}

}  // namespace
}  // namespace language

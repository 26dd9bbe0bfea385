// The word list held between searches: read again when its file or the
// writer's unsaved words change, merged without repeats, and its suggestion
// filter never losing a word the full edit distance would keep.
#include "search/word_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/lexicon.h"
#include "foundation/indx_log.h"
#include "platform/files.h"
#include "test_util.h"

namespace {

using engine::TLexiconEntry;

std::vector<std::string> PrefixWords(const search::TWordList& list, uint8_t kind,
                                     std::string_view prefix) {
  std::vector<std::string> out;
  list.ForEachWithPrefix(kind, prefix, [&](const TLexiconEntry& e) {
    out.push_back(e.word);
    return true;
  });
  return out;
}

TEST(WordListCache, ReadsTheFileAgainOnlyWhenItOrThePendingWordsChange) {
  testutil::TempDir dir;
  foundation::TIndxLog log("/nonexistent/");
  const std::string path = dir.path() + "1_lx";
  ASSERT_TRUE(engine::WriteLexiconFile(path, {{0, "budget"}, {0, "report"}}));
  engine::TLexicon pending;
  search::TWordListCache cache;

  const auto first = cache.Get(path, &pending, &log);
  EXPECT_EQ(PrefixWords(*first, 0, "bu"), std::vector<std::string>{"budget"});
  EXPECT_EQ(cache.Get(path, &pending, &log), first);  // nothing changed: the same list
  EXPECT_EQ(cache.file_reads(), 1u);

  // A word the writer met and has not saved yet is there at once, without
  // the file being read again; a word of both parts comes once.
  pending.Note(0, "Budgets");
  pending.Note(0, "budget");
  const auto with_pending = cache.Get(path, &pending, &log);
  EXPECT_NE(with_pending, first);
  EXPECT_EQ(PrefixWords(*with_pending, 0, "bu"), (std::vector<std::string>{"budget", "budgets"}));
  EXPECT_EQ(cache.file_reads(), 1u);
  EXPECT_EQ(PrefixWords(*first, 0, "bu"), std::vector<std::string>{"budget"});  // a snapshot

  // The writer saves: the file is new, the pending words are gone.
  ASSERT_TRUE(pending.Save(path, &log));
  const auto saved = cache.Get(path, &pending, &log);
  EXPECT_EQ(cache.file_reads(), 2u);
  EXPECT_EQ(PrefixWords(*saved, 0, "bu"), (std::vector<std::string>{"budget", "budgets"}));
  EXPECT_EQ(PrefixWords(*saved, 0, "re"), std::vector<std::string>{"report"});

  // Another process rewrites the file (a rebuild): seen by its size.
  ASSERT_TRUE(engine::WriteLexiconFile(path, {{0, "annual"}}));
  EXPECT_EQ(PrefixWords(*cache.Get(path, nullptr, &log), 0, "an"),
            std::vector<std::string>{"annual"});
  EXPECT_EQ(PrefixWords(*cache.Get(path, nullptr, &log), 0, "bu"), std::vector<std::string>{});

  // A damaged or missing file reads as an empty list, and reads again once mended.
  (void)dir.Write("1_lx", "garbage");
  EXPECT_EQ(cache.Get(path, nullptr, &log)->size(), 0u);
  ASSERT_TRUE(engine::WriteLexiconFile(path, {{0, "annual"}, {3, "annex"}}));
  const auto mended = cache.Get(path, nullptr, &log);
  EXPECT_EQ(PrefixWords(*mended, 0, "an"), std::vector<std::string>{"annual"});
  EXPECT_EQ(PrefixWords(*mended, 3, "an"), std::vector<std::string>{"annex"});
  ASSERT_TRUE(platform::RemoveFile(path));
  EXPECT_EQ(cache.Get(path, nullptr, &log)->size(), 0u);
}

TEST(WordList, NearWordsAreExactlyThoseOfTheFullEditDistance) {
  // Random words over a small alphabet (many near pairs), Latin and
  // Windows-1251 letters, digits; the query words are taken from the list
  // and changed by one to three edits.
  std::mt19937 rng(11);
  const std::string alphabet = "abcdeilmnorst019\xE0\xE1\xE2\xE5\xEE\xF2";
  const auto random_word = [&] {
    std::string w;
    const size_t n = 1 + rng() % 9;
    for (size_t i = 0; i < n; ++i) w += alphabet[rng() % alphabet.size()];
    return w;
  };
  std::vector<TLexiconEntry> file;
  std::vector<TLexiconEntry> pending;
  for (int i = 0; i < 4000; ++i) {
    const uint8_t kind = i % 5 == 0 ? 6 : 0;
    (i % 4 == 0 ? pending : file).push_back({kind, random_word()});
  }
  for (auto* v : {&file, &pending}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  const search::TWordList list(std::make_shared<const search::TWordListPart>(file),
                               std::make_shared<const search::TWordListPart>(pending));
  std::vector<TLexiconEntry> all;
  std::set_union(file.begin(), file.end(), pending.begin(), pending.end(), std::back_inserter(all));
  for (int q = 0; q < 300; ++q) {
    std::string word = all[rng() % all.size()].word;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t at = word.empty() ? 0 : rng() % word.size();
      switch (rng() % 4) {
        case 0:
          word.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 1:
          if (!word.empty()) word.erase(at, 1);
          break;
        case 2:
          if (!word.empty()) word[at] = alphabet[rng() % alphabet.size()];
          break;
        default:
          if (at + 1 < word.size()) std::swap(word[at], word[at + 1]);
      }
    }
    for (const uint8_t kind : {uint8_t{0}, uint8_t{6}}) {
      std::vector<std::pair<int, std::string>> expected;
      for (const TLexiconEntry& e : all) {
        if (e.kind != kind) continue;
        const int d = search::EditDistance(word, e.word, 2);
        if (d >= 1 && d <= 2) expected.emplace_back(d, e.word);
      }
      std::vector<std::pair<int, std::string>> got;
      for (const auto& near : list.WordsNear(kind, word, 2))
        got.emplace_back(near.edits, std::string(near.word));
      ASSERT_EQ(got, expected) << word;
    }
  }
}

TEST(WordList, EditDistanceCountsSwapsAsOneEdit) {
  struct Case {
    const char* a;
    const char* b;
    int edits;  // with a limit of 2
  };
  for (const Case c :
       {Case{"budget", "budget", 0}, Case{"budget", "budgte", 1}, Case{"budget", "bduget", 1},
        Case{"budget", "buget", 1}, Case{"budget", "budgets", 1}, Case{"budget", "bidgat", 2},
        Case{"budget", "report", 3}, Case{"", "ab", 2}, Case{"ab", "", 2}, Case{"a", "abcd", 3}}) {
    EXPECT_EQ(search::EditDistance(c.a, c.b, 2), c.edits) << c.a << " " << c.b;
  }
}

}  // namespace

// Phrases and prefixes against a brute-force reading of a generated corpus,
// suggestions for misspelt words, and the limits of a prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/lexicon.h"
#include "language/word_chars.h"
#include "search/search_exec.h"
#include "search_fixture.h"

namespace {

using searchtest::AsSet;
using searchtest::LocalNoon;
using searchtest::TestIndex;

// Stop words of the default language files ("the", "of", "and") are among
// the words, so phrases cross them.
const std::vector<std::string> kVocabulary = {
    "budget", "budgets", "budgetary", "report", "reports", "annual",   "review",  "the",
    "of",     "and",     "running",   "runner", "plan",    "planning", "quarter", "final"};

struct Doc {
  std::string name;
  std::string text;
};

// The fixed seed gives the same documents on every run. Separators and capitals vary so that
// phrases must match across commas, line ends and case.
std::vector<Doc> MakeCorpus() {
  std::mt19937 rng(20240611);
  std::vector<Doc> docs;
  for (int d = 0; d < 70; ++d) {
    // Some long enough for many 100-character blocks and several stored chunks.
    const int words =
        d % 10 == 0 ? 900 + static_cast<int>(rng() % 400) : 1 + static_cast<int>(rng() % 40);
    std::string text;
    for (int w = 0; w < words; ++w) {
      // A comma comes about once in nine gaps, and a newline about once in thirteen of the rest.
      // Nothing precedes the first word, so a document can open with a phrase.
      if (w > 0) text += (rng() % 9 == 0) ? ", " : (rng() % 13 == 0 ? "\n" : " ");
      std::string word = kVocabulary[rng() % kVocabulary.size()];
      // This arithmetic holds only for a lower-case ASCII first letter, so vocabulary words must
      // start with one.
      if (rng() % 7 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      text += word;
    }
    docs.push_back({"n" + std::to_string(d) + ".txt", text});
  }
  // Phrases at the very start and end of a document, and in file names.
  docs.push_back({"annual report.txt", "budget report"});
  // Each of the two names holds the other's words in reverse, so a file name search that ignored
  // word order would return both.
  docs.push_back({"report annual.txt", "final review of the budget"});
  return docs;
}

// Corpus and index are built once and shared by all tests of the fixture. The oracles read the
// corpus directly and Found asks the index, so a test compares two independent routes to the same
// set of names.
class PhrasePrefixTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    corpus_ = new std::vector<Doc>(MakeCorpus());
    std::vector<searchtest::FileSpec> files;
    for (const Doc& d : *corpus_) files.push_back({d.name, d.text, LocalNoon(2022, 1, 1)});
    // Many words with one prefix, for the cut-off.
    std::string many;
    for (size_t k = 0; k < search::kMaxPrefixTerms + 20; ++k)
      many += "zq" + std::to_string(k) + " ";
    // This document is indexed but not put into corpus_, so the oracles do not know it and Found
    // has to drop it.
    files.push_back({"many.txt", many, LocalNoon(2022, 1, 1)});
    index_ = new TestIndex(files);
  }
  static void TearDownTestSuite() {
    delete index_;
    delete corpus_;
  }

  // Turns text into terms with the index's own dictionary, so inflected forms compare as the
  // search compares them. The stop mark is ignored: stop words keep their place, and phrases can
  // run across them.
  static std::vector<int32_t> Terms(std::string_view text, int kind = 0) {
    std::vector<int32_t> out;
    const language::TISPELL& ispell = *index_->index().ispell();
    language::ForEachWord(text, [&](std::string_view w, size_t) {
      uint8_t lang = 0, stop = 0;
      uint32_t weight = 0;
      std::string normalized;
      out.push_back(ispell.WordTerm(w, kind, &lang, &weight, &stop, &normalized));
    });
    return out;
  }
  // The phrase must appear as one unbroken run of terms in the same order.
  static bool Holds(const std::vector<int32_t>& words, const std::vector<int32_t>& phrase) {
    return std::search(words.begin(), words.end(), phrase.begin(), phrase.end()) != words.end();
  }
  // The documents of the corpus whose body or path holds the phrase.
  static std::set<std::string> PhraseOracle(const std::string& phrase) {
    const std::vector<int32_t> p = Terms(phrase);
    std::set<std::string> out;
    for (const Doc& d : *corpus_) {
      // Body and path are tested separately, because a phrase must not match by starting in one
      // and ending in the other.
      if (Holds(Terms(d.text), p) || Holds(Terms(index_->docs() + d.name), p)) out.insert(d.name);
    }
    return out;
  }
  // Compares whole words in their lexicon form, not their terms, since a prefix is matched against
  // spellings. The prefix must be passed in that form already, in lower case.
  static std::set<std::string> PrefixOracle(const std::string& prefix) {
    std::set<std::string> out;
    for (const Doc& d : *corpus_) {
      bool any = false;
      // Joining body and path is harmless here: the space keeps their words apart, and a prefix
      // concerns one word at a time.
      language::ForEachWord(d.text + " " + index_->docs() + d.name,
                            [&](std::string_view w, size_t) {
                              any = any || engine::LexiconForm(w).starts_with(prefix);
                            });
      if (any) out.insert(d.name);
    }
    return out;
  }
  static std::set<std::string> Found(const std::string& query) {
    auto names = AsSet(index_->Search(query).names);
    names.erase("many.txt");
    return names;
  }

  static std::vector<Doc>* corpus_;
  static TestIndex* index_;
};
std::vector<Doc>* PhrasePrefixTest::corpus_ = nullptr;
TestIndex* PhrasePrefixTest::index_ = nullptr;

TEST_F(PhrasePrefixTest, PhrasesFindExactlyTheDocumentsHoldingTheWordsInOrder) {
  std::mt19937 rng(7);
  std::vector<std::string> phrases = {"budget report", "report of the budget",
                                      "the budget",    "annual report",
                                      "review of the", "of the",
                                      "budget budget", "final review of the budget"};
  // Phrases cut out of the documents (at their start, inside, at their end)
  // and made of random words.
  for (int k = 0; k < 40; ++k) {
    const Doc& d = (*corpus_)[rng() % corpus_->size()];
    std::vector<std::string> words;
    language::ForEachWord(d.text, [&](std::string_view w, size_t) { words.emplace_back(w); });
    // Phrases are 2 to 4 words long; a document with fewer words is skipped, along with that
    // round's random pair.
    const size_t n = 2 + rng() % 3;
    if (words.size() < n) continue;
    // The rounds take turns: the start, the end, then any position. With 10 words and n = 3 these
    // are 0, 7, and something from 0 to 7.
    const size_t start = k % 3 == 0   ? 0
                         : k % 3 == 1 ? words.size() - n
                                      : rng() % (words.size() - n + 1);
    std::string phrase;
    // Words are joined by plain spaces whatever stood between them in the document, so punctuation
    // there must not prevent a match.
    for (size_t i = 0; i < n; ++i) phrase += (i ? " " : "") + words[start + i];
    phrases.push_back(phrase);
    // A random pair may occur nowhere; the search must then return the same empty set as the
    // oracle.
    phrases.push_back(kVocabulary[rng() % kVocabulary.size()] + " " +
                      kVocabulary[rng() % kVocabulary.size()]);
  }
  for (const std::string& phrase : phrases) {
    EXPECT_EQ(Found("\"" + phrase + "\""), PhraseOracle(phrase)) << phrase;
  }
}

TEST_F(PhrasePrefixTest, PhrasesCombineWithOperators) {
  // Treats a single word as a phrase of one term, so it matches inflected forms in the body or the
  // path.
  const auto all_with = [&](const std::string& word) {
    std::set<std::string> out;
    for (const Doc& d : *corpus_)
      if (Holds(Terms(d.text + " " + index_->docs() + d.name), Terms(word))) out.insert(d.name);
    return out;
  };
  // Takes the first set by value and edits the copy, which leaves the caller's set unchanged.
  const auto minus = [](std::set<std::string> a, const std::set<std::string>& b) {
    for (const auto& x : b) a.erase(x);
    return a;
  };
  const auto plus = [](std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(Found("review -\"budget report\""),
            minus(all_with("review"), PhraseOracle("budget report")));
  EXPECT_EQ(Found("\"annual review\" | \"final plan\""),
            plus(PhraseOracle("annual review"), PhraseOracle("final plan")));
  std::set<std::string> both;
  const auto a = PhraseOracle("the budget");
  const auto b = all_with("quarter");
  // The algorithm needs sorted ranges, which std::set supplies.
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(both, both.end()));
  EXPECT_EQ(Found("(\"the budget\") quarter"), both);
  // A quoted single word is the word, as it always was.
  EXPECT_EQ(Found("\"planning\""), Found("planning"));
}

TEST_F(PhrasePrefixTest, PhrasesAndPrefixesInsideFileNameCriteria) {
  search::TSearchCriterias criteria{};
  // The remaining slots stay empty; the count of 1 passed to SearchCriteria covers just the first.
  criteria[0] = {"\"annual report\"", 6};
  EXPECT_EQ(AsSet(index_->SearchCriteria(criteria, 1).names),
            (std::set<std::string>{"annual report.txt"}));
  // The same two words reversed must pick the other file, whatever the bodies of the generated
  // documents contain.
  criteria[0] = {"\"report annual\"", 6};
  EXPECT_EQ(AsSet(index_->SearchCriteria(criteria, 1).names),
            (std::set<std::string>{"report annual.txt"}));
  criteria[0] = {"annu*", 6};
  EXPECT_EQ(AsSet(index_->SearchCriteria(criteria, 1).names),
            (std::set<std::string>{"annual report.txt", "report annual.txt"}));
}

TEST_F(PhrasePrefixTest, PrefixesFindEveryWordThatBeginsWithThem) {
  for (const std::string prefix :
       {"budg", "bu", "run", "runn", "rep", "plan", "the", "fin", "qu"}) {
    // "runn" must reach both "running" and "runner", which shows that the match is made on
    // spelling before words are reduced to terms.
    EXPECT_EQ(Found(prefix + "*"), PrefixOracle(prefix)) << prefix;
  }
  // Upper case in the query, a prefix with NOT and a prefix in a phrase's company.
  EXPECT_EQ(Found("BUDG*"), PrefixOracle("budg"));
  auto expected = PrefixOracle("review");
  // NOT is applied to the whole expansion: a document is dropped if it holds even one word that
  // begins with "runn".
  for (const auto& n : PrefixOracle("runn")) expected.erase(n);
  EXPECT_EQ(Found("review -runn*"), expected);
  EXPECT_TRUE(Found("nosuchprefix*").empty());
}

TEST_F(PhrasePrefixTest, AOneLetterPrefixIsRefusedWithAMessage) {
  // One bad prefix refuses the whole query, although "budget" alone would find documents.
  const auto out = index_->Search("budget b*");
  EXPECT_EQ(out.code, search::kSearchNothingToSearch);
  EXPECT_NE(out.notes.problem.find("at least 2 letters"), std::string::npos) << out.notes.problem;
  // The message belongs to one search and does not carry over to the next.
  EXPECT_TRUE(index_->Search("budget").notes.problem.empty());
}

TEST_F(PhrasePrefixTest, ALongExpansionIsCutAndSaysSo) {
  // The extra document holds 20 more words with this prefix than the limit allows. The search
  // still succeeds on the part it kept, and the note reports the cut.
  const auto out = index_->Search("zq*");
  EXPECT_EQ(out.code, search::kSearchResult);
  ASSERT_EQ(out.notes.prefixes.size(), 1u);
  EXPECT_TRUE(out.notes.prefixes[0].cut);
  EXPECT_EQ(out.notes.prefixes[0].terms, search::kMaxPrefixTerms);
  const auto small = index_->Search("budg*");
  ASSERT_EQ(small.notes.prefixes.size(), 1u);
  EXPECT_FALSE(small.notes.prefixes[0].cut);
  EXPECT_EQ(small.notes.prefixes[0].words_matched, 3u);  // budget, budgets, budgetary
}

TEST_F(PhrasePrefixTest, MisspeltWordsGetTheDictionaryWordsNearThem) {
  struct Case {
    const char* typed;
    const char* expected;
  };
  for (const Case c :
       {Case{"buget", "budget"}, Case{"reveiw", "review"}, Case{"anual", "annual"},
        Case{"qaurter", "quarter"}, Case{"planing", "planning"}, Case{"fnal", "final"}}) {
    const auto out = index_->Search(std::string("report ") + c.typed);
    // The unknown word is joined to "report" by AND, so nothing is found. Only the unknown word
    // gets a note, hence a single entry.
    EXPECT_EQ(out.code, search::kSearchNoResult) << c.typed;
    ASSERT_EQ(out.notes.suggestions.size(), 1u) << c.typed;
    const auto& s = out.notes.suggestions[0];
    EXPECT_EQ(s.word, c.typed);
    EXPECT_LE(s.suggestions.size(), search::kMaxSuggestions);
    // The expected word may stand anywhere in the list, so a change in ranking does not break the
    // test.
    EXPECT_NE(std::find(s.suggestions.begin(), s.suggestions.end(), c.expected),
              s.suggestions.end())
        << c.typed;
  }
  // Nothing near, nothing suggested; a word that is there needs no suggestion.
  const auto far = index_->Search("xylophone");
  // The unknown word still has its entry, but with an empty list, so callers must check the inner
  // list as well.
  ASSERT_EQ(far.notes.suggestions.size(), 1u);
  EXPECT_TRUE(far.notes.suggestions[0].suggestions.empty());
  EXPECT_TRUE(index_->Search("budget").notes.suggestions.empty());
}

TEST_F(PhrasePrefixTest, TheWordListIsReadOnceForEverySearchOfTheIndex) {
  (void)index_->Search("buget");
  // A snapshot is compared instead of a fixed number, since earlier tests on the shared index may
  // have caused reads too.
  const uint64_t reads = index_->connections().word_list_reads();
  EXPECT_GE(reads, 1u);
  EXPECT_FALSE(index_->Search("reprot").notes.suggestions.empty());
  EXPECT_EQ(index_->Search("budg*").notes.prefixes.size(), 1u);
  // A running instance makes a connection list for each request.
  search::TSearchConnections other(&index_->index());
  search::TSearchCriterias criterias{};
  criterias[0] = {"anual", 0};
  search::TQueryNotes notes;
  search::TSearchCallbacks callbacks;
  // The notes are copied inside the callback so that they can be examined after the search has
  // returned.
  callbacks.on_notes = [&](const search::TQueryNotes& n) { notes = n; };
  (void)other.New_Search_Start_With_Empty("", "", {}, -1, search::kSortNone, criterias, 1, {},
                                          callbacks);
  ASSERT_EQ(notes.suggestions.size(), 1u);
  EXPECT_FALSE(notes.suggestions[0].suggestions.empty());
  // The second connection list reports the same count although it has just answered with
  // suggestions, so the word list is shared through the index and was not read again.
  EXPECT_EQ(other.word_list_reads(), reads);
}

}  // namespace

#include "search/query_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/criteria_kinds.h"
#include "language/ispell.h"
#include "search/criteria.h"
#include "search/query_check.h"
#include "test_util.h"

namespace search {
namespace {

class QueryParserTest : public ::testing::Test {
 protected:
  std::unique_ptr<TQueryNode> Parse(std::string_view text) {
    words_.clear();
    return QParser(text, ispell_, &words_);
  }
  std::string Tree(std::string_view text) { return DescribeQueryTree(Parse(text).get()); }

  language::TISPELL ispell_;  // no stop words: every word is stemmed
  TQueryWordList words_;
};

struct TreeCase {
  const char* query;
  const char* tree;
};

TEST_F(QueryParserTest, BuildsTheTreeOfOperatorsAndGroups) {
  const TreeCase cases[] = {
      {"cat", "GROUP(cat)"},
      {"cat dog", "AND(cat, dog)"},
      {"cat,dog", "AND(cat, dog)"},
      {"cat+dog", "AND(cat, dog)"},
      {"cat&dog", "AND(cat, dog)"},
      {"  cat   dog  ", "AND(cat, dog)"},
      {"cat | dog", "OR(cat, dog)"},
      // A strong operator overrides the weak comma in the same run, not the reverse.
      {"cat , | dog", "OR(cat, dog)"},
      {"cat | , dog", "OR(cat, dog)"},
      // AND binds tighter than OR.
      {"cat dog | fox owl", "OR(AND(cat, dog), AND(fox, owl))"},
      {"cat | dog fox", "OR(cat, AND(dog, fox))"},
      {"cat dog | fox | owl", "OR(AND(cat, dog), fox, owl)"},
      {"cat | dog fox | owl", "OR(cat, AND(dog, fox), owl)"},
      {"-cat", "AND(NOT cat)"},
      {"-cat dog", "AND(NOT cat, dog)"},
      {"cat -dog fox", "AND(cat, NOT dog, fox)"},
      // The minus is strong and replaces the bar of the same run.
      {"cat | -dog", "AND(cat, NOT dog)"},
      {"(cat | dog) fox", "AND(OR(cat, dog), fox)"},
      {"cat | (dog fox)", "OR(cat, AND(dog, fox))"},
      {"cat -(dog | fox)", "AND(cat, NOT OR(dog, fox))"},
      {"(cat dog)|(fox)", "OR(AND(cat, dog), GROUP(fox))"},
      {"((cat))", "GROUP(GROUP(GROUP(cat)))"},
      {"( -cat dog )", "GROUP(AND(NOT cat, dog))"},
      {"\"cat\"", "GROUP(cat)"},
      {"\"cat\" | \"dog\"", "OR(cat, dog)"},
      // What CriteriaToQuery makes of a free text of blanks: an empty group.
      {"(   ) ", "GROUP(GROUP())"},
      {"(cat) ", "GROUP(GROUP(cat))"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tree(c.query), c.tree) << c.query;
}

TEST_F(QueryParserTest, CharacterClasses) {
  for (char weak : std::string_view("!#$%'*,./:;<=>?@[\\]^_{}")) {
    const std::string sep(1, weak);
    EXPECT_EQ(Tree("cat" + sep + "dog"), "AND(cat, dog)") << sep;
    EXPECT_EQ(Tree("cat |" + sep + "dog"), "OR(cat, dog)") << sep;  // weak: keeps the bar
  }
  for (const char* strong : {"&", "+", " "}) {
    EXPECT_EQ(Tree(std::string("cat |") + strong + "dog"),
              std::string(strong) == " " ? "OR(cat, dog)" : "AND(cat, dog)")
        << strong;
  }
  // Everything else belongs to the token.
  for (const char* glued : {"cat~dog", "cat`dog",
                            "cat\x7F"
                            "dog",
                            "cat\xA0"
                            "dog"}) {
    auto tree = Parse(glued);
    ASSERT_NE(tree, nullptr) << glued;
    EXPECT_EQ(words_.size(), 1u) << glued;
  }
}

TEST_F(QueryParserTest, FailsOnMalformedText) {
  const char* cases[] = {
      "",            // nothing at all
      "   ",         // only separators
      "| - , +",     //
      "cat)",        // unmatched ")" at top level
      "(cat",        // unclosed group
      "(cat))",      //
      "(cat)dog",    // ")" glued to a word
      "cat(dog)",    // "(" glued to a word
      "\"cat",       // unclosed quote
      "ca\"t\"",     // quote inside a word
      "\"cat\"dog",  // word glued to a closing quote
      "\"cat\")",    // quote fine, ")" unmatched
      "((((",        //
      "(cat) (dog",  //
  };
  for (const char* query : cases) EXPECT_EQ(Parse(query), nullptr) << query;
}

TEST_F(QueryParserTest, OneRecordPerTermWithNegatedOnlyMark) {
  auto tree = Parse("cat -dog cat -cat");
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(words_.size(), 2u);
  EXPECT_EQ(words_[0]->term_text, "cat");
  EXPECT_FALSE(words_[0]->negated_only);  // a plain occurrence came first
  EXPECT_EQ(words_[1]->term_text, "dog");
  EXPECT_TRUE(words_[1]->negated_only);
  EXPECT_EQ(DescribeQueryTree(tree.get()), "AND(cat, NOT dog, cat, NOT cat)");
  // Both children name the same record.
  EXPECT_EQ(tree->children[0].word, tree->children[2].word);

  // A later plain occurrence clears the mark.
  ASSERT_NE(Parse("-cat dog cat"), nullptr);
  EXPECT_FALSE(words_[0]->negated_only);
}

TEST_F(QueryParserTest, WordsAreNormalisedLikeIndexedText) {
  ASSERT_NE(Parse("Running RUNS"), nullptr);
  // Case folding and the stemmer make one term of both.
  ASSERT_EQ(words_.size(), 1u);
  const language::WordTermResult expected = ispell_.WordTerm("running");
  EXPECT_EQ(words_[0]->term, expected.term);
  EXPECT_EQ(words_[0]->term_text, expected.normalized);
  EXPECT_EQ(words_[0]->display_text, expected.normalized);
  EXPECT_EQ(words_[0]->lang_mark, language::kLangEnglish);
  EXPECT_EQ(words_[0]->criterion_kind, 0);
  EXPECT_EQ(words_[0]->weight, 1u);
  EXPECT_EQ(words_[0]->postings, nullptr);

  // A quoted text of several words is a phrase of those words, in order.
  auto phrase = Parse("\"cat dog cat\"");
  ASSERT_NE(phrase, nullptr);
  ASSERT_EQ(words_.size(), 2u);
  EXPECT_EQ(words_[0]->term, ispell_.WordTerm("cat").term);
  ASSERT_EQ(phrase->children.size(), 1u);
  const TQueryNode* node = phrase->children[0].node.get();
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->phrase, nullptr);
  ASSERT_EQ(node->phrase->words.size(), 3u);
  EXPECT_EQ(node->phrase->words[2], words_[0].get());

  // Term texts keep at most 32 characters.
  ASSERT_NE(Parse(std::string(50, '7')), nullptr);
  EXPECT_EQ(words_[0]->term_text.size(), 32u);
}

TEST_F(QueryParserTest, PhrasesAndPrefixes) {
  struct Case {
    const char* query;
    const char* tree;
  };
  for (const Case c : {
           Case{"\"apple pie\"", "GROUP(PHRASE(appl, pie))"},
           Case{"\"apple,pie\" tart", "AND(PHRASE(appl, pie), tart)"},
           Case{"tart -\"apple pie\"", "AND(tart, NOT PHRASE(appl, pie))"},
           Case{"\"apple\"", "GROUP(appl)"},
           Case{"budg*", "GROUP(PREFIX(budg*))"},
           Case{"BUDG* report", "AND(PREFIX(budg*), report)"},
           Case{"tart | budg*", "OR(tart, PREFIX(budg*))"},
           Case{"budg*et", "AND(budg, et)"},  // no prefix: a word follows the star
           Case{"budg **", "GROUP(budg)"},
       }) {
    EXPECT_EQ(Tree(c.query), c.tree) << c.query;
  }
  std::string problem;
  EXPECT_EQ(QParser("apple b*", ispell_, &words_, nullptr, &problem), nullptr);
  EXPECT_NE(problem.find("at least 2 letters"), std::string::npos) << problem;
  EXPECT_NE(QParser("apple bu*", ispell_, &words_, nullptr, &problem), nullptr);
  EXPECT_TRUE(problem.empty());
  EXPECT_FALSE(IsFastAnd(Parse("apple \"pie tart\"").get()));
  EXPECT_FALSE(IsFastAnd(Parse("apple pi*").get()));
}

TEST_F(QueryParserTest, TypographicMarksAroundAWordAreNotPartOfIt) {
  // Bytes 0x93/0x94 are the curly double quotes, 0x97 a dash: the indexer never
  // puts them into words, so they must not end up in the query term either.
  ASSERT_NE(Parse("\x93report\x94 \x97"), nullptr);
  ASSERT_EQ(words_.size(), 2u);
  EXPECT_EQ(words_[0]->term, ispell_.WordTerm("report").term);
  EXPECT_EQ(words_[1]->term_text, "\x97");  // nothing but marks: kept, matches nothing
}

TEST_F(QueryParserTest, CriterionAtomsBecomeCriterionTerms) {
  // A word-indexed kind: normalised under its key.
  ASSERT_NE(Parse("\"4\x01Hello\""), nullptr);
  ASSERT_EQ(words_.size(), 1u);
  EXPECT_EQ(words_[0]->criterion_kind, 4);
  EXPECT_EQ(words_[0]->term, ispell_.WordTerm("hello", 4).term);
  EXPECT_EQ(words_[0]->term, language::CriterionTerm(4, "hello"));

  // An exact kind: key, colon and the value as given, quotes restored.
  ASSERT_NE(Parse("\"1\x01/home/A\x02q\x02 b/\""), nullptr);
  ASSERT_EQ(words_.size(), 1u);
  EXPECT_EQ(words_[0]->criterion_kind, 1);
  EXPECT_EQ(words_[0]->term, language::CriterionTerm(1, "/home/A\"q\" b/"));
  EXPECT_EQ(words_[0]->term_text, "/home/A\"q\" b/");
  EXPECT_EQ(words_[0]->lang_mark, 2);

  // The folder tree: its terms are made of the case-folded name, in every
  // script ("/Home/Übersicht/" meets "/home/übersicht/"), so the term is the
  // one of the lower-case Windows-1251 spelling for a name it can hold.
  for (const char* folder : {"/Home/\xC3\x9C" "bersicht/", "/home/\xC3\xBC" "bersicht/"}) {
    ASSERT_NE(Parse(std::string("\"3\x01") + folder + "\""), nullptr);
    ASSERT_EQ(words_.size(), 1u);
    EXPECT_EQ(words_[0]->term, language::CriterionTerm(3, "/home/\x7F\xC3\xBC" "bersicht/"));
  }
  ASSERT_NE(Parse("\"3\x01/A/\xD0\x91/\""), nullptr);  // "/A/Б/"
  EXPECT_EQ(words_[0]->term, language::CriterionTerm(3, "/a/\xE1/"));

  // Unknown kinds fail the parse.
  EXPECT_EQ(Parse("\"19\x01x\""), nullptr);
  EXPECT_EQ(Parse("\"\x01x\""), nullptr);
  EXPECT_EQ(Parse("\"1a\x01x\""), nullptr);
}

TEST_F(QueryParserTest, ParseFailureIsLogged) {
  testutil::TempDir dir;
  foundation::TIndxLog log(dir.path());
  log.set_enabled(true);
  EXPECT_EQ(QParser("cat)", ispell_, &words_, &log), nullptr);
  EXPECT_NE(dir.Read(log.file_name().substr(dir.path().size())).find("Parse failed at position 4"),
            std::string::npos);
}

TEST_F(QueryParserTest, FastAndOnlyForPlainIntersections) {
  const std::pair<const char*, bool> cases[] = {
      {"cat", true},
      {"cat dog", true},
      {"cat (dog fox)", true},
      {"cat | dog", false},
      {"cat -dog", false},
      {"(cat | dog) fox", false},
      {"cat (dog -fox)", false},
  };
  for (const auto& [query, fast] : cases) {
    auto tree = Parse(query);
    ASSERT_NE(tree, nullptr) << query;
    EXPECT_EQ(IsFastAnd(tree.get()), fast) << query;
  }
  EXPECT_FALSE(IsFastAnd(nullptr));
}

TEST_F(QueryParserTest, GroupDepthIsLimited) {
  const auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '(') + "cat" +
           std::string(static_cast<size_t>(depth), ')');
  };
  EXPECT_NE(Parse(nested(kMaxQueryDepth)), nullptr);
  EXPECT_EQ(Parse(nested(kMaxQueryDepth + 1)), nullptr);
  EXPECT_EQ(Parse(std::string(100000, '(')), nullptr);
  EXPECT_EQ(Parse(nested(100000)), nullptr);
}

TEST_F(QueryParserTest, LargeQueriesParse) {
  std::string text;
  for (int i = 0; text.size() < 100000; ++i)
    text += "w" + std::to_string(i) + (i % 7 ? " " : " | ");
  text += "end";
  auto tree = Parse(text);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->type, kNodeOr);
  EXPECT_GT(words_.size(), 10000u);
  FreeQueryTree(&tree);
  EXPECT_EQ(tree, nullptr);
}

TEST(QueryCheckTest, HostileInputsGiveAFailureOrAWellFormedTree) {
  std::vector<std::string> inputs = {
      "",
      std::string(100000, '('),
      std::string(100000, ')'),
      std::string(100000, '"'),
      std::string(100000, '-'),
      std::string(5000, '(') + std::string(5000, ')'),
      "a\x01\x02\x01\"\x01(\x02)",
      "\"2\x01\"",
      "\"4\x01\"",
      ":-) (a | b) c",
      "((a)",
      "foo(bar) x)",
      std::string("\0\0(\0)", 5),
  };
  std::string random;
  uint32_t seed = 12345;
  const std::string alphabet = "ab ()|-\",+\x01\x02\xC0\x93";
  for (int i = 0; i < 100000; ++i) {
    seed = seed * 1103515245 + 12345;
    random += alphabet[(seed >> 16) % alphabet.size()];
  }
  inputs.push_back(random);
  for (const std::string& input : inputs) {
    std::string problem;
    EXPECT_TRUE(CheckQueryParse(input, &problem)) << problem << " for " << input.substr(0, 40);
  }
}

}  // namespace
}  // namespace search

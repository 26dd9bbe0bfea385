#include "search/result_docs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/ispell.h"
#include "platform/encoding.h"
#include "search/query_parser.h"
#include "search_fixture.h"

namespace {

using searchtest::LocalNoon;
using searchtest::TestIndex;

TEST(CitationWindow, StartAndLengthFollowTheBestWindow) {
  struct Case {
    uint32_t lo, hi, chunk, n;
    uint32_t start, length;
  };
  const std::vector<Case> cases = {
      {1, 1, 1, 3000, 0, 250},       // window at the very start
      {30, 31, 1, 3000, 2750, 250},  // across two chunks, near the end of the first
      {28, 31, 1, 3000, 2625, 250},  // across two chunks: 75 characters before the block
      {5, 5, 1, 3000, 341, 250},     // one word: centred, 100 * (l - 1) - 59
      {1, 1, 1, 3000, 0, 250},       // centring never goes below 0
      {7, 12, 1, 3000, 600, 250},    // a wide window starts at its first block
      {40, 40, 2, 120, 0, 120},      // a short last chunk is cited whole
      {75, 75, 2, 5000, 4341, 250},  // a long last chunk holds later positions
  };
  for (const Case& c : cases) {
    uint32_t length = 0;
    EXPECT_EQ(search::CitationStart(c.lo, c.hi, c.chunk, c.n, &length), c.start)
        << c.lo << "-" << c.hi;
    EXPECT_EQ(length, c.length) << c.lo << "-" << c.hi;
  }
}

TEST(CitationWindow, BlanksAreCleaned) {
  EXPECT_EQ(search::CleanCitationBlanks("a_b\r\n\t  c"), "a b c");
  EXPECT_EQ(search::CleanCitationBlanks("x\x01\x02y"), "x y");
  EXPECT_EQ(search::CleanCitationBlanks("\xC0\xE1\xB8"), "\xC0\xE1\xB8");
}

class HighlightTest : public ::testing::Test {
 protected:
  void SetUp() override { ispell_.Load(std::string(VARUDARA_SOURCE_DIR) + "/data/ISPELL/"); }
  std::vector<std::string> Marked(const std::string& query_utf8, const std::string& text_utf8,
                                  bool join_phrases = false) {
    search::TQueryWordList words;
    auto tree = search::QParser(platform::Utf8ToCp1251Lossy(query_utf8), ispell_, &words);
    EXPECT_TRUE(tree);
    search::TFieldWordTable all;
    // As a search marks them: words the query only excludes are left out.
    for (size_t i = 0; i < words.size(); ++i)
      if (!words[i]->negated_only) all.push_back(static_cast<uint16_t>(i));
    const std::string text = platform::Utf8ToCp1251Lossy(text_utf8);
    std::vector<search::THighlightSpan> spans;
    search::HighlightWords(words, all, text, &ispell_, &spans);
    if (join_phrases) search::JoinPhraseSpans(words, search::PhraseTexts(tree.get()), text, &spans);
    std::vector<std::string> out;
    for (const auto& s : spans)
      out.push_back(platform::Cp1251ToUtf8(text.substr(s.start - 1, s.length)));
    return out;
  }
  language::TISPELL ispell_;
};

TEST_F(HighlightTest, StemsEndingsAndStopWords) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Marked("running", "Runs, rung and RUNNING."), (V{"Runs", "RUNNING"}));
  EXPECT_EQ(Marked("красного", "красная красный красноватый"), (V{"красная", "красный"}));
  EXPECT_EQ(Marked("the", "the theory of the"), (V{"the", "the"}));
  EXPECT_EQ(Marked("alpha beta", "beta,alpha;alphabet"), (V{"beta", "alpha"}));
  EXPECT_EQ(Marked("alpha", ""), V{});
}

// A phrase is marked as one piece where it stands; its words alone are
// marked only when the query also asks for them outside the phrase.
TEST_F(HighlightTest, PhrasesAreMarkedWhole) {
  using V = std::vector<std::string>;
  const std::string text = "The budget report; a report on the budget, report.";
  EXPECT_EQ(Marked("\"budget report\"", text, true), (V{"budget report", "budget, report"}));
  EXPECT_EQ(Marked("\"budget report\" budget", text, true), (V{"budget report", "budget, report"}));
  EXPECT_EQ(Marked("\"budget report\" report", text, true),
            (V{"budget report", "report", "budget, report"}));
  // A word between them breaks the phrase, a stop word too.
  EXPECT_EQ(Marked("\"report budget\"", text, true), V{});
  EXPECT_EQ(Marked("\"on budget\"", text, true), V{});
  EXPECT_EQ(Marked("\"on the budget\"", text, true), V{"on the budget"});
  // Negated phrases mark nothing; a quoted single word is a word.
  EXPECT_EQ(Marked("report -\"budget report\"", text, true), (V{"report", "report", "report"}));
  EXPECT_EQ(Marked("\"budget\"", text, true), (V{"budget", "budget"}));
  // The same word twice in a phrase.
  EXPECT_EQ(Marked("\"very very\"", "very very very good", true), V{"very very"});
}

TEST(DisplayFields, NamesAndDescriptionsSplitByKind) {
  search::TDocView view;
  view.Reset();
  auto& r = view.record;
  r.date = search::EncodeDate(2024, 2, 29) + 0.5;
  r.kind = 1;
  r.name = "/home/u/docs/report.txt";
  r.description = "  Quarterly\r\n report ";
  r.size_kb = 12;
  auto f = search::FormatResultRow(view);
  EXPECT_EQ(f[1], "Quarterly report");
  EXPECT_EQ(f[3], "/home/u/docs/");
  EXPECT_EQ(f[4], "report.txt");
  EXPECT_EQ(f[5], "12 KB");
  EXPECT_EQ(f[6], "29-02-2024 12:00:00");

  r.kind = 2;
  r.name = std::string("\x01") + "6Hello there\x01" + "msgid";
  r.description = std::string("Ann\x01") + "ann@x.org\x02" + "bob@y.org\x03Inbox";
  f = search::FormatResultRow(view);
  EXPECT_EQ(f[1], "Hello there");
  EXPECT_EQ(f[7], "Ann  [ann@x.org] ");
  EXPECT_EQ(f[8], "bob@y.org");
  EXPECT_EQ(f[3], "Inbox");
  EXPECT_EQ(search::ItemInfo(view, 3).number, 6);
  EXPECT_EQ(search::ItemInfo(view, 4).text, "msgid");

  r.kind = 3;
  r.name = "/m/song.mp3";
  r.description = std::string("Title\x01") + "Artist\x02" + "Album\x03" + "Rock\x04" + "0:03:15";
  f = search::FormatResultRow(view);
  EXPECT_EQ(f[1], "Title");
  EXPECT_EQ(f[12], "Artist");
  EXPECT_EQ(f[13], "Album");
  EXPECT_EQ(f[14], "Rock");
  EXPECT_EQ(f[15], "0:03:15");

  r.kind = 8;
  r.description = std::string("Jane Roe\x01") + "Acme\x02";
  r.name = std::string("jane@acme.org\x01") + "1\x02" + "2\x03" + "3\x04" + "ID";
  f = search::FormatResultRow(view);
  EXPECT_EQ(f[1], "Jane Roe");
  EXPECT_EQ(f[17], "Acme");
  EXPECT_EQ(f[7], "jane@acme.org");
  EXPECT_EQ(f[20], "3");
  EXPECT_EQ(search::ItemInfo(view, 6).text, "ID");

  // The cells are UTF-8: names shown with U+FFFD for bytes that are not
  // UTF-8, text converted from Windows-1251.
  r.kind = 1;
  r.name = "/d/caf\xC3\xA9/\xFF.txt";
  r.description = "\xCE\xF2\xF7\xB8\xF2";  // "Отчёт" in Windows-1251
  f = search::FormatResultRow(view);
  EXPECT_EQ(f[1], "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82");
  EXPECT_EQ(f[3], "/d/caf\xC3\xA9/");
  EXPECT_EQ(f[4], "\xEF\xBF\xBD.txt");
  r.description.clear();
  EXPECT_EQ(search::FormatResultRow(view)[1], "\xEF\xBF\xBD.txt");
  EXPECT_EQ(search::ItemInfo(view, 1).text, r.name) << "opened by its own bytes";

  r.kind = 1;
  r.in_archive = 1;
  r.name = "/d/outer.ZIP/inner.tar/dir/doc.txt";
  const auto archives = [](std::string_view ext) { return ext == ".zip" || ext == ".tar"; };
  EXPECT_EQ(search::ItemInfo(view, 1, archives).text, "/d/outer.ZIP/inner.tar");
  r.in_archive = 0;
  EXPECT_EQ(search::ItemInfo(view, 1, archives).text, r.name);
}

TEST(ResultDocuments, FullTextCitationAndRows) {
  std::string body;
  while (body.size() < 3500) body += "filler words go here ";
  body += "the needle sits here ";
  while (body.size() < 7000) body += "more filler text ";
  TestIndex index({{"long.txt", body, LocalNoon(2022, 1, 1)}});
  auto out = index.Search("needle");
  ASSERT_EQ(out.code, search::kSearchResult);
  search::TIndx_Search* c = out.connection;

  search::TDocView full;
  ASSERT_TRUE(search::New_Search_READDOCFULL(c, 0, &full));
  EXPECT_EQ(full.text, body);
  ASSERT_EQ(full.spans.size(), 1u);
  EXPECT_EQ(full.text.substr(full.spans[0].start - 1, full.spans[0].length), "needle");

  search::TDocView cite;
  ASSERT_TRUE(search::New_Search_READDOCFRAGMENT_Bool(c, 0, &cite));
  EXPECT_LE(cite.text.size(), search::kCitationLength);
  EXPECT_GE(cite.fragment_start, 3000);  // the second chunk
  ASSERT_EQ(cite.spans.size(), 2u);
  EXPECT_EQ(cite.text.substr(cite.spans[0].start - 1, 6), "needle");
  EXPECT_EQ(cite.spans[1], (search::THighlightSpan{cite.fragment_start, 0, 0}));
  EXPECT_EQ(cite.text, search::CleanCitationBlanks(body.substr(cite.fragment_start, 250)));
  // The connection's citation buffers hold the chunk that was read, for the
  // next citation to reuse.
  EXPECT_GE(c->bins().text.capacity(), 3000u);
  search::TDocView again;
  ASSERT_TRUE(search::New_Search_READDOCFRAGMENT_Bool(c, 0, &again));
  EXPECT_EQ(again.text, cite.text);

  search::TResultRow row;
  ASSERT_TRUE(search::BuildResultRow(c, 0, false, &row));
  EXPECT_EQ(row.kind, 1);
  EXPECT_EQ(row.cells.size(), row.columns.size() + 1);
  EXPECT_EQ(row.cells.back().text, cite.text);
  ASSERT_TRUE(search::BuildResultRow(c, 0, true, &row));
  EXPECT_EQ(row.cells.size(), row.columns.size());

  EXPECT_FALSE(search::New_Search_READDOCFULL(c, 5, &full));
  EXPECT_FALSE(search::New_Search_READDOCHEADER(c, 99, &full));
  EXPECT_EQ(full.record.description, search::kItemUnavailable);
}

}  // namespace

/*
 * Runs the command-line program's search and show commands as child processes and checks exit
 * codes, standard output and standard error. The fixture's tests share one index of three small
 * text files, and they just query it, so their order does not matter. Across the tests exit code 0
 * means something was found, 1 that the home has no index, 2 that the arguments were refused and 3
 * that nothing matched. The last test builds a larger index of its own and keeps searching it
 * while a second thread runs a rebuild.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

using testutil::RunCli;
using testutil::RunResult;

// The index is built once, before the first test, and deleted after the last one. A test that
// changed the files or the index would change the row counts the others expect: all three
// documents hold "orange", but just plain.txt holds "cat".
class SearchCommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    docs_ = new testutil::IndexedDocs();
    docs_->dir.Write("docs/plain.txt", "the orange cat sleeps on the warm mat\n");
    // The quotes in the name and text and the backslash are there for JsonIsEscapedUtf8, which
    // looks for their escaped forms.
    docs_->dir.Write("docs/quote\"name.txt", "orange juice with \"quotes\" and a back\\slash\n");
    // Two Cyrillic words in UTF-8 around "orange". JsonIsEscapedUtf8 searches for the second and
    // expects the first in the citation.
    docs_->dir.Write("docs/russian.txt",
                "\xd0\xba\xd1\x80\xd0\xb0\xd1\x81\xd0\xbd\xd0\xb0\xd1\x8f "
                "orange \xd0\xba\xd0\xbd\xd0\xb8\xd0\xb3\xd0\xb0\n");
    const RunResult update = docs_->Index();
    ASSERT_EQ(update.exit_code, 0) << update.err;
  }
  static void TearDownTestSuite() {
    delete docs_;
    docs_ = nullptr;
  }
  static RunResult Cli(std::vector<std::string> args) { return docs_->Cli(std::move(args)); }
  // Splits at newlines: "a\nb\n" gives two lines, since a final newline adds no empty one, and a
  // last line without a newline is kept.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
      const size_t nl = text.find('\n', at);
      // When no newline is left, nl is npos and the length is still larger than what remains, so
      // substr takes the rest.
      out.push_back(text.substr(at, nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return out;
  }
  static testutil::IndexedDocs* docs_;
};
testutil::IndexedDocs* SearchCommandTest::docs_ = nullptr;

TEST_F(SearchCommandTest, PhrasesPrefixesAndSuggestions) {
  const RunResult phrase = Cli({"search", "\"warm mat\""});
  ASSERT_EQ(phrase.exit_code, 0) << phrase.err;
  EXPECT_NE(phrase.out.find("plain.txt"), std::string::npos);
  // Both words are in plain.txt, but in the other order, so the phrase matches nothing.
  EXPECT_EQ(Cli({"search", "\"mat warm\""}).exit_code, 3);

  const RunResult prefix = Cli({"search", "--json", "ora*"});
  ASSERT_EQ(prefix.exit_code, 0) << prefix.err;
  const auto lines = Lines(prefix.out);
  ASSERT_EQ(lines.size(), 4u) << prefix.out;  // three rows, then the notes
  // "orange" is the one word in the three files that begins with "ora", hence one word and one
  // term although three documents match.
  EXPECT_EQ(lines.back(),
            "{\"notes\":{\"suggestions\":[],\"prefixes\":[{\"prefix\":\"ora\",\"kind\":0,"
            "\"words\":1,\"terms\":1,\"cut\":false}]}}");

  // A prefix that is too short is refused as bad usage (2), not reported as an empty result (3).
  const RunResult refused = Cli({"search", "o*"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("A prefix needs at least 2 letters: \"o*\""), std::string::npos)
      << refused.err;

  const RunResult misspelt = Cli({"search", "--json", "oragne"});
  EXPECT_EQ(misspelt.exit_code, 3);
  EXPECT_NE(misspelt.err.find("No document holds \"oragne\". Did you mean \"orange\"?"),
            std::string::npos)
      << misspelt.err;
  // With no rows found, the notes object is the whole output. The suggestion appears both here and
  // in the message on standard error.
  EXPECT_EQ(misspelt.out,
            "{\"notes\":{\"suggestions\":[{\"word\":\"oragne\",\"kind\":0,\"suggestions\":["
            "\"orange\"]}],\"prefixes\":[]}}\n");
}

TEST_F(SearchCommandTest, PlainRowsInRankOrderWithMarkedCitations) {
  const RunResult r = Cli({"search", "--citations", "orange", "cat"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = Lines(r.out);
  // Only plain.txt holds both words, so the output is its row and then its citation line.
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 can match at the start alone, so this checks that the row begins with
  // rank 1 and a tab.
  EXPECT_EQ(lines[0].rfind("1\t", 0), 0u);
  EXPECT_NE(lines[0].find("plain.txt"), std::string::npos);
  EXPECT_NE(lines[1].find("[orange] [cat]"), std::string::npos);

  const RunResult all = Cli({"search", "orange"});
  EXPECT_EQ(Lines(all.out).size(), 3u);
  EXPECT_EQ(Lines(Cli({"search", "--limit", "1", "orange"}).out).size(), 1u);
}

TEST_F(SearchCommandTest, JsonIsEscapedUtf8) {
  const RunResult r = Cli({"search", "--json", "--citations", "juice"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = Lines(r.out);
  // One row and no notes line, unlike the prefix and misspelt searches above.
  ASSERT_EQ(lines.size(), 1u);
  const std::string& j = lines[0];
  for (const char* key : {"\"id\":", "\"weight\":", "\"kind\":1", "\"name\":", "\"description\":",
                          "\"date\":\"", "\"size_kb\":", "\"citation\":"})
    EXPECT_NE(j.find(key), std::string::npos) << key << " in " << j;
  EXPECT_NE(j.find("quote\\\"name.txt"), std::string::npos) << j;
  // The C++ literal stands for two backslashes: the single one in the file is doubled in JSON.
  EXPECT_NE(j.find("back\\\\slash"), std::string::npos) << j;

  const RunResult ru =
      Cli({"search", "--json", "--citations", "\xd0\xba\xd0\xbd\xd0\xb8\xd0\xb3\xd0\xb0"});
  ASSERT_EQ(ru.exit_code, 0) << ru.err;
  EXPECT_NE(ru.out.find("\xd0\xba\xd1\x80\xd0\xb0\xd1\x81\xd0\xbd\xd0\xb0\xd1\x8f"),
            std::string::npos);
}

TEST_F(SearchCommandTest, ExitCodesAndCriteria) {
  EXPECT_EQ(Cli({"search", "nosuchword"}).exit_code, 3);
  const RunResult bad = Cli({"search", "(orange"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("unclosed group"), std::string::npos) << bad.err;
  EXPECT_EQ(Cli({"search", "--sort", "sideways", "x"}).exit_code, 2);
  // The date has the right form, but February has no 30th day, so it counts as bad usage.
  EXPECT_EQ(Cli({"search", "--from", "2024-02-30", "x"}).exit_code, 2);
  EXPECT_EQ(Cli({"search", "--category", "2", "orange"}).exit_code, 3);  // no mail indexed
  // A folder criterion works without search words and lists all three files.
  EXPECT_EQ(Lines(Cli({"search", "--folder", docs_->dir.path() + "docs"}).out).size(), 3u);
  EXPECT_EQ(Lines(Cli({"search", "--in-folder", docs_->dir.path() + "docs", "cat"}).out).size(), 1u);
  EXPECT_EQ(Cli({"search", "--to", "1999-12-31", "orange"}).exit_code, 3);
  // After "--" the word "-cat" is read as an exclusion, not as an option. Two files hold "orange"
  // without "cat", so the search succeeds.
  EXPECT_EQ(Cli({"search", "--", "-cat", "orange"}).exit_code, 0);

  testutil::TempDir empty;
  // A home without an index gives 1, which keeps it apart from a search that finds nothing.
  const RunResult none = RunCli({"--home", empty.path(), "search", "x"});
  EXPECT_EQ(none.exit_code, 1);
}

TEST_F(SearchCommandTest, ShowPrintsRecordAndText) {
  const RunResult r = Cli({"search", "--json", "cat"});
  ASSERT_EQ(r.exit_code, 0);
  // "cat" is in one document, so the first id is that of plain.txt. The 5 is the length of "id":
  // with its quotes and colon, and the number runs up to the next comma.
  const size_t at = r.out.find("\"id\":") + 5;
  const std::string id = r.out.substr(at, r.out.find(',', at) - at);
  const RunResult shown = Cli({"show", id});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("the orange cat sleeps on the warm mat"), std::string::npos);
  const RunResult json = Cli({"show", id, "--json"});
  EXPECT_NE(json.out.find("\"text\":\"the orange cat sleeps on the warm mat\\u000a\""),
            std::string::npos)
      << json.out;
  // A well-formed id that no record has gives 3; text that is not a number gives 2.
  EXPECT_EQ(Cli({"show", "99999"}).exit_code, 3);
  EXPECT_EQ(Cli({"show", "abc"}).exit_code, 2);
}

}  // namespace

namespace {

// Searches keep answering (results, nothing, or no index yet) while another
// process rebuilds the index under them.
TEST(SearchWhileIndexing, ReadersNeverCrashDuringARebuild) {
  testutil::TempDir dir;
  for (int i = 0; i < 300; ++i) {
    std::string text = "shared token" + std::to_string(i % 7) + " ";
    while (text.size() < 2000) text += "padding words " + std::to_string(i) + " ";
    dir.Write("docs/f" + std::to_string(i) + ".txt", text);
  }
  const std::string home = dir.path() + "home/";
  ::mkdir(home.c_str(), 0700);
  ASSERT_EQ(RunCli({"--home", home, "folders", "add", dir.path() + "docs"}).exit_code, 0);
  ASSERT_EQ(RunCli({"--home", home, "update"}).exit_code, 0);

  // The flag is atomic because both threads use it. The plain writer result is read after join,
  // which orders the accesses.
  std::atomic<bool> done{false};
  RunResult writer;
  std::thread rebuild([&] {
    writer = RunCli({"--home", home, "rebuild"});
    done = true;
  });
  int searches = 0;
  // At least two searches run even if the rebuild finishes first. Until the join the loop uses
  // EXPECT, not ASSERT: an early return would destroy a joinable thread and end the whole test
  // program.
  while (!done || searches < 2) {
    const RunResult r =
        RunCli({"--home", home, "search", "--citations", "--limit", "0", "shared", "token3"});
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1 || r.exit_code == 3)
        << r.exit_code << " " << r.err;
    // A child built with sanitizers writes its reports to standard error, so they are looked for
    // there as well as in the exit code.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    ++searches;
  }
  rebuild.join();
  EXPECT_EQ(writer.exit_code, 0) << writer.err;
  const RunResult after = RunCli({"--home", home, "search", "--limit", "0", "token3"});
  EXPECT_EQ(after.exit_code, 0);
  // Without citations a document takes one line. The matching i are 3, 10, ... 297, and (297 - 3)
  // / 7 + 1 = 43.
  EXPECT_EQ(std::count(after.out.begin(), after.out.end(), '\n'), 43);  // i % 7 == 3 below 300
}

}  // namespace

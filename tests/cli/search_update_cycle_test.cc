// Index a folder, search it with every operator and the file criteria, change
// and delete files, update, and search again.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// SetUp runs anew for each test with its own temporary folder, so a test may change, add or delete
// documents without affecting another.
class SearchUpdateCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "home/";
    docs_ = dir_.path() + "docs/";
    ::mkdir(home_.c_str(), 0700);
    dir_.Write("docs/alpha.txt", "alpha walrus keeps the lighthouse\n");
    dir_.Write("docs/beta.txt", "beta walrus and a narwhal share the ice\n");
    dir_.Write("docs/sub/gamma.html",
               "<html><body><p>gamma narwhal</p><p>sings &amp; dances</p></body></html>");
    // The long run of x makes this file about 20 KB, which tells it from alpha.txt in the --size
    // cases; both hold "lighthouse".
    dir_.Write("docs/sub/delta.txt", std::string(20000, 'x') + " delta lighthouse\n");
    ASSERT_EQ(Cli({"folders", "add", docs_}).exit_code, 0);
    Update();
  }

  testutil::RunResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--home", home_});
    return testutil::RunCli(args);
  }
  // The assertion leaves this helper alone. The calling test goes on after a failed update, though
  // it is already marked as failed.
  void Update() {
    const testutil::RunResult r = Cli({"update"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // File names (without folder) of every result, counting repeats.
  std::multiset<std::string> Found(std::vector<std::string> args) {
    // Limit 0 lifts the cap on results, and a multiset is used so that a document indexed twice
    // shows up as a repeat. Exit code 3 is accepted and gives an empty set.
    args.insert(args.begin(), {"search", "--limit", "0", "--json"});
    const testutil::RunResult r = Cli(args);
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.err;
    std::multiset<std::string> names;
    size_t at = 0;
    while ((at = r.out.find("\"name\":\"", at)) != std::string::npos) {
      // 8 is the length of the searched text, so the position now stands on the first character of
      // the name. The name is read up to the next quote, which holds because no document here has
      // a quote in its name.
      at += 8;
      const std::string name = r.out.substr(at, r.out.find('"', at) - at);
      // If there is no slash, npos + 1 wraps to 0 and the whole name is kept.
      names.insert(name.substr(name.find_last_of('/') + 1));
    }
    return names;
  }

  testutil::TempDir dir_;
  std::string home_;
  std::string docs_;
};

using Names = std::multiset<std::string>;

TEST_F(SearchUpdateCycleTest, OperatorsAndCriteria) {
  const struct {
    std::vector<std::string> args;
    Names expected;
  } cases[] = {
      {{"walrus"}, {"alpha.txt", "beta.txt"}},
      {{"walrus", "narwhal"}, {"beta.txt"}},
      {{"walrus|narwhal"}, {"alpha.txt", "beta.txt", "gamma.html"}},
      {{"narwhal", "-walrus"}, {"gamma.html"}},
      {{"(alpha|gamma)", "-beta"}, {"alpha.txt", "gamma.html"}},
      {{"sings", "dances"}, {"gamma.html"}},  // HTML text, entity between the words
      {{"WALRUS"}, {"alpha.txt", "beta.txt"}},
      {{"lighthouses"}, {"alpha.txt", "delta.txt"}},  // stemmed
      {{"--in-folder", "DOCS", "lighthouse"}, {"alpha.txt"}},
      {{"--folder", "DOCS" "sub", "lighthouse"}, {"delta.txt"}},
      {{"--size", "1", "lighthouse"}, {"alpha.txt"}},
      {{"--size", "2", "lighthouse"}, {"delta.txt"}},  // 20 KB
      {{"--format", "4", "narwhal"}, {"gamma.html"}},
      {{"--name", "beta"}, {"beta.txt"}},
      {{"nosuchword"}, {}},
  };
  // The folder cases differ in depth: --in-folder leaves out delta.txt, which lies in sub/, while
  // --folder with the same folder, in the other test, also finds the files below it.
  for (const auto& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      std::string arg = a;
      // The temporary path is not known when the table is written, so a leading "DOCS" stands for
      // it. docs_ ends in a slash, so "DOCSsub" becomes the path of docs/sub.
      if (arg.rfind("DOCS", 0) == 0) arg = docs_ + arg.substr(4);
      args.push_back(arg);
    }
    EXPECT_EQ(Found(args), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST_F(SearchUpdateCycleTest, ChangedAndDeletedFilesAfterUpdate) {
  // Same size, new words, a later modification time.
  dir_.Write("docs/alpha.txt", "alpha seagull keeps the lighthouse\n");
  const std::string alpha = docs_ + "alpha.txt";
  struct stat st;
  ASSERT_EQ(::stat(alpha.c_str(), &st), 0);
  // Moving the time 10 seconds on makes it differ even when the file is rewritten within the
  // second in which it was first written.
  const struct timespec times[2] = {{st.st_mtim.tv_sec + 10, 0}, {st.st_mtim.tv_sec + 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, alpha.c_str(), times, 0), 0);
  ASSERT_EQ(::unlink((docs_ + "beta.txt").c_str()), 0);
  dir_.Write("docs/sub/epsilon.txt", "epsilon walrus arrives late\n");
  Update();

  // alpha.txt lost the word, beta.txt is gone and epsilon.txt is new, so this one search covers a
  // changed, a deleted and an added file.
  EXPECT_EQ(Found({"walrus"}), (Names{"epsilon.txt"}));
  EXPECT_EQ(Found({"seagull"}), (Names{"alpha.txt"}));
  EXPECT_EQ(Found({"narwhal"}), (Names{"gamma.html"}));
  EXPECT_EQ(Found({"lighthouse"}), (Names{"alpha.txt", "delta.txt"}));

  // A second update with nothing changed finds everything exactly once.
  Update();
  EXPECT_EQ(Found({"--folder", docs_}),
            (Names{"alpha.txt", "delta.txt", "epsilon.txt", "gamma.html"}));
}

}  // namespace

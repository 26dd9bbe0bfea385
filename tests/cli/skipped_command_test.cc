// varudara-cli skipped over an index the tool built: every reason the indexer
// records for a file it leaves out or holds by name or in part, files leaving
// the list once indexed whole or removed, and --retry with and without a
// running instance.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "test_util.h"

namespace {

using testutil::RunResult;

// One entry of the list. last_tried keeps the raw JSON text, quotes included, so a file that was
// not tried reads as the word null without quotes.
struct Listed {
  std::string reason;
  bool name_only = false;
  bool due = false;
  std::string last_tried;
};

// The JSON lines of "skipped --json", by path.
std::map<std::string, Listed> ParseSkipped(const std::string& out) {
  // The pattern covers a whole line with its fields in a fixed order, so a field that is added,
  // dropped or moved fails the tests. Only path_bytes may be absent.
  static const std::regex kLine(
      R"re(^\{"path":"((?:[^"\\]|\\.)*)",(?:"path_bytes":"[^"]*",)?"reason":"((?:[^"\\]|\\.)*)","last_tried":(null|"[^"]*"),"name_only":(true|false),"due":(true|false)\}$)re");
  auto unescape = [](const std::string& s) {
    std::string plain;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      plain += s[i];
    }
    return plain;
  };
  std::map<std::string, Listed> items;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(at, nl - at);
    at = nl + 1;
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) {
      // A bad line fails the test but the remaining lines are still read. ASSERT could not be used
      // here, as it needs a function returning void.
      ADD_FAILURE() << "not a line of skipped --json: " << line;
      continue;
    }
    // The groups are taken out of order to fit the fields of Listed: reason, name_only, due,
    // last_tried.
    items[unescape(m[1])] = {unescape(m[2]), m[4] == "true", m[5] == "true", m[3]};
  }
  return items;
}

std::string FormatFile(const char* name) {
  std::string bytes;
  EXPECT_TRUE(platform::ReadFile(std::string(VARUDARA_FORMATS_DIR) + "/" + name, &bytes)) << name;
  return bytes;
}

// Larger than the 8 MB of a text that are indexed.
std::string BigText() {
  // The loop stops at the first whole line past 9 * 1048576 = 9437184 bytes, so the text is
  // reported as 9 MB and exceeds the limit by about one.
  std::string text;
  while (text.size() < (9u << 20)) text += "lengthyword filler text of a huge log\n";
  return text;
}

// Writes the four bytes that open a zip file, then lets truncate extend it to the wanted size. The
// added part reads as zeros and need not take up disk space.
void MakeSparse(const std::string& path, off_t size) {
  ASSERT_TRUE(platform::WriteFileAtomic(path, "PK\x03\x04"));
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// One index shared by the suite, as building it means reading several megabytes. Its test just
// queries it; tests that change files use SkippedChangesTest.
class SkippedReasonsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    docs_ = new testutil::IndexedDocs();
    testutil::TempDir& d = docs_->dir;
    d.Write("docs/plain.txt", "an ordinary note\n");
    d.Write("docs/big.txt", BigText());
    // 300 letters are no archive despite the extension, so no reader opens the file and it is held
    // by name.
    d.Write("docs/junk.zip", std::string(300, 'j'));
    d.Write("docs/encrypted.pdf", FormatFile("encrypted.pdf"));
    d.Write("docs/bad\xff.txt", "a name that is not UTF-8\n");
    d.Write("docs/\xe6\x97\xa5\xe6\x9c\xac.txt", "a name outside the index's letters\n");
    d.Write("docs/folder\xfe/inside.txt", "lost with its folder\n");
    // These two have an extension that is not indexed, one of them with a name that is not UTF-8.
    // They must not appear in the list at all.
    d.Write("docs/\xff.zzz", "an extension nobody indexes\n");
    d.Write("docs/note.zzz", "an extension nobody indexes\n");
    // 31 * 1048576 bytes, the "31 MB" that the expected reason names.
    MakeSparse(d.path() + "docs/huge.zip", off_t{31} << 20);
    const RunResult update = docs_->Index();
    ASSERT_EQ(update.exit_code, 0) << update.err;
  }
  static void TearDownTestSuite() {
    delete docs_;
    docs_ = nullptr;
  }
  static testutil::IndexedDocs* docs_;
};
testutil::IndexedDocs* SkippedReasonsTest::docs_ = nullptr;

TEST_F(SkippedReasonsTest, EachReasonIsListedWhereTheIndexerDecidesIt) {
  const RunResult r = docs_->Cli({"skipped", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::map<std::string, Listed> items = ParseSkipped(r.out);
  const std::string docs = docs_->dir.path() + "docs/";
  struct Case {
    std::string path;
    std::string reason_start;
    bool name_only;
  };
  // Beginnings of the reasons: the one for huge.zip goes on after the size. It is also the archive
  // here that does not count as held by name only.
  const std::vector<Case> cases = {
      {"big.txt", "too big: only the first 8 MB of 9 MB indexed", false},
      {"junk.zip", "archive of a type no reader opens: indexed by name", true},
      {"huge.zip", "too big to open as an archive (31 MB", false},
      {"encrypted.pdf", "encrypted: indexed by name", true},
  };
  for (const Case& c : cases) {
    const auto it = items.find(docs + c.path);
    ASSERT_NE(it, items.end()) << c.path << " is not listed:\n" << r.out;
    EXPECT_EQ(it->second.reason.rfind(c.reason_start, 0), 0u)
        << c.path << ": " << it->second.reason;
    EXPECT_EQ(it->second.name_only, c.name_only) << c.path;
    EXPECT_FALSE(it->second.due) << c.path;
    EXPECT_NE(it->second.last_tried, "null") << c.path;
  }
  // Read whole, or left out by the user's choice of extensions.
  EXPECT_EQ(items.size(), cases.size()) << r.out;

  // Names that are not UTF-8 or that Windows-1251 cannot hold are indexed
  // whole, not listed.
  for (const char* word : {"lost", "outside", "ordinary"}) {
    // "lost" is in the folder whose name is not UTF-8, "outside" in the file named in letters
    // outside Windows-1251, and "ordinary" in plain.txt with its usual name.
    const RunResult text = docs_->Cli({"search", word});
    EXPECT_EQ(text.exit_code, 0) << word << ": " << text.err;
  }
  const RunResult bad = docs_->Cli({"search", "--name", "bad", "--json"});
  EXPECT_EQ(bad.exit_code, 0) << bad.err;
  // The raw byte 0xFF of the name comes back percent-encoded, so a script can still rebuild the
  // exact path.
  EXPECT_NE(bad.out.find("\"name_bytes\":\"" + docs_->dir.path() + "docs/bad%FF.txt\""),
            std::string::npos)
      << bad.out;

  // Held by name: found by it.
  const RunResult found = docs_->Cli({"search", "--name", "junk"});
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_NE(found.out.find("junk.zip"), std::string::npos) << found.out;
  // The beginning of the big text is indexed.
  EXPECT_EQ(docs_->Cli({"search", "lengthyword"}).exit_code, 0);
}

// A small index of its own for the tests that change it.
class SkippedChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    docs_.dir.Write("docs/big.txt", BigText());
    docs_.dir.Write("docs/junk.zip", std::string(300, 'j'));
    docs_.dir.Write("docs/gone.zip", std::string(300, 'g'));
    const RunResult update = docs_.Index();
    ASSERT_EQ(update.exit_code, 0) << update.err;
    // The tests count from this start: big.txt is read in part and the two false archives are held
    // by name.
    ASSERT_EQ(Listing().size(), 3u);
  }
  void TearDown() override {
    // A pid of 0 means that no instance was started; kill with 0 would signal the test's own
    // process group. Waiting after the kill makes sure the instance has ended before docs_ is
    // destroyed and its folder removed.
    if (watch_pid_ > 0) {
      ::kill(watch_pid_, SIGKILL);
      int status = 0;
      ::waitpid(watch_pid_, &status, 0);
    }
  }
  std::map<std::string, Listed> Listing() {
    const RunResult r = docs_.Cli({"skipped", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return ParseSkipped(r.out);
  }
  std::string Doc(const std::string& name) { return docs_.dir.path() + "docs/" + name; }

  testutil::IndexedDocs docs_;
  int watch_pid_ = 0;
};

TEST_F(SkippedChangesTest, AFileLeavesTheListWhenReadWholeOrRemoved) {
  // The same path now holds a short text that is read whole, so its entry goes. junk.zip is
  // untouched and stays.
  docs_.dir.Write("docs/big.txt", "small now\n");
  std::filesystem::remove(Doc("gone.zip"));
  const RunResult update = docs_.Cli({"update"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  const auto items = Listing();
  EXPECT_EQ(items.size(), 1u);
  EXPECT_EQ(items.count(Doc("junk.zip")), 1u);
}

TEST_F(SkippedChangesTest, RetryWithoutAnInstanceMarksTheListsForTheNextUpdate) {
  const RunResult retry =
      docs_.Cli({"skipped", "--retry", Doc("junk.zip"), Doc("big.txt"), Doc("nothere.txt")});
  // One unknown path makes the exit code 1, yet the two known ones are still marked, as the
  // message and the listing below show.
  EXPECT_EQ(retry.exit_code, 1) << "a path not on the list";
  EXPECT_NE(retry.err.find("not on the list: " + Doc("nothere.txt")), std::string::npos)
      << retry.err;
  EXPECT_NE(retry.err.find("2 items are read again at the next update"), std::string::npos)
      << retry.err;
  auto items = Listing();
  EXPECT_TRUE(items[Doc("junk.zip")].due);
  EXPECT_TRUE(items[Doc("big.txt")].due);
  EXPECT_FALSE(items[Doc("gone.zip")].due);
  EXPECT_TRUE(items[Doc("junk.zip")].name_only) << "the mark keeps the others";

  // Unchanged, yet read again: the reading replaces the entry.
  const RunResult update = docs_.Cli({"update"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  items = Listing();
  // The files still cannot be read whole, so all three entries return, now without the mark.
  ASSERT_EQ(items.size(), 3u);
  for (const auto& [path, item] : items) EXPECT_FALSE(item.due) << path;

  // Bad usage: --retry needs at least one path and cannot be combined with --json.
  EXPECT_EQ(docs_.Cli({"skipped", "--retry"}).exit_code, 2);
  EXPECT_EQ(docs_.Cli({"skipped", "--json", "--retry", Doc("junk.zip")}).exit_code, 2);
}

TEST_F(SkippedChangesTest, RetryAsksTheRunningInstanceWhichReadsThemAtOnce) {
  // Runs in the background with its output in a file, which the failure messages below print.
  // TearDown ends it.
  watch_pid_ = testutil::StartCli({"--home", docs_.home, "watch"}, docs_.dir.path() + "watch.out");
  ASSERT_GT(watch_pid_, 0);
  bool ready = false;
  // The instance needs time to start, so its stats are polled up to 300 times with pauses of 50
  // ms, about 15 seconds of waiting.
  for (int i = 0; i < 300 && !ready; ++i) {
    const RunResult r = docs_.Cli({"stats"});
    ready = r.exit_code == 0 && r.out.find("Folders watched") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ready) << docs_.dir.Read("watch.out");

  const std::string tried_before = Listing()[Doc("junk.zip")].last_tried;
  // The times are in seconds: the new try is a later one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const RunResult retry = docs_.Cli({"skipped", "--retry", Doc("junk.zip")});
  EXPECT_EQ(retry.exit_code, 0) << retry.err;
  // With an instance running, the message speaks of an update already started instead of the next
  // one.
  EXPECT_NE(retry.err.find("1 item is read again: an update has started"), std::string::npos)
      << retry.err;
  const RunResult unknown = docs_.Cli({"skipped", "--retry", Doc("nothere.txt")});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("not on the list"), std::string::npos) << unknown.err;

  // The instance saves the list once the update it started has read the file.
  bool read_again = false;
  for (int i = 0; i < 600 && !read_again; ++i) {
    const auto items = Listing();
    const auto it = items.find(Doc("junk.zip"));
    // All conditions must hold in one listing: the mark is gone, the file is again held by name
    // and the try is newer. The times are compared as text, which relies on their format sorting
    // in time order.
    read_again = it != items.end() && !it->second.due && it->second.name_only &&
                 it->second.last_tried > tried_before;
    if (!read_again) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(read_again) << docs_.dir.Read("watch.out");
}

}  // namespace

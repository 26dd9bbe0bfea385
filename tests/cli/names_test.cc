// Files and folders named in any script, or with bytes that are not UTF-8,
// are walked, indexed, found by their name words, shown and updated like any
// other; an index of the previous format is rebuilt once.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr char kCafe[] = "caf\xC3\xA9 menu.txt";  // café menu.txt
constexpr char kOverview[] =
    "\xC3\x9C"
    "bersicht/plan.txt";                                   // Übersicht/plan.txt
constexpr char kTokyo[] = "\xE6\x9D\xB1\xE4\xBA\xAC.txt";  // 東京.txt
constexpr char kParty[] = "\xF0\x9F\x98\x80 party.txt";    // 😀 party.txt
constexpr char kBadFolder[] = "bad\xFF/inside.txt";        // a folder name that is not UTF-8
constexpr char kReport[] = "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt";  // отчёт.txt

class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    docs_.dir.Write(std::string("docs/") + kCafe, "lunch specials\n");
    docs_.dir.Write(std::string("docs/") + kOverview, "quarterly plan\n");
    docs_.dir.Write(std::string("docs/") + kTokyo, "trip itinerary\n");
    docs_.dir.Write(std::string("docs/") + kParty, "balloons everywhere\n");
    docs_.dir.Write(std::string("docs/") + kBadFolder, "hidden treasure\n");
    docs_.dir.Write(std::string("docs/") + kReport, "annual figures\n");
    docs_.dir.Write("docs/budget.txt", "spending limits\n");
    const testutil::RunResult r = docs_.Index();
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  std::string Doc(const std::string& name) const { return docs_.dir.path() + "docs/" + name; }

  // The names (first column) of a plain search's rows.
  std::vector<std::string> Names(std::vector<std::string> args) const {
    args.insert(args.begin(), "search");
    const testutil::RunResult r = docs_.Cli(args);
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << r.err;
    std::vector<std::string> names;
    size_t at = 0;
    while (at < r.out.size()) {
      size_t nl = r.out.find('\n', at);
      if (nl == std::string::npos) nl = r.out.size();
      const std::string line = r.out.substr(at, nl - at);
      at = nl + 1;
      if (line.empty() || line[0] == '\t') continue;
      // row, id, weight, name, title
      size_t field = 0;
      size_t start = 0;
      for (; field < 3 && start != std::string::npos; ++field) start = line.find('\t', start) + 1;
      names.push_back(line.substr(start, line.find('\t', start) - start));
    }
    return names;
  }

  testutil::IndexedDocs docs_;
};

TEST_F(NamesTest, EveryFileIsIndexedAndFoundByItsText) {
  const std::string shown_bad = Doc("bad\xEF\xBF\xBD/inside.txt");  // U+FFFD for the byte
  const struct {
    const char* word;
    std::string shown;
  } cases[] = {
      {"lunch", Doc(kCafe)},     {"quarterly", Doc(kOverview)}, {"itinerary", Doc(kTokyo)},
      {"balloons", Doc(kParty)}, {"treasure", shown_bad},       {"figures", Doc(kReport)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Names({c.word}), std::vector<std::string>{c.shown}) << c.word;
  // Nothing was left out for its name.
  const testutil::RunResult skipped = docs_.Cli({"skipped", "--json"});
  EXPECT_EQ(skipped.out, "") << skipped.out;

  // A rebuild finds them all again.
  const testutil::RunResult rebuild = docs_.Cli({"rebuild"});
  ASSERT_EQ(rebuild.exit_code, 0) << rebuild.err;
  for (const auto& c : cases)
    EXPECT_EQ(Names({c.word}), std::vector<std::string>{c.shown}) << c.word;
}

TEST_F(NamesTest, NameWordsFindTheFilesAsWindows1251WordsDo) {
  const struct {
    const char* name;
    std::string found;
  } cases[] = {
      {"caf", Doc(kCafe)},
      {"menu", Doc(kCafe)},
      {"caf\xC3\xA9", Doc(kCafe)},  // the accented letter separates words as in the name
      {"party", Doc(kParty)},
      {"inside", Doc("bad\xEF\xBF\xBD/inside.txt")},
      {"\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82", Doc(kReport)},  // отчёт, as always
      {"\xD0\x9E\xD0\xA2\xD0\xA7\xD0\x81\xD0\xA2", Doc(kReport)},  // ОТЧЁТ
      {"budget", Doc("budget.txt")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Names({"--name", c.name}), std::vector<std::string>{c.found}) << c.name;
}

TEST_F(NamesTest, FolderCriteriaIgnoreCaseBeyondAscii) {
  // The folder typed in lower case finds the files below "Übersicht".
  EXPECT_EQ(Names({"--folder",
                   Doc("\xC3\xBC"
                       "bersicht"),
                   "plan"}),
            std::vector<std::string>{Doc(kOverview)});
  // A folder that is not UTF-8 is given with its own bytes.
  EXPECT_EQ(Names({"--folder", Doc("bad\xFF"), "treasure"}),
            std::vector<std::string>{Doc("bad\xEF\xBF\xBD/inside.txt")});
}

TEST_F(NamesTest, JsonIsValidUtf8AndCarriesTheExactBytes) {
  const testutil::RunResult bad = docs_.Cli({"search", "--json", "treasure"});
  ASSERT_EQ(bad.exit_code, 0) << bad.err;
  EXPECT_NE(bad.out.find("\"name\":\"" + Doc("bad\xEF\xBF\xBD/inside.txt") +
                         "\",\"name_bytes\":\"" + Doc("bad%FF/inside.txt") + "\""),
            std::string::npos)
      << bad.out;
  EXPECT_EQ(bad.out.find('\xFF'), std::string::npos) << "the raw byte is never printed";

  // A valid name has no "_bytes" member; "%" in the escaped form is "%25".
  const testutil::RunResult cafe = docs_.Cli({"search", "--json", "lunch"});
  ASSERT_EQ(cafe.exit_code, 0) << cafe.err;
  EXPECT_NE(cafe.out.find("\"name\":\"" + Doc(kCafe) + "\""), std::string::npos) << cafe.out;
  EXPECT_EQ(cafe.out.find("name_bytes"), std::string::npos) << cafe.out;

  const testutil::RunResult show = docs_.Cli({"show", "--json", "1"});
  EXPECT_EQ(show.exit_code, 0) << show.err;
  EXPECT_EQ(show.out.find('\xFF'), std::string::npos);
}

TEST_F(NamesTest, AnUpdateFollowsRenamesOfSuchNames) {
  fs::rename(Doc(kCafe), Doc("na\xC3\xAFve menu.txt"));  // naïve menu.txt
  fs::rename(Doc("bad\xFF"), Doc("worse\xFE"));          // still not UTF-8
  const testutil::RunResult update = docs_.Cli({"update"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  EXPECT_EQ(Names({"lunch"}), std::vector<std::string>{Doc("na\xC3\xAFve menu.txt")});
  EXPECT_EQ(Names({"--name", "caf"}), std::vector<std::string>{});
  EXPECT_EQ(Names({"--name", "menu"}), std::vector<std::string>{Doc("na\xC3\xAFve menu.txt")});
  EXPECT_EQ(Names({"treasure"}), std::vector<std::string>{Doc("worse\xEF\xBF\xBD/inside.txt")});
}

TEST_F(NamesTest, AnIndexOfTheFormerFormatIsRebuiltOnce) {
  // Version 4 held names in Windows-1251: set the header back to it.
  const std::string header = docs_.home + "INDX/1_i";
  {
    std::FILE* f = std::fopen(header.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const unsigned char four[4] = {4, 0, 0, 0};
    ASSERT_EQ(std::fseek(f, 88, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(four, 1, 4, f), 4u);
    std::fclose(f);
  }
  const testutil::RunResult old = docs_.Cli({"stats", "--json"});
  EXPECT_NE(old.out.find("\"version\":4,\"rebuild_needed\":\"index format version 4 stores names "
                         "in Windows-1251"),
            std::string::npos)
      << old.out;

  const testutil::RunResult update = docs_.Cli({"update"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  const testutil::RunResult now = docs_.Cli({"stats", "--json"});
  EXPECT_NE(now.out.find("\"version\":5,"), std::string::npos) << now.out;
  EXPECT_EQ(now.out.find("rebuild_needed"), std::string::npos) << now.out;
  EXPECT_EQ(Names({"treasure"}), std::vector<std::string>{Doc("bad\xEF\xBF\xBD/inside.txt")});
  EXPECT_EQ(Names({"--name", "menu"}), std::vector<std::string>{Doc(kCafe)});
}

}  // namespace

// Documents of every format, music and archive members, indexed by the
// command-line tool through the converter program and found again by a word of
// their own text or by the criteria of their kind. Hostile files in the same
// folder cost nothing but their own text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "test_util.h"

namespace {

using testutil::RunCli;
using testutil::RunResult;

class FormatsSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    docs_ = new testutil::IndexedDocs();
    for (const char* name :
         {"word97.doc", "long.doc", "letter.docx", "letter.odt", "doc.pdf", "encrypted.pdf",
          "broken.pdf", "sheet97.xls", "sheet.xlsx", "sheet.ods", "slides.pptx", "slides.odp",
          "tagged.mp3", "tagged_v2.mp3", "tagged.wma", "members.zip", "members.tgz",
          "members.lzh", "members.cab", "nested.zip", "hostile_names.zip", "bomb.zip",
          "deep100.zip"}) {
      std::string bytes;
      ASSERT_TRUE(platform::ReadFile(std::string(VARUDARA_FORMATS_DIR) + "/" + name, &bytes))
          << name;
      docs_->dir.Write(std::string("docs/") + name, bytes);
    }
    // Random bytes under the names of every format read here.
    std::string noise;
    for (int i = 0; i < 20000; ++i) noise.push_back(static_cast<char>((i * 7919) % 251));
    for (const char* name : {"noise.doc", "noise.xls", "noise.pdf", "noise.docx", "noise.mp3",
                             "noise.wma", "noise.zip", "noise.arj", "noise.bh"})
      docs_->dir.Write(std::string("docs/noise/") + name, noise);
    const RunResult update = docs_->Index();
    ASSERT_EQ(update.exit_code, 0) << update.err;
  }
  static void TearDownTestSuite() {
    delete docs_;
    docs_ = nullptr;
  }
  static RunResult Cli(std::vector<std::string> args) { return docs_->Cli(std::move(args)); }
  static testutil::IndexedDocs* docs_;
};
testutil::IndexedDocs* FormatsSearchTest::docs_ = nullptr;

struct Query {
  std::vector<std::string> args;
  std::vector<std::string> found;      // file names that must be among the results
  std::vector<std::string> not_found;  // and names that must not
};

TEST_F(FormatsSearchTest, EachFormatIsFoundByItsTextAndCriteria) {
  const std::vector<Query> queries = {
      {{"--category", "1", "--format", "1", "zorbulent"},
       {"word97.doc", "letter.docx", "letter.odt"}, {"doc.pdf"}},
      {{"--format", "1", "quillamorph"}, {"long.doc"}, {}},
      {{"--format", "14", "plumbiferous"}, {"doc.pdf"}, {"encrypted.pdf"}},
      {{"gallimaufry"}, {"doc.pdf"}, {}},
      {{"--format", "2", "limberwock"}, {"sheet97.xls", "sheet.xlsx", "sheet.ods"}, {}},
      {{"frobnicating"}, {"slides.pptx", "slides.odp"}, {}},
      {{"--category", "3", "--artist", "Glimmerband"}, {"tagged.mp3"}, {"tagged_v2.mp3"}},
      {{"--category", "3", "--album", "Saffron", "--genre", "Rock"}, {"tagged.mp3"}, {}},
      {{"--category", "3", "--title", "Mistral"}, {"tagged_v2.mp3"}, {}},
      {{"--category", "3", "--artist", "Orbital", "--album", "Cobalt", "--genre", "Ambient"},
       {"tagged.wma"}, {}},
      {{"ptarmigan"}, {"members.zip/notes.txt", "members.tgz/notes.txt", "members.lzh/notes.txt",
                       "members.cab/notes.txt"}, {}},
      {{"brindlewood"}, {"members.zip/sub/deep.txt"}, {}},
      {{"snorkelwick"}, {"hostile_names.zip/etc/passwd_trick.txt"}, {}},
      {{"quetzalcoat"}, {"bomb.zip/after_bomb.txt"}, {}},
  };
  for (const Query& q : queries) {
    std::vector<std::string> args = {"search", "--limit", "0"};
    args.insert(args.end(), q.args.begin(), q.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = Cli(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const std::string& name : q.found)
      EXPECT_NE(r.out.find("/docs/" + name), std::string::npos) << name << "\n" << r.out;
    for (const std::string& name : q.not_found)
      EXPECT_EQ(r.out.find("/docs/" + name + " "), std::string::npos) << name << "\n" << r.out;
  }
}

TEST_F(FormatsSearchTest, UnreadableFilesAreIndexedByName) {
  // The innermost text of an archive nested 100 deep is never reached; the
  // first inner archive is a member known by its name.
  EXPECT_EQ(Cli({"search", "hobbledehoy"}).exit_code, 3);
  const RunResult nested = Cli({"search", "--limit", "0", "--name", "level98"});
  EXPECT_EQ(nested.exit_code, 0) << nested.out;
  // Noise under every name: all indexed by name, the indexer did not stop.
  const RunResult noise = Cli({"search", "--limit", "0", "--name", "noise"});
  ASSERT_EQ(noise.exit_code, 0) << noise.err;
  for (const char* name : {"noise.doc", "noise.pdf", "noise.xls", "noise.mp3", "noise.bh"})
    EXPECT_NE(noise.out.find(name), std::string::npos) << name << "\n" << noise.out;
  // The bomb's member is known by its name only.
  const RunResult bomb = Cli({"search", "--limit", "0", "--name", "bomb"});
  EXPECT_NE(bomb.out.find("bomb.zip/bomb.txt"), std::string::npos) << bomb.out;
}

}  // namespace

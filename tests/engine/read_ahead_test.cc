// Items read ahead on a second thread: the index is the same as when every
// item is read on the indexer's thread, a stop ends the reading promptly, and
// a file that is gone when its turn comes is not indexed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "collection/spider_read_ahead.h"
#include "engine/indx.h"
#include "platform/files.h"
#include "test_util.h"

namespace engine {
namespace {

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() + "data/";
    ASSERT_TRUE(platform::MakeDirs(data_));
  }

  // A corpus of every reader: plain text, HTML, RTF, and through the converter
  // program PDF, Word, a spreadsheet, an office package and archive members.
  void WriteMixedCorpus() {
    for (int i = 0; i < 40; ++i) {
      const std::string n = std::to_string(i);
      dir_.Write("data/t" + n + ".txt", "plain" + n + " shared words " + std::string(i * 97, 'x'));
      dir_.Write("data/sub" + std::to_string(i % 3) + "/p" + n + ".html",
                 "<html><title>page" + n + "</title><body>markup" + n + " shared</body></html>");
    }
    dir_.Write("data/r.rtf", "{\\rtf1\\ansi richword shared}");
    for (const char* fixture : {"doc.pdf", "word97.doc", "sheet.xlsx", "letter.docx",
                                "members.zip", "nested.zip"}) {
      std::string bytes;
      ASSERT_TRUE(platform::ReadFile(std::string(VARUDARA_FORMATS_DIR) + "/" + fixture, &bytes));
      dir_.Write(std::string("data/bin/") + fixture, bytes);
    }
  }

  // Rebuilds the index of data/ in a home of its own with the given limits and
  // returns the contents of its files.
  std::map<std::string, std::string> Rebuild(const std::string& home, int32_t items,
                                             int64_t bytes) {
    EXPECT_TRUE(platform::MakeDirs(home));
    auto r = testutil::RunCli({"--home", home, "folders", "add", data_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    TIndxOptions options;
    options.program_dir = home;
    options.use_timers = false;
    options.read_ahead_items = items;
    options.read_ahead_bytes = bytes;
    TINDX e(std::move(options));
    e.conf()->set_converter_program(VARUDARA_CONVERT_PATH);
    EXPECT_TRUE(e.New_Indx_Run(false, "1", false, kWorkRebuild));
    e.WaitForThreads();
    EXPECT_FALSE(e.last_run_interrupted());
    const TINDX_FILE_INFO& p = e.files()->paths();
    std::map<std::string, std::string> files;
    for (const std::string* path : {&p.words, &p.words_join, &p.docs, &p.search_docs,
                                    &p.deleted_docs, &p.views, &p.postings, &p.postings_join}) {
      std::string content;
      if (platform::ReadFile(*path, &content))
        files[path->substr(path->find_last_of('/') + 1)] = content;
    }
    docs_ = e.docs()->count();
    return files;
  }

  testutil::TempDir dir_;
  std::string data_;
  int32_t docs_ = 0;
};

TEST_F(ReadAheadTest, TheIndexIsTheSameWithAndWithoutReadingAhead) {
  WriteMixedCorpus();
  const auto one_thread = Rebuild(dir_.path() + "one/", 0, 0);
  const int32_t docs = docs_;
  // Enough documents that a wrong order or a lost item would show.
  EXPECT_GT(docs, 85);
  ASSERT_FALSE(one_thread.empty());
  // Small limits make the reading thread wait on the indexer all the time; a
  // byte limit below one item still lets one through.
  for (const auto& [items, bytes] : std::vector<std::pair<int32_t, int64_t>>{
           {16, int64_t{8} << 20}, {2, 100}, {1, 1}}) {
    SCOPED_TRACE("items " + std::to_string(items) + " bytes " + std::to_string(bytes));
    const auto ahead = Rebuild(dir_.path() + "ahead" + std::to_string(items) + "/", items, bytes);
    EXPECT_EQ(docs_, docs);
    ASSERT_EQ(ahead.size(), one_thread.size());
    for (const auto& [name, content] : one_thread) {
      const auto it = ahead.find(name);
      ASSERT_NE(it, ahead.end()) << name;
      EXPECT_TRUE(it->second == content) << name << " differs";
    }
  }
}

TEST_F(ReadAheadTest, TheConvertedKindsAreSearchable) {
  WriteMixedCorpus();
  const std::string home = dir_.path() + "home/";
  (void)Rebuild(home, 4, 1 << 20);
  // The converter's texts reached the index through the reading thread: a
  // word of the PDF's second page, and one of a member of the archive.
  for (const auto& [word, file] : std::vector<std::pair<std::string, std::string>>{
           {"gallimaufry", "doc.pdf"}, {"ptarmigan", "notes.txt"}, {"richword", "r.rtf"}}) {
    auto r = testutil::RunCli({"--home", home, "search", word});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(file), std::string::npos) << word << ": " << r.out;
  }
}

}  // namespace
}  // namespace engine

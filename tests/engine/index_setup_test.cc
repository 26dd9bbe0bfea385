// What an engine settles before it writes an index: the default language
// files, the record of the stop words the terms were made with, and modes that
// keep the user's text from other users.

#include "engine/index_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/indx.h"
#include "platform/files.h"
#include "test_util.h"

namespace engine {
namespace {

class NoStop : public TStopCheck {
 public:
  double IdleWait() override { return 0; }
  bool Terminated() const override { return false; }
};

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class IndexSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "home/";
    index_ = home_ + "INDX/";
    ASSERT_TRUE(platform::MakeDirs(home_));
  }

  std::unique_ptr<TINDX> MakeEngine(bool log = false) {
    TIndxOptions options;
    options.program_dir = home_;
    options.use_timers = false;
    options.log_enabled = log;
    return std::make_unique<TINDX>(std::move(options));
  }

  // An index of one document, closed again.
  void IndexOneDocument() {
    auto e = MakeEngine();
    ASSERT_TRUE(e->New_Indx_Start(kWorkRebuild));
    collection::TSpiderFile item;
    item.Group = 1;
    item.FormatId = 1;
    item.FileName = dir_.path() + "a.txt";
    item.Body = "The cat was running";
    item.BodyRead = 1;
    item.Size = static_cast<int32_t>(item.Body.size());
    item.Date = 45000;
    NoStop stop;
    ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &item, -1));
    e->TO_FILE_FROM_MEM(&stop, false, false);
    bool changed = false;
    ASSERT_TRUE(e->docs()->CreateDocFile(false, false, &changed));
    e->New_Indx_Check_InitSearchDocs(kWorkRebuild);
    ASSERT_EQ(e->files()->FileDocCount(), 1);
  }

  testutil::TempDir dir_;
  std::string home_;
  std::string index_;
};

TEST_F(IndexSetupTest, NewIndexGetsTheDefaultStopWordsAndRecordsThem) {
  auto e = MakeEngine();
  ASSERT_TRUE(e->files_open());
  EXPECT_TRUE(platform::FileExists(index_ + "ISPELL/ispell.txt"));
  EXPECT_GT(e->ispell()->stop_count(), 200u);
  EXPECT_TRUE(e->ispell()->IsStopWord("the"));
  // A stop word is kept whole; without the list "was" would be stemmed.
  EXPECT_EQ(e->ispell()->WordTerm("was").normalized, "was");

  StopWordsStamp stamp;
  ASSERT_TRUE(ReadStopWordsStamp(index_ + "1_is", &stamp));
  EXPECT_EQ(stamp, StopWordsStampOf(*e->ispell()));
  EXPECT_EQ(stamp.count, static_cast<int32_t>(e->ispell()->stop_count()));
}

// An index whose terms may have been made with other stop words than the
// ones now in use is emptied and built again; one that fits is kept.
TEST_F(IndexSetupTest, IndexOfOtherStopWordsIsBuiltAgain) {
  struct Case {
    const char* name;
    std::function<void(const testutil::TempDir&, const std::string&)> change;
    bool rebuilt;
  };
  const Case cases[] = {
      {"unchanged", [](const testutil::TempDir&, const std::string&) {}, false},
      {"no record (an older version's index)",
       [](const testutil::TempDir&, const std::string& index) {
         ASSERT_TRUE(platform::RemoveFile(index + "1_is"));
       },
       true},
      {"damaged record",
       [](const testutil::TempDir&, const std::string& index) {
         ASSERT_TRUE(platform::WriteFileAtomic(index + "1_is", "ISW"));
       },
       true},
      {"a stop word added",
       [](const testutil::TempDir&, const std::string& index) {
         ASSERT_TRUE(platform::AppendToFile(index + "ISPELL/stopwords.en", "cat\n"));
       },
       true},
      {"the language files gone, so the defaults come back",
       [](const testutil::TempDir&, const std::string& index) {
         ASSERT_TRUE(platform::RemoveFile(index + "ISPELL/ispell.txt"));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    home_ = dir.path() + "home/";
    index_ = home_ + "INDX/";
    ASSERT_TRUE(platform::MakeDirs(home_));
    IndexOneDocument();
    c.change(dir, index_);

    auto e = MakeEngine();
    ASSERT_TRUE(e->files_open());
    EXPECT_EQ(e->wiped(), c.rebuilt);
    EXPECT_EQ(e->files()->FileDocCount(), c.rebuilt ? 0 : 1);
    StopWordsStamp stamp;
    ASSERT_TRUE(ReadStopWordsStamp(index_ + "1_is", &stamp));
    EXPECT_EQ(stamp, StopWordsStampOf(*e->ispell()));
  }
}

// What an older version left readable by others is its owner's alone after
// the next start, and the log says what changed; links are left alone.
TEST_F(IndexSetupTest, DataFolderAndIndexBecomePrivate) {
  IndexOneDocument();
  const std::string outside = dir_.Write("outside.txt", "x");
  dir_.Write("home/conf.txt", "[x]\n");
  dir_.Write("home/INDX/TEMP/left.txt", "x");
  ASSERT_EQ(::symlink(outside.c_str(), (index_ + "link").c_str()), 0);
  for (const std::string& p : {home_, index_, index_ + "TEMP/", index_ + "ISPELL/"})
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  for (const std::string& p :
       {outside, home_ + "conf.txt", index_ + "1_d", index_ + "TEMP/left.txt"})
    ASSERT_EQ(::chmod(p.c_str(), 0644), 0);

  auto e = MakeEngine(/*log=*/true);
  ASSERT_TRUE(e->files_open());
  for (const std::string& p : {home_, index_, index_ + "TEMP/", index_ + "ISPELL/"})
    EXPECT_EQ(ModeOf(p), 0700u) << p;
  for (const std::string& p : {home_ + "conf.txt", index_ + "1_d", index_ + "1_i", index_ + "1_is",
                               index_ + "ISPELL/ispell.txt"})
    EXPECT_EQ(ModeOf(p), 0600u) << p;
  EXPECT_EQ(ModeOf(outside), 0644u);
  std::string log;
  ASSERT_TRUE(platform::ReadFile(e->log()->file_name(), &log));
  EXPECT_NE(log.find("[PRIVATE] " + index_ + "1_d: 0644 -> 0600"), std::string::npos) << log;
}

}  // namespace
}  // namespace engine

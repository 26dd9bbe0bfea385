// A rebuild writes its new files beside the index and replaces the index only
// once it is complete: a full disk, a stop or a crash leaves the index as it
// was, and searches see the old index until the new one takes its place.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "collection/sec_dirs.h"
#include "engine/indx.h"
#include "platform/files.h"
#include "search/search_exec.h"
#include "service/commands.h"
#include "test_util.h"

namespace engine {
namespace {

using collection::TSpiderFile;

class NoStop : public TStopCheck {
 public:
  double IdleWait() override { return 0; }
  bool Terminated() const override { return false; }
};

class RecordingUi : public TIndxUi {
 public:
  bool Confirm(std::string_view) override { return true; }
  void StatusChanged(const TINDX&) override {}
  void StatusText(std::string_view) override {}
  void Notice(std::string_view text) override { notices.emplace_back(text); }
  std::vector<std::string> notices;
};

// Queries whose answers must not change while the index is kept.
const std::vector<std::vector<std::string>> kQueries = {
    {"common"},        {"alpha"},       {"beta", "OR", "gamma"}, {"alpha", "NOT", "beta"},
    {"uqaax"},         {"uqbfx"},       {"freshword"},           {"common", "delta"},
};

class RebuildBesideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "home/";
    data_ = dir_.path() + "data/";
    index_dir_ = home_ + "INDX/";
    ASSERT_TRUE(platform::MakeDirs(home_));
    ASSERT_TRUE(platform::MakeDirs(data_));
  }

  // `count` files; each has a word of its own, one of four shared words and
  // enough words of its own that a small word memory flushes often.
  void MakeCorpus(int count, const std::string& extra = {}) {
    static const char* kShared[] = {"alpha", "beta", "gamma", "delta"};
    for (int i = 0; i < count; ++i) {
      std::string text = "common " + std::string(kShared[i % 4]) + " uq" +
                         std::string(1, static_cast<char>('a' + i / 26 % 26)) +
                         std::string(1, static_cast<char>('a' + i % 26)) + "x " + extra;
      for (int k = 0; k < 16; ++k) text += " f" + std::to_string(i) + "n" + std::to_string(k);
      std::ofstream(data_ + "f" + std::to_string(i) + ".txt", std::ios::binary) << text << "\n";
    }
  }

  void ConfigureFolder() {
    auto r = testutil::RunCli({"--home", home_, "folders", "add", data_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  std::unique_ptr<TINDX> MakeEngine(bool realtime = false) {
    TIndxOptions options;
    options.program_dir = home_;
    options.use_timers = false;
    options.log_enabled = true;
    options.realtime = realtime;
    options.ui = &ui_;
    options.word_capacity = 2000;  // many flushes
    options.join_every = 3;
    options.free_disk_bytes = [this] { return free_bytes_(); };
    options.fail_step = [this](std::string_view step) { return fail_step_(step); };
    return std::make_unique<TINDX>(std::move(options));
  }

  static bool Run(TINDX& e, int32_t mode) {
    if (!e.New_Indx_Run(false, "1", false, mode)) return false;
    e.WaitForThreads();
    return !e.last_run_interrupted();
  }

  // The answers of the query table as a search command prints them.
  static std::vector<std::string> Answers(search::TSearchIndex* index) {
    std::vector<std::string> answers;
    for (const auto& query : kQueries) {
      const service::CommandReply r = service::CaptureCommand([&](FILE* out, FILE* err) {
        return service::RunSearchCommand(index, query, out, err);
      });
      answers.push_back(std::to_string(r.exit_code) + "\n" + r.out);
    }
    return answers;
  }
  std::vector<std::string> FileAnswers() {
    search::TReadOnlyIndex index(index_dir_, nullptr);
    return Answers(&index);
  }
  static std::vector<std::string> EngineAnswers(TINDX& e) {
    search::TEngineSearchIndex index(&e);
    return Answers(&index);
  }

  // Every file of the index folder but the lock files, with its bytes.
  std::map<std::string, std::string> IndexFiles() {
    std::map<std::string, std::string> files;
    std::vector<platform::DirEntry> entries;
    EXPECT_TRUE(platform::ListDir(index_dir_, &entries));
    for (const platform::DirEntry& e : entries) {
      if (e.is_dir || e.name == "lock" || e.name == "levels.lock") continue;
      EXPECT_TRUE(platform::ReadFile(index_dir_ + e.name, &files[e.name], 1 << 28));
    }
    return files;
  }
  std::vector<std::string> StagingFiles() {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : IndexFiles()) {
      if (name.rfind("1.new", 0) == 0 || name == "1_rc") names.push_back(name);
    }
    return names;
  }

  static bool Contains(const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts) {
      if (t.find(part) != std::string::npos) return true;
    }
    return false;
  }

  testutil::TempDir dir_;
  std::string home_;
  std::string data_;
  std::string index_dir_;
  RecordingUi ui_;
  std::function<int64_t()> free_bytes_ = [] { return int64_t{1} << 40; };
  std::function<bool(std::string_view)> fail_step_ = [](std::string_view) { return false; };
};

TEST_F(RebuildBesideTest, AFailedRebuildLeavesThePreviousIndexExactlyAsItWas) {
  MakeCorpus(120);
  ConfigureFolder();
  auto e = MakeEngine();
  ASSERT_TRUE(Run(*e, kWorkRebuild));  // the first one, in place
  const std::map<std::string, std::string> files_before = IndexFiles();
  const std::vector<std::string> answers_before = FileAnswers();
  ASSERT_EQ(EngineAnswers(*e), answers_before);
  ASSERT_NE(answers_before[0].substr(0, 2), "3\n") << "the table must find something";
  MakeCorpus(160, "freshword");  // what a finished rebuild would find

  struct Case {
    const char* label;
    std::function<int64_t()> free_bytes;
    std::function<bool(std::string_view)> fail_step;
    const char* message;
  };
  TINDX* engine = e.get();
  const Case cases[] = {
      {"too little room from the start", [] { return int64_t{1} << 20; },
       [](std::string_view) { return false; }, "Rebuild not started"},
      {"the disk fills up during the rebuild",
       [engine] { return engine->rebuilding_beside() ? int64_t{1} << 20 : int64_t{1} << 40; },
       [engine](std::string_view step) {
         return step == "flush-write" && engine->rebuilding_beside();
       },
       "The rebuild is given up; the previous index is kept as it was"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ui_.notices.clear();
    free_bytes_ = c.free_bytes;
    fail_step_ = c.fail_step;
    EXPECT_FALSE(Run(*e, kWorkRebuild));
    EXPECT_TRUE(Contains(ui_.notices, c.message)) << (ui_.notices.empty() ? "" : ui_.notices[0]);
    EXPECT_NE(e->last_run_note(), "");
    EXPECT_FALSE(e->rebuilding_beside());
    EXPECT_EQ(e->work_mode(), kWorkLive);
    EXPECT_EQ(IndexFiles(), files_before) << "the previous index must stay byte for byte";
    EXPECT_EQ(FileAnswers(), answers_before);
    EXPECT_EQ(EngineAnswers(*e), answers_before);
  }
  std::string log;
  for (const char* name : {"log_0.txt", "log_1.txt"}) {
    std::string part;
    if (platform::ReadFile(home_ + name, &part, 1 << 26)) log += part;
  }
  EXPECT_NE(log.find("The rebuild did not finish"), std::string::npos);

  // With room again the rebuild replaces the set and leaves nothing beside it.
  free_bytes_ = [] { return int64_t{1} << 40; };
  fail_step_ = [](std::string_view) { return false; };
  ASSERT_TRUE(Run(*e, kWorkRebuild));
  EXPECT_EQ(e->last_run_note(), "");
  EXPECT_TRUE(StagingFiles().empty());
  const std::vector<std::string> answers_after = FileAnswers();
  EXPECT_EQ(EngineAnswers(*e), answers_after);
  EXPECT_EQ(answers_after[6].substr(0, 2), "0\n") << answers_after[6];
  EXPECT_NE(answers_after[0], answers_before[0]);  // 160 documents now
  EXPECT_EQ(e->docs()->count(), 160);
  EXPECT_EQ(e->files()->FileDocCount(), 160);
}

TEST_F(RebuildBesideTest, SearchesSeeThePreviousIndexUntilTheNewOneIsInPlace) {
  MakeCorpus(40);
  ConfigureFolder();
  auto e = MakeEngine();
  ASSERT_TRUE(Run(*e, kWorkRebuild));
  const std::vector<std::string> before = FileAnswers();

  ASSERT_TRUE(e->New_Indx_Start(kWorkRebuild));
  EXPECT_TRUE(e->rebuilding_beside());
  EXPECT_EQ(e->index_name(), "1");
  NoStop stop;
  TSpiderFile item;
  item.Group = 1;
  item.FormatId = 1;
  item.FileName = data_ + "new.txt";
  item.Body = "freshword common";
  item.BodyRead = 1;
  item.Date = 45000;
  ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &item, -1));
  e->TO_FILE_FROM_MEM(&stop, false, false);
  bool changed = false;
  ASSERT_TRUE(e->docs()->CreateDocFile(false, false, &changed));
  // The new set is saved but not in place: both kinds of search see the old.
  EXPECT_EQ(FileAnswers(), before);
  EXPECT_EQ(EngineAnswers(*e), before);
  EXPECT_TRUE(platform::FileExists(index_dir_ + "1.new_d"));

  e->New_Indx_Check_InitSearchDocs(kWorkRebuild);
  EXPECT_FALSE(e->rebuilding_beside());
  EXPECT_TRUE(StagingFiles().empty());
  const std::vector<std::string> after = FileAnswers();
  EXPECT_EQ(EngineAnswers(*e), after);
  EXPECT_EQ(after[6].substr(0, 2), "0\n") << after[6];   // freshword
  EXPECT_EQ(after[1].substr(0, 2), "3\n") << after[1];   // alpha is gone
  EXPECT_EQ(e->files()->FileDocCount(), 1);
}

// Live changes that only memory held when the rebuild began are part of the
// index that is kept: a rebuild given up leaves them searchable.
TEST_F(RebuildBesideTest, ChangesOfTheLiveIndexSurviveARebuildThatIsGivenUp) {
  MakeCorpus(60);
  ConfigureFolder();
  auto e = MakeEngine(/*realtime=*/true);
  ASSERT_TRUE(e->realtime());
  ASSERT_TRUE(Run(*e, kWorkRebuild));
  std::ofstream(data_ + "live.txt", std::ios::binary) << "liveword common\n";
  std::vector<int32_t> terms;
  collection::ExtendFolderTerms(data_, &terms);
  e->Flash_Indx_Call_Back_Proc(data_, terms, changes::kMonitorAdded, {}, "live.txt");
  for (int i = 0; i < 500 && (e->pending_changes() > 0 || e->New_Indx_Busy(0)); ++i) {
    if (!e->New_Indx_Busy(0)) (void)e->Flash_Indx_Run();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  e->WaitForThreads();
  ASSERT_TRUE(e->HasUnsavedChanges());
  search::TEngineSearchIndex index(e.get());
  auto found = [&] {
    const service::CommandReply r = service::CaptureCommand([&](FILE* out, FILE* err) {
      return service::RunSearchCommand(&index, {"liveword"}, out, err);
    });
    return r.exit_code == 0 && r.out.find("live.txt") != std::string::npos;
  };
  ASSERT_TRUE(found());

  TINDX* engine = e.get();
  free_bytes_ = [engine] {
    return engine->rebuilding_beside() ? int64_t{1} << 20 : int64_t{1} << 40;
  };
  fail_step_ = [engine](std::string_view step) {
    return step == "flush-write" && engine->rebuilding_beside();
  };
  EXPECT_FALSE(Run(*e, kWorkRebuild));
  free_bytes_ = [] { return int64_t{1} << 40; };
  fail_step_ = [](std::string_view) { return false; };
  EXPECT_EQ(e->work_mode(), kWorkLive);
  EXPECT_TRUE(found());
  EXPECT_TRUE(StagingFiles().empty());
  // And across a quit and a start, through the fast save.
  ASSERT_TRUE(e->Flash_Indx_Run_Save_Last_Changes({}));
  e->WaitForThreads();
  e.reset();
  e = MakeEngine(/*realtime=*/true);
  search::TEngineSearchIndex reopened(e.get());
  auto found_by = [&](search::TSearchIndex* by) {
    const service::CommandReply r = service::CaptureCommand([&](FILE* out, FILE* err) {
      return service::RunSearchCommand(by, {"liveword"}, out, err);
    });
    return r.exit_code == 0 && r.out.find("live.txt") != std::string::npos;
  };
  EXPECT_TRUE(found_by(&reopened));

  // While a rebuild runs, the engine's searches and other processes' find the
  // live change in the index that is kept; once the new index (here one
  // without that file) is in place, neither does.
  ASSERT_TRUE(e->HasUnsavedChanges());
  ASSERT_TRUE(e->New_Indx_Start(kWorkRebuild));
  ASSERT_TRUE(e->rebuilding_beside());
  search::TReadOnlyIndex reader(index_dir_, nullptr);
  EXPECT_TRUE(found_by(&reopened));
  EXPECT_TRUE(found_by(&reader));
  NoStop stop;
  e->TO_FILE_FROM_MEM(&stop, false, false);
  bool changed = false;
  ASSERT_TRUE(e->docs()->CreateDocFile(false, false, &changed));
  e->New_Indx_Check_InitSearchDocs(kWorkRebuild);
  EXPECT_FALSE(e->rebuilding_beside());
  search::TReadOnlyIndex reader_after(index_dir_, nullptr);
  EXPECT_FALSE(found_by(&reopened));
  EXPECT_FALSE(found_by(&reader_after));
}

// The state a crash leaves at every moment of putting the new set in place:
// the next start ends with the new index complete, never a mixture; without
// the commit note it removes the new files and keeps the old index.
TEST_F(RebuildBesideTest, ACrashWhileTheNewSetIsPutInPlaceLeavesOneCompleteIndex) {
  MakeCorpus(30);
  ConfigureFolder();
  {
    auto e = MakeEngine();
    ASSERT_TRUE(Run(*e, kWorkRebuild));
  }
  const std::vector<std::string> old_answers = FileAnswers();
  // A complete new set beside the index, as a rebuild leaves it just before
  // its commit.
  {
    auto e = MakeEngine();
    ASSERT_TRUE(e->New_Indx_Start(kWorkRebuild));
    NoStop stop;
    for (const char* name : {"n1.txt", "n2.txt"}) {
      TSpiderFile item;
      item.Group = 1;
      item.FormatId = 1;
      item.FileName = data_ + name;
      item.Body = "freshword common";
      item.BodyRead = 1;
      item.Date = 45000;
      ASSERT_TRUE(e->PROC_INSERT_DOC(&stop, &item, -1));
    }
    e->TO_FILE_FROM_MEM(&stop, false, false);
    bool changed = false;
    ASSERT_TRUE(e->docs()->CreateDocFile(false, false, &changed));
  }  // gone without putting it in place
  const std::map<std::string, std::string> both = IndexFiles();
  std::string note = "RCM1\n";
  std::vector<std::string> moved;
  for (const char* suffix : {"_d", "_b", "_w", "_c", "_w_j", "_c_j", "_sdd", "_sd", "_ws", "_i"}) {
    if (both.count(std::string("1.new") + suffix) == 0) continue;
    note += std::string(suffix) + "\n";
    moved.push_back(suffix);
  }
  ASSERT_GE(moved.size(), 7u);

  auto restore = [&] {
    std::filesystem::remove_all(index_dir_);
    ASSERT_TRUE(platform::MakeDirs(index_dir_));
    for (const auto& [name, bytes] : both) {
      ASSERT_TRUE(platform::WriteFileAtomic(index_dir_ + name, bytes));
    }
  };
  std::vector<std::string> new_answers;
  for (int renamed = -1; renamed <= static_cast<int>(moved.size()); ++renamed) {
    SCOPED_TRACE("renamed before the crash: " + std::to_string(renamed));
    restore();
    if (renamed >= 0) {
      ASSERT_TRUE(platform::WriteFileAtomic(index_dir_ + "1_rc", note));
      for (int k = 0; k < renamed; ++k) {
        ASSERT_TRUE(platform::RenameFile(index_dir_ + "1.new" + moved[k], index_dir_ + "1" + moved[k]));
      }
    }
    {
      auto e = MakeEngine();
      ASSERT_TRUE(e->files_open());
      EXPECT_FALSE(e->wiped());
      // A rebuild that never finished leads to an update, as any run cut short.
      EXPECT_EQ(e->files()->header().interrupted, renamed < 0);
    }
    EXPECT_TRUE(StagingFiles().empty());
    const std::vector<std::string> answers = FileAnswers();
    if (renamed < 0) {
      EXPECT_EQ(answers, old_answers);
    } else {
      EXPECT_EQ(answers[6].substr(0, 2), "0\n") << answers[6];
      EXPECT_EQ(answers[0].substr(0, 2), "0\n") << answers[0];
      EXPECT_EQ(answers[1].substr(0, 2), "3\n") << answers[1];
      if (new_answers.empty()) new_answers = answers;
      EXPECT_EQ(answers, new_answers);
    }
  }
}

}  // namespace
}  // namespace engine

// varudara-cli update, rebuild and stats, the one-writer lock, and a writer
// killed at bad moments: after the next update every file is found exactly
// once by its own word.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "engine/index_files.h"
#include "engine/term_postings.h"
#include "engine/index_records.h"
#include "foundation/coding.h"
#include "language/ispell.h"
#include "platform/files.h"
#include "platform/index_lock.h"
#include "test_util.h"

extern char** environ;

namespace {

using testutil::RunCli;

std::string Letters(uint64_t n, int width) {
  std::string s(static_cast<size_t>(width), 'a');
  for (int i = width - 1; i >= 0; --i) {
    s[static_cast<size_t>(i)] = static_cast<char>('a' + n % 26);
    n /= 26;
  }
  return s;
}

// The unique word of file i; the final "x" keeps the stemmer from merging two.
std::string UniqueWord(int i) { return "uq" + Letters(static_cast<uint64_t>(i), 5) + "x"; }

class IndexCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "home/";
    data_ = dir_.path() + "data/";
    ASSERT_TRUE(platform::MakeDirs(home_));
    ASSERT_TRUE(platform::MakeDirs(data_));
  }

  // `count` files, each with its unique word and `fillers` words that many
  // files share or not, so that the word memory fills and flushes.
  void MakeCorpus(int count, int fillers, int first = 0) {
    uint64_t seed = 12345 + static_cast<uint64_t>(first);
    for (int i = first; i < first + count; ++i) {
      std::string text = "Title line\r\n" + UniqueWord(i);
      for (int k = 0; k < fillers; ++k) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        text += ' ';
        text += "w" + Letters((seed >> 33) % 400000, 4);
      }
      text += '\n';
      std::ofstream(data_ + "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt",
                    std::ios::binary)
          << text;
    }
  }
  void MakeFolders(int count) {
    for (int i = 0; i <= count / 100; ++i) {
      ASSERT_TRUE(platform::MakeDirs(data_ + "d" + std::to_string(i) + "/"));
    }
  }

  void AddFolder() {
    const auto r = RunCli({"--home", home_, "folders", "add", data_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Every file 0..count-1 is found exactly once by its unique word, as a live
  // document whose record names that file.
  void ExpectEachFileOnce(int count) {
    const std::string folder = home_ + "INDX/";
    const engine::TINDX_FILE_INFO paths = engine::TINDX_FILE_INFO::Make(folder, "1");
    std::string sd, sdd, docs;
    ASSERT_TRUE(platform::ReadFile(paths.search_docs, &sd, 1ull << 30));
    if (platform::FileExists(paths.deleted_docs)) {
      ASSERT_TRUE(platform::ReadFile(paths.deleted_docs, &sdd, 1ull << 30));
    }
    ASSERT_TRUE(platform::ReadFile(paths.docs, &docs, 1ull << 31));
    std::set<int32_t> deleted;
    for (size_t i = 0; i + 4 <= sdd.size(); i += 4) {
      deleted.insert(static_cast<int32_t>(foundation::DecodeFixed32(sdd.data() + i)));
    }
    // A search skips the deleted list; everything else that is stored counts.
    const auto stored = static_cast<int32_t>(docs.size() / engine::kDocRecordSize);
    auto live = [&](int32_t id) { return id >= 1 && id <= stored && deleted.count(id) == 0; };
    int32_t in_table = 0;
    for (size_t i = 0; i + engine::kSearchDocRecordSize <= sd.size();
         i += engine::kSearchDocRecordSize) {
      const engine::TSearchDoc r = engine::DecodeSearchDoc(sd.data() + i);
      EXPECT_TRUE(live(r.id)) << "document " << r.id << " of the table is not searchable";
      ++in_table;
    }
    EXPECT_EQ(in_table, count);
    language::TISPELL ispell;
    ispell.Load(folder + "ISPELL/");
    int wrong = 0;
    for (int i = 0; i < count && wrong < 5; ++i) {
      std::vector<engine::TermPosting> postings;
      ASSERT_TRUE(engine::ReadTermPostings(paths, ispell.WordTerm(UniqueWord(i)).term, &postings));
      std::vector<int32_t> ids;
      for (const auto& p : postings) {
        if (live(p.doc_id)) ids.push_back(p.doc_id);
      }
      if (ids.size() != 1) {
        ADD_FAILURE() << "file " << i << " is found " << ids.size() << " times";
        ++wrong;
        continue;
      }
      const size_t at = static_cast<size_t>(ids[0] - 1) * engine::kDocRecordSize;
      ASSERT_LE(at + engine::kDocRecordSize, docs.size());
      engine::TDocRecord record;
      ASSERT_TRUE(engine::DecodeDocRecord(docs.data() + at, &record));
      const std::string expected =
          data_ + "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt";
      if (record.name != expected) {
        ADD_FAILURE() << "the word of file " << i << " finds " << record.name;
        ++wrong;
      }
    }
  }

  // Starts `varudara-cli update` (or `command`) and kills it (SIGKILL) once
  // `when` holds. Returns false when the run ended before that.
  bool KillUpdateWhen(const std::function<bool()>& when, const std::string& command = "update") {
    std::vector<std::string> args = {testutil::CliPath(), "--home", home_, command};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    bool killed = false;
    int status = 0;
    while (true) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (when()) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        killed = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return killed;
  }

  bool Exists(const char* name) { return platform::FileExists(home_ + "INDX/" + name); }
  uint64_t SizeOf(const char* name) { return platform::GetFileInfo(home_ + "INDX/" + name).size; }

  testutil::TempDir dir_;
  std::string home_;
  std::string data_;
};

TEST_F(IndexCommandsTest, UpdateRebuildAndStats) {
  MakeFolders(30);
  MakeCorpus(30, 5);
  AddFolder();
  auto r = RunCli({"--home", home_, "update"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << "quiet when standard error is not a terminal: " << r.err;
  ExpectEachFileOnce(30);
  r = RunCli({"--home", home_, "stats", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"documents\":30,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"interrupted\":false"), std::string::npos) << r.out;

  ASSERT_TRUE(platform::RemoveFile(data_ + "d0/f3.txt"));
  r = RunCli({"--home", home_, "update"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunCli({"--home", home_, "stats"});
  EXPECT_NE(r.out.find("30 stored, 29 searchable, 1 deleted"), std::string::npos) << r.out;

  r = RunCli({"--home", home_, "rebuild"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunCli({"--home", home_, "stats"});
  EXPECT_NE(r.out.find("29 stored, 29 searchable, 0 deleted"), std::string::npos) << r.out;
}

TEST_F(IndexCommandsTest, SecondWriterIsRefusedAndTouchesNothing) {
  ASSERT_TRUE(platform::MakeDirs(home_ + "INDX/"));
  platform::ExclusiveFileLock lock;
  ASSERT_TRUE(lock.TryAcquire(home_ + "INDX/lock"));
  for (const char* command : {"update", "rebuild"}) {
    const auto r = RunCli({"--home", home_, command});
    EXPECT_EQ(r.exit_code, 4) << command;
    EXPECT_NE(r.err.find("index is in use by another process"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(Exists("1_i"));
  EXPECT_FALSE(Exists("1_d"));
}

// Stopped once 2000 documents are stored (past the first growth of the
// deleted list by the time the stop is seen): the next update still finds
// every file.
TEST_F(IndexCommandsTest, SigtermStopsTheRunAndSavesWhatItCollected) {
  MakeFolders(8000);
  MakeCorpus(8000, 20);
  AddFolder();
  std::vector<std::string> args = {testutil::CliPath(), "--home", home_, "update"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  while (SizeOf("1_d") < 2000 * engine::kDocRecordSize && waitpid(pid, nullptr, WNOHANG) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(SizeOf("1_d"), 2000 * engine::kDocRecordSize) << "the run ended before the stop";
  kill(pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(pid, SIGINT);  // a second request does not abandon the save
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const auto r = RunCli({"--home", home_, "stats", "--json"});
  EXPECT_NE(r.out.find("\"interrupted\":true"), std::string::npos) << r.out;
  ASSERT_EQ(RunCli({"--home", home_, "update"}).exit_code, 0);
  ExpectEachFileOnce(8000);
}

// Small word memory, frequent joins and small lower levels for the runs this
// test starts.
class TuningEnv {
 public:
  TuningEnv() {
    setenv("VARUDARA_WORD_MEMORY", "4000", 1);
    setenv("VARUDARA_JOIN_EVERY", "2", 1);
    setenv("VARUDARA_LEVEL_UNIT", "4096", 1);
    setenv("VARUDARA_DOC_TABLE_PIECE", "7", 1);
  }
  ~TuningEnv() {
    unsetenv("VARUDARA_WORD_MEMORY");
    unsetenv("VARUDARA_JOIN_EVERY");
    unsetenv("VARUDARA_LEVEL_UNIT");
    unsetenv("VARUDARA_DOC_TABLE_PIECE");
  }
};

TEST_F(IndexCommandsTest, KilledWriterLosesNothingAndDoublesNothing) {
  TuningEnv tuning;
  // Enough distinct words that the word memory flushes many times.
  constexpr int kFiles = 1000;
  MakeFolders(kFiles);
  MakeCorpus(kFiles, 60);
  AddFolder();
  struct Moment {
    const char* label;
    std::function<bool()> when;
  };
  const std::vector<Moment> moments = {
      {"during insertion", [&] { return SizeOf("1_d") > 0; }},
      {"during a flush", [&] { return Exists("1_xx_d") && SizeOf("1_w") > 0; }},
      {"during a join", [&] { return Exists("1_xx_d") && SizeOf("1_w_j") > 0; }},
      {"while a join is published", [&] { return Exists("1_jc"); }},
      {"during a lower level merge", [&] { return Exists("1_xx_d") && SizeOf("1_w_j2") > 0; }},
      {"while a lower level merge is published", [&] { return Exists("1_lc"); }},
  };
  int killed = 0;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.label);
    std::filesystem::remove_all(home_ + "INDX/");
    if (KillUpdateWhen(m.when)) ++killed;
    const auto r = RunCli({"--home", home_, "update"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ExpectEachFileOnce(kFiles);
  }
  EXPECT_GE(killed, 4);
  const auto stats = RunCli({"--home", home_, "stats", "--json"});
  EXPECT_EQ(stats.out.find("\"join_count\":0,"), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("\"postings_level3\":"), std::string::npos) << stats.out;

  // A crash in the middle of an update of changed files.
  for (int i = 0; i < kFiles; i += 7) {
    std::ofstream(data_ + "d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt",
                  std::ios::app)
        << " appended words here\n";
  }
  (void)KillUpdateWhen([&] { return Exists("1_xx") || SizeOf("1_d") > 0; });
  ASSERT_EQ(RunCli({"--home", home_, "update"}).exit_code, 0);
  ExpectEachFileOnce(kFiles);
}

// The same files indexed with the smallest word memory (hundreds of flushes and
// joins) and with the default budget (one flush) answer a table of queries
// with the same rows, weights and citations.
TEST_F(IndexCommandsTest, TheWordMemoryBudgetChangesNoSearchResult) {
  constexpr int kFiles = 700;
  MakeFolders(kFiles);
  MakeCorpus(kFiles, 80);
  AddFolder();
  const std::string budget_home = dir_.path() + "budget/";
  ASSERT_TRUE(platform::MakeDirs(budget_home));
  ASSERT_EQ(RunCli({"--home", budget_home, "folders", "add", data_}).exit_code, 0);
  {
    TuningEnv tuning;
    ASSERT_EQ(RunCli({"--home", home_, "rebuild"}).exit_code, 0);
  }
  ASSERT_EQ(RunCli({"--home", budget_home, "rebuild"}).exit_code, 0);
  auto flushes = [](const std::string& home) {
    const std::string out = RunCli({"--home", home, "stats", "--json"}).out;
    const size_t at = out.find("\"flush_count\":");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 14);
  };
  EXPECT_GT(flushes(home_), 10);
  // The small memory's postings went down to lower levels.
  EXPECT_NE(RunCli({"--home", home_, "stats", "--json"}).out.find("\"postings_level2\":"),
            std::string::npos);
  EXPECT_LE(flushes(budget_home), 2);

  // Fillers of the first file, as MakeCorpus draws them.
  std::vector<std::string> filler;
  uint64_t seed = 12345;
  for (int k = 0; k < 4; ++k) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    filler.push_back("w" + Letters((seed >> 33) % 400000, 4));
  }
  // Frequent and rare fillers, unique words, pairs, an exclusion, date order.
  const std::vector<std::vector<std::string>> queries = {
      {"title"},
      {UniqueWord(0)},
      {UniqueWord(699)},
      {UniqueWord(350), "title"},
      {filler[0]},
      {filler[1], "title"},
      {filler[2], filler[3]},
      {"line", filler[3]},
      {"--", "-" + UniqueWord(5), "title"},
      {"--sort", "date", "title"},
  };
  int answered = 0;
  for (const auto& q : queries) {
    std::vector<std::string> small = {"--home", home_, "search", "--citations", "--limit", "50"};
    std::vector<std::string> large = {"--home", budget_home, "search", "--citations", "--limit",
                                      "50"};
    small.insert(small.end(), q.begin(), q.end());
    large.insert(large.end(), q.begin(), q.end());
    const auto a = RunCli(small);
    const auto b = RunCli(large);
    EXPECT_EQ(a.exit_code, b.exit_code) << q.front();
    EXPECT_EQ(a.out, b.out) << q.front();
    if (!a.out.empty()) ++answered;
  }
  EXPECT_GE(answered, 9);
}

TEST_F(IndexCommandsTest, KilledAfterTheDocumentTableWasWrittenMidRun) {
  // Few words per file: the document table is written out (every 2000
  // documents) long before the word memory is full, so it names documents
  // whose postings exist only in memory.
  constexpr int kFiles = 2600;
  MakeFolders(kFiles);
  MakeCorpus(kFiles, 1);
  AddFolder();
  ASSERT_TRUE(KillUpdateWhen([&] { return SizeOf("1_sd") > 0; }));
  const auto r = RunCli({"--home", home_, "update"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectEachFileOnce(kFiles);
}

// The first rebuild writes in place and appends its document table in pieces
// (of 7 documents here): killed after a few pieces, possibly in the middle of
// one, it leaves an index that the next update completes, every file once.
TEST_F(IndexCommandsTest, AFirstRebuildKilledAfterAppendingToItsDocumentTable) {
  TuningEnv tuning;
  constexpr int kFiles = 600;
  MakeFolders(kFiles);
  MakeCorpus(kFiles, 20);
  AddFolder();
  ASSERT_TRUE(KillUpdateWhen([&] { return SizeOf("1_sd") >= 3 * 7 * 24; }, "rebuild"));
  EXPECT_FALSE(Exists("1.new_d"));  // written in place, not beside
  const auto r = RunCli({"--home", home_, "update"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ExpectEachFileOnce(kFiles);
}

// A rebuild killed at any moment leaves the previous index complete and
// searchable as it was (or, once the new one is being put in place, the new
// one); the next start removes what the rebuild left and updates.
TEST_F(IndexCommandsTest, KilledRebuildLeavesOneCompleteIndex) {
  TuningEnv tuning;
  constexpr int kFiles = 600;
  constexpr int kAdded = 100;
  MakeFolders(kFiles + kAdded);
  MakeCorpus(kFiles, 60);
  AddFolder();
  ASSERT_EQ(RunCli({"--home", home_, "update"}).exit_code, 0);
  // Files a finished rebuild would find.
  MakeCorpus(kAdded, 60, kFiles);
  const std::vector<std::vector<std::string>> queries = {
      {"title"}, {UniqueWord(3)}, {UniqueWord(599)}, {UniqueWord(650)}, {UniqueWord(20), "OR", UniqueWord(630)},
  };
  auto answers = [&] {
    std::vector<std::string> all;
    for (const auto& q : queries) {
      std::vector<std::string> args = {"--home", home_, "search", "--limit", "1000"};
      args.insert(args.end(), q.begin(), q.end());
      const auto r = RunCli(args);
      all.push_back(std::to_string(r.exit_code) + "\n" + r.out + r.err);
    }
    return all;
  };
  auto staging_left = [&] {
    std::vector<platform::DirEntry> entries;
    EXPECT_TRUE(platform::ListDir(home_ + "INDX/", &entries));
    return std::count_if(entries.begin(), entries.end(), [](const platform::DirEntry& e) {
      return e.name.rfind("1.new", 0) == 0 || e.name == "1_rc";
    });
  };
  struct Moment {
    const char* label;
    std::function<bool()> when;
  };
  const std::vector<Moment> moments = {
      {"during insertion", [&] { return SizeOf("1.new_d") > 0; }},
      {"during a flush", [&] { return Exists("1.new_xx_d") && SizeOf("1.new_w") > 0; }},
      {"during a join", [&] { return Exists("1.new_xx_d") && SizeOf("1.new_w_j") > 0; }},
      {"while the new index is put in place", [&] { return Exists("1_rc"); }},
  };
  int killed = 0;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.label);
    const std::vector<std::string> before = answers();
    ASSERT_EQ(before[0].substr(0, 2), "0\n");
    if (!KillUpdateWhen(m.when, "rebuild")) {
      // The rebuild finished first: the new index is complete and alone.
      EXPECT_EQ(staging_left(), 0);
      ExpectEachFileOnce(kFiles + kAdded);
      continue;
    }
    ++killed;
    const bool committing = Exists("1_rc");
    if (!committing) {
      EXPECT_EQ(answers(), before) << "the previous index must answer as before";
    }
    // The next writer cleans up (or finishes putting the new index in place);
    // an update then brings the index up to date.
    const auto r = RunCli({"--home", home_, "update"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(staging_left(), 0);
    ExpectEachFileOnce(kFiles + kAdded);
  }
  EXPECT_GE(killed, 3);
}

}  // namespace

// Real-time indexing in the engine: changes handed to the call-back are found
// (or no longer found) after a pass, a burst of saves indexes a file once,
// folders and archives go as a whole, unsaved changes survive a clean restart
// through the fast-save files, and a join whose publishing fails blocks
// flushes until it is published.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "collection/sec_dirs.h"
#include "engine/indx.h"
#include "language/text_crc32.h"
#include "platform/files.h"
#include "search/folder_docs.h"
#include "search/search_exec.h"
#include "test_util.h"

namespace engine {
namespace {


// A mail change source over messages held in memory: a key names a message,
// which is followed by its attachments.
class MemoryMailChanges : public collection::MailChangeSource {
 public:
  struct Message {
    std::string id;
    std::string subject;
    std::string body;
    std::vector<std::string> attachments;  // their text; named "a<n>.txt"
  };
  std::map<std::string, Message> messages;

  void Connect(bool, bool, ReportFn report) override { report_ = std::move(report); }
  void Disconnect() override {}
  void StartReaderThread() override {}
  bool NextItem(collection::TSpiderFile* item) override {
    if (!has_current_ || next_ >= current_.attachments.size()) return false;
    Fill(item, next_++);
    return true;
  }
  bool ReadHeaderByKey(std::string_view key, collection::TSpiderFile* item) override {
    const auto it = messages.find(std::string(key.substr(0, key.find("\x01\x02"))));
    has_current_ = it != messages.end();
    next_ = 0;
    if (!has_current_) return false;
    current_ = it->second;  // a copy: the test changes the messages between passes
    Fill(item, -1);
    return true;
  }
  void ReadText(collection::TSpiderFile* item) override {
    item->BodyRead = 1;
    item->Body = part_ < 0 ? current_.body : current_.attachments[static_cast<size_t>(part_)];
  }

 private:
  void Fill(collection::TSpiderFile* item, int part) {
    part_ = part;
    item->Clear();
    item->Group = 2;
    item->FormatId = 6;
    item->Date = 46000;
    item->MailFolder = "Inbox";
    item->ItemId = part < 0 ? current_.id : current_.id + " " + std::to_string(part);
    item->MailTitle = part < 0 ? "\x01" "6" + current_.subject
                               : "\x02" "6a" + std::to_string(part) + ".txt";
  }
  ReportFn report_;
  Message current_;
  bool has_current_ = false;
  size_t next_ = 0;
  int part_ = -1;
};

// Four bytes that, appended to `prefix`, give the text the checksum `wanted`.
std::string ForgeCrc(const std::string& prefix, uint32_t wanted) {
  const auto& table = language::internal::kCrcTable;
  uint32_t crc = wanted;
  for (int i = 0; i < 4; ++i) {
    uint32_t index = 0;
    while ((table[index] >> 24) != (crc >> 24)) ++index;
    crc = ((crc ^ table[index]) << 8) | index;
  }
  crc ^= language::TextCrc32(prefix);
  std::string out = prefix;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(crc >> (8 * i) & 0xFF);
  return out;
}

class RealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "home/";
    data_ = dir_.path() + "data/";
    ASSERT_TRUE(platform::MakeDirs(home_));
    ASSERT_TRUE(platform::MakeDirs(data_));
    auto r = testutil::RunCli({"--home", home_, "folders", "add", data_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  void TearDown() override {
    engine_.reset();
    index_.reset();
  }

  void Open(TIndxOptions extra = {}) {
    engine_.reset();
    TIndxOptions options = std::move(extra);
    options.program_dir = home_;
    options.use_timers = false;
    options.realtime = true;
    options.find_folder_docs = [this](const std::string& folder) {
      search::TSearchConnections connections(index_.get());
      return search::FolderDocumentIds(&connections, folder);
    };
    engine_ = std::make_unique<TINDX>(std::move(options));
    index_ = std::make_unique<search::TEngineSearchIndex>(engine_.get());
    ASSERT_TRUE(engine_->realtime());
    ASSERT_EQ(engine_->work_mode(), kWorkLive);
  }

  void Run(int32_t mode) {
    ASSERT_TRUE(engine_->New_Indx_Run(false, "1", false, mode));
    engine_->WaitForThreads();
    ASSERT_FALSE(engine_->last_run_interrupted());
  }

  void Write(const std::string& rel, const std::string& text, time_t mtime = 0) {
    const std::string path = data_ + rel;
    ASSERT_TRUE(platform::MakeDirs(path.substr(0, path.rfind('/') + 1)));
    std::ofstream(path, std::ios::binary) << text;
    if (mtime != 0) {
      struct utimbuf times {
        mtime, mtime
      };
      ASSERT_EQ(::utime(path.c_str(), &times), 0);
    }
  }

  void Report(int change, const std::string& name, const std::string& new_name = {}) {
    std::vector<int32_t> terms;
    collection::ExtendFolderTerms(data_, &terms);
    engine_->Flash_Indx_Call_Back_Proc(data_, terms, change, new_name, name);
  }

  // Waits until the pending changes are indexed.
  void Settle() {
    for (int i = 0; i < 1000; ++i) {
      if (engine_->pending_changes() == 0 && !engine_->New_Indx_Busy(0)) break;
      if (!engine_->New_Indx_Busy(0)) (void)engine_->Flash_Indx_Run();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    engine_->WaitForThreads();
  }

  // The names of the live documents a word finds, with their count.
  std::multiset<std::string> Find(const std::string& word) {
    search::TSearchConnections list(index_.get());
    search::TSearchCriterias criterias{};
    criterias[0] = {word, 0};
    search::TIndx_Search* c = nullptr;
    search::TSearchCallbacks callbacks;
    callbacks.on_connection = [&](search::TIndx_Search* got) { c = got; };
    std::multiset<std::string> names;
    if (list.New_Search_Start_With_Empty("", "", {}, -1, 0, criterias, 1, {}, callbacks) !=
            search::kSearchResult ||
        c == nullptr) {
      return names;
    }
    for (uint32_t k = 0; k < c->result().count(); ++k) {
      TDocRecord record;
      if (engine_->files()->ReadDocRecord(c->result().entry(k).doc_id, &record))
        names.insert(record.name.rfind(data_, 0) == 0 ? record.name.substr(data_.size())
                                                      : record.name);
    }
    return names;
  }

  using Names = std::multiset<std::string>;
  testutil::TempDir dir_;
  std::string home_;
  std::string data_;
  std::unique_ptr<TINDX> engine_;
  std::unique_ptr<search::TEngineSearchIndex> index_;
};

TEST_F(RealtimeTest, ReportedChangesAreFoundAfterAPass) {
  Write("keep.txt", "keepword", 1600000000);
  Write("old.txt", "oldname", 1600000000);
  Open();
  Run(kWorkRebuild);
  ASSERT_EQ(Find("keepword"), Names{"keep.txt"});

  Write("new.txt", "freshword");
  Report(changes::kMonitorAdded, "new.txt");
  Settle();
  EXPECT_EQ(Find("freshword"), Names{"new.txt"});

  // Five quick saves: one document, holding the last text.
  for (int i = 0; i < 5; ++i) {
    Write("new.txt", "savedword" + std::to_string(i), 1700000000 + i);
    Report(changes::kMonitorModified, "new.txt");
  }
  Settle();
  EXPECT_EQ(Find("savedword4"), Names{"new.txt"});
  EXPECT_TRUE(Find("savedword3").empty());
  EXPECT_TRUE(Find("freshword").empty());

  // Renamed: the old name goes, the new one is found; renamed to a name that
  // is not indexed, the document goes all the same.
  ASSERT_EQ(std::rename((data_ + "old.txt").c_str(), (data_ + "moved.txt").c_str()), 0);
  Report(changes::kMonitorRenamed, "old.txt", "moved.txt");
  Settle();
  EXPECT_EQ(Find("oldname"), Names{"moved.txt"});
  ASSERT_EQ(std::rename((data_ + "moved.txt").c_str(), (data_ + "moved.zzz").c_str()), 0);
  Report(changes::kMonitorRenamed, "moved.txt", "moved.zzz");
  Settle();
  EXPECT_TRUE(Find("oldname").empty());

  ASSERT_TRUE(platform::RemoveFile(data_ + "keep.txt"));
  Report(changes::kMonitorRemoved, "keep.txt");
  Report(changes::kMonitorRemoved, "keep.txt");  // twice: marked once
  Settle();
  EXPECT_TRUE(Find("keepword").empty());
  EXPECT_TRUE(engine_->HasUnsavedChanges());
  EXPECT_TRUE(engine_->files()->header().interrupted);
}

TEST_F(RealtimeTest, AChangedMessageGoesWithItsAttachmentsAndNothingElse) {
  auto* mail = new MemoryMailChanges;
  mail->messages["AA"] = {"AA", "zqreport", "zqbody words", {"zqfirstattach", "zqsecondattach"}};
  // Another message whose id has the checksum of an attachment key the
  // deletion of the first one tries.
  const std::string other = ForgeCrc("BB", language::TextCrc32("AA 5"));
  ASSERT_EQ(language::TextCrc32(other), language::TextCrc32("AA 5"));
  mail->messages[other] = {other, "zqother", "zqotherbody", {}};
  TIndxOptions options;
  options.monitors = true;
  options.make_sources = [mail] {
    collection::SpiderSources sources;
    sources.mail_changes.reset(mail);
    return sources;
  };
  Open(std::move(options));

  engine_->Flash_Indx_Mail_Call_Back("AA\x01\x02Inbox\x01\x02" "0");
  engine_->Flash_Indx_Mail_Call_Back(other + "\x01\x02Inbox\x01\x02" "0");
  Settle();
  EXPECT_EQ(Find("zqbody").size(), 1u);
  EXPECT_EQ(Find("zqsecondattach").size(), 1u);
  EXPECT_EQ(Find("zqotherbody").size(), 1u);

  // Changed: the old versions go, the new one comes, once.
  mail->messages["AA"].body = "zqnewbody";
  mail->messages["AA"].attachments.pop_back();
  engine_->Flash_Indx_Mail_Call_Back("AA\x01\x02Inbox\x01\x02" "8");
  Settle();
  EXPECT_TRUE(Find("zqbody").empty());
  EXPECT_EQ(Find("zqnewbody").size(), 1u);
  EXPECT_EQ(Find("zqfirstattach").size(), 1u);
  EXPECT_TRUE(Find("zqsecondattach").empty());
  EXPECT_EQ(Find("zqotherbody").size(), 1u);

  // Gone from the store: nothing of it stays, and the other message stays.
  mail->messages.erase("AA");
  engine_->Flash_Indx_Mail_Call_Back("AA\x01\x02Inbox\x01\x02" "8");
  Settle();
  EXPECT_TRUE(Find("zqnewbody").empty());
  EXPECT_TRUE(Find("zqfirstattach").empty());
  EXPECT_EQ(Find("zqotherbody").size(), 1u);
}

TEST_F(RealtimeTest, FoldersGoAsAWholeAndSiblingsStay) {
  Write("proj/a.txt", "projword");
  Write("proj/sub/b.txt", "projword");
  Write("project2/c.txt", "projword");
  Open();
  Run(kWorkRebuild);
  ASSERT_EQ(Find("projword").size(), 3u);

  // Renamed folder: the old path is deleted, the new one walked.
  ASSERT_EQ(std::rename((data_ + "proj").c_str(), (data_ + "renamed").c_str()), 0);
  Report(changes::kMonitorRenamed, "proj", "renamed");
  Settle();
  EXPECT_EQ(Find("projword"), (Names{"project2/c.txt", "renamed/a.txt", "renamed/sub/b.txt"}));

  // A removed folder (not a document itself) deletes what was under it only.
  ASSERT_TRUE(platform::RemoveFile(data_ + "renamed/sub/b.txt"));
  ASSERT_TRUE(platform::RemoveFile(data_ + "renamed/a.txt"));
  ASSERT_TRUE(platform::RemoveDir(data_ + "renamed/sub"));
  ASSERT_TRUE(platform::RemoveDir(data_ + "renamed"));
  Report(changes::kMonitorRemoved, "renamed");
  Settle();
  EXPECT_EQ(Find("projword"), Names{"project2/c.txt"});

  // After lost notices the folder is pruned and walked: what is gone goes,
  // what is new comes, what is unchanged stays as it was.
  Write("project2/d.txt", "projword");
  ASSERT_TRUE(platform::RemoveFile(data_ + "project2/c.txt"));
  Report(changes::kMonitorRescan, "");
  Settle();
  EXPECT_EQ(Find("projword"), Names{"project2/d.txt"});
}

// An archive whose members are listed from a table.
class TableArchive : public collection::TMyArchSpider {
 public:
  bool Start(std::string_view file_name, const std::vector<foundation::TFileFilterExt>&,
             collection::TSpiderFile* item) override {
    archive_ = file_name;
    index_ = -1;
    return GoNext(item);
  }
  bool GoNext(collection::TSpiderFile* item) override {
    static const char* const kMembers[] = {"in/one.txt", "two.txt"};
    if (++index_ >= 2) return false;
    item->FileName = archive_ + "/" + kMembers[index_];
    item->Size = 11;
    item->Date = collection::kDefaultArchiveDate;
    return true;
  }
  bool Read(std::string* data) override {
    *data = "memberword " + std::to_string(index_);
    return true;
  }
  void Close() override {}

 private:
  std::string archive_;
  int index_ = -1;
};

TEST_F(RealtimeTest, ArchivesComeAndGoWithTheirMembers) {
  Write("keep.txt", "memberword outside");
  TIndxOptions options;
  options.arch_factory = [](foundation::TIndxLog*) { return std::make_unique<TableArchive>(); };
  Open(std::move(options));
  Run(kWorkRebuild);
  ASSERT_EQ(Find("memberword"), Names{"keep.txt"});

  Write("pack.zip", "PK");
  Report(changes::kMonitorAdded, "pack.zip");
  Settle();
  EXPECT_EQ(Find("memberword"), (Names{"keep.txt", "pack.zip/in/one.txt", "pack.zip/two.txt"}));

  ASSERT_TRUE(platform::RemoveFile(data_ + "pack.zip"));
  Report(changes::kMonitorRemoved, "pack.zip");
  Settle();
  EXPECT_EQ(Find("memberword"), Names{"keep.txt"});
}

TEST_F(RealtimeTest, ProhibitedAndUnindexedNamesStartNothing) {
  Open();
  Run(kWorkRebuild);
  Write("notes.zzz", "x");
  Report(changes::kMonitorAdded, "notes.zzz");
  EXPECT_EQ(engine_->pending_changes(), 0u);
  EXPECT_FALSE(engine_->New_Indx_Busy(0));
}

TEST_F(RealtimeTest, UnsavedChangesSurviveACleanRestart) {
  Write("a.txt", "firstword");
  Open();
  Run(kWorkRebuild);
  Write("b.txt", "liveword");
  Report(changes::kMonitorAdded, "b.txt");
  ASSERT_TRUE(platform::RemoveFile(data_ + "a.txt"));
  Report(changes::kMonitorRemoved, "a.txt");
  Settle();
  ASSERT_EQ(Find("liveword"), Names{"b.txt"});

  bool saved = false;
  engine_->Flash_Indx_Run_Save_Last_Changes([&] { saved = true; });
  engine_->WaitForThreads();
  EXPECT_TRUE(saved);
  const TINDX_FILE_INFO paths = engine_->files()->paths();
  EXPECT_TRUE(platform::FileExists(paths.fast_words));
  EXPECT_TRUE(platform::FileExists(paths.fast_mark));
  EXPECT_FALSE(engine_->files()->header().interrupted);

  Open();
  EXPECT_EQ(Find("liveword"), Names{"b.txt"});
  EXPECT_TRUE(Find("firstword").empty());
  EXPECT_FALSE(platform::FileExists(paths.fast_words));
  EXPECT_FALSE(platform::FileExists(paths.fast_mark));
  // The loaded words are unsaved again: a crash now must lead to an update.
  EXPECT_TRUE(engine_->files()->header().interrupted);

  // An update saves them into the dictionary; nothing is doubled.
  Run(kWorkUpdate);
  EXPECT_EQ(Find("liveword"), Names{"b.txt"});
  Open();
  EXPECT_EQ(Find("liveword"), Names{"b.txt"});
}

// How editors save a file, as the changes the folder monitor reports in the
// order they happen; each ends with the file holding its new text.
TEST_F(RealtimeTest, EveryWayEditorsSaveKeepsTheDocumentFoundWithItsNewWords) {
  struct Save {
    const char* how;
    std::function<void()> save;
  };
  auto rename_file = [this](const std::string& from, const std::string& to) {
    ASSERT_EQ(std::rename((data_ + from).c_str(), (data_ + to).c_str()), 0);
  };
  const std::vector<Save> saves = {
      {"move away, then write",
       [&] {
         ASSERT_TRUE(platform::MakeDirs(dir_.path() + "backups/"));
         ASSERT_EQ(
             std::rename((data_ + "doc.txt").c_str(), (dir_.path() + "backups/doc.txt~").c_str()),
             0);
         Report(changes::kMonitorRemoved, "doc.txt");
         Write("doc.txt", "newword");
         Report(changes::kMonitorAdded, "doc.txt");
         Report(changes::kMonitorModified, "doc.txt");
       }},
      {"rename to a backup beside, then write",
       [&] {
         rename_file("doc.txt", "doc.txt~");
         Report(changes::kMonitorRenamed, "doc.txt", "doc.txt~");
         Write("doc.txt", "newword");
         Report(changes::kMonitorAdded, "doc.txt");
         Report(changes::kMonitorModified, "doc.txt");
       }},
      {"write a temporary file, then rename it over",
       [&] {
         Write(".doc.txt.swp", "newword");
         Report(changes::kMonitorAdded, ".doc.txt.swp");
         rename_file(".doc.txt.swp", "doc.txt");
         Report(changes::kMonitorRenamed, ".doc.txt.swp", "doc.txt");
       }},
      {"write in place",
       [&] {
         Write("doc.txt", "newword", 1700000000);
         Report(changes::kMonitorModified, "doc.txt");
       }},
      // The removal reported only after the new file was indexed (a monitor
      // that held the move back while it looked for its other half).
      {"removal reported late",
       [&] {
         ASSERT_TRUE(platform::RemoveFile(data_ + "doc.txt"));
         Write("doc.txt", "newword");
         Report(changes::kMonitorAdded, "doc.txt");
         Settle();
         Report(changes::kMonitorRemoved, "doc.txt");
       }},
  };
  Write("doc.txt", "oldword", 1600000000);
  Open();
  Run(kWorkRebuild);
  for (const Save& s : saves) {
    SCOPED_TRACE(s.how);
    Write("doc.txt", "oldword", 1600000000);
    Report(changes::kMonitorModified, "doc.txt");
    Settle();
    ASSERT_EQ(Find("oldword"), Names{"doc.txt"});
    s.save();
    Settle();
    EXPECT_EQ(Find("newword"), Names{"doc.txt"});
    EXPECT_TRUE(Find("oldword").empty());
    (void)platform::RemoveFile(data_ + "doc.txt~");
  }
}

TEST_F(RealtimeTest, AFileThatCannotBeReadIsListedAndTheChangesBehindItAreIndexed) {
  Open();
  Run(kWorkRebuild);
  // Not a regular file: it can never be read, whoever runs the test.
  ASSERT_EQ(::mkfifo((data_ + "pipe.txt").c_str(), 0600), 0);
  Report(changes::kMonitorAdded, "pipe.txt");
  Write("later.txt", "laterword");
  Report(changes::kMonitorAdded, "later.txt");
  Settle();
  EXPECT_EQ(Find("laterword"), Names{"later.txt"});
  EXPECT_EQ(engine_->unfinished_changes(), 0u);
  EXPECT_FALSE(engine_->New_Indx_Busy(0));
  const auto left_out = engine_->NotIndexed();
  ASSERT_EQ(left_out.size(), 1u);
  EXPECT_EQ(left_out[0].first, data_ + "pipe.txt");
  EXPECT_EQ(left_out[0].second, "not a regular file");

  // The list is kept across a restart; a file that can be indexed, or that
  // goes, leaves it.
  bool saved = false;
  engine_->Flash_Indx_Run_Save_Last_Changes([&] { saved = true; });
  engine_->WaitForThreads();
  ASSERT_TRUE(saved);
  Open();
  EXPECT_EQ(engine_->NotIndexed().size(), 1u);
  ASSERT_TRUE(platform::RemoveFile(data_ + "pipe.txt"));
  Write("pipe.txt", "pipeword");
  Report(changes::kMonitorAdded, "pipe.txt");
  Settle();
  EXPECT_EQ(Find("pipeword"), Names{"pipe.txt"});
  EXPECT_TRUE(engine_->NotIndexed().empty());
  ASSERT_EQ(::mkfifo((data_ + "pipe2.txt").c_str(), 0600), 0);
  Report(changes::kMonitorAdded, "pipe2.txt");
  Settle();
  ASSERT_EQ(engine_->NotIndexed().size(), 1u);
  ASSERT_TRUE(platform::RemoveFile(data_ + "pipe2.txt"));
  Report(changes::kMonitorRemoved, "pipe2.txt");
  Settle();
  EXPECT_TRUE(engine_->NotIndexed().empty());
}

TEST_F(RealtimeTest, ChangesQueuedWhenTheProcessIsKilledAreIndexedAtTheNextStart) {
  Write("old.txt", "oldword");
  Open();
  Run(kWorkRebuild);
  engine_.reset();
  index_.reset();
  // The child reports the changes and dies at once, as under kill -9: no
  // destructor runs, nothing is saved.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TIndxOptions options;
    options.program_dir = home_;
    options.use_timers = false;
    options.realtime = true;
    auto* engine = new TINDX(std::move(options));
    std::vector<int32_t> terms;
    collection::ExtendFolderTerms(data_, &terms);
    for (int i = 0; i < 10; ++i) {
      const std::string name = "k" + std::to_string(i) + ".txt";
      std::ofstream(data_ + name) << "killword" << i;
      engine->Flash_Indx_Call_Back_Proc(data_, terms, changes::kMonitorAdded, {}, name);
    }
    (void)::remove((data_ + "old.txt").c_str());
    engine->Flash_Indx_Call_Back_Proc(data_, terms, changes::kMonitorRemoved, {}, "old.txt");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));

  Open();
  Settle();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Find("killword" + std::to_string(i)), Names{"k" + std::to_string(i) + ".txt"});
  }
  EXPECT_TRUE(Find("oldword").empty());
  // Served, but only in memory: the header still says something is missing.
  EXPECT_TRUE(engine_->files()->header().interrupted);
  bool saved = false;
  engine_->Flash_Indx_Run_Save_Last_Changes([&] { saved = true; });
  engine_->WaitForThreads();
  ASSERT_TRUE(saved);
  EXPECT_FALSE(engine_->files()->header().interrupted);
  Open();
  EXPECT_EQ(Find("killword3"), Names{"k3.txt"});
}

TEST_F(RealtimeTest, ABurstOfChangesIsServedOnceEach) {
  Open();
  Run(kWorkRebuild);
  // Many saves of few files and rescans of the same folder: one document a
  // file, one walk.
  for (int round = 0; round < 50; ++round) {
    for (int f = 0; f < 20; ++f) {
      Write("burst/f" + std::to_string(f) + ".txt", "burstword" + std::to_string(round));
      Report(changes::kMonitorModified, "burst/f" + std::to_string(f) + ".txt");
    }
    Report(changes::kMonitorRescan, "burst");
  }
  Settle();
  EXPECT_EQ(Find("burstword49").size(), 20u);
  EXPECT_TRUE(Find("burstword48").empty());
}

TEST_F(RealtimeTest, AFolderUnpackedAtOnceIsIndexedWholeAndAnEditIsNotLost) {
  Write("edited.txt", "before", 1600000000);
  Open();
  Run(kWorkRebuild);
  // What the monitor reports for an archive unpacked into the tree: the new
  // folder, then its files and subfolders.
  Report(changes::kMonitorRescan, "unpacked");
  for (int i = 0; i < 300; ++i) {
    const std::string name =
        "unpacked/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt";
    Write(name, "unpackword");
    if (i % 100 == 0) Report(changes::kMonitorRescan, "unpacked/d" + std::to_string(i / 100));
    Report(changes::kMonitorAdded, name);
  }
  Write("edited.txt", "editword");
  Report(changes::kMonitorModified, "edited.txt");
  Settle();
  EXPECT_EQ(Find("unpackword").size(), 300u);
  EXPECT_EQ(Find("editword"), Names{"edited.txt"});
  EXPECT_EQ(engine_->unfinished_changes(), 0u);
}

TEST_F(RealtimeTest, QuittingWhileChangesKeepComingSavesAndKeepsWhatWasNotServed) {
  Open();
  Run(kWorkRebuild);
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !stop.load() && i < 20000; ++i) {
      const std::string name = "w" + std::to_string(i % 500) + ".txt";
      Write(name, "writerword" + std::to_string(i));
      Report(changes::kMonitorModified, name);
      written.store(i + 1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  engine_->BeginClose();
  // The monitors stop reporting at this point; the writer stands for them.
  stop.store(true);
  writer.join();
  bool saved = false;
  for (int i = 0; i < 100 && !saved; ++i) {
    engine_->WaitForThreads();
    saved = engine_->Flash_Indx_Run_Save_Last_Changes({});
  }
  engine_->WaitForThreads();
  EXPECT_TRUE(saved);
  EXPECT_GT(written.load(), 0);
  EXPECT_FALSE(engine_->HasUnsavedChanges());
  // What was reported but not served is in the journal, and the header says so.
  if (engine_->unfinished_changes() > 0) {
    EXPECT_TRUE(engine_->files()->header().interrupted);
  }
  Open();
  Settle();
  EXPECT_EQ(engine_->unfinished_changes(), 0u);
  EXPECT_EQ(Find("writerword" + std::to_string(written.load() - 1)).size(), 1u);
}

TEST_F(RealtimeTest, ParkedWordsWithoutTheirMarkAreNotLoaded) {
  Write("a.txt", "firstword");
  Open();
  Run(kWorkRebuild);
  Write("b.txt", "liveword");
  Report(changes::kMonitorAdded, "b.txt");
  Settle();
  engine_->Flash_Indx_Run_Save_Last_Changes({});
  engine_->WaitForThreads();
  const TINDX_FILE_INFO paths = engine_->files()->paths();
  engine_.reset();
  // As if the process died between the fast-save files and their mark.
  ASSERT_TRUE(platform::RemoveFile(paths.fast_mark));
  Open();
  EXPECT_FALSE(platform::FileExists(paths.fast_words));
  // Not found rather than half found; the next update indexes it again.
  EXPECT_TRUE(Find("liveword").empty());
  Run(kWorkUpdate);
  EXPECT_EQ(Find("liveword"), Names{"b.txt"});
  EXPECT_EQ(Find("firstword"), Names{"a.txt"});
}

class NoStop : public TStopCheck {
 public:
  double IdleWait() override { return 0; }
  bool Terminated() const override { return false; }
};

collection::TSpiderFile Doc(const std::string& name, const std::string& body) {
  collection::TSpiderFile item;
  item.Group = 1;
  item.FormatId = 3;
  item.FileName = name;
  item.Body = body;
  item.BodyRead = 1;
  item.Size = static_cast<int32_t>(body.size());
  item.Date = 45000;
  return item;
}

TEST_F(RealtimeTest, AJoinThatCannotBePublishedHoldsBackFlushes) {
  int failures = 0;
  auto make = [&] {
    TIndxOptions options;
    options.program_dir = home_;
    options.use_timers = false;
    options.fail_step = [&](std::string_view step) {
      if (step != "join-empty" || failures == 0) return false;
      --failures;
      return true;
    };
    return std::make_unique<TINDX>(std::move(options));
  };
  NoStop stop;
  auto flush = [&](TINDX& e, const std::string& name, const std::string& word) {
    collection::TSpiderFile item = Doc(data_ + name, word);
    ASSERT_TRUE(e.PROC_INSERT_DOC(&stop, &item, -1));
    bool stopped = false;
    ASSERT_TRUE(e.INDX_WORDS_TO_FILE(&stop, false, &stopped, false, false));
  };
  {
    auto e = make();
    ASSERT_TRUE(e->New_Indx_Start(kWorkRebuild));
    flush(*e, "a.txt", "alphaword");
    // The join after this flush writes its note and moves the main level into
    // the join level, but the main level cannot be emptied.
    failures = 1;
    e->ForceJoinAtNextFlush();
    flush(*e, "b.txt", "betaword");
    ASSERT_EQ(failures, 0);
    ASSERT_TRUE(platform::FileExists(e->files()->paths().join_commit));
    // The next flush first publishes the join; only then its words go into
    // the (now empty) main level.
    flush(*e, "c.txt", "gammaword");
    EXPECT_FALSE(platform::FileExists(e->files()->paths().join_commit));
    e->TO_FILE_FROM_MEM(&stop, false, false);
    bool changed = false;
    ASSERT_TRUE(e->docs()->CreateDocFile(false, false, &changed));
  }
  // What the next start makes of the files: every word, each document once.
  TIndxOptions options;
  options.program_dir = home_;
  options.use_timers = false;
  engine_ = std::make_unique<TINDX>(std::move(options));
  index_ = std::make_unique<search::TEngineSearchIndex>(engine_.get());
  EXPECT_EQ(Find("alphaword"), Names{"a.txt"});
  EXPECT_EQ(Find("betaword"), Names{"b.txt"});
  EXPECT_EQ(Find("gammaword"), Names{"c.txt"});
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

class EngineHostingTest : public ::testing::Test {
 protected:
  testutil::TempDir dir_;
};

TEST_F(EngineHostingTest, AStopWithoutARunPausesTheTimersOnlyWhenAskedTo) {
  const std::string home = dir_.path() + "home/";
  ASSERT_TRUE(platform::MakeDirs(home));
  TIndxOptions options;
  options.program_dir = home;
  options.use_timers = false;
  TINDX e(std::move(options));
  // The command line's Ctrl-C arriving as its run ends: not a pause.
  ASSERT_TRUE(e.New_Indx_Run_Stop(false, {}, false));
  e.WaitForThreads();
  EXPECT_FALSE(e.conf()->timers_stopped());
  // The user's stop while nothing runs pauses automatic indexing.
  ASSERT_TRUE(e.New_Indx_Run_Stop(false));
  e.WaitForThreads();
  EXPECT_TRUE(e.conf()->timers_stopped());
}

TEST_F(EngineHostingTest, TheLanguageFilesComeFromTheIndexFolderInUse) {
  const std::string home = dir_.path() + "home/";
  const std::string other = dir_.path() + "other/";
  ASSERT_TRUE(platform::MakeDirs(home));
  TIndxOptions options;
  options.program_dir = home;
  options.index_dir = other;
  options.use_timers = false;
  TINDX e(std::move(options));
  EXPECT_EQ(e.ispell()->folder(), other + "ISPELL/");
}

}  // namespace
}  // namespace engine

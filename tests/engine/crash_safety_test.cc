// Kills a process that writes an index in a loop and checks that the index
// opens afterwards with everything that was saved before the kill.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "engine/index_files.h"
#include "foundation/coding.h"
#include "test_util.h"

namespace engine {
namespace {

// LevelGeneration demands exactly this many records, so a level cut short is noticed.
constexpr int32_t kLevelTerms = 50;

// Names and views are computed from the id alone, so the parent can check any document without
// hearing from the child what was written.
std::string DocName(int32_t id) { return "doc" + std::to_string(id); }
std::string DocViews(int32_t id) {
  // The length varies from document to document, so a wrong offset or length shows up. Id 5 gives
  // six letters and the digit: "vvvvvv5".
  return std::string(static_cast<size_t>(id % 97 + 1), 'v') + std::to_string(id);
}

// Adds one document: views into the buffers, then its record, then its row in the table, and the
// counters last. False means that some step failed even after a flush.
bool InsertDoc(IndexFiles& files, TINDXMEMORY& mem, TSearchDocsMemory& docs) {
  const int32_t id = files.last_doc_id() + 1;
  const std::string views = DocViews(id);
  mem.BinTemp_Reset();
  const char zero[4] = {};
  if (!mem.BinTemp_Coords_Write(zero, 4) ||
      !mem.BinTemp_Data_Reserve(static_cast<uint32_t>(views.size()))) {
    return false;
  }
  std::memcpy(mem.data_scratch().bytes.data(), views.data(), views.size());
  mem.data_scratch().used = static_cast<uint32_t>(views.size());
  bool never = false;
  // A full buffer refuses the bytes; flushing it and trying once more must succeed. The views here
  // are about a hundred bytes at most, so the flag is not looked at.
  if (!mem.CoordsToViews(&never) &&
      (!files.ViewsFlush(false, false, false) || !mem.CoordsToViews(&never))) {
    return false;
  }
  if (!mem.DataToViews(&never) &&
      (!files.ViewsFlush(false, false, false) || !mem.DataToViews(&never))) {
    return false;
  }
  TDocRecord r;
  r.id = id;
  r.kind = 1;
  // The size before this document is added is where its views begin, whether the earlier ones are
  // on disk or still in the buffer.
  r.views_offset = static_cast<int32_t>(files.views_size());
  r.coords_length = 4;
  r.compressed_length = static_cast<int32_t>(views.size());
  r.name = DocName(id);
  char record[kDocRecordSize];
  EncodeDocRecord(r, record);
  if (mem.AddDocRecord(record) < 0 && (!files.DocsFlush(false) || mem.AddDocRecord(record) < 0)) {
    return false;
  }
  if (!docs.AddRecord(id, 1, -1, r.name, id, 1)) return false;
  // Counts the 4 bytes of coordinates and the data. The counters move only after every step has
  // worked, because the next document takes its id and offset from them.
  files.set_views_size(files.views_size() + 4 + static_cast<int64_t>(views.size()));
  files.set_last_doc_id(id);
  return true;
}

// A dictionary level whose every block names its generation.
bool ReplaceLevel(IndexFiles& files, int32_t generation) {
  std::string words, postings;
  for (int32_t t = 1; t <= kLevelTerms; ++t) {
    char rec[kWordRecordSize];
    // Each term owns 8 bytes of postings, one after the other: term 3 has offset 16 and length 8.
    // The generation is written twice to fill them.
    EncodeWordRecord({t, (t - 1) * 8, 8, 0, 2}, rec);
    words.append(rec, kWordRecordSize);
    foundation::PutFixed32(&postings, static_cast<uint32_t>(generation));
    foundation::PutFixed32(&postings, static_cast<uint32_t>(generation));
  }
  // Enough bytes that the write takes a while.
  postings.resize(postings.size() + 200000, '\0');
  // Both files are written in full under the merge names and closed at the end of each pass,
  // before ReplaceBy puts them in place of the level.
  for (const auto& [path, bytes] : {std::pair{files.paths().merge_words, words},
                                    std::pair{files.paths().merge_postings, postings}}) {
    TBigFileStream out;
    if (!out.Open(path, kModeCreate) ||
        out.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size()) {
      return false;
    }
  }
  return files.main_level()->ReplaceBy(files.paths().merge_words, files.paths().merge_postings);
}

// Returns the generation that all blocks agree on, or 0 for an empty level. Negative results tell
// failures apart: -2 an unreadable record or block, -3 blocks of different generations, -4 a wrong
// number of records.
int32_t LevelGeneration(IndexFiles& files) {
  TINDXSTREAM* level = files.main_level();
  if (level->RecordCount() == 0) return 0;
  int32_t generation = -1;
  // Records are numbered from 1, so the last one is RecordCount itself.
  for (uint32_t k = 1; k <= level->RecordCount(); ++k) {
    WordRecord r;
    char block[8];
    if (!level->ReadRecord(k, &r) || r.length != 8 ||
        !level->postings()->ReadExactAt(static_cast<uint64_t>(r.offset), block, 8)) {
      return -2;
    }
    const auto g = static_cast<int32_t>(foundation::DecodeFixed32(block));
    if (generation != -1 && g != generation) return -3;  // a mixture of two levels
    generation = g;
  }
  return level->RecordCount() == kLevelTerms ? generation : -4;
}

// Writes straight to the pipe with no buffer in the process, so a line once written outlives the
// kill. A short write ends the child with code 3.
void Report(int fd, const std::string& line) {
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
}

// The child: saves documents and replaces the level until it is killed.
[[noreturn]] void WriterLoop(const std::string& folder, int fd) {
  TINDXMEMORY mem;
  TSearchDocsMemory docs;
  IndexFiles files(folder, nullptr, &mem, &docs);
  if (files.OpenIndexByName("1", kWorkUpdate, true) != IndexOpenResult::kOpened ||
      !files.GetIds() ||
      !mem.SetSize(kMaxDocRecords, kMaxWords, false, kMaxViewsBytes, true, true, true) ||
      !mem.BinTemp_SetSize(kInitialCoordsScratch, kInitialDataScratch)) {
    ::_exit(2);
  }
  // Goes on from the generation found on disk, so numbers keep rising from round to round.
  int32_t generation = LevelGeneration(files);
  for (;;) {
    for (int i = 0; i < 25; ++i) {
      if (!InsertDoc(files, mem, docs)) ::_exit(2);
    }
    bool changed = false;
    // All three saves must succeed before anything is reported; a reported number is a promise
    // that the parent will hold the index to.
    if (!files.DocsFlush(false) || !files.ViewsFlush(false, false, false) ||
        !docs.CreateDocFile(false, true, &changed)) {
      ::_exit(2);
    }
    Report(fd, "D " + std::to_string(files.last_doc_id()));
    Report(fd, "T " + std::to_string(docs.count()));
    if (!ReplaceLevel(files, generation + 1)) ::_exit(2);
    ++generation;
    Report(fd, "L " + std::to_string(generation));
  }
}

TEST(CrashSafetyTest, KilledWriterLeavesAnIndexWithEverythingSaved) {
  testutil::TempDir dir;
  {
    // The scope ends this object before the first fork, so no child inherits it.
    IndexFiles files(dir.path(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(files.CreateHeader("1", "MAIN_INDEX", false));
  }
  std::mt19937 rng(20261215);
  int32_t saved_docs = 0;
  int32_t saved_generation = 0;
  int32_t saved_table = 0;
  for (int round = 0; round < 10; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // Never returns: the child leaves by _exit or by the kill, and so does not run on into the
      // parent's checks.
      WriterLoop(dir.path(), fds[1]);
    }
    ::close(fds[1]);
    // The parent's write end had to be closed first; while it stayed open, the last reads would
    // wait forever instead of seeing the end of the pipe.
    std::string progress;
    char buf[4096];
    ssize_t n;
    // On a loaded machine the writer may not get far within a fixed delay, so
    // let it publish one level replace first; the kill then lands at a varied
    // moment after that.
    while (progress.find("\nL ") == std::string::npos &&
           (n = ::read(fds[0], buf, sizeof buf)) > 0) {
      progress.append(buf, static_cast<size_t>(n));
    }
    ::usleep(static_cast<useconds_t>(rng() % 150000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that ended by itself had an error of its own, so the round would say nothing about
    // kills.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with exit code " << WEXITSTATUS(status);
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) progress.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    std::istringstream lines(progress);
    std::string line;
    while (std::getline(lines, line)) {
      // getline reaches the end of the stream only when the last newline is missing, so a "D 125"
      // cut to "D 12" is skipped rather than read as a number.
      if (line.size() < 3 || lines.eof()) continue;  // a line cut by the kill
      const int32_t value = std::stoi(line.substr(2));
      if (line[0] == 'D') saved_docs = std::max(saved_docs, value);
      if (line[0] == 'L') saved_generation = std::max(saved_generation, value);
      if (line[0] == 'T') saved_table = std::max(saved_table, value);
    }

    TINDXMEMORY mem;
    TSearchDocsMemory docs;
    IndexFiles files(dir.path(), nullptr, &mem, &docs);
    ASSERT_EQ(files.OpenIndexByName("1", kWorkUpdate, true), IndexOpenResult::kOpened)
        << "round " << round << ": " << files.broken_reason();
    ASSERT_TRUE(files.GetIds());
    // More than reported is allowed: the kill may fall after a flush but before its line.
    ASSERT_GE(files.last_doc_id(), saved_docs) << "round " << round;
    for (int32_t id = 1; id <= files.last_doc_id(); ++id) {
      TDocRecord r;
      std::string coords, data;
      ASSERT_TRUE(files.ReadDocRecord(id, &r)) << id;
      ASSERT_TRUE(files.ReadViews(r, &coords, &data)) << id;
      ASSERT_EQ(r.name, DocName(id));
      ASSERT_EQ(data, DocViews(id));
    }
    // Documents whose records reached the table file stay in it; every record
    // of the table names a document of the documents file.
    ASSERT_GE(docs.count(), saved_table) << "round " << round;
    for (int32_t i = 0; i < docs.count(); ++i) ASSERT_LE(docs.record(i).id, files.last_doc_id());
    const int32_t generation = LevelGeneration(files);
    ASSERT_GE(generation, saved_generation) << "round " << round;
    // One generation ahead is possible when the kill falls between the replace and its report.
    // With 4 reported, 4 or 5 is right and 6 is not.
    ASSERT_LE(generation, saved_generation + 1) << "round " << round;
    // What this open saw is saved from now on.
    saved_docs = files.last_doc_id();
    saved_table = docs.count();
    saved_generation = generation;
  }
  EXPECT_GT(saved_docs, 0);
  EXPECT_GT(saved_generation, 0);
}

}  // namespace
}  // namespace engine

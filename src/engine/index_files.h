#pragma once
// The files of one open index and the operations on them as a set: the header,
// opening, closing and emptying, the flushes of the document record buffer and
// the views buffer, and reading documents back. IndexFiles is the index
// identity the engine object owns: folder, name, paths, open streams, the
// header mirror and the state flags of the open index.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/big_file_stream.h"
#include "engine/index_records.h"
#include "engine/indx_memory.h"
#include "engine/indx_stream.h"
#include "engine/search_docs_memory.h"
#include "foundation/indx_log.h"

namespace engine {

// Paths of every file of index N, in the engine's order.
struct TINDX_FILE_INFO {
  std::string words;           // "_w"
  std::string words_join;      // "_w_j"
  std::string docs;            // "_d"
  std::string search_docs;     // "_sd"
  std::string deleted_docs;    // "_sdd"
  std::string header;          // "_i"
  std::string views;           // "_b"
  std::string postings;        // "_c"
  std::string postings_join;   // "_c_j"
  std::string merge_words;     // "_xx"
  std::string merge_postings;  // "_xx_d"
  std::string fast_words;      // "_tt"
  std::string fast_postings;   // "_tt_d"
  std::string fast_mark;       // "_tt_n": the last document whose words the fast-save files hold
  std::string users;           // "_u"
  std::string join_commit;     // "_jc": a join being published
  std::string words_saved;     // "_ws": the last document whose postings are all stored
  std::string level_commit;    // "_lc": a lower level merge being published
  std::string lexicon;         // "_lx": the words of the index as written (engine/lexicon.h)
  std::string base;            // folder + name: the prefix of every file above

  // `folder` ends with "/".
  [[nodiscard]] static TINDX_FILE_INFO Make(std::string_view folder, std::string_view name);

  // The dictionary levels by number: 0 the main level, 1 the join level, 2 and
  // deeper the lower levels ("_w_j2"/"_c_j2", ...), each holding older
  // documents than the one above it.
  [[nodiscard]] std::string LevelWords(int level) const;
  [[nodiscard]] std::string LevelPostings(int level) const;
};

// Lower levels: the join level is merged into level 2 once it holds
// kLevelRatio^2 units (a unit: the postings of a full word memory), level k
// into level k + 1 once it holds kLevelRatio^(k+1) units, and the main level
// into the join level once it holds kLevelRatio units. Every posting is then
// rewritten a bounded number of times per level, and there are
// log_kLevelRatio(postings / unit) levels.
inline constexpr int kLevelRatio = 4;
// The deepest level number; the deepest level grows without a limit.
inline constexpr int kMaxLevel = 12;
// The postings bytes at which level `level` is merged into the next.
[[nodiscard]] int64_t LevelCapacity(int level, int64_t unit);

// The levels a search reads, in reading order (the oldest documents first):
// the lower levels 2, 3, ... up to the first whose words file is missing,
// deepest first, then the join
// level and the main level (whether their files exist or not). Pairs of
// words and postings paths.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> LevelsInReadingOrder(
    const TINDX_FILE_INFO& paths);

// The commit note of a lower level merge: level `from` was merged into level
// `from + 1`, whose new files are the merge outputs; the note is written
// durably before the level is replaced and removed once level `from` is empty.
[[nodiscard]] bool WriteLevelCommit(const std::string& path, int from);
[[nodiscard]] bool ReadLevelCommit(const std::string& path, int* from);

// The counters a join publishes with its result.
struct TJoinCommit {
  double reference_flush_time = -2;
  int32_t flush_count = 0;
  int32_t join_count = 0;
  int32_t join_sum = 0;
  int32_t join_step = 1;
  int32_t first_join = 0;
};
// The commit note of a join: written (durably) before the join level is
// replaced and removed once the main level is empty and the header holds the
// counters. Opening the index finishes a join whose note is still there.
[[nodiscard]] bool WriteJoinCommit(const std::string& path, const TJoinCommit& commit);
[[nodiscard]] bool ReadJoinCommit(const std::string& path, TJoinCommit* commit);

// A rebuild writes a whole new set of files under the staging name of the
// index ("1.new" for index "1") in the same folder, and puts it in place of the
// index's own set only once it is complete: the commit note (index name +
// "_rc") is written durably first and lists the files of the new set; then each
// is renamed over the index's own, the files the new set lacks are removed, and
// the note goes. Opening the index finishes a commit whose note is there, and
// removes the files of a staging set without a note (a rebuild that never
// finished), so the index is always either the old set or the new one.
[[nodiscard]] std::string StagingName(std::string_view index_name);
[[nodiscard]] std::string RebuildCommitPath(std::string_view folder, std::string_view index_name);

// The words-saved mark: every posting of documents up to this id is in the
// dictionary files. Missing (an index of an older version): -1, no limit known.
[[nodiscard]] bool WriteWordsSaved(const std::string& path, int32_t doc_id);
[[nodiscard]] int32_t ReadWordsSaved(const std::string& path);

// The words of a complete fast save of the set `paths` names, for searches
// (no document records or views); null when there is none or it is damaged.
[[nodiscard]] std::unique_ptr<TINDXMEMORY> LoadFastSaveForSearch(const TINDX_FILE_INFO& paths,
                                                                 foundation::TIndxLog* log);

// Engine work modes.
inline constexpr int32_t kWorkNone = 0;
inline constexpr int32_t kWorkLive = 1;
inline constexpr int32_t kWorkRebuild = 2;
inline constexpr int32_t kWorkUpdate = 3;

// Saving states shown by the status line.
inline constexpr int32_t kSavingNone = 0;
inline constexpr int32_t kSavingDictionary = 1;
inline constexpr int32_t kSavingDocuments = 2;
inline constexpr int32_t kSavingViews = 3;

enum class IndexOpenResult {
  kOpened,
  kBroken,  // the files are damaged: the index must be rebuilt
  kFailed,  // the files could not be reached (missing header, file system error)
};

// What the engine object provides around file changes: the connection set lock
// and the read handles of the search connections, which are closed while a
// file is replaced.
class TIndexHost {
 public:
  virtual ~TIndexHost() = default;
  virtual void LockConnectionSet() = 0;
  virtual void UnlockConnectionSet() = 0;
  virtual void CloseSearchFiles() = 0;
  virtual void OpenSearchFiles() = 0;
};

struct TUserRecord {
  int32_t id = 0;
  std::string name;
  std::vector<std::string> folders;  // empty: the user sees every folder
  int32_t term = 0;                  // term code of "user1983:<id>"
};

class IndexFiles {
 public:
  // `folder` is the index folder with a trailing "/". `host` may be null: a
  // private re-entrant lock then stands in for the connection set lock.
  IndexFiles(std::string folder, foundation::TIndxLog* log, TINDXMEMORY* memory,
             TSearchDocsMemory* docs, TIndexHost* host = nullptr);
  ~IndexFiles();
  IndexFiles(const IndexFiles&) = delete;
  IndexFiles& operator=(const IndexFiles&) = delete;

  // Header.
  [[nodiscard]] bool CreateHeader(std::string_view index_name, std::string_view header_name,
                                  bool interrupted);
  [[nodiscard]] bool WriteIndxHeaderInfo(std::string_view index_name, int64_t total_text_length,
                                         bool interrupted, int32_t work_mode, double date);
  [[nodiscard]] bool ReadIndxInfo(std::string_view index_name);
  // Rewrites only the header's interrupted flag of the open index.
  [[nodiscard]] bool WriteInterrupted(bool interrupted);
  // Why the last ReadIndxInfo failed: the file was there but damaged.
  [[nodiscard]] bool header_damaged() const { return header_damaged_; }

  // Open, close, empty.
  [[nodiscard]] IndexOpenResult OpenIndexByName(std::string_view name, int32_t work_mode,
                                                bool lock);
  [[nodiscard]] IndexOpenResult New_Indx_Open_Files(bool lock);
  void New_Indx_Close_Files(bool lock);
  [[nodiscard]] bool New_Indx_Empty();
  void ResetIdentity();

  // Rebuild beside the index (see StagingName). OpenStagingSet creates an
  // empty set under the staging name of the open index and opens it in its
  // place (the user file stays the index's own); the index's own files are
  // not touched. CommitStagingSet (files closed) puts the staging set in place
  // of the index's own set; DropStagingSet removes it. Both close the files
  // and leave no index open. When a commit fails before its note is written
  // the staging set is removed and the index's own set is as it was; after
  // that, opening the index finishes the commit.
  [[nodiscard]] IndexOpenResult OpenStagingSet(int32_t work_mode);
  [[nodiscard]] bool CommitStagingSet(std::string* why);
  void DropStagingSet();
  // The name of the index whose staging set is open; empty when the open set
  // is the index's own.
  [[nodiscard]] const std::string& staging_of() const { return staging_of_; }
  // Bytes the files of the index's own set take on disk.
  [[nodiscard]] int64_t SetBytes(std::string_view index_name) const;

  // Flushes of the in-memory buffers; false when a write failed (logged).
  [[nodiscard]] bool DocsFlush(bool free);
  [[nodiscard]] bool ViewsFlush(bool free, bool coords_direct, bool data_direct);
  // Last document id and current views size.
  [[nodiscard]] bool GetIds();

  // Documents. Ids count over the documents file, then the record buffer.
  [[nodiscard]] int64_t FileDocCount() const;
  [[nodiscard]] bool ReadDocRecord(int32_t doc_id, TDocRecord* record);
  // The views of a document: its chunk offsets and its compressed data.
  [[nodiscard]] bool ReadViews(const TDocRecord& record, std::string* coords, std::string* data);

  // The identity and state of the open index.
  [[nodiscard]] const std::string& folder() const { return folder_; }
  [[nodiscard]] const std::string& index_name() const { return index_name_; }
  [[nodiscard]] const TINDX_FILE_INFO& paths() const { return paths_; }
  TIndxHeader& header() { return header_; }
  [[nodiscard]] bool files_open() const { return files_open_; }
  [[nodiscard]] int32_t work_mode() const { return work_mode_; }
  void set_work_mode(int32_t mode) { work_mode_ = mode; }
  [[nodiscard]] bool realtime() const { return realtime_; }
  void set_realtime(bool on) { realtime_ = on; }
  [[nodiscard]] int32_t last_doc_id() const { return last_doc_id_; }
  void set_last_doc_id(int32_t id) { last_doc_id_ = id; }
  [[nodiscard]] int64_t views_size() const { return views_size_; }
  void set_views_size(int64_t size) { views_size_ = size; }
  [[nodiscard]] int32_t saving_state() const { return saving_state_; }
  void set_saving_state(int32_t state) { saving_state_ = state; }
  [[nodiscard]] bool saved_words() const { return saved_words_; }
  void set_saved_words(bool on) { saved_words_ = on; }
  [[nodiscard]] bool saved_other() const { return saved_other_; }
  void set_saved_other(bool on) { saved_other_ = on; }
  [[nodiscard]] int32_t current_doc_id() const { return current_doc_id_; }
  void set_current_doc_id(int32_t id) { current_doc_id_ = id; }
  [[nodiscard]] const std::string& broken_reason() const { return broken_reason_; }

  TINDXSTREAM* main_level() { return main_level_.get(); }
  TINDXSTREAM* join_level() { return join_level_.get(); }
  // Level `level` (see TINDX_FILE_INFO::LevelWords) when it is open, else null.
  [[nodiscard]] TINDXSTREAM* level(int level);
  // The number of the deepest open level (0: only the main level).
  [[nodiscard]] int deepest_level() const;
  // Creates the join level as a writer (the first join).
  [[nodiscard]] bool AttachJoinLevel();
  // Creates lower level deepest_level() + 1 (empty) as a writer.
  [[nodiscard]] bool AttachLowerLevel();
  TBigFileStream* docs_file() { return docs_file_.get(); }
  TBigFileStream* views_file() { return views_file_.get(); }
  TINDXMEMORY* memory() { return memory_; }
  TSearchDocsMemory* docs() { return docs_; }

  [[nodiscard]] const std::vector<TUserRecord>& users() const { return users_; }
  // Index of the user of that name (case-insensitive), or -1.
  [[nodiscard]] int32_t FindUser(std::string_view name) const;

  void LockConnectionSet();
  void UnlockConnectionSet();

 private:
  [[nodiscard]] IndexOpenResult OpenFilesLocked();
  void CloseFilesLocked();
  [[nodiscard]] bool RepairDocumentTail(std::string* why);
  [[nodiscard]] bool FinishCommittedJoin(std::string* why);
  [[nodiscard]] bool FinishCommittedLevelMerge(std::string* why);
  // Opens the lower levels present (after a join level); false when one
  // cannot be opened or one is missing above a deeper one.
  [[nodiscard]] bool OpenLowerLevels(std::string* why);
  // Removes the files of every lower level (and their replace journals).
  void RemoveLowerLevels();
  // Opens (creating them) the files of a new level for writing.
  [[nodiscard]] bool CreateLevelFiles(TINDXSTREAM* level, const std::string& words,
                                      const std::string& postings);
  // Finishes a rebuild commit cut short, or removes an abandoned staging set,
  // of index `name`; false when a commit cannot be finished.
  [[nodiscard]] bool SettleStagingSet(std::string_view name, std::string* why);
  // Returns how many files were removed.
  int RemoveStagingFiles(std::string_view name);
  [[nodiscard]] bool AppendToFile(TBigFileStream* file, const void* data, uint64_t n,
                                  const char* what);
  void LoadUsers();
  IndexOpenResult Broken(std::string why);

  std::string folder_;
  foundation::TIndxLog* log_;
  TINDXMEMORY* memory_;
  TSearchDocsMemory* docs_;
  TIndexHost* host_;
  std::recursive_mutex own_lock_;

  std::string index_name_;
  std::string staging_of_;
  // Opening found the files of a rebuild that never finished.
  bool unfinished_rebuild_ = false;
  TINDX_FILE_INFO paths_;
  TIndxHeader header_;
  bool header_damaged_ = false;
  std::string broken_reason_;
  int32_t last_doc_id_ = 0;
  int64_t views_size_ = 0;
  std::unique_ptr<TINDXSTREAM> main_level_;
  std::unique_ptr<TINDXSTREAM> join_level_;
  // Levels 2, 3, ...: lower_levels_[k - 2] is level k.
  std::vector<std::unique_ptr<TINDXSTREAM>> lower_levels_;
  std::unique_ptr<TBigFileStream> docs_file_;
  std::unique_ptr<TBigFileStream> views_file_;
  bool files_open_ = false;
  // Read by the status line from the window's thread.
  std::atomic<int32_t> work_mode_{kWorkNone};
  std::atomic<int32_t> saving_state_{kSavingNone};
  bool realtime_ = false;
  bool saved_words_ = true;
  bool saved_other_ = true;
  int32_t current_doc_id_ = 0;

  std::vector<TUserRecord> users_;
  std::vector<int32_t> user_hash_;
  std::mutex users_lock_;
};

}  // namespace engine

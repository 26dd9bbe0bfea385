#pragma once
// TINDXSTREAM: the two files of one dictionary level, the words file (sorted
// 20-byte word records) and the postings file (their posting blocks).
//
// A level is replaced as a pair. Before the two renames a small journal
// ("<words file>_r") names them; opening a level finishes a replace that a
// crash interrupted, so the words and postings files always belong together.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/big_file_stream.h"
#include "engine/index_records.h"
#include "foundation/indx_log.h"

namespace engine {

class TINDXSTREAM {
 public:
  explicit TINDXSTREAM(foundation::TIndxLog* log = nullptr) : log_(log) {}
  TINDXSTREAM(const TINDXSTREAM&) = delete;
  TINDXSTREAM& operator=(const TINDXSTREAM&) = delete;

  // Opens both files, creating missing ones; an existing file opens shared for
  // reading when `read_only`, else for reading and writing. A writer finishes
  // an interrupted replace first.
  [[nodiscard]] bool Create(std::string_view words_path, bool read_only,
                            std::string_view postings_path);
  void Close();
  [[nodiscard]] bool is_open() const { return words_ && postings_; }

  // Record numbers are 1-based. Fail outside 1..RecordCount().
  [[nodiscard]] uint32_t RecordCount() const;
  [[nodiscard]] bool ReadTermCode(uint32_t k, int32_t* term) const;
  [[nodiscard]] bool ReadRecord(uint32_t k, WordRecord* record) const;

  // Replaces the level by two complete files ("Change File"); the level is open
  // for writing afterwards. False leaves the old level in place when possible.
  [[nodiscard]] bool ReplaceBy(std::string_view new_words_path, std::string_view new_postings_path);
  // Empties the level ("Empty s File"): the words file goes first so the level
  // is consistent at every moment.
  [[nodiscard]] bool Empty();

  // Checks the whole level: a words file of whole records in ascending term
  // order, each block inside the postings file. `why` names the first fault.
  [[nodiscard]] bool Validate(std::string* why) const;

  [[nodiscard]] TBigFileStream* words() const { return words_.get(); }
  [[nodiscard]] TBigFileStream* postings() const { return postings_.get(); }
  [[nodiscard]] const std::string& words_path() const { return words_path_; }
  [[nodiscard]] const std::string& postings_path() const { return postings_path_; }

 private:
  [[nodiscard]] bool OpenFiles(bool read_only);

  foundation::TIndxLog* log_;
  std::string words_path_;
  std::string postings_path_;
  bool read_only_ = false;
  std::unique_ptr<TBigFileStream> words_;
  std::unique_ptr<TBigFileStream> postings_;
};

// The journal of a level replace.
[[nodiscard]] std::string ReplaceJournalPath(std::string_view words_path);
// Finishes a replace that a crash interrupted; true when nothing was pending or
// the replace completed.
[[nodiscard]] bool RecoverLevelReplace(std::string_view words_path, foundation::TIndxLog* log);

// Binary search over the words file by term code. `hint` (at least 2 and below
// the count) replaces the lower bound; with `range_check` terms outside the
// first and last record are answered without a search. Returns the record
// number of the match (`found` true) or the number of the first record with a
// larger term, count + 1 when there is none. 0 on a read error.
[[nodiscard]] uint32_t FindWordInFile(const TINDXSTREAM& level, int32_t term, uint32_t hint,
                                      bool range_check, bool* found);

// The same over `count` encoded word records in memory: forward from `hint`
// (1-based) or backward from the end.
[[nodiscard]] uint32_t ScanWordRecords(const char* records, uint32_t count, int32_t term,
                                       uint32_t hint, bool backward, bool* found);

}  // namespace engine

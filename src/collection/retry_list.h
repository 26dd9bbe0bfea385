#pragma once
// Documents whose text could not be read for a passing reason (the converter
// timed out, crashed, ran out of memory or was not installed) and are to be
// read again although they have not changed. The list lives in the index
// folder as "retry.txt" (docs/formats.md); the engine asks it whether an
// unchanged document is due for another reading.
//
// A document is tried again at the next run, then after 1, 4 and 16 hours;
// after kMaxTries failed readings it keeps the text it has until it changes.
// A missing converter costs no try: such documents are due as soon as one is
// installed.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/indx_log.h"

namespace collection {

enum class RetryReason : uint8_t {
  kFailed = 1,       // time-out, crash, memory limit, broken answer
  kNoConverter = 2,  // no converter program was available
};

class TRetryList {
 public:
  static constexpr int kMaxTries = 4;

  // `file`: path of the list; empty keeps it in memory only.
  TRetryList(foundation::TIndxLog* log, std::string file);

  // Reads the file; a missing file is an empty list, a damaged one is logged
  // and read as far as it is sound. Entries of documents last tried half a
  // year ago are forgotten (their files are most likely gone).
  void Load();
  // Writes the list (new file, then rename) when it changed; with
  // `drop_read`, at the end of a run, the documents read meanwhile leave it
  // first.
  void Save(bool drop_read = true);

  // The document `key` (its path) of date `date` lost its text for `reason`
  // at `now_s` (Unix seconds).
  void Failed(std::string_view key, double date, RetryReason reason, int64_t now_s);
  // The document was read: it leaves the list at the next Save that drops
  // read documents. Until then it stays due, so that the engine, which may ask
  // again after the reading, still takes the new text.
  void Read(std::string_view key);
  // Whether the unchanged document `key` of date `date` is to be read again
  // at `now_s`; `converter_available` says whether one is installed now.
  [[nodiscard]] bool Due(std::string_view key, double date, int64_t now_s,
                         bool converter_available) const;

  // The user asks for the document to be read again: it is due at once,
  // with its tries counted afresh. False when it is not listed.
  bool DueNow(std::string_view key);

  [[nodiscard]] size_t size() const;

  // Seconds to wait after the given number of failed tries.
  [[nodiscard]] static int64_t BackOffSeconds(int tries);

 private:
  struct Entry {
    double date = 0;
    int tries = 0;
    int64_t next_s = 0;
    RetryReason reason = RetryReason::kFailed;
    bool read = false;  // read since the last save
  };

  foundation::TIndxLog* log_;
  std::string file_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  bool dirty_ = false;
};

}  // namespace collection

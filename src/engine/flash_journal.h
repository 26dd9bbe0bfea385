#pragma once
// The journal of pending real-time changes ("flash_journal" in the index
// folder). Every change taken from the monitors is appended before anything
// else happens to it, so a change survives the process being killed the moment
// after the monitor reported it; the next start serves the journal's changes
// again. When everything memory held has been saved, the journal is rewritten
// with the changes still waiting (a new file renamed over the old one).
//
// Replaying a change is harmless: a file is read as it is now, and a deletion
// only removes records of files that are gone.

#include <cstdint>
#include <string>
#include <vector>

#include "collection/spider_file.h"
#include "foundation/indx_log.h"
#include "platform/file_stream.h"

namespace engine {

class FlashJournal {
 public:
  explicit FlashJournal(foundation::TIndxLog* log) : log_(log) {}
  void set_log(foundation::TIndxLog* log) { log_ = log; }
  FlashJournal(const FlashJournal&) = delete;
  FlashJournal& operator=(const FlashJournal&) = delete;

  // Reads the changes a journal holds (a record cut off or damaged ends the
  // reading; what came before it is kept), then keeps the file open for
  // appending. False when the journal cannot be written: changes are then
  // kept in memory only (logged).
  bool Open(const std::string& path, std::vector<collection::TFlash_Rec>* changes);
  void Close();
  [[nodiscard]] bool is_open() const { return file_.is_open(); }

  // Appends one change; called under the flash list lock, so the journal's
  // order is the list's. The data reaches the system at once (a killed process
  // loses nothing) and the disk at the next Sync.
  void Append(const collection::TFlash_Rec& change);
  // Makes what was appended durable; cheap when nothing was.
  void Sync();
  // Replaces the journal with exactly these changes.
  bool Rewrite(const std::vector<const collection::TFlash_Rec*>& changes);

  [[nodiscard]] int64_t bytes() const { return size_; }
  [[nodiscard]] bool overflowed() const { return overflowed_; }

  // Beyond this size nothing more is appended (logged once): the rescan of
  // the indexed folders at the next start finds those changes by size and date.
  static constexpr int64_t kMaxBytes = int64_t{64} << 20;

  // Record coding, exposed for tests.
  static void Encode(const collection::TFlash_Rec& change, std::string* out);
  // Decodes the records of `data` from its start; returns how many bytes
  // held whole, valid records.
  static size_t Decode(std::string_view data, std::vector<collection::TFlash_Rec>* changes);

 private:
  void Log(const std::string& message) const;

  foundation::TIndxLog* log_;
  std::string path_;
  platform::FileHandle file_;
  int64_t size_ = 0;
  bool dirty_ = false;
  bool failed_ = false;
  bool overflowed_ = false;
  std::string record_;
};

}  // namespace engine

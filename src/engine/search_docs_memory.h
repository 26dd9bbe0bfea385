#pragma once
// TSearchDocsMemory: the document table. One short record per document of the
// index, read from the search documents file ("_sd") and written back at the
// end of a run, with an id hash, an item key hash, the list of deleted
// document ids (persisted in "_sdd") and the range of document dates.
//
// The records in the file are read through a mapping, whose pages belong to
// the file and which the system can take back under pressure; a table that
// changes them holds one state byte for each in memory, and the records added
// since it was read. A rebuild from an empty file, which never looks a record
// up by its key nor changes one, keeps only its newest records in memory:
// each full piece is appended to the file and mapped again, so the table of a
// rebuild holds a fixed amount of memory however many documents it lists.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index_records.h"
#include "foundation/indx_log.h"
#include "platform/mapped_file.h"

namespace engine {

// Room for 100 GB of text in documents of 1 KB. The table of an update or of
// a real-time engine holds a state byte a document in memory, and the key
// hash (two slots of 4 bytes a document).
inline constexpr int64_t kMaxDocTableCapacity = 100000000;
// The records a rebuild holds in memory before it appends them to the file
// (1.5 MB).
inline constexpr int32_t kDocTableSpillRecords = 65536;
inline constexpr int32_t kDocTableGrowth = 2000;
inline constexpr int32_t kDocTableRealtimeGrowth = 25000;
// A table loaded for a run grows by at least this share of its records (1/8).
inline constexpr int64_t kDocTableGrowthShare = 8;
inline constexpr uint32_t kDocTableReadChunk = 9600000;

class TSearchDocsMemory {
 public:
  explicit TSearchDocsMemory(foundation::TIndxLog* log = nullptr) : log_(log) {}
  TSearchDocsMemory(const TSearchDocsMemory&) = delete;
  TSearchDocsMemory& operator=(const TSearchDocsMemory&) = delete;

  // Stores the arguments and loads the table. Records with an id above
  // `max_valid_id` (documents whose records never reached the documents file)
  // are left out.
  [[nodiscard]] bool Init(std::string_view search_docs_path, std::string_view deleted_docs_path,
                          bool realtime, int32_t mode,
                          int32_t max_valid_id = std::numeric_limits<int32_t>::max());
  [[nodiscard]] bool InitDocs(bool keep_states);
  [[nodiscard]] bool InitDelDocs();
  [[nodiscard]] bool CreateDocFile(bool keep_all, bool keep_unseen, bool* changed);
  [[nodiscard]] bool CreateDelDocFile();

  // With the id hash off (before Init), FindById searches the table itself,
  // which always holds ascending ids: a process that only reads the table
  // skips building the hash.
  void set_id_hash(bool on) { id_hash_wanted_ = on; }
  // A process that only reads the table (set before Init, with the id hash
  // off) maps the file instead of reading it: a search touches the pages of
  // the records it looks up, not the whole table. The records are checked
  // as they are looked up, the range of dates is worked out on first use,
  // and the table refuses changes.
  void set_mapped(bool on) { mapped_wanted_ = on; }
  // The most records (and deleted ids) the table holds: kMaxDocTableCapacity,
  // lower only in tests.
  void set_capacity_limit(int64_t limit) { capacity_limit_ = limit; }
  // The records a rebuild holds in memory: kDocTableSpillRecords, lower only
  // in tests. Set before Init.
  void set_spill_records(int32_t records) { spill_records_ = std::max(1, records); }
  // The whole table is a read-only mapping of the file.
  [[nodiscard]] bool mapped() const { return read_only_; }
  // A rebuild's table: records before on_disk() are in the file, the rest in
  // memory until the next piece is appended.
  [[nodiscard]] bool spilling() const { return spilling_; }
  [[nodiscard]] int32_t on_disk() const { return on_disk_; }
  // A live table looks a record up only when an item changes or a search
  // shows it: after a pass over all of them (its load, a check of the whole
  // table) the pages read are left to the system's cache, which keeps them
  // without counting them as the engine's memory.
  void DropReadPages() const;

  [[nodiscard]] bool AddRecord(int32_t doc_id, uint8_t kind, int32_t known_key_slot,
                               std::string_view item_key, double date, uint16_t last_position);
  // Null when absent.
  [[nodiscard]] const TSearchDoc* FindById(int32_t doc_id, int32_t* index = nullptr) const;
  [[nodiscard]] const TSearchDoc* FindByKey(int32_t key, int32_t* index = nullptr,
                                            int32_t* slot = nullptr, bool* deleted = nullptr) const;
  [[nodiscard]] bool SetState(int32_t index, uint8_t state);
  [[nodiscard]] bool MarkDeleted(int32_t index);
  // Adds an id that has no record in the table (a document of an unfinished
  // run) to the deleted list.
  [[nodiscard]] bool AddDeletedId(int32_t doc_id);
  [[nodiscard]] bool IsDeleted(int32_t doc_id) const;
  // Whether the document of record `index` is in the index: not deleted. A
  // mapped table's states are those of the file, which a reader ignores.
  [[nodiscard]] bool Live(int32_t index) const;
  // A record's date, 0 for one that is not a number (a damaged record).
  [[nodiscard]] static double DateOf(const TSearchDoc& r);

  // Whether every document lies inside [from, to]; true for an empty table or
  // when the date criterion is off.
  [[nodiscard]] bool AllInsideDates(bool criterion_on, double from, double to) const;
  [[nodiscard]] bool DocInsideDates(int32_t doc_id, double from, double to) const;

  void Free();

  [[nodiscard]] int32_t count() const { return count_; }
  // Records the table lists before it must grow (or append a piece).
  [[nodiscard]] int32_t capacity() const { return capacity_; }
  // Bytes the table, its hashes and the deleted list hold (a mapping's pages
  // belong to the file).
  [[nodiscard]] int64_t MemoryBytes() const {
    return static_cast<int64_t>(read_only_ ? 0 : capacity_ - on_disk_) *
               static_cast<int64_t>(sizeof(TSearchDoc)) +
           static_cast<int64_t>(states_.capacity()) +
           static_cast<int64_t>(id_hash_.capacity() + key_hash_.capacity() + deleted_.capacity() +
                                del_hash_.capacity()) *
               4;
  }
  // A record as the table read or added it. Its state is that of the file
  // for a record read from the file: state() gives the current one.
  [[nodiscard]] const TSearchDoc& record(int32_t index) const { return at(index); }
  [[nodiscard]] uint8_t state(int32_t index) const {
    return static_cast<size_t>(index) < states_.size() ? states_[static_cast<size_t>(index)]
                                                       : at(index).state;
  }
  [[nodiscard]] int32_t deleted_count() const { return deleted_count_; }
  [[nodiscard]] const std::vector<int32_t>& deleted_ids() const { return deleted_; }
  [[nodiscard]] int32_t deleted_capacity() const { return deleted_capacity_; }
  // A live table builds its key hash when first asked for a key: a process
  // that only keeps the index (or stops after a run) never needs it.
  [[nodiscard]] bool has_key_hash() const {
    return !key_hash_.empty() || key_hash_pending_.load(std::memory_order_acquire);
  }
  [[nodiscard]] bool ordered_keys() const { return ordered_keys_; }
  [[nodiscard]] double earliest_date() const {
    EnsureDateRange();
    return earliest_;
  }
  [[nodiscard]] double latest_date() const {
    EnsureDateRange();
    return latest_;
  }
  [[nodiscard]] int32_t mode() const { return mode_; }

 private:
  // The deleted list's next capacity, 0 when it cannot grow.
  [[nodiscard]] int64_t DeletedGrowth() const;
  // A failed load leaves the table empty.
  [[nodiscard]] bool LoadDocs(bool keep_states, int32_t max_valid_id);
  [[nodiscard]] bool LoadDocsInner(bool keep_states, int32_t max_valid_id);
  // Maps the file into `map`; false (logged for `caller`) when it cannot be
  // mapped or holds fewer than `records` records.
  [[nodiscard]] bool MapFile(platform::MappedFile* map, int64_t records, const char* caller) const;
  [[nodiscard]] bool MapDocs(int64_t n, int32_t max_valid_id);
  // Maps the file's `n` records for a table that changes them, checks them
  // all, and makes room for `capacity` records.
  [[nodiscard]] bool MapForChanges(int64_t n, int64_t capacity, bool keep_states,
                                   int32_t max_valid_id, bool build_key_hash);
  void PutState(int32_t index, uint8_t state) {
    if (index < on_disk_) {
      states_[static_cast<size_t>(index)] = state;
    } else {
      records_[index - on_disk_].state = state;
    }
  }
  // Whether the state of record `index` may change: a table of an update or a
  // live one, and a record whose state it holds.
  [[nodiscard]] bool Changeable(int32_t index) const {
    return (mode_ == 1 || mode_ == 3) && index >= 0 && index < count_ &&
           (index >= on_disk_ || static_cast<size_t>(index) < states_.size());
  }
  // Appends the records held in memory to the file and maps it again; on
  // failure they stay in memory.
  [[nodiscard]] bool Spill();
  [[nodiscard]] const TSearchDoc& at(int64_t index) const {
    return index < on_disk_ ? view_[index] : records_[index - on_disk_];
  }
  void EnsureDateRange() const;
  void ReportDisorder(int64_t index) const;
  [[nodiscard]] bool LoadDelDocs(int32_t extra_capacity);
  [[nodiscard]] bool IdHashInsert(int32_t index);
  [[nodiscard]] const TSearchDoc* FindByIdInOrder(int32_t doc_id, int32_t* index) const;
  [[nodiscard]] bool KeyHashInsert(int32_t key, int32_t index) const;
  // Builds a pending key hash over the records, in their order.
  void EnsureKeyHash() const;
  // Enters every record's key into the empty key hash: by id for a real-time
  // table, ascending by key otherwise (ordered_keys_). May throw bad_alloc.
  void InsertKeys() const;
  void ReportOutOfOrder(int64_t index) const;
  void ReportIdsAbove(int32_t max_valid_id) const;
  void ReportBadDates(int64_t bad_dates) const;
  // A key looked up without the key hash (it could not be built): the
  // newest record of the key.
  [[nodiscard]] const TSearchDoc* ScanForKey(int32_t key, int32_t* index) const;
  [[nodiscard]] bool DelHashInsert(int32_t doc_id);
  void WidenDates(double date);
  [[nodiscard]] bool WriteDelFile(std::vector<int32_t> ids);

  foundation::TIndxLog* log_;
  std::string docs_path_;
  std::string del_path_;
  bool realtime_ = false;
  int32_t mode_ = 0;

  struct FreeRecords {
    void operator()(TSearchDoc* p) const;
  };
  // The records from on_disk_ on. Allocated zeroed (a default record), so the
  // pages of the room still unused are not resident.
  std::unique_ptr<TSearchDoc[], FreeRecords> records_;
  // The current state of each record in the file, for a table that changes
  // them (the file's states are those of the last write).
  std::vector<uint8_t> states_;
  bool mapped_wanted_ = false;
  // The first on_disk_ records, mapped from the file: those it held when it
  // was read, and in a rebuild's table those appended so far.
  platform::MappedFile map_;
  const TSearchDoc* view_ = nullptr;
  int32_t on_disk_ = 0;
  bool read_only_ = false;
  bool spilling_ = false;
  int32_t spill_records_ = kDocTableSpillRecords;
  mutable std::atomic<bool> disorder_reported_{false};
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  int64_t capacity_limit_ = kMaxDocTableCapacity;
  bool full_reported_ = false;  // the table reached its limit
  std::vector<int32_t> id_hash_;
  bool id_hash_wanted_ = true;
  // Built by lookups too, under the engine's lock (EnsureKeyHash).
  mutable std::vector<int32_t> key_hash_;
  mutable std::atomic<bool> key_hash_pending_{false};
  mutable std::mutex key_hash_mutex_;
  bool ordered_keys_ = false;

  std::vector<int32_t> deleted_;
  int32_t deleted_capacity_ = 0;
  std::vector<int32_t> del_hash_;
  int32_t deleted_count_ = 0;

  // A mapped table works out its range of dates when it is first asked for.
  mutable std::mutex dates_mutex_;
  mutable std::atomic<bool> dates_known_{true};
  mutable double earliest_ = -1;
  mutable double latest_ = -1;
};

}  // namespace engine

#pragma once
// Document sets: the postings of one query term, combinations of several terms
// and the result rows. Every set holds its entries in increasing document id
// order, so AND, OR and NOT are merges that never sort, and membership is one
// probe of the set's own hash table.
//
// The capacity of a set is a limit, not an allocation: memory for entries, the
// position pool and the hash table grows with what is actually appended, so a
// set asked for "as many as may come" costs nothing until entries arrive. The
// hash table is filled when it is first needed (a lookup), so a set that is
// only walked in order never pays for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace search {

struct TFindDocEntry {
  int32_t doc_id = 0;
  uint32_t pool_offset = 0;  // first 16-bit value of this entry in the pool
  uint32_t value_count = 0;  // number of 16-bit values of this entry
  int32_t weight = 0;
};

enum class FindResult {
  kBeyond,    // greater than every entry (or nothing to look in): later ids are beyond too
  kNotFound,  // not in the set
  kFound,     // in the set at the returned entry index
};

class TFINDDOCS {
 public:
  // As many documents as the document table holds; sets grow as they fill.
  static constexpr uint32_t kMaxCapacity = 100'000'000;
  static constexpr uint32_t kMaxPoolCapacity = 100'000'000;
  static constexpr uint32_t kMaxHashSize = 130'000'000;
  static constexpr int64_t kNoPool = -2;
  static constexpr double kHashFactor = 1.7;
  // Weighing grows the pool in these steps.
  static constexpr uint32_t kRowDataGrowth = 8000;

  TFINDDOCS() = default;
  TFINDDOCS(const TFINDDOCS&) = delete;
  TFINDDOCS& operator=(const TFINDDOCS&) = delete;
  TFINDDOCS(TFINDDOCS&&) noexcept = default;
  TFINDDOCS& operator=(TFINDDOCS&&) noexcept = default;

  // Discards the contents and sets the limits. `capacity` of 0 or less, or
  // above the maximum, means the maximum; `pool_capacity` kNoPool means no
  // pool, 0 or less or above the maximum means the maximum. The hash table gets
  // capacity * hash_factor slots (rounded), or kMaxHashSize when that is above
  // it, not positive or smaller than the capacity. False (and an empty set) when
  // memory cannot be had.
  [[nodiscard]] bool InitSet(int64_t capacity, int64_t pool_capacity, bool hashed,
                             double hash_factor = kHashFactor);

  // Appends an entry (its pool offset and value count are set here) with a copy
  // of `positions`. False when the set is full. Positions beyond the pool's
  // capacity are not kept. With `hashed` the entry is entered into the hash table.
  bool AppendEntry(const TFindDocEntry& entry, bool hashed, std::span<const uint16_t> positions);
  bool AppendEntry(int32_t doc_id, int32_t weight, bool hashed,
                   std::span<const uint16_t> positions = {}) {
    return AppendEntry(TFindDocEntry{doc_id, 0, 0, weight}, hashed, positions);
  }

  // Adds `values` 16-bit values of room at the end of the pool and raises the
  // pool's limit by as much, for a caller that reads a block of postings
  // straight into the pool and enters its entries with AppendPooledEntry. The
  // room starts at pool_used() before the call; empty when memory cannot be had
  // or the pool would pass its addressing limit.
  [[nodiscard]] std::span<uint16_t> ExtendPool(size_t values);
  // Room for `values` more pool values without moving the pool.
  [[nodiscard]] bool ReservePool(size_t values);
  // Appends an entry whose values already lie in the pool at
  // [pool_offset, pool_offset + value_count). False when the set is full or the
  // range is outside the pool.
  bool AppendPooledEntry(int32_t doc_id, int32_t weight, bool hashed, uint32_t pool_offset,
                         uint32_t value_count);

  // Stores a row's values at the end of the pool and points the row at them;
  // the pool grows in steps of kRowDataGrowth when too small.
  bool SetRowData(uint32_t row, std::span<const uint16_t> values);

  // Empties the set and frees its memory; limits become 0.
  void Clear();

  [[nodiscard]] uint32_t count() const { return static_cast<uint32_t>(entries_.size()); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] uint32_t capacity() const { return capacity_; }
  [[nodiscard]] uint32_t pool_used() const { return static_cast<uint32_t>(pool_.size()); }
  [[nodiscard]] uint32_t pool_capacity() const { return pool_capacity_; }
  [[nodiscard]] uint32_t hashed_count() const {
    HashPending();
    return hashed_count_;
  }
  // Slots the hash table may reach; 0 when the set has no hash table.
  [[nodiscard]] uint32_t hash_size() const { return hash_size_; }
  // Slots allocated so far (they grow towards hash_size()).
  [[nodiscard]] uint32_t hash_slots() const {
    HashPending();
    return static_cast<uint32_t>(hash_.size());
  }
  [[nodiscard]] bool has_hash() const { return hash_size_ != 0; }

  [[nodiscard]] const TFindDocEntry& entry(uint32_t k) const { return entries_[k]; }
  [[nodiscard]] TFindDocEntry& entry(uint32_t k) { return entries_[k]; }
  [[nodiscard]] const std::vector<TFindDocEntry>& entries() const { return entries_; }
  // The pool values of entry k (positions, or a weighed row's data).
  [[nodiscard]] std::span<const uint16_t> values(uint32_t k) const;

  [[nodiscard]] uint32_t cursor() const { return cursor_; }
  void set_cursor(uint32_t k) { cursor_ = k; }
  // Document id under the cursor; the cursor must be inside the set.
  [[nodiscard]] int32_t cursor_doc() const { return entries_[cursor_].doc_id; }

  // Membership test; `index` receives the entry index when found. The first
  // lookup fills the hash table, so a set must not be looked up from two
  // threads at once.
  [[nodiscard]] FindResult Find(int32_t doc_id, uint32_t* index) const;

 private:
  [[nodiscard]] uint32_t HomeSlot(int32_t doc_id, size_t slots) const;
  bool AppendStored(const TFindDocEntry& stored, bool hashed);
  // Enters the entries appended since the last lookup into the hash table, in
  // the order they were appended, exactly as if each had been entered on
  // arrival.
  void HashPending() const;
  bool HashInsert(uint32_t entry_index) const;
  // Makes room in the hash table for one more entry; false when it is full.
  bool GrowHashFor(uint32_t entries) const;
  void Rehash(size_t slots) const;
  // Load the growing table keeps below; never full before the limit is reached.
  [[nodiscard]] double GrowthFactor() const { return hash_factor_ > 1.25 ? hash_factor_ : 1.25; }

  uint32_t capacity_ = 0;
  uint32_t pool_capacity_ = 0;
  uint32_t hash_size_ = 0;
  double hash_factor_ = kHashFactor;
  // The hash table and its state are filled lazily (see HashPending), hence
  // mutable. Entries from hash_pending_ to the end asked to be hashed and are
  // not yet; entries before it are settled.
  mutable uint32_t hashed_count_ = 0;
  mutable std::vector<int32_t> hash_;  // entry indexes, -1 = empty
  mutable uint32_t hint_start_ = 0;    // 0 = no hint
  mutable uint32_t hint_end_ = 0;
  mutable uint32_t hash_pending_ = 0;
  mutable bool hash_allocated_ = false;
  std::vector<TFindDocEntry> entries_;
  std::vector<uint16_t> pool_;
  uint32_t cursor_ = 0;
};

[[nodiscard]] inline FindResult FindInSet(const TFINDDOCS& set, int32_t doc_id, uint32_t* index) {
  return set.Find(doc_id, index);
}

// The outcome of a set operation: none, one of the inputs, or a new set that
// the caller now owns (`temporary` holds it).
struct SetResult {
  TFINDDOCS* set = nullptr;
  std::unique_ptr<TFINDDOCS> temporary;

  [[nodiscard]] bool is_temporary() const { return temporary != nullptr; }
  explicit operator bool() const { return set != nullptr; }
};

// Union (OR) of the sets; one set is returned itself. None when the list is
// empty or the union holds no document. Null sets in the list are skipped.
[[nodiscard]] SetResult UniteSets(std::span<TFINDDOCS* const> sets);

// Intersection (AND); every set needs its hash table. One set is returned
// itself. None when the list is empty or nothing is common to all.
[[nodiscard]] SetResult IntersectSets(std::span<TFINDDOCS* const> sets);

// The walk behind IntersectSets: calls `on_common(doc_id)` once per document
// present in all sets, in increasing id order, with every set's cursor on it.
// Sets must be non-empty and hashed.
void ForEachCommonDocument(std::span<TFINDDOCS* const> sets,
                           const std::function<void(int32_t)>& on_common);

// Difference P minus Q (Q needs its hash table). Without Q the result is P.
// None when nothing is left.
[[nodiscard]] SetResult SubtractSet(TFINDDOCS* p, TFINDDOCS* q);

}  // namespace search

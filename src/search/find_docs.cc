/*
 * Holds sets of documents as entries in increasing id order, with 16-bit values in a shared pool
 * and a hash table from id to entry index, and combines such sets. InitSet comes first; appended
 * entries wait until a lookup enters them into the table. UniteSets merges its inputs through
 * their cursors, ForEachCommonDocument uses cursors and Find together, and SubtractSet uses Find
 * alone. A combined result either points to one of the inputs or to a new set owned by
 * `temporary`, so the inputs must outlive the result in the first case.
 */
#include "search/find_docs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace search {
namespace {

// Sets up to this many entries get their whole table at once; larger limits
// are approached step by step as entries arrive.
constexpr uint32_t kEagerEntries = 1u << 16;
constexpr uint32_t kEagerPoolValues = 1u << 18;
// The pool is addressed by 32-bit offsets.
constexpr uint64_t kPoolAddressLimit = std::numeric_limits<uint32_t>::max();

// Zero and negative requests mean the maximum, not an empty set, so callers must handle a count of
// 0 themselves.
uint32_t ClampLimit(int64_t requested, uint32_t maximum) {
  if (requested <= 0 || requested > static_cast<int64_t>(maximum)) return maximum;
  return static_cast<uint32_t>(requested);
}

// The negated test also catches NaN. 100 entries at a factor of 1.5 give 150 slots, or 120 if that
// is the limit.
uint32_t HashSlotsFor(double entries, double factor, uint32_t limit) {
  const double slots = std::nearbyint(entries * factor);
  if (!(slots > 0) || slots > limit) return limit;
  return static_cast<uint32_t>(slots);
}

}  // namespace

// Drops all earlier content first. `hash_size_` is only the ceiling for the table, which is
// allocated at the first lookup. On failed allocation the set is left cleared, with capacity 0,
// and takes no entries until it is set up again.
bool TFINDDOCS::InitSet(int64_t capacity, int64_t pool_capacity, bool hashed, double hash_factor) {
  Clear();
  capacity_ = ClampLimit(capacity, kMaxCapacity);
  pool_capacity_ = pool_capacity == kNoPool ? 0 : ClampLimit(pool_capacity, kMaxPoolCapacity);
  hash_factor_ = std::isfinite(hash_factor) && hash_factor > 0 ? hash_factor : kHashFactor;
  if (hashed) {
    const double size = std::nearbyint(static_cast<double>(capacity_) * hash_factor);
    // The factor is used here as passed in: NaN, negative, infinite or below 1, it fails one of
    // these tests and the ceiling becomes the largest table.
    if (!(size > 0) || size > kMaxHashSize || size < capacity_) {
      hash_size_ = kMaxHashSize;
    } else {
      hash_size_ = static_cast<uint32_t>(size);
    }
  }
  try {
    entries_.reserve(std::min(capacity_, kEagerEntries));
    pool_.reserve(std::min(pool_capacity_, kEagerPoolValues));
  } catch (const std::bad_alloc&) {
    Clear();
    return false;
  }
  return true;
}

void TFINDDOCS::Clear() {
  capacity_ = 0;
  pool_capacity_ = 0;
  hashed_count_ = 0;
  hash_size_ = 0;
  hint_start_ = 0;
  hint_end_ = 0;
  hash_pending_ = 0;
  hash_allocated_ = false;
  cursor_ = 0;
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<int32_t>().swap(hash_);
  std::vector<TFindDocEntry>().swap(entries_);
  std::vector<uint16_t>().swap(pool_);
}

// The end is computed in 64 bits so that a large offset cannot wrap around. The span is a view
// into the pool and becomes invalid when the pool reallocates. `k` itself is not checked.
std::span<const uint16_t> TFINDDOCS::values(uint32_t k) const {
  const TFindDocEntry& e = entries_[k];
  if (static_cast<uint64_t>(e.pool_offset) + e.value_count > pool_.size()) return {};
  return {pool_.data() + e.pool_offset, e.value_count};
}

uint32_t TFINDDOCS::HomeSlot(int32_t doc_id, size_t slots) const {
  const auto size = static_cast<int64_t>(slots);
  int64_t slot = static_cast<int64_t>(doc_id) % size;
  // The remainder takes the sign of the id: -3 with 10 slots gives -3, then slot 7.
  if (slot < 0) slot += size;
  return static_cast<uint32_t>(slot);
}

void TFINDDOCS::Rehash(size_t slots) const {
  // Entries go back in the order they were added (increasing ids), which the
  // early exit of Find relies on; entries that were never hashed stay out.
  std::vector<bool> was_hashed(entries_.size(), false);
  std::vector<int32_t> fresh(slots, -1);  // may throw: the old table stays intact
  for (int32_t k : hash_)
    if (k >= 0) was_hashed[static_cast<size_t>(k)] = true;
  hash_.swap(fresh);
  // The hint names slots of the old table, and HashInsert counts the entries anew.
  hint_start_ = 0;
  hint_end_ = 0;
  hashed_count_ = 0;
  for (uint32_t k = 0; k < was_hashed.size(); ++k)
    if (was_hashed[k]) HashInsert(k);
}

// True means that an insert may go ahead, also when the table is already at its ceiling. If
// GrowthFactor() were 1.5, 100 slots would serve 66 entries (99), while the 67th (100.5) would
// double the table to 200.
bool TFINDDOCS::GrowHashFor(uint32_t entries) const {
  const size_t slots = hash_.size();
  if (slots >= hash_size_) return true;
  if (static_cast<double>(entries) * GrowthFactor() <= static_cast<double>(slots)) return true;
  const uint64_t wanted = std::max<uint64_t>(2 * static_cast<uint64_t>(slots),
                                             HashSlotsFor(entries, GrowthFactor(), hash_size_));
  try {
    Rehash(static_cast<size_t>(std::min<uint64_t>(wanted, hash_size_)));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Linear probing: an occupied home slot sends the entry to the next free one, wrapping at the end.
// Returns false when no slot is free.
bool TFINDDOCS::HashInsert(uint32_t entry_index) const {
  const size_t slots = hash_.size();
  if (slots == 0) return false;
  const int32_t doc_id = entries_[entry_index].doc_id;
  const uint32_t home = HomeSlot(doc_id, slots);
  if (hash_[home] < 0) {
    hash_[home] = static_cast<int32_t>(entry_index);
    ++hashed_count_;
    return true;
  }
  // The hint is the run of occupied slots filled last; when the home slot lies
  // inside it, every slot up to its end is taken and probing starts after it.
  uint32_t start;
  // A start of 0 means no hint. If slots 5 to 7 were filled as one run, an id with home slot 6
  // starts from 7 and tries 8 first.
  if (hint_start_ != 0 && home >= hint_start_ && home <= hint_end_) {
    start = hint_end_;
  } else {
    hint_start_ = home;
    start = home;
  }
  uint32_t slot = start;
  for (size_t probes = 1; probes < slots; ++probes) {
    slot = slot + 1 == slots ? 0 : slot + 1;
    if (hash_[slot] < 0) {
      hash_[slot] = static_cast<int32_t>(entry_index);
      ++hashed_count_;
      hint_end_ = slot;
      // The run wrapped past the end of the table, where a simple start-to-end range no longer
      // describes it, so the hint is dropped.
      if (slot < hint_start_) hint_start_ = 0;
      return true;
    }
  }
  return false;
}

// Enters the waiting entries, from `hash_pending_` on, in the order they were added. Although
// const, it changes the table, so lookups on one set must not run at the same time.
void TFINDDOCS::HashPending() const {
  if (!has_hash()) return;
  try {
    if (!hash_allocated_) {
      // Sized for at most 65536 entries at first; GrowHashFor enlarges it as more arrive.
      hash_.assign(HashSlotsFor(std::min(capacity_, kEagerEntries), GrowthFactor(), hash_size_),
                   -1);
      hash_allocated_ = true;
    }
    for (; hash_pending_ < entries_.size(); ++hash_pending_) {
      if (GrowHashFor(hashed_count_ + 1)) HashInsert(hash_pending_);
    }
  } catch (const std::bad_alloc&) {
    // Entries that could not be entered stay out of the table, as a full table
    // leaves them out.
    hash_pending_ = static_cast<uint32_t>(entries_.size());
  }
}

bool TFINDDOCS::AppendStored(const TFindDocEntry& stored, bool hashed) {
  if (hashed && has_hash()) {
    entries_.push_back(stored);  // entered into the table on the next lookup
    return true;
  }
  // An entry kept out of the table: the ones waiting before it go in first.
  HashPending();
  entries_.push_back(stored);
  // Moves the mark past the new entry, so that no later lookup hashes it.
  hash_pending_ = static_cast<uint32_t>(entries_.size());
  return true;
}

// The offset and value count in `entry` are replaced. Positions beyond the pool's room are cut
// while the entry itself is kept: with room for 10 values and 8 used, 5 positions leave 2. Ids
// must arrive in increasing order, which is not checked here, and `positions` must not point into
// this set's own pool.
bool TFINDDOCS::AppendEntry(const TFindDocEntry& entry, bool hashed,
                            std::span<const uint16_t> positions) {
  if (entries_.size() >= capacity_) return false;
  try {
    TFindDocEntry stored = entry;
    stored.pool_offset = static_cast<uint32_t>(pool_.size());
    const size_t room = pool_capacity_ - std::min<size_t>(pool_capacity_, pool_.size());
    const size_t kept = std::min(positions.size(), room);
    stored.value_count = static_cast<uint32_t>(kept);
    pool_.insert(pool_.end(), positions.begin(), positions.begin() + static_cast<ptrdiff_t>(kept));
    return AppendStored(stored, hashed);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Adds zeroed values for the caller to fill in place; AppendPooledEntry can then refer to them.
// The span lasts only until the pool reallocates, which ReservePool can forestall when called
// beforehand with the total. Failure gives an empty span.
std::span<uint16_t> TFINDDOCS::ExtendPool(size_t values) {
  const uint64_t start = pool_.size();
  if (values > kPoolAddressLimit - start) return {};
  try {
    pool_.resize(static_cast<size_t>(start + values));
  } catch (const std::bad_alloc&) {
    return {};
  }
  // The capacity rises with the size, so values placed here do not use up the room left for
  // AppendEntry.
  pool_capacity_ = static_cast<uint32_t>(
      std::min<uint64_t>(kPoolAddressLimit, uint64_t{pool_capacity_} + values));
  return {pool_.data() + start, values};
}

bool TFINDDOCS::ReservePool(size_t values) {
  if (values > kPoolAddressLimit - pool_.size()) return false;
  try {
    pool_.reserve(pool_.size() + values);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool TFINDDOCS::AppendPooledEntry(int32_t doc_id, int32_t weight, bool hashed,
                                  uint32_t pool_offset, uint32_t value_count) {
  if (entries_.size() >= capacity_) return false;
  // The values must already be in the pool; entries may share or overlap their ranges.
  if (uint64_t{pool_offset} + value_count > pool_.size()) return false;
  try {
    return AppendStored(TFindDocEntry{doc_id, pool_offset, value_count, weight}, hashed);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The new values go at the end of the pool and the row is pointed at them; its former values stay
// behind unused. `values` must not be a view of this same pool, since the insert may move it.
bool TFINDDOCS::SetRowData(uint32_t row, std::span<const uint16_t> values) {
  if (row >= entries_.size()) return false;
  const uint64_t needed = pool_.size() + values.size();
  if (needed > kPoolAddressLimit) return false;
  // Ends for sure, because `needed` was checked against the same address limit at which the
  // capacity stops.
  while (pool_capacity_ < needed) {
    pool_capacity_ = static_cast<uint32_t>(
        std::min<uint64_t>(kPoolAddressLimit, uint64_t{pool_capacity_} + kRowDataGrowth));
  }
  try {
    entries_[row].pool_offset = static_cast<uint32_t>(pool_.size());
    entries_[row].value_count = static_cast<uint32_t>(values.size());
    pool_.insert(pool_.end(), values.begin(), values.end());
  } catch (const std::bad_alloc&) {
    // The row is left without values rather than with a count that reaches past the pool.
    entries_[row].value_count = 0;
    return false;
  }
  return true;
}

// kBeyond means that no greater id can be found either, which lets callers walking upwards stop
// looking. It is also the answer for a set with nothing hashed. `index` is written only on kFound
// and may be null.
FindResult TFINDDOCS::Find(int32_t doc_id, uint32_t* index) const {
  HashPending();
  if (entries_.empty() || hashed_count_ == 0 || hash_.empty() || doc_id > entries_.back().doc_id) {
    return FindResult::kBeyond;
  }
  if (doc_id < entries_.front().doc_id) return FindResult::kNotFound;
  const size_t slots = hash_.size();
  const uint32_t home = HomeSlot(doc_id, slots);
  uint32_t slot = home;
  do {
    const int32_t k = hash_[slot];
    // Entries are never removed singly from the table, so a free slot proves that the id was not
    // stored further on.
    if (k < 0) return FindResult::kNotFound;
    const int32_t found_id = entries_[static_cast<uint32_t>(k)].doc_id;
    if (found_id == doc_id) {
      if (index != nullptr) *index = static_cast<uint32_t>(k);
      return FindResult::kFound;
    }
    // Ids are hashed in increasing order: a smaller id is never stored behind
    // a greater one that holds its home slot.
    if (slot == home && found_id > doc_id) return FindResult::kNotFound;
    slot = slot + 1 == slots ? 0 : slot + 1;
  } while (slot != home);
  return FindResult::kNotFound;
}

// Null inputs are skipped, and a single remaining one is returned itself, even if empty. Otherwise
// the result has weight 1 and no values for each document, and the cursors of the inputs are
// moved.
SetResult UniteSets(std::span<TFINDDOCS* const> sets) {
  std::vector<TFINDDOCS*> inputs;
  for (TFINDDOCS* s : sets)
    if (s != nullptr) inputs.push_back(s);
  SetResult result;
  if (inputs.empty()) return result;
  if (inputs.size() == 1) {
    result.set = inputs.front();
    return result;
  }
  uint64_t total = 0;
  for (TFINDDOCS* s : inputs) {
    total += s->count();
    s->set_cursor(0);
  }
  auto out = std::make_unique<TFINDDOCS>();
  if (total == 0 ||
      !out->InitSet(static_cast<int64_t>(std::min<uint64_t>(total, TFINDDOCS::kMaxCapacity)),
                    TFINDDOCS::kNoPool, true)) {
    return result;
  }
  // Each round takes the smallest id under the cursors and advances every set standing on it, so
  // {1, 4} and {4, 7} give 1, 4, 7.
  for (;;) {
    bool any = false;
    int32_t smallest = 0;
    for (TFINDDOCS* s : inputs) {
      if (s->cursor() >= s->count()) continue;
      const int32_t id = s->cursor_doc();
      if (!any || id < smallest) smallest = id;
      any = true;
    }
    if (!any) break;
    if (!out->AppendEntry(smallest, 1, true)) break;
    for (TFINDDOCS* s : inputs) {
      if (s->cursor() < s->count() && s->cursor_doc() == smallest) s->set_cursor(s->cursor() + 1);
    }
  }
  if (out->empty()) return result;
  result.set = out.get();
  result.temporary = std::move(out);
  return result;
}

// Reports common ids in increasing order. The callback must leave the cursors of these sets alone,
// since the walk depends on them. With {1, 2, 9} and {3, 9}, the first target 3 is missing from
// the first set; after one step the target is 9, which both hold.
void ForEachCommonDocument(std::span<TFINDDOCS* const> sets,
                           const std::function<void(int32_t)>& on_common) {
  if (sets.empty()) return;
  for (TFINDDOCS* s : sets) {
    if (s == nullptr || s->empty()) return;
    s->set_cursor(0);
  }
  for (;;) {
    // The greatest id under the cursors; every set must hold it.
    size_t holder = 0;
    int32_t target = sets[0]->cursor_doc();
    for (size_t i = 1; i < sets.size(); ++i) {
      if (sets[i]->cursor_doc() > target) {
        target = sets[i]->cursor_doc();
        holder = i;
      }
    }
    bool in_all = true;
    for (size_t i = 0; i < sets.size(); ++i) {
      if (i == holder) continue;
      uint32_t k = 0;
      const FindResult found = sets[i]->Find(target, &k);
      // This set ends before the target, and later targets are only greater.
      if (found == FindResult::kBeyond) return;
      if (found == FindResult::kFound) {
        sets[i]->set_cursor(k);
      } else {
        in_all = false;
      }
    }
    if (in_all) on_common(target);
    // No cursor stands beyond the target, so a set on its last entry has nothing further to offer.
    for (TFINDDOCS* s : sets)
      if (s->cursor() + 1 >= s->count()) return;
    for (TFINDDOCS* s : sets) s->set_cursor(s->cursor() + 1);
  }
}

// Unlike in UniteSets, one null input makes the whole result empty.
SetResult IntersectSets(std::span<TFINDDOCS* const> sets) {
  SetResult result;
  if (sets.empty()) return result;
  for (TFINDDOCS* s : sets)
    if (s == nullptr) return result;
  if (sets.size() == 1) {
    result.set = sets.front();
    return result;
  }
  uint32_t smallest = TFINDDOCS::kMaxCapacity;
  for (TFINDDOCS* s : sets) smallest = std::min(smallest, s->count());
  // Must return here, because InitSet would take a capacity of 0 as the maximum.
  if (smallest == 0) return result;
  auto out = std::make_unique<TFINDDOCS>();
  if (!out->InitSet(smallest, TFINDDOCS::kNoPool, true)) return result;
  ForEachCommonDocument(sets, [&](int32_t doc_id) { (void)out->AppendEntry(doc_id, 1, true); });
  if (out->empty()) return result;
  result.set = out.get();
  result.temporary = std::move(out);
  return result;
}

// A null `q` gives back `p` itself. For {1, 4, 8, 9} minus {4, 6}, 1 is kept, 4 is dropped, 8 is
// reported beyond and kept, and 9 is kept without a lookup.
SetResult SubtractSet(TFINDDOCS* p, TFINDDOCS* q) {
  SetResult result;
  if (p == nullptr) return result;
  if (q == nullptr) {
    result.set = p;
    return result;
  }
  if (p->empty()) return result;
  auto out = std::make_unique<TFINDDOCS>();
  if (!out->InitSet(p->count(), TFINDDOCS::kNoPool, true)) return result;
  bool beyond = false;
  for (uint32_t k = 0; k < p->count(); ++k) {
    const int32_t doc_id = p->entry(k).doc_id;
    if (!beyond) {
      const FindResult found = q->Find(doc_id, nullptr);
      if (found == FindResult::kFound) continue;
      beyond = found == FindResult::kBeyond;
    }
    (void)out->AppendEntry(doc_id, 1, true);
  }
  if (out->empty()) return result;
  result.set = out.get();
  result.temporary = std::move(out);
  return result;
}

}  // namespace search

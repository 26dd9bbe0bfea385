#pragma once
// TINDXMEMORY: the in-memory front of the index. It collects the postings of
// every word seen since the last dictionary flush, the 416-byte records of the
// documents inserted since the last documents flush and their stored views.
// It is sized once per run and refuses additions beyond its limits ("memory
// full" is a normal answer that makes the caller flush and retry). The limits
// of the word memory follow a byte budget (SetBudget); the smallest budget
// gives the fixed limits below (kMaxWords words, kMaxPostingsTotal bytes of
// postings, kMaxWordPostings bytes for one word).
//
// Postings buffers are carved from large slabs in power-of-two size classes
// and recycled through free lists, so adding a word never calls the system
// allocator. The byte counts the limits apply to ("allocated", the postings
// total) grow in the fixed small steps of the format, independent of the
// physical block size.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/index_records.h"
#include "foundation/indx_log.h"

namespace engine {

inline constexpr int32_t kMaxWords = 40000;
inline constexpr int32_t kHashSlotsPerWord = 5;
inline constexpr int32_t kMaxPostingsTotal = 5000000;
inline constexpr int32_t kPostingsMargin = 140;
inline constexpr int32_t kMaxWordPostings = 100000;
inline constexpr int32_t kMaxDocRecords = 1000;
inline constexpr int32_t kMaxViewsBytes = 1500000;
inline constexpr uint32_t kInitialCoordsScratch = 2000;
inline constexpr uint32_t kInitialDataScratch = 100000;
inline constexpr int32_t kGrowWithPositions = 14;
inline constexpr int32_t kGrowWithoutPositions = 12;

// Word memory budgets. Memory per word in the table: the entry and its hash slots.
inline constexpr int64_t kBytesPerWordSlot = 68;
inline constexpr int64_t kMinWordMemoryBytes =
    kMaxWords * kBytesPerWordSlot + 2 * static_cast<int64_t>(kMaxPostingsTotal);
inline constexpr int64_t kMaxWordMemoryBytes = int64_t{2048} << 20;
inline constexpr int64_t kDefaultWordMemoryBytes = int64_t{64} << 20;

// The limits a budget gives: about a fifth of it for the word table and the
// rest for the postings, which occupy up to twice their counted bytes in
// power-of-two blocks. Never below the fixed limits.
struct TWordMemoryLimits {
  int32_t words = kMaxWords;
  int32_t postings_total = kMaxPostingsTotal;
  int32_t word_postings = kMaxWordPostings;
};
[[nodiscard]] TWordMemoryLimits WordMemoryLimits(int64_t budget_bytes);

struct TWordEntry {
  int32_t term = 0;
  int32_t doc_count = 0;
  int32_t used = 0;             // bytes of the postings in use
  int32_t total_positions = 0;  // 0 exactly for terms without positions
  int32_t allocated = 0;        // bytes counted against the limits
  int32_t last_doc = -1;
  int32_t last_doc_positions = 0;
  uint8_t* postings = nullptr;  // `used` bytes in the block layout of the postings file
  uint32_t capacity = 0;        // physical size of the block behind `postings`
};

// Fixed-size blocks for postings buffers, handed out from 4 MiB slabs.
class PostingsArena {
 public:
  PostingsArena() = default;
  PostingsArena(const PostingsArena&) = delete;
  PostingsArena& operator=(const PostingsArena&) = delete;
  ~PostingsArena() { Release(); }

  // A block of at least `size` bytes (its real size in `capacity`); null when
  // memory is exhausted.
  [[nodiscard]] uint8_t* Allocate(uint32_t size, uint32_t* capacity);
  void Free(uint8_t* block, uint32_t capacity);
  void Release();

 private:
  static constexpr int kClasses = 14;  // 16 bytes .. 128 KiB
  static constexpr uint32_t kSlabSize = 4u << 20;
  std::vector<std::unique_ptr<uint8_t[]>> slabs_;
  uint32_t slab_used_ = kSlabSize;
  uint8_t* free_lists_[kClasses] = {};
};

// A byte buffer with a used length and the capacity it returns to.
struct TScratchBuffer {
  std::vector<uint8_t> bytes;  // size() is the capacity
  uint32_t used = 0;
  uint32_t initial = 0;
  [[nodiscard]] uint32_t capacity() const { return static_cast<uint32_t>(bytes.size()); }
};

class TINDXMEMORY {
 public:
  explicit TINDXMEMORY(foundation::TIndxLog* log = nullptr) : log_(log) {}
  ~TINDXMEMORY() { MEM_CLEAR(true, true, true); }
  TINDXMEMORY(const TINDXMEMORY&) = delete;
  TINDXMEMORY& operator=(const TINDXMEMORY&) = delete;

  // Limits for the next additions; the word table's size applies from the
  // next SetSize that allocates it.
  void SetBudget(int64_t budget_bytes) { limits_ = WordMemoryLimits(budget_bytes); }
  [[nodiscard]] const TWordMemoryLimits& limits() const { return limits_; }

  [[nodiscard]] bool SetSize(int32_t doc_records, int32_t word_capacity, bool check_words,
                             int32_t views_bytes, bool words, bool documents, bool views);
  void MEM_CLEAR(bool documents, bool words, bool views);

  // Scratch buffers of the document being inserted.
  [[nodiscard]] bool BinTemp_SetSize(uint32_t coords_bytes, uint32_t data_bytes);
  void BinTemp_Reset();
  [[nodiscard]] bool BinTemp_Coords_Write(const void* bytes, uint32_t length);
  // Room for at least `needed` bytes of compressed data: grows by 100000 bytes,
  // or to exactly `needed` when that is more.
  [[nodiscard]] bool BinTemp_Data_Reserve(uint32_t needed);
  TScratchBuffer& coords_scratch() { return coords_; }
  TScratchBuffer& data_scratch() { return data_; }
  // Appends a scratch buffer to the views buffer. False when it does not fit;
  // `never_fits` tells whether it is longer than the whole views buffer.
  [[nodiscard]] bool CoordsToViews(bool* never_fits) { return ScratchToViews(coords_, never_fits); }
  [[nodiscard]] bool DataToViews(bool* never_fits) { return ScratchToViews(data_, never_fits); }

  // Document record buffer: the slot index, or -1 when full.
  int32_t AddDocRecord(const char* record);
  [[nodiscard]] int32_t doc_count() const { return doc_count_; }
  [[nodiscard]] int32_t doc_capacity() const { return doc_capacity_; }
  [[nodiscard]] const char* doc_record(int32_t index) const {
    return doc_records_.get() + static_cast<size_t>(index) * kDocRecordSize;
  }

  [[nodiscard]] const uint8_t* views() const { return views_.get(); }
  [[nodiscard]] int32_t views_used() const { return views_used_; }
  [[nodiscard]] int32_t views_capacity() const { return views_capacity_; }

  // Word table. `table` is always 0: the layout keeps room for more tables.
  [[nodiscard]] bool AddWord(int table, int32_t term, uint16_t position, int32_t doc_id);
  // Entry index or -1; `slot` receives the hash slot (-1 when not from the hash).
  [[nodiscard]] int32_t FindWord(int table, int32_t term, int32_t* slot = nullptr) const;
  // Hints for a word about to be added, changing nothing: the first brings its
  // hash slot into the cache, the second (once that slot is there) its entry.
  // Only the thread that changes the table may call them.
  void PrefetchSlot(int32_t term) const {
    if (hash_size_ > 0) __builtin_prefetch(&hash_[HomeSlot(term)]);
  }
  void PrefetchEntry(int32_t term) const {
    if (hash_size_ == 0 || sorted_) return;
    const int32_t index = hash_[HomeSlot(term)];
    if (index >= 0 && index < count_) __builtin_prefetch(&entries_[index]);
  }
  void SortWLists();
  void DeleteWordsForLastDocId(int32_t doc_id);
  void PreserveWordsForLastDocId(int32_t doc_id, bool rehash);
  void Rehash(int table);

  [[nodiscard]] int32_t word_count() const { return count_; }
  [[nodiscard]] int32_t word_capacity() const { return capacity_; }
  [[nodiscard]] bool sorted() const { return sorted_; }
  [[nodiscard]] int32_t postings_total() const { return postings_total_; }
  [[nodiscard]] const TWordEntry& entry(int32_t index) const { return entries_[index]; }
  TWordEntry& mutable_entry(int32_t index) { return entries_[index]; }

  // Appends a word whose postings come ready-made (a fast save read back).
  // False when the table is full or memory is exhausted.
  [[nodiscard]] bool AppendLoadedWord(int32_t term, const uint8_t* block, int32_t length,
                                      int32_t total_positions, int32_t doc_count, int32_t last_doc,
                                      int32_t last_doc_positions);

 private:
  // (term ^ 0x80000000) modulo the table size, by a multiplication with a
  // precomputed inverse (exact for every 32-bit value) instead of a division.
  [[nodiscard]] uint32_t HomeSlot(int32_t term) const {
    const uint64_t low = hash_inverse_ * (static_cast<uint32_t>(term) ^ 0x80000000u);
    return static_cast<uint32_t>(
        (static_cast<unsigned __int128>(low) * static_cast<uint32_t>(hash_size_)) >> 64);
  }
  [[nodiscard]] bool HashInsert(int32_t term, int32_t index);
  [[nodiscard]] bool Grow(TWordEntry* entry, int32_t step, const char* what);
  void FreePostings(TWordEntry* entry);
  [[nodiscard]] bool ScratchToViews(const TScratchBuffer& scratch, bool* never_fits);

  foundation::TIndxLog* log_;
  TWordMemoryLimits limits_;

  std::unique_ptr<TWordEntry[]> entries_;
  std::unique_ptr<int32_t[]> hash_;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  int32_t hash_size_ = 0;
  uint64_t hash_inverse_ = 0;  // UINT64_MAX / hash_size_ + 1
  bool sorted_ = false;
  int32_t postings_total_ = 0;
  PostingsArena arena_;

  std::unique_ptr<char[]> doc_records_;
  int32_t doc_count_ = 0;
  int32_t doc_capacity_ = 0;

  std::unique_ptr<uint8_t[]> views_;
  int32_t views_used_ = 0;
  int32_t views_capacity_ = 0;

  TScratchBuffer coords_;
  TScratchBuffer data_;
};

}  // namespace engine

/*
 * Holds term postings in memory next to fixed-size document records, a views area and two scratch
 * buffers. SetSize must run first, as AddWord, AppendLoadedWord and AddDocRecord refuse input
 * until their arrays exist. AddWord looks a term up with FindWord, extends its posting block
 * through Grow and the arena, and links new terms with HashInsert. Lookup runs either by hash or,
 * after SortWLists, by binary search, with sorted_ telling which one is current.
 * DeleteWordsForLastDocId and PreserveWordsForLastDocId split off the last document, and
 * postings_total_ carries the byte budget that AddWord checks.
 */
#include "engine/indx_memory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "foundation/coding.h"

namespace engine {
namespace {

using foundation::LogWrite;

char* AsChars(uint8_t* p) { return reinterpret_cast<char*>(p); }

// Size of the last document entry of a word: the id, and for terms with
// positions the count and the positions.
int32_t LastEntrySize(const TWordEntry& e) {
  const bool short_form = e.total_positions == 0;
  // Three positions give 8 + 2 * 3 = 14 bytes. The form is read from total_positions, so callers
  // must ask for the size before they change the counters.
  return short_form ? 4 : 8 + 2 * e.last_doc_positions;
}

}  // namespace

// ---------------------------------------------------------------- arena

uint8_t* PostingsArena::Allocate(uint32_t size, uint32_t* capacity) {
  // The 16-byte minimum leaves room for the free list link that Free stores inside a block. A size
  // of 20 becomes 32, which has five trailing zero bits and so falls in class 5 - 4 = 1; sizes up
  // to 16 fall in class 0.
  const uint32_t rounded = std::bit_ceil(std::max<uint32_t>(size, 16));
  const int cls = std::countr_zero(rounded) - 4;
  if (cls >= kClasses) {
    // Larger than any class: a block of its own, doubled as it grows so that
    // a word with many postings is copied a logarithmic number of times.
    auto* block = new (std::nothrow) uint8_t[rounded];
    if (block == nullptr) return nullptr;
    *capacity = rounded;
    return block;
  }
  if (free_lists_[cls] != nullptr) {
    uint8_t* block = free_lists_[cls];
    // A free block holds the address of the next one in its first bytes, so popping reads the new
    // list head out of the block itself.
    std::memcpy(&free_lists_[cls], block, sizeof(uint8_t*));
    *capacity = rounded;
    return block;
  }
  // What is left of the current slab is abandoned until Release. This branch also makes the first
  // slab, because Release sets slab_used_ to kSlabSize; slabs_.back() below therefore has
  // something to return.
  if (slab_used_ + rounded > kSlabSize) {
    auto* slab = new (std::nothrow) uint8_t[kSlabSize];
    if (slab == nullptr) return nullptr;
    slabs_.emplace_back(slab);
    slab_used_ = 0;
  }
  uint8_t* block = slabs_.back().get() + slab_used_;
  slab_used_ += rounded;
  *capacity = rounded;
  return block;
}

// The capacity must be the one Allocate reported, since it alone decides whether the block goes
// back to a free list or to delete[]. Slab blocks are recycled within their class and return to
// the system only with Release.
void PostingsArena::Free(uint8_t* block, uint32_t capacity) {
  if (block == nullptr) return;
  const int cls = std::has_single_bit(capacity) ? std::countr_zero(capacity) - 4 : kClasses;
  if (cls < 0 || cls >= kClasses) {
    delete[] block;
    return;
  }
  std::memcpy(block, &free_lists_[cls], sizeof(uint8_t*));
  free_lists_[cls] = block;
}

// Drops the slabs and the lists that point into them. Blocks above the largest class are not
// tracked here, so their owners must pass them to Free beforehand.
void PostingsArena::Release() {
  slabs_.clear();
  slab_used_ = kSlabSize;
  std::fill(std::begin(free_lists_), std::end(free_lists_), nullptr);
}

// ---------------------------------------------------------------- sizing

TWordMemoryLimits WordMemoryLimits(int64_t budget_bytes) {
  TWordMemoryLimits limits;
  const int64_t budget = std::clamp(budget_bytes, kMinWordMemoryBytes, kMaxWordMemoryBytes);
  // Word slots get a fifth of the clamped budget and postings half of what remains, each with a
  // constant as its floor. A budget of 1000 units gives 200 to slots and (1000 - 200) / 2 = 400 to
  // postings, if neither floor is higher.
  const int64_t words = std::max<int64_t>(kMaxWords, budget / 5 / kBytesPerWordSlot);
  const int64_t postings =
      std::max<int64_t>(kMaxPostingsTotal, (budget - words * kBytesPerWordSlot) / 2);
  limits.words = static_cast<int32_t>(words);
  limits.postings_total = static_cast<int32_t>(std::min<int64_t>(postings, INT32_MAX / 2));
  // One word may take a quarter of the postings limit, or kMaxWordPostings if that is more.
  limits.word_postings = std::max(kMaxWordPostings, limits.postings_total / 4);
  return limits;
}

// Reallocates only the selected areas and discards their contents. With check_words set, a table
// that already holds words is left as it is and word_capacity has no effect. If an allocation
// fails, all selected areas end up empty, including those that had already been allocated.
bool TINDXMEMORY::SetSize(int32_t doc_records, int32_t word_capacity, bool check_words,
                          int32_t views_bytes, bool words, bool documents, bool views) {
  if (words && check_words) {
    if (count_ > 0) {
      LogWrite(log_, "[MEM_SET_SIZE] check_words, don't realloc mem");
      words = false;
    } else {
      LogWrite(log_, "[MEM_SET_SIZE] check_words, realloc mem");
    }
  } else if (words) {
    LogWrite(log_, "[MEM_SET_SIZE] not check_words");
  }
  // Old areas are released before new ones are requested, so both never occupy memory at once.
  MEM_CLEAR(documents, words, views);
  word_capacity = std::clamp(word_capacity, 0, limits_.words);
  try {
    if (documents) {
      doc_capacity_ = std::clamp(doc_records, 0, kMaxDocRecords);
      doc_records_.reset(new char[static_cast<size_t>(doc_capacity_) * kDocRecordSize]);
    }
    if (views) {
      views_capacity_ = std::clamp(views_bytes, 0, kMaxViewsBytes);
      views_.reset(new uint8_t[static_cast<size_t>(views_capacity_)]);
    }
    if (words) {
      capacity_ = word_capacity;
      hash_size_ = kHashSlotsPerWord * word_capacity;
      // This is 2^64 / hash_size_ rounded up: for a size of 10, UINT64_MAX / 10 + 1. A size of
      // zero is handled apart to avoid dividing by it.
      hash_inverse_ = hash_size_ > 0 ? UINT64_MAX / static_cast<uint64_t>(hash_size_) + 1 : 0;
      entries_.reset(new TWordEntry[static_cast<size_t>(capacity_)]);
      hash_.reset(new int32_t[static_cast<size_t>(hash_size_)]);
      // A slot of -1 means empty and ends a probe in FindWord and HashInsert.
      std::fill_n(hash_.get(), hash_size_, -1);
      sorted_ = false;
    }
  } catch (const std::bad_alloc&) {
    LogWrite(log_, "Exception TINDXMemory.SetSize 2");
    MEM_CLEAR(documents, words, views);
    return false;
  }
  return true;
}

void TINDXMEMORY::MEM_CLEAR(bool documents, bool words, bool views) {
  if (documents) {
    doc_records_.reset();
    doc_capacity_ = 0;
    doc_count_ = 0;
  }
  if (views) {
    views_.reset();
    views_capacity_ = 0;
    views_used_ = 0;
  }
  if (words) {
    LogWrite(log_, "[MEM_CLEAR] clear words mem", foundation::kLogRunStart);
    postings_total_ = 0;
    // The loop below must run before entries_ and the arena are released: it reads the block
    // pointers from the entries, and Free writes links into slab memory.
    sorted_ = false;
    // Blocks above the largest size class live outside the slabs.
    for (int32_t i = 0; i < count_; ++i) FreePostings(&entries_[i]);
    entries_.reset();
    hash_.reset();
    arena_.Release();
    capacity_ = 0;
    hash_size_ = 0;
    count_ = 0;
  }
}

// ---------------------------------------------------------------- scratch

bool TINDXMEMORY::BinTemp_SetSize(uint32_t coords_bytes, uint32_t data_bytes) {
  try {
    coords_.bytes.assign(coords_bytes, 0);
    coords_.bytes.shrink_to_fit();
    data_.bytes.assign(data_bytes, 0);
    data_.bytes.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    LogWrite(log_, "Exception TINDXMemory.BinTemp_SetSize");
    coords_ = {};
    data_ = {};
    return false;
  }
  coords_.used = data_.used = 0;
  // The starting sizes are remembered so that BinTemp_Reset can shrink buffers that have grown
  // past them.
  coords_.initial = coords_bytes;
  data_.initial = data_bytes;
  return true;
}

void TINDXMEMORY::BinTemp_Reset() {
  for (TScratchBuffer* s : {&coords_, &data_}) {
    s->used = 0;
    if (s->capacity() > s->initial) {
      s->bytes.resize(s->initial);
      s->bytes.shrink_to_fit();
    }
  }
}

bool TINDXMEMORY::BinTemp_Coords_Write(const void* bytes, uint32_t length) {
  // The sum is formed in 64 bits so that it cannot wrap. A total beyond UINT32_MAX takes the same
  // path as a failed allocation, and in both cases used and the bytes written earlier stay
  // unchanged.
  const uint64_t needed = static_cast<uint64_t>(coords_.used) + length;
  if (needed > coords_.capacity()) {
    try {
      if (needed > UINT32_MAX) throw std::bad_alloc();
      coords_.bytes.resize(static_cast<size_t>(needed));
    } catch (const std::bad_alloc&) {
      LogWrite(log_, "Exception TINDXMemory.BinTemp_Coords_Write");
      return false;
    }
  }
  if (length > 0) std::memcpy(coords_.bytes.data() + coords_.used, bytes, length);
  coords_.used += length;
  return true;
}

// The argument is the total size wanted, not an increment. Growth is by at least
// kInitialDataScratch, so a run of small requests does not resize each time; used is left alone.
bool TINDXMEMORY::BinTemp_Data_Reserve(uint32_t needed) {
  if (needed <= data_.capacity()) return true;
  try {
    const uint64_t stepped = static_cast<uint64_t>(data_.capacity()) + kInitialDataScratch;
    data_.bytes.resize(static_cast<size_t>(std::max<uint64_t>(stepped, needed)));
  } catch (const std::bad_alloc&) {
    LogWrite(log_, "Exception TINDXMemory.BinTemp_Data_Reserve");
    return false;
  }
  return true;
}

// Appends the scratch bytes to the views area whole or not at all. On false, never_fits separates
// scratch that exceeds even an empty area from scratch that would fit once the area had been
// emptied.
bool TINDXMEMORY::ScratchToViews(const TScratchBuffer& scratch, bool* never_fits) {
  *never_fits = static_cast<int64_t>(scratch.used) > views_capacity_;
  if (views_ == nullptr || static_cast<int64_t>(views_used_) + scratch.used > views_capacity_) {
    return false;
  }
  if (scratch.used > 0) std::memcpy(views_.get() + views_used_, scratch.bytes.data(), scratch.used);
  views_used_ += static_cast<int32_t>(scratch.used);
  return true;
}

// ---------------------------------------------------------------- records

int32_t TINDXMEMORY::AddDocRecord(const char* record) {
  // The result is the index of the stored record, or -1 when the area is missing or full. The
  // caller's record must supply kDocRecordSize bytes.
  if (doc_records_ == nullptr || doc_count_ >= doc_capacity_) return -1;
  std::memcpy(doc_records_.get() + static_cast<size_t>(doc_count_) * kDocRecordSize, record,
              kDocRecordSize);
  return doc_count_++;
}

// ---------------------------------------------------------------- words

int32_t TINDXMEMORY::FindWord(int /*table*/, int32_t term, int32_t* slot) const {
  if (slot != nullptr) *slot = -1;
  if (count_ == 0) return -1;
  if (sorted_) {
    int32_t low = 1;
    int32_t high = count_;
    while (low <= high) {
      const int32_t middle = (low + high) / 2;
      const int32_t probe = entries_[middle - 1].term;
      if (probe == term) return middle - 1;
      if (probe < term) {
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
  }
  if (hash_size_ == 0) return -1;
  const uint32_t home = HomeSlot(term);
  uint32_t s = home;
  do {
    const int32_t index = hash_[s];
    if (index < 0) return -1;
    // Hash indexes can be stale after a sort, so the range and the term are both checked before a
    // slot counts as a match.
    if (index < count_ && entries_[index].term == term) {
      if (slot != nullptr) *slot = static_cast<int32_t>(s);
      return index;
    }
    s = s + 1 == static_cast<uint32_t>(hash_size_) ? 0 : s + 1;
  } while (s != home);
  return -1;
}

// Linear probing that wraps at the end and gives up after one full round. It does not look for an
// equal term, so callers must rule out duplicates. Slots are never emptied one by one, which would
// cut probe chains; removal goes through a refill of the whole table.
bool TINDXMEMORY::HashInsert(int32_t term, int32_t index) {
  if (hash_size_ == 0) return false;
  const uint32_t home = HomeSlot(term);
  uint32_t s = home;
  do {
    if (hash_[s] < 0) {
      hash_[s] = index;
      return true;
    }
    s = s + 1 == static_cast<uint32_t>(hash_size_) ? 0 : s + 1;
  } while (s != home);
  return false;
}

void TINDXMEMORY::Rehash(int /*table*/) {
  sorted_ = false;
  if (hash_size_ == 0) return;
  std::fill_n(hash_.get(), hash_size_, -1);
  for (int32_t i = 0; i < count_; ++i) (void)HashInsert(entries_[i].term, i);
}

// Raises the budgeted size, allocated, by step and moves the postings only when the real block,
// capacity, is too small. A wanted size of 40 gets a 64-byte block, so later steps up to 64 copy
// nothing. On failure the old block and its contents remain in use.
bool TINDXMEMORY::Grow(TWordEntry* e, int32_t step, const char* what) {
  // The step counts against the total even when the block cannot grow, as the
  // limits are meant to be conservative.
  postings_total_ += step;
  const int32_t wanted = e->allocated + step;
  if (static_cast<uint32_t>(wanted) > e->capacity) {
    uint32_t capacity = 0;
    uint8_t* block = arena_.Allocate(static_cast<uint32_t>(wanted), &capacity);
    if (block == nullptr) {
      LogWrite(log_, std::string("Exception TINDXMemory.") + what);
      return false;
    }
    // The copy has to precede Free, which may overwrite the first bytes of the old block with a
    // list link.
    if (e->used > 0) std::memcpy(block, e->postings, static_cast<size_t>(e->used));
    arena_.Free(e->postings, e->capacity);
    e->postings = block;
    e->capacity = capacity;
  }
  e->allocated = wanted;
  return true;
}

// Leaves postings_total_ untouched and zeroes allocated, so a caller that must refund the budget
// has to do so first.
void TINDXMEMORY::FreePostings(TWordEntry* e) {
  arena_.Free(e->postings, e->capacity);
  e->postings = nullptr;
  e->capacity = 0;
  e->doc_count = 0;
  e->used = 0;
  e->allocated = 0;
}

// Records one occurrence; position 0 means none is given. Only last_doc is compared, so the calls
// for one document must not be interleaved with another's, or it gets a second entry. When this
// returns false, words already added for doc_id stay stored, and DeleteWordsForLastDocId can take
// them out.
bool TINDXMEMORY::AddWord(int table, int32_t term, uint16_t position, int32_t doc_id) {
  if (postings_total_ + kPostingsMargin > limits_.postings_total || entries_ == nullptr) {
    return false;
  }
  int32_t index = FindWord(table, term);
  const bool is_new = index < 0;
  if (is_new) {
    if (count_ >= capacity_) return false;
    // A sorted table no longer has a valid hash: restore it before it grows.
    if (sorted_) Rehash(table);
    // The entry is built just past the end and becomes visible only when count_ is raised at the
    // bottom, so a failure on the way leaves the table without it.
    index = count_;
    entries_[index] = TWordEntry{};
    entries_[index].term = term;
  }
  TWordEntry& e = entries_[index];
  if (e.allocated > limits_.word_postings) {
    LogWrite(log_, "MEM > " + std::to_string(limits_.word_postings), foundation::kLogInsert);
    return false;
  }
  // A term keeps the form of its first occurrence, so a block never mixes
  // entries with and without positions.
  const bool short_form = e.doc_count > 0 ? e.total_positions == 0 : position == 0;
  if (short_form) position = 0;
  auto fail_new = [&] {
    if (is_new) FreePostings(&e);
    return false;
  };
  if (e.doc_count == 0 || e.last_doc != doc_id) {
    if (!short_form) {
      if (e.used + 8 >= e.allocated && !Grow(&e, kGrowWithPositions, "AllocMemForWordDocsAndPos")) {
        return fail_new();
      }
      foundation::EncodeFixed32(AsChars(e.postings + e.used), static_cast<uint32_t>(doc_id));
      // The count starts at zero and is updated with each position. In a word with positions, an
      // occurrence at position 0 adds just this 8-byte header.
      foundation::EncodeFixed32(AsChars(e.postings + e.used + 4), 0);
      e.used += 8;
    } else {
      if (e.used + 4 >= e.allocated &&
          !Grow(&e, kGrowWithoutPositions, "AllocMemForWordDocsNoPos")) {
        return fail_new();
      }
      foundation::EncodeFixed32(AsChars(e.postings + e.used), static_cast<uint32_t>(doc_id));
      e.used += 4;
    }
    ++e.doc_count;
    e.last_doc = doc_id;
    e.last_doc_positions = 0;
  }
  if (position != 0) {
    if (e.used + 2 >= e.allocated && !Grow(&e, kGrowWithPositions, "AllocMemForWordDocsAndPos")) {
      return fail_new();
    }
    ++e.total_positions;
    ++e.last_doc_positions;
    foundation::EncodeFixed16(AsChars(e.postings + e.used), position);
    e.used += 2;
    // Steps back over the positions of this document to its count. For a first document with
    // positions 3 and 9, used is 10 and then 12, and both 10 - 2 - 4 and 12 - 4 - 4 give offset 4,
    // right behind the id.
    foundation::EncodeFixed32(AsChars(e.postings + e.used - 2 * e.last_doc_positions - 4),
                              static_cast<uint32_t>(e.last_doc_positions));
  }
  if (is_new) {
    if (!HashInsert(term, index)) {
      // The refund must come before fail_new, which resets allocated to zero.
      postings_total_ -= e.allocated;
      return fail_new();
    }
    ++count_;
  }
  return true;
}

// Adds a word whose postings are already encoded, copying the block and taking the counters as
// given. The counters must describe the block, because later appends and cuts compute offsets from
// them. The term must not be in the table yet, as no lookup is made.
bool TINDXMEMORY::AppendLoadedWord(int32_t term, const uint8_t* block, int32_t length,
                                   int32_t total_positions, int32_t doc_count, int32_t last_doc,
                                   int32_t last_doc_positions) {
  if (entries_ == nullptr || count_ >= capacity_ || length < 0 ||
      length > limits_.postings_total) {
    return false;
  }
  TWordEntry& e = entries_[count_];
  e = TWordEntry{};
  e.term = term;
  if (length > 0) {
    uint32_t capacity = 0;
    e.postings = arena_.Allocate(static_cast<uint32_t>(length), &capacity);
    if (e.postings == nullptr) return false;
    e.capacity = capacity;
    std::memcpy(e.postings, block, static_cast<size_t>(length));
  }
  e.used = e.allocated = length;
  e.total_positions = total_positions;
  e.doc_count = doc_count;
  e.last_doc = last_doc;
  e.last_doc_positions = last_doc_positions;
  // Sorting has left the hash with old indexes. Rehash covers the entries below count_, so the new
  // word is still inserted separately.
  if (sorted_) Rehash(0);
  if (!HashInsert(term, count_)) {
    // Nothing has been added to postings_total_ at this point, so no refund is needed, unlike in
    // AddWord.
    FreePostings(&e);
    return false;
  }
  postings_total_ += length;
  ++count_;
  return true;
}

// Entries move but their posting blocks stay where they are. The hash is not updated, so its
// indexes are stale until Rehash, which AddWord and AppendLoadedWord call before inserting a word.
void TINDXMEMORY::SortWLists() {
  std::sort(entries_.get(), entries_.get() + count_,
            [](const TWordEntry& a, const TWordEntry& b) { return a.term < b.term; });
  sorted_ = true;
}

// Undoes one document by cutting the final entry from each word that ends with it; words that have
// no other document are dropped. Only one step back is possible, because the id of the entry
// before is not kept in the counters.
void TINDXMEMORY::DeleteWordsForLastDocId(int32_t doc_id) {
  LogWrite(log_,
           "[DeleteWordsForLastDocId] word_count=" + std::to_string(count_) +
               ", docspossize=" + std::to_string(postings_total_),
           foundation::kLogWordDelete);
  int32_t kept = 0;
  bool dropped = false;
  for (int32_t i = 0; i < count_; ++i) {
    TWordEntry& e = entries_[i];
    if (e.doc_count > 0 && e.last_doc == doc_id) {
      if (e.doc_count < 2) {
        postings_total_ -= e.allocated;
        FreePostings(&e);
        dropped = true;
        continue;
      }
      // With two positions in the first document and three in the last, used is 12 + 14 = 26; the
      // cut is 14 and used returns to 12.
      const int32_t cut = LastEntrySize(e);
      if (e.total_positions != 0) e.total_positions -= e.last_doc_positions;
      --e.doc_count;
      e.used -= cut;
      // Unused allowance is given back along with the cut bytes: going from allocated 40 to used
      // 12 lowers the total by 28. The block keeps its capacity, so the word can grow again
      // without a copy.
      postings_total_ += e.used - e.allocated;
      e.allocated = e.used;
      // With no known last document, the next AddWord starts a fresh entry.
      e.last_doc = -1;
      e.last_doc_positions = 0;
    }
    // This hands over the block pointer without copying postings. The old slot keeps a duplicate
    // pointer, but slots from count_ on are reset before they are used again.
    if (kept != i) entries_[kept] = e;
    ++kept;
  }
  count_ = kept;
  // Dropping a word shifts the indexes of those behind it, which invalidates the hash; without a
  // drop the table and its sorted state still hold.
  if (dropped) Rehash(0);
  LogWrite(log_,
           "[DeleteWordsForLastDocId] new_word_count=" + std::to_string(count_) +
               ", new_docspossize=" + std::to_string(postings_total_),
           foundation::kLogWordDelete);
}

// The counterpart of DeleteWordsForLastDocId: keeps only the entry of doc_id in each word and
// drops words that do not end with it. If rehash is false the hash stays empty, and FindWord
// misses the survivors until Rehash or SortWLists has run.
void TINDXMEMORY::PreserveWordsForLastDocId(int32_t doc_id, bool rehash) {
  LogWrite(log_,
           "[PreserveWordsForLastDocId] Begin wcount=" + std::to_string(count_) +
               ", docspossize=" + std::to_string(postings_total_),
           foundation::kLogWordDelete);
  // The total is rebuilt from the survivors, so dropped words need no refund.
  postings_total_ = 0;
  sorted_ = false;
  if (hash_size_ > 0) std::fill_n(hash_.get(), hash_size_, -1);
  int32_t kept = 0;
  for (int32_t i = 0; i < count_; ++i) {
    TWordEntry& e = entries_[i];
    if (e.doc_count == 0 || e.last_doc != doc_id) {
      FreePostings(&e);
      continue;
    }
    const int32_t size = LastEntrySize(e);
    if (e.doc_count > 1) {
      // Source and target can overlap: moving 14 bytes from offset 12 to 0 touches bytes 12 and 13
      // on both sides, which memcpy does not allow.
      std::memmove(e.postings, e.postings + (e.used - size), static_cast<size_t>(size));
    }
    e.doc_count = 1;
    // last_doc and last_doc_positions are kept, so AddWord can go on appending to the same
    // document.
    e.used = e.allocated = size;
    if (e.total_positions != 0) e.total_positions = e.last_doc_positions;
    postings_total_ += e.allocated;
    if (kept != i) entries_[kept] = e;
    if (rehash) (void)HashInsert(entries_[kept].term, kept);
    ++kept;
  }
  count_ = kept;
  LogWrite(log_,
           "[PreserveWordsForLastDocId] new_word_count=" + std::to_string(count_) +
               ", new_docspossize=" + std::to_string(postings_total_),
           foundation::kLogWordDelete);
}

}  // namespace engine

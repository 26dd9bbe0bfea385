#include "engine/search_docs_memory.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <type_traits>
#include <utility>

#include "engine/big_file_stream.h"
#include "foundation/coding.h"
#include "language/text_crc32.h"
#include "platform/files.h"

namespace engine {
namespace {

using foundation::LogWrite;

constexpr int32_t kEmpty = -1;

// Empties a list and gives its memory back: clear() would keep it, and a
// table loaded for a rebuild after one loaded for live mode would go on
// holding the larger table's hashes (counted against the word memory).
template <typename T>
void Release(std::vector<T>* list) {
  std::vector<T>().swap(*list);
}

// A record of all-zero bytes is a default one.
static_assert(std::is_trivially_copyable_v<TSearchDoc> && std::numeric_limits<double>::is_iec559);

// Room for `n` records, zeroed: the system gives a large block as zero pages
// that become resident only when written, so the room a table keeps to grow
// costs memory only once it is used.
TSearchDoc* NewRecords(int64_t n) {
  void* block = std::calloc(static_cast<size_t>(std::max<int64_t>(n, 1)), sizeof(TSearchDoc));
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<TSearchDoc*>(block);
}

uint32_t KeyHome(int32_t key, size_t size) {
  return static_cast<uint32_t>((static_cast<uint32_t>(key) ^ 0x80000000u) % size);
}

// Writes the complete new content of a file through a temporary file and a
// rename, in pieces so that a large table needs no second copy in memory.
class ReplacingWriter {
 public:
  // Written in pieces of this size: the table of a run can be tens of
  // megabytes, and a buffer of all of it would come on top of the table.
  static constexpr size_t kWriteChunk = size_t{1} << 20;

  ReplacingWriter(std::string path, foundation::TIndxLog* log)
      : path_(std::move(path)), temp_(path_ + ".tmp"), out_(log) {
    ok_ = out_.Open(temp_, kModeCreate);
  }
  ~ReplacingWriter() {
    if (!committed_) {
      out_.Close();
      (void)platform::RemoveFile(temp_);
    }
  }
  void Append(const char* data, size_t n) {
    if (pending_.capacity() < kWriteChunk) pending_.reserve(kWriteChunk);
    pending_.append(data, n);
    if (pending_.size() + kSearchDocRecordSize > kWriteChunk) WritePending();
  }
  [[nodiscard]] bool Commit() {
    WritePending();
    out_.Close();
    if (!ok_ || !CommitReplace(temp_, path_)) return false;
    committed_ = true;
    return true;
  }

 private:
  void WritePending() {
    if (ok_ && !pending_.empty()) {
      ok_ = out_.Write(pending_.data(), static_cast<uint32_t>(pending_.size())) == pending_.size();
    }
    pending_.clear();
  }
  std::string path_;
  std::string temp_;
  TBigFileStream out_;
  std::string pending_;
  bool ok_ = false;
  bool committed_ = false;
};

}  // namespace

void TSearchDocsMemory::FreeRecords::operator()(TSearchDoc* p) const { std::free(p); }

bool TSearchDocsMemory::Init(std::string_view search_docs_path, std::string_view deleted_docs_path,
                             bool realtime, int32_t mode, int32_t max_valid_id) {
  docs_path_ = std::string(search_docs_path);
  del_path_ = std::string(deleted_docs_path);
  realtime_ = realtime;
  mode_ = mode;
  return LoadDocs(false, max_valid_id);
}

bool TSearchDocsMemory::InitDocs(bool keep_states) {
  return LoadDocs(keep_states, std::numeric_limits<int32_t>::max());
}

void TSearchDocsMemory::WidenDates(double date) {
  if (earliest_ == -1 || earliest_ > date) earliest_ = date;
  if (latest_ == -1 || latest_ < date) latest_ = date;
}

bool TSearchDocsMemory::LoadDocs(bool keep_states, int32_t max_valid_id) {
  if (LoadDocsInner(keep_states, max_valid_id)) return true;
  Free();
  return false;
}

bool TSearchDocsMemory::LoadDocsInner(bool keep_states, int32_t max_valid_id) {
  records_.reset();
  Release(&states_);
  view_ = nullptr;
  map_.Close();
  on_disk_ = 0;
  read_only_ = spilling_ = false;
  dates_known_.store(true);
  disorder_reported_.store(false);
  Release(&id_hash_);
  capacity_ = count_ = 0;
  if (!(keep_states && (mode_ == 2 || !realtime_))) {
    Release(&key_hash_);
    key_hash_pending_.store(false);
    ordered_keys_ = false;
    deleted_count_ = 0;
  }
  if (!keep_states) earliest_ = latest_ = -1;

  TBigFileStream file(log_);
  if (!platform::FileExists(docs_path_)) {
    TBigFileStream created(log_);
    if (!created.Open(docs_path_, kModeCreate)) {
      LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs filename=" + docs_path_);
      return false;
    }
  }
  if (!file.Open(docs_path_, kModeReadShared)) {
    LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs filename=" + docs_path_);
    return false;
  }
  const int64_t size = file.Size();
  if (size < 0) {
    LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs: size unknown filename=" + docs_path_);
    return false;
  }
  if (size % kSearchDocRecordSize != 0) {
    // A rebuild appends its records: one cut off by a crash is left out, and
    // its document, being then in no table, is indexed again by the update
    // that follows an unfinished run.
    LogWrite(log_, "[INDX_OPEN] Document table ends in a partial record of " +
                       std::to_string(size % kSearchDocRecordSize) +
                       " bytes; left out filename=" + docs_path_);
  }
  const int64_t n = size / kSearchDocRecordSize;
  const bool load_deleted =
      (realtime_ && (mode_ == 1 || mode_ == 3)) || (mode_ != 2 && !realtime_ && !keep_states);
  const bool build_key_hash =
      (realtime_ && (mode_ == 1 || mode_ == 3)) || (mode_ == 3 && !realtime_ && !keep_states);
  // Where the record layout in memory is that of the file, the file is read
  // straight into the table and each record decoded where it lies, or, for
  // a reader, mapped; otherwise read through a small buffer used over and
  // over. A search process starts with this load, and every fresh page costs
  // a fault.
  constexpr bool kInPlace = sizeof(TSearchDoc) == kSearchDocRecordSize &&
                            std::is_trivially_copyable_v<TSearchDoc>;
  constexpr bool kMappable = kInPlace && std::endian::native == std::endian::little &&
                             alignof(TSearchDoc) <= kSearchDocRecordSize;
  if (kMappable && mapped_wanted_ && !id_hash_wanted_ && !keep_states && !realtime_ &&
      !build_key_hash && n > 0) {
    return MapDocs(n, max_valid_id) && (!load_deleted || LoadDelDocs(0));
  }
  if (kMappable && mode_ == 2 && n == 0 && !keep_states && !id_hash_wanted_ && !mapped_wanted_) {
    // A rebuild from empty: records are appended to the file in pieces.
    const int64_t piece = std::min<int64_t>(spill_records_, capacity_limit_);
    try {
      records_.reset(NewRecords(piece));
    } catch (const std::bad_alloc&) {
      LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs: out of memory");
      return false;
    }
    capacity_ = static_cast<int32_t>(piece);
    spilling_ = true;
    return !load_deleted || LoadDelDocs(0);
  }
  // A full table is written out and read again with room for more: room for
  // an eighth more (at least the fixed growth) keeps the bytes written and
  // read over a run proportional to its documents.
  int64_t capacity = n;
  if (mode_ == 2 || mode_ == 3) {
    capacity = n + std::max<int64_t>(kDocTableGrowth, n / kDocTableGrowthShare);
  } else if (realtime_) {
    capacity = n + std::max<int64_t>(kDocTableRealtimeGrowth, n / kDocTableGrowthShare);
  }
  capacity = std::min(capacity, std::max(n, capacity_limit_));
  if (capacity > capacity_limit_ || (capacity == 0 && n > 0)) {
    LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs: capacity " + std::to_string(capacity) +
                       " filename=" + docs_path_);
    return false;
  }
  if (kMappable && n > 0) {
    return MapForChanges(n, capacity, keep_states, max_valid_id, build_key_hash) &&
           (!load_deleted || LoadDelDocs(0));
  }
  try {
    records_.reset(NewRecords(capacity));
    if (id_hash_wanted_) id_hash_.assign(static_cast<size_t>(capacity * 17 / 10), kEmpty);
  } catch (const std::bad_alloc&) {
    LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs: out of memory");
    records_.reset();
    Release(&id_hash_);
    return false;
  }
  capacity_ = static_cast<int32_t>(capacity);
  // An empty table still keeps the ids deleted earlier: their postings remain
  // in the dictionary until a rebuild.
  if (n == 0 && (!realtime_ || mode_ == 2)) return !load_deleted || LoadDelDocs(0);

  if (build_key_hash) {
    const int64_t slots = 2 * (realtime_ ? capacity : n);
    try {
      key_hash_.assign(static_cast<size_t>(slots), kEmpty);
    } catch (const std::bad_alloc&) {
      LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs: out of memory");
      return false;
    }
    ordered_keys_ = !realtime_;
  }
  if (n == 0) return !load_deleted || LoadDelDocs(0);

  const int64_t batch_records =
      kInPlace ? std::max<int64_t>(1, kDocTableReadChunk / kSearchDocRecordSize)
               : std::min<int64_t>(n, std::min<uint32_t>(kDocTableReadChunk, 64 * 1024) /
                                          kSearchDocRecordSize);
  std::unique_ptr<char[]> buffer;
  if (!kInPlace) {
    try {
      buffer.reset(new char[static_cast<size_t>(batch_records * kSearchDocRecordSize)]);
    } catch (const std::bad_alloc&) {
      LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs: out of memory");
      return false;
    }
  }
  bool stop = false;
  int64_t bad_dates = 0;
  for (int64_t done = 0; done < n && !stop;) {
    const int64_t batch = std::min<int64_t>(n - done, batch_records);
    char* const chunk =
        kInPlace ? reinterpret_cast<char*>(records_.get() + done) : buffer.get();
    if (!file.ReadExactAt(static_cast<uint64_t>(done) * kSearchDocRecordSize, chunk,
                          static_cast<uint32_t>(batch * kSearchDocRecordSize))) {
      LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs: read failed filename=" + docs_path_);
      records_.reset();
      capacity_ = count_ = 0;
      return false;
    }
    for (int64_t i = 0; i < batch; ++i) {
      char bytes[kSearchDocRecordSize];
      std::memcpy(bytes, chunk + i * kSearchDocRecordSize, sizeof bytes);
      TSearchDoc r = DecodeSearchDoc(bytes);
      if (!std::isfinite(r.date)) {
        // A damaged date would poison the date range and every order by date.
        r.date = 0;
        ++bad_dates;
      }
      if (r.id <= 0 || (count_ > 0 && r.id <= records_[count_ - 1].id)) {
        ReportOutOfOrder(done + i);
        records_.reset();
        Release(&id_hash_);
        Release(&key_hash_);
        capacity_ = count_ = 0;
        return false;
      }
      if (r.id > max_valid_id) {
        ReportIdsAbove(max_valid_id);
        stop = true;
        break;
      }
      if (!keep_states) {
        r.state = kDocLoaded;
        WidenDates(r.date);
      }
      records_[count_] = r;
      if (id_hash_wanted_ && !IdHashInsert(count_)) {
        stop = true;
        break;
      }
      ++count_;
    }
    done += batch;
  }
  ReportBadDates(bad_dates);
  if (build_key_hash) {
    try {
      InsertKeys();
    } catch (const std::bad_alloc&) {
      LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs: out of memory");
      return false;
    }
  }
  return !load_deleted || LoadDelDocs(0);
}

bool TSearchDocsMemory::MapFile(platform::MappedFile* map, int64_t records,
                                const char* caller) const {
  std::string why;
  if (map->Open(docs_path_, &why) &&
      map->size() >= static_cast<uint64_t>(records) * kSearchDocRecordSize) {
    return true;
  }
  LogWrite(log_, std::string("Exception on TSearchDocsMemory.") + caller + ": " +
                     (why.empty() ? std::string("the file is shorter than its records") : why) +
                     " filename=" + docs_path_);
  map->Close();
  return false;
}

bool TSearchDocsMemory::MapDocs(int64_t n, int32_t max_valid_id) {
  // The file may have grown since its size was read (a rebuild appending to
  // it): the records counted then are mapped.
  if (!MapFile(&map_, n, "InitDocs")) return false;
  view_ = reinterpret_cast<const TSearchDoc*>(map_.data());
  if (view_[n - 1].id > max_valid_id) {
    // The records from the first id above it on are left out, as a load
    // leaves them out.
    int64_t lo = 0;
    int64_t hi = n - 1;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (view_[mid].id > max_valid_id) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    n = lo;
    ReportIdsAbove(max_valid_id);
  }
  if (n == 0) {
    read_only_ = true;
    return true;
  }
  // Ids ascend strictly: the first and last record bound all the others.
  // Records in between are checked as lookups reach them.
  const int64_t first = view_[0].id;
  const int64_t last = view_[n - 1].id;
  if (first <= 0 || last - first < n - 1) {
    ReportOutOfOrder(first <= 0 ? 0 : n - 1);
    view_ = nullptr;
    map_.Close();
    return false;
  }
  count_ = capacity_ = on_disk_ = static_cast<int32_t>(n);
  read_only_ = true;
  dates_known_.store(false);
  return true;
}

bool TSearchDocsMemory::MapForChanges(int64_t n, int64_t capacity, bool keep_states,
                                      int32_t max_valid_id, bool build_key_hash) {
  if (!MapFile(&map_, n, "InitDocs")) return false;
  view_ = reinterpret_cast<const TSearchDoc*>(map_.data());
  on_disk_ = static_cast<int32_t>(n);
  // A live table builds its key hash at the first lookup of a key.
  const bool keys_later = build_key_hash && realtime_ && mode_ == 1;
  const bool keys_now = build_key_hash && !keys_later;
  try {
    states_.assign(static_cast<size_t>(n), kDocLoaded);
    if (id_hash_wanted_) id_hash_.assign(static_cast<size_t>(capacity * 17 / 10), kEmpty);
    if (keys_now) {
      key_hash_.assign(static_cast<size_t>(2 * (realtime_ ? capacity : n)), kEmpty);
    }
  } catch (const std::bad_alloc&) {
    LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs: out of memory");
    return false;
  }
  if (build_key_hash) ordered_keys_ = !realtime_;
  // Every record is checked once here: the lookups of a table that changes
  // records trust their order.
  int64_t kept = n;
  int64_t bad_dates = 0;
  for (int64_t i = 0; i < n; ++i) {
    const TSearchDoc& r = view_[i];
    if (r.id <= 0 || (i > 0 && r.id <= view_[i - 1].id)) {
      ReportOutOfOrder(i);
      return false;
    }
    if (r.id > max_valid_id) {
      ReportIdsAbove(max_valid_id);
      kept = i;
      break;
    }
    if (!std::isfinite(r.date)) ++bad_dates;
    if (keep_states) {
      states_[static_cast<size_t>(i)] = r.state;
    } else {
      WidenDates(DateOf(r));
    }
    if (id_hash_wanted_ && !IdHashInsert(static_cast<int32_t>(i))) {
      kept = i;
      break;
    }
  }
  count_ = on_disk_ = static_cast<int32_t>(kept);
  states_.resize(static_cast<size_t>(kept));
  ReportBadDates(bad_dates);
  try {
    if (keys_now) InsertKeys();
    records_.reset(NewRecords(capacity - kept));
  } catch (const std::bad_alloc&) {
    LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs: out of memory");
    return false;
  }
  capacity_ = static_cast<int32_t>(capacity);
  if (keys_later) key_hash_pending_.store(true);
  DropReadPages();
  return true;
}

void TSearchDocsMemory::EnsureKeyHash() const {
  if (!key_hash_pending_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(key_hash_mutex_);
  if (!key_hash_pending_.load(std::memory_order_relaxed)) return;
  try {
    key_hash_.assign(static_cast<size_t>(2 * static_cast<int64_t>(capacity_)), kEmpty);
    InsertKeys();
  } catch (const std::bad_alloc&) {
    Release(&key_hash_);
    LogWrite(log_,
             "Exception on TSearchDocsMemory.FindByKey: out of memory for the key hash; keys are "
             "looked up record by record filename=" +
                 docs_path_);
  }
  key_hash_pending_.store(false, std::memory_order_release);
  DropReadPages();
}

void TSearchDocsMemory::InsertKeys() const {
  if (!ordered_keys_) {
    // In id order: the newest record of a key holds the slot nearest its
    // home.
    for (int32_t i = 0; i < count_; ++i) {
      if (!KeyHashInsert(at(i).key, i)) return;
    }
    return;
  }
  // Ascending by key: a lookup stops at a home slot that holds a larger key.
  std::vector<int32_t> order(static_cast<size_t>(count_));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [this](int32_t a, int32_t b) {
    return at(a).key != at(b).key ? at(a).key < at(b).key : a < b;
  });
  for (const int32_t i : order) {
    if (!KeyHashInsert(at(i).key, i)) return;
  }
}

void TSearchDocsMemory::ReportOutOfOrder(int64_t index) const {
  LogWrite(log_, "Exception on TSearchDocsMemory.InitDocs: record " + std::to_string(index + 1) +
                     " out of order filename=" + docs_path_);
}

void TSearchDocsMemory::ReportIdsAbove(int32_t max_valid_id) const {
  LogWrite(log_, "[INDX_OPEN] Document table lists ids above " + std::to_string(max_valid_id) +
                     " that never reached the documents file; left out");
}

void TSearchDocsMemory::ReportBadDates(int64_t bad_dates) const {
  if (bad_dates == 0) return;
  LogWrite(log_, "[INDX_OPEN] Document table: " + std::to_string(bad_dates) +
                     " records with a date that is not a number, read as 0 filename=" + docs_path_);
}

const TSearchDoc* TSearchDocsMemory::ScanForKey(int32_t key, int32_t* index) const {
  for (int32_t i = count_ - 1; i >= 0; --i) {
    if (at(i).key == key) {
      if (index != nullptr) *index = i;
      return &at(i);
    }
  }
  return nullptr;
}

void TSearchDocsMemory::DropReadPages() const {
  if (mode_ == 1 && on_disk_ > 0 && !read_only_) map_.DropPages();
}

bool TSearchDocsMemory::Spill() {
  const int32_t held = count_ - on_disk_;
  if (held > 0) {
    // Encoded where they lie (the layout in memory is the file's): the
    // padding of a record in memory is not written out.
    for (int32_t i = 0; i < held; ++i) {
      const TSearchDoc r = records_[i];
      EncodeSearchDoc(r, reinterpret_cast<char*>(&records_[i]));
    }
    TBigFileStream out(log_);
    const uint32_t bytes = static_cast<uint32_t>(held) * kSearchDocRecordSize;
    // The records are written where the file's whole records end: a piece
    // whose writing failed is written again over what it left.
    if (!out.Open(docs_path_, kModeReadWriteDenyWrite) ||
        !out.SetPosition(static_cast<uint64_t>(on_disk_) * kSearchDocRecordSize) ||
        out.Write(records_.get(), bytes) != bytes || !out.Sync()) {
      LogWrite(log_,
               "Exception on TSearchDocsMemory.AddRecord: records could not be appended "
               "filename=" +
                   docs_path_);
      return false;
    }
  }
  platform::MappedFile map;
  if (!MapFile(&map, count_, "AddRecord")) return false;
  map_.Swap(map);
  view_ = reinterpret_cast<const TSearchDoc*>(map_.data());
  on_disk_ = count_;
  capacity_ = static_cast<int32_t>(std::min<int64_t>(
      static_cast<int64_t>(on_disk_) + std::min<int64_t>(spill_records_, capacity_limit_),
      capacity_limit_));
  return true;
}

void TSearchDocsMemory::ReportDisorder(int64_t index) const {
  if (disorder_reported_.exchange(true)) return;
  LogWrite(log_, "Exception on TSearchDocsMemory.FindById: record " + std::to_string(index + 1) +
                     " out of order, documents past it may be left out filename=" + docs_path_);
}

double TSearchDocsMemory::DateOf(const TSearchDoc& r) {
  return std::isfinite(r.date) ? r.date : 0;
}

void TSearchDocsMemory::EnsureDateRange() const {
  if (dates_known_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(dates_mutex_);
  if (dates_known_.load(std::memory_order_relaxed)) return;
  double earliest = -1;
  double latest = -1;
  int64_t bad_dates = 0;
  for (int32_t i = 0; i < count_; ++i) {
    if (!std::isfinite(at(i).date)) ++bad_dates;
    const double date = DateOf(at(i));
    if (earliest == -1 || earliest > date) earliest = date;
    if (latest == -1 || latest < date) latest = date;
  }
  ReportBadDates(bad_dates);
  earliest_ = earliest;
  latest_ = latest;
  dates_known_.store(true, std::memory_order_release);
}

bool TSearchDocsMemory::Live(int32_t index) const {
  const TSearchDoc& r = at(index);
  return !IsDeleted(r.id) && (read_only_ || state(index) != kDocDeleted);
}

bool TSearchDocsMemory::InitDelDocs() {
  if (mode_ != 1 && mode_ != 3) return false;
  return LoadDelDocs(0);
}

bool TSearchDocsMemory::LoadDelDocs(int32_t extra_capacity) {
  Release(&deleted_);
  Release(&del_hash_);
  deleted_capacity_ = 0;
  std::string bytes;
  if (!platform::FileExists(del_path_)) {
    TBigFileStream created(log_);
    if (!created.Open(del_path_, kModeCreate)) {
      LogWrite(log_, "Exception on TSearchDocsMemory.InitDelDocs filename=" + del_path_);
      return false;
    }
  } else if (!platform::ReadFile(del_path_, &bytes, 4ull * capacity_limit_)) {
    LogWrite(log_, "Exception on TSearchDocsMemory.InitDelDocs filename=" + del_path_);
    return false;
  }
  if (bytes.size() % 4 != 0) {
    LogWrite(log_, "Exception on TSearchDocsMemory.InitDelDocs: file of " +
                       std::to_string(bytes.size()) +
                       " bytes is not whole ids filename=" + del_path_);
    return false;
  }
  const int64_t ids = static_cast<int64_t>(bytes.size() / 4);
  int64_t capacity = ids + extra_capacity;
  if (!(mode_ == 1 && !realtime_)) {
    // Room to grow, up to the limit: a list close to it still loads.
    capacity = std::max(capacity, std::min(capacity + kDocTableGrowth, capacity_limit_));
  }
  if (capacity > capacity_limit_) {
    LogWrite(log_,
             "Exception on TSearchDocsMemory.InitDelDocs: capacity " + std::to_string(capacity));
    return false;
  }
  deleted_capacity_ = static_cast<int32_t>(capacity);
  del_hash_.assign(static_cast<size_t>(2 * capacity), kEmpty);
  deleted_.reserve(static_cast<size_t>(capacity));
  for (int64_t i = 0; i < ids; ++i) {
    const auto id = static_cast<int32_t>(foundation::DecodeFixed32(bytes.data() + 4 * i));
    if (id <= 0) continue;  // never a document id
    if (!DelHashInsert(id)) break;
    deleted_.push_back(id);
  }
  return true;
}

bool TSearchDocsMemory::IdHashInsert(int32_t index) {
  if (id_hash_.empty()) return false;
  const size_t size = id_hash_.size();
  const size_t home = static_cast<uint32_t>(at(index).id) % size;
  size_t s = home;
  do {
    if (id_hash_[s] == kEmpty) {
      id_hash_[s] = index;
      return true;
    }
    s = s + 1 == size ? 0 : s + 1;
  } while (s != home);
  return false;
}

bool TSearchDocsMemory::KeyHashInsert(int32_t key, int32_t index) const {
  if (key_hash_.empty()) return false;
  const size_t size = key_hash_.size();
  const size_t home = KeyHome(key, size);
  size_t s = home;
  do {
    if (key_hash_[s] == kEmpty) {
      key_hash_[s] = index;
      return true;
    }
    s = s + 1 == size ? 0 : s + 1;
  } while (s != home);
  return false;
}

bool TSearchDocsMemory::DelHashInsert(int32_t doc_id) {
  if (del_hash_.empty()) return false;
  const size_t size = del_hash_.size();
  const size_t home = static_cast<uint32_t>(doc_id) % size;
  size_t s = home;
  do {
    if (del_hash_[s] == kEmpty) {
      del_hash_[s] = doc_id;
      return true;
    }
    if (del_hash_[s] == doc_id) return true;
    s = s + 1 == size ? 0 : s + 1;
  } while (s != home);
  return false;
}

const TSearchDoc* TSearchDocsMemory::FindByIdInOrder(int32_t doc_id, int32_t* index) const {
  // Ids ascend strictly, so record i holds an id of at least first + i and at
  // most last - (count - 1 - i): the search starts inside those bounds, which
  // are tight when few ids are missing.
  // A record outside its bounds means the table is out of order (a damaged
  // mapped file; a loaded table was checked whole).
  const int64_t first = at(0).id;
  const int64_t last = at(count_ - 1).id;
  int64_t lo = std::max<int64_t>(0, (count_ - 1) - (last - doc_id));
  int64_t hi = std::min<int64_t>(count_ - 1, doc_id - first);
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int32_t id = at(mid).id;
    if (id < first + mid || id > last - (count_ - 1 - mid)) {
      ReportDisorder(mid);
      return nullptr;
    }
    if (id == doc_id) {
      if (index != nullptr) *index = static_cast<int32_t>(mid);
      return &at(mid);
    }
    if (id < doc_id) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return nullptr;
}

const TSearchDoc* TSearchDocsMemory::FindById(int32_t doc_id, int32_t* index) const {
  if (count_ == 0 || doc_id < at(0).id || doc_id > at(count_ - 1).id) return nullptr;
  if (!id_hash_wanted_) return FindByIdInOrder(doc_id, index);
  if (id_hash_.empty()) return nullptr;
  const size_t size = id_hash_.size();
  const size_t home = static_cast<uint32_t>(doc_id) % size;
  size_t s = home;
  do {
    const int32_t i = id_hash_[s];
    if (i == kEmpty) return nullptr;
    if (at(i).id == doc_id) {
      if (index != nullptr) *index = i;
      return &at(i);
    }
    // Ids go in ascending: a larger id at the home slot means the wanted id
    // would have taken that slot.
    if (s == home && at(i).id > doc_id) return nullptr;
    s = s + 1 == size ? 0 : s + 1;
  } while (s != home);
  return nullptr;
}

const TSearchDoc* TSearchDocsMemory::FindByKey(int32_t key, int32_t* index, int32_t* slot,
                                               bool* deleted) const {
  if (deleted != nullptr) *deleted = false;
  if (count_ == 0) return nullptr;
  EnsureKeyHash();
  if (key_hash_.empty()) {
    if (!realtime_ || mode_ != 1) return nullptr;
    // A live table whose key hash could not be built: slow, but no item is
    // taken for new and indexed twice.
    int32_t i = -1;
    const TSearchDoc* r = ScanForKey(key, &i);
    if (r != nullptr) {
      if (index != nullptr) *index = i;
      if (deleted != nullptr) *deleted = state(i) == kDocDeleted;
    }
    return r;
  }
  const size_t size = key_hash_.size();
  const size_t home = KeyHome(key, size);
  size_t s = home;
  do {
    const int32_t i = key_hash_[s];
    if (i == kEmpty) return nullptr;
    if (at(i).key == key) {
      if (index != nullptr) *index = i;
      if (slot != nullptr) *slot = static_cast<int32_t>(s);
      if (deleted != nullptr) *deleted = state(i) == kDocDeleted;
      return &at(i);
    }
    if (s == home && ordered_keys_ && at(i).key > key) return nullptr;
    s = s + 1 == size ? 0 : s + 1;
  } while (s != home);
  return nullptr;
}

bool TSearchDocsMemory::AddRecord(int32_t doc_id, uint8_t kind, int32_t known_key_slot,
                                  std::string_view item_key, double date, uint16_t last_position) {
  if (read_only_) return false;
  const auto key = static_cast<int32_t>(language::TextCrc32(item_key));
  if (records_ != nullptr && count_ >= capacity_ && capacity_ >= capacity_limit_) {
    // Writing and loading the table again would not make room: refused at
    // once, without rewriting the whole table for every further document.
    if (!full_reported_) {
      LogWrite(log_, "[DOCS] The document table is full (" + std::to_string(capacity_) +
                         " documents); further documents are left out");
      full_reported_ = true;
    }
    return false;
  }
  if (spilling_ && count_ >= capacity_) {
    if (!Spill()) return false;
  } else if (records_ == nullptr || count_ >= capacity_) {
    bool changed = false;
    if (!CreateDocFile(true, false, &changed) || !InitDocs(true)) return false;
    if (realtime_ && has_key_hash() && known_key_slot >= 0) {
      known_key_slot = -1;
      (void)FindByKey(key, nullptr, &known_key_slot);
    }
    if (count_ >= capacity_) return false;
  }
  if (count_ > 0 && doc_id <= at(count_ - 1).id) {
    LogWrite(log_, "Exception TSearchDocsMemory.AddRecord: id " + std::to_string(doc_id) +
                       " not above the last one");
    return false;
  }
  // A pending key hash takes in the records before this one first.
  EnsureKeyHash();
  TSearchDoc& r = records_[count_ - on_disk_];
  r = TSearchDoc{doc_id, date, key, kDocSeen, kind, last_position};
  if (id_hash_wanted_ && !IdHashInsert(count_)) return false;
  WidenDates(date);
  if (realtime_ && !key_hash_.empty()) {
    if (known_key_slot >= 0 && static_cast<size_t>(known_key_slot) < key_hash_.size() &&
        key_hash_[static_cast<size_t>(known_key_slot)] != kEmpty &&
        at(key_hash_[static_cast<size_t>(known_key_slot)]).key == key) {
      key_hash_[static_cast<size_t>(known_key_slot)] = count_;
    } else {
      ordered_keys_ = false;
      (void)KeyHashInsert(key, count_);
    }
  }
  ++count_;
  return true;
}

int64_t TSearchDocsMemory::DeletedGrowth() const {
  // By an eighth, as the table: a list that grows in fixed steps would be
  // rehashed (and written) once per step, its cost growing with the square of
  // the deletions. 0 when the list is at its limit.
  const int64_t grown =
      std::min(capacity_limit_,
               static_cast<int64_t>(deleted_capacity_) +
                   std::max<int64_t>(kDocTableGrowth, deleted_capacity_ / kDocTableGrowthShare));
  return grown > deleted_capacity_ ? grown : 0;
}

bool TSearchDocsMemory::SetState(int32_t index, uint8_t state) {
  if (!Changeable(index)) return false;
  PutState(index, state);
  return true;
}

bool TSearchDocsMemory::MarkDeleted(int32_t index) {
  if (!Changeable(index)) return false;
  const int32_t id = at(index).id;
  if (static_cast<int32_t>(deleted_.size()) >= deleted_capacity_) {
    if ((mode_ == 3 || realtime_) && !CreateDelDocFile()) return false;
    const int64_t capacity = DeletedGrowth();
    if (capacity == 0) return false;
    deleted_capacity_ = static_cast<int32_t>(capacity);
    del_hash_.assign(static_cast<size_t>(2 * capacity), kEmpty);
    for (int32_t d : deleted_) (void)DelHashInsert(d);
  }
  PutState(index, kDocDeleted);
  deleted_.push_back(id);
  (void)DelHashInsert(id);
  ++deleted_count_;
  return true;
}

bool TSearchDocsMemory::AddDeletedId(int32_t doc_id) {
  if (doc_id <= 0 || IsDeleted(doc_id)) return doc_id > 0;
  if (static_cast<int32_t>(deleted_.size()) >= deleted_capacity_) {
    const int64_t capacity = DeletedGrowth();
    if (capacity == 0) return false;
    deleted_capacity_ = static_cast<int32_t>(capacity);
    del_hash_.assign(static_cast<size_t>(2 * capacity), kEmpty);
    for (int32_t d : deleted_) (void)DelHashInsert(d);
  }
  deleted_.push_back(doc_id);
  (void)DelHashInsert(doc_id);
  ++deleted_count_;
  return true;
}

bool TSearchDocsMemory::IsDeleted(int32_t doc_id) const {
  if (del_hash_.empty()) return false;
  const size_t size = del_hash_.size();
  const size_t home = static_cast<uint32_t>(doc_id) % size;
  size_t s = home;
  do {
    if (del_hash_[s] == kEmpty) return false;
    if (del_hash_[s] == doc_id) return true;
    s = s + 1 == size ? 0 : s + 1;
  } while (s != home);
  return false;
}

bool TSearchDocsMemory::CreateDocFile(bool keep_all, bool keep_unseen, bool* changed) {
  if (changed != nullptr) *changed = false;
  // A rebuild's table lists every record: those still in memory are appended.
  if (spilling_) return Spill();
  ReplacingWriter writer(docs_path_, log_);
  try {
    char buf[kSearchDocRecordSize];
    const bool write_all = mode_ == 2 || (!realtime_ && keep_all);
    for (int32_t i = 0; i < count_; ++i) {
      TSearchDoc r = at(i);
      r.state = state(i);
      r.date = DateOf(r);
      if (!write_all) {
        if (r.state == kDocDeleted) {
          if (changed != nullptr) *changed = true;
          continue;
        }
        if (r.state == kDocLoaded && mode_ == 3 && !keep_all && !keep_unseen) {
          deleted_.push_back(r.id);
          if (changed != nullptr) *changed = true;
          continue;
        }
      }
      EncodeSearchDoc(r, buf);
      writer.Append(buf, kSearchDocRecordSize);
    }
  } catch (const std::bad_alloc&) {
    LogWrite(log_, "Exception on TSearchDocsMemory.CreateDocFile: out of memory");
    return false;
  }
  if (!writer.Commit()) {
    LogWrite(log_, "Exception on TSearchDocsMemory.CreateDocFile filename=" + docs_path_);
    return false;
  }
  if ((realtime_ && mode_ != 2) || (!realtime_ && mode_ == 3 && !keep_all)) {
    return CreateDelDocFile();
  }
  return true;
}

bool TSearchDocsMemory::CreateDelDocFile() {
  if (!(mode_ == 3 || (mode_ == 1 && realtime_))) return false;
  return WriteDelFile(deleted_);
}

bool TSearchDocsMemory::WriteDelFile(std::vector<int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  ReplacingWriter writer(del_path_, log_);
  for (int32_t id : ids) {
    char buf[4];
    foundation::EncodeFixed32(buf, static_cast<uint32_t>(id));
    writer.Append(buf, 4);
  }
  if (!writer.Commit()) {
    LogWrite(log_, "Exception on TSearchDocsMemory.CreateDelDocFile filename=" + del_path_);
    return false;
  }
  return true;
}

bool TSearchDocsMemory::AllInsideDates(bool criterion_on, double from, double to) const {
  if (!criterion_on) return true;
  EnsureDateRange();
  if (earliest_ == -1) return true;
  return earliest_ >= from && latest_ <= to;
}

bool TSearchDocsMemory::DocInsideDates(int32_t doc_id, double from, double to) const {
  const TSearchDoc* r = FindById(doc_id);
  return r != nullptr && DateOf(*r) >= from && DateOf(*r) <= to;
}

void TSearchDocsMemory::Free() {
  records_.reset();
  Release(&states_);
  view_ = nullptr;
  map_.Close();
  on_disk_ = 0;
  read_only_ = spilling_ = false;
  dates_known_.store(true);
  Release(&id_hash_);
  Release(&key_hash_);
  key_hash_pending_.store(false);
  ordered_keys_ = false;
  capacity_ = count_ = 0;
  Release(&deleted_);
  Release(&del_hash_);
  deleted_capacity_ = 0;
  deleted_count_ = 0;
  earliest_ = latest_ = -1;
}

}  // namespace engine

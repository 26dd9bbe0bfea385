/*
 * Opens an index for reading and runs queries on it through connections, each with its own open
 * level files, query words and result. A search gets or makes a connection, parses the criteria
 * into a tree, expands prefixes into dictionary terms, collects suggestions, has the result ranked
 * and then prepares what the display needs. Postings come from the file levels, oldest first, and
 * then from the word memory; the tree is answered with set operations on them. A connection's
 * state is guarded by its own lock and the list of connections by another. A connection whose
 * search fails or finds nothing is closed, so callers must not keep its pointer.
 */
#include "search/search_exec.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "engine/index_files.h"
#include "foundation/coding.h"
#include "foundation/name_case.h"
#include "language/case_fold.h"
#include "language/criteria_kinds.h"
#include "language/text_crc32.h"
#include "platform/files.h"
#include "platform/index_lock.h"
#include "platform/local_time.h"
#include "search/phrase_match.h"
#include "search/result_docs.h"

namespace search {

namespace {

using foundation::LogWrite;

// A posting block larger than this is damaged: no term of a desktop index
// comes near it, and reading it whole would exhaust memory.
constexpr uint32_t kMaxPostingBlock = 512u << 20;

// Null covers both a missing file and one that cannot be opened. OpenFilesLocked treats neither as
// a failure, so the document and view streams of an open connection may be null.
std::unique_ptr<engine::TBigFileStream> OpenIfExists(const std::string& path,
                                                     foundation::TIndxLog* log) {
  if (!platform::FileExists(path)) return nullptr;
  auto file = std::make_unique<engine::TBigFileStream>(log);
  if (!file->Open(path, engine::kModeReadShared)) return nullptr;
  return file;
}

// Opens a dictionary level for reading without creating anything; null when
// its words file is missing.
std::unique_ptr<engine::TINDXSTREAM> OpenLevel(const std::string& words,
                                               const std::string& postings,
                                               foundation::TIndxLog* log, bool* failed) {
  // A missing words file means this level does not exist, which is normal, so failed stays as it
  // was. Words without their postings are a real failure, because the level would name terms whose
  // documents cannot be read.
  if (!platform::FileExists(words)) return nullptr;
  if (!platform::FileExists(postings)) {
    LogWrite(log, "[New_Search_Open_Files] Postings file missing filename=" + postings);
    *failed = true;
    return nullptr;
  }
  if (platform::FileExists(engine::ReplaceJournalPath(words))) {
    // The writer died inside a replace and has not finished it yet; the pair may
    // not belong together, and every read below is checked against the sizes.
    LogWrite(log, "[New_Search_Open_Files] Level replace pending filename=" + words);
  }
  auto level = std::make_unique<engine::TINDXSTREAM>(log);
  if (!level->Create(words, true, postings)) {
    *failed = true;
    return nullptr;
  }
  return level;
}

}  // namespace

// The id is the checksum of the connection count and the time, printed as a signed number: a
// checksum above 2147483647 comes out with a minus sign. Different inputs can still give the same
// checksum, so GetOrCreateConnection tests the id against the list before using it.
std::string MakeConnectionId(size_t existing, double now) {
  char text[64];
  std::snprintf(text, sizeof text, "%zu %.15g", existing, now);
  return std::to_string(static_cast<int32_t>(language::TextCrc32(text)));
}

// ------------------------------------------------------------ TReadOnlyIndex

TReadOnlyIndex::TReadOnlyIndex(std::string index_folder, foundation::TIndxLog* log,
                               std::string_view index_name)
    : folder_(std::move(index_folder)), name_(index_name), log_(log), ispell_(log), docs_(log) {
  // Each early return below leaves the reason in problem_, and loaded_ is set only after the last
  // step. The order matters: the header is checked before the document table is touched, and the
  // saved words are read under the same shared lock as both.
  const engine::TINDX_FILE_INFO paths = engine::TINDX_FILE_INFO::Make(folder_, name_);
  // A writer puts a rebuilt set in place under the exclusive lock: the header
  // and the document table are read from one set.
  platform::SharedExclusiveLock set_lock;
  (void)set_lock.LockShared(platform::LevelLockPath(folder_));
  if (platform::FileExists(engine::RebuildCommitPath(folder_, name_))) {
    // A writer died while it put a rebuilt index in place; the next one to
    // open the index finishes that.
    problem_ = "a rebuilt index is being put in place; the program finishes that at its next start";
    return;
  }
  std::string bytes;
  std::string why;
  if (!platform::FileExists(paths.header) || !platform::ReadFile(paths.header, &bytes, 1 << 16)) {
    problem_ = "no index in " + folder_;
    return;
  }
  if (engine::DecodeHeader(bytes, &header_, &why) != engine::HeaderDecode::kOk) {
    problem_ = "damaged index header: " + why;
    LogWrite(log_, "Exception TReadOnlyIndex header filename=" + paths.header + " " + why);
    return;
  }
  if (header_.version < engine::kFirstReadableVersion) {
    problem_ = engine::OldVersionReason(header_.version) + " at its next start";
    return;
  }
  // The document table loader creates missing files; a reader must not.
  if (!platform::FileExists(paths.search_docs)) {
    problem_ = "the index holds no documents yet";
    return;
  }
  // Nothing is added to this table: look ids up by order, no hash to build,
  // and map the file rather than read it.
  docs_.set_id_hash(false);
  docs_.set_mapped(true);
  // The load reads the deleted list too.
  if (!docs_.Init(paths.search_docs, paths.deleted_docs, false, engine::kWorkLive)) {
    problem_ = "the document table cannot be read";
    return;
  }
  // The folder name is joined without a separator, so folder_ has to end with one already.
  ispell_.Load(folder_ + "ISPELL/");
  LoadSavedWords(paths);
  loaded_ = true;
}

// Reads the header from disk again and compares its rebuild date with the one taken at
// construction. A header that cannot be read or decoded counts as a different set, so
// OpenFilesLocked refuses rather than pair new level files with the old document table in memory.
// Takes no lock itself; the caller holds the level lock when a writer may be active.
bool TReadOnlyIndex::SameSet() const {
  // Every set a rebuild writes carries the date of that rebuild.
  std::string bytes;
  engine::TIndxHeader now;
  std::string why;
  return platform::ReadFile(engine::TINDX_FILE_INFO::Make(folder_, name_).header, &bytes,
                            1 << 16) &&
         engine::DecodeHeader(bytes, &now, &why) == engine::HeaderDecode::kOk &&
         now.last_rebuild_date == header_.last_rebuild_date;
}

void TReadOnlyIndex::LoadSavedWords(const engine::TINDX_FILE_INFO& paths) {
  saved_words_ = engine::LoadFastSaveForSearch(paths, log_);
}

// -------------------------------------------------------------- TIndx_Search

TIndx_Search::TIndx_Search(TSearchConnections* owner, std::string id)
    : owner_(owner), id_(std::move(id)) {}

// Takes no lock, so no other thread may still be using the connection. CloseConnection ensures the
// order by taking the object out of the list first and letting it die afterwards.
TIndx_Search::~TIndx_Search() { CloseFilesLocked(); }

void TIndx_Search::CloseFiles() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  CloseFilesLocked();
}

// The outcome is left in open_, and the reasons of a failure in the log.
void TIndx_Search::OpenFiles() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  (void)OpenFilesLocked();
}

// The caller holds lock_, except for the destructor. Calling it on a connection that is already
// closed changes nothing.
void TIndx_Search::CloseFilesLocked() {
  levels_.clear();
  docs_file_.reset();
  views_file_.reset();
  open_ = false;
}

// The caller holds lock_. The shared level lock lives as long as the try block, so the check of
// the set and all the opens happen before a writer can swap files; the streams opened here outlive
// it. open_ becomes true only at the very end, which is what the searches test.
bool TIndx_Search::OpenFilesLocked() {
  open_ = false;
  TSearchIndex* index = owner_->index();
  if (!index->CanSearch()) return false;
  foundation::TIndxLog* log = index->log();
  try {
    CloseFilesLocked();
    const engine::TINDX_FILE_INFO paths =
        engine::TINDX_FILE_INFO::Make(index->index_folder(), index->index_name());
    platform::SharedExclusiveLock level_lock;
    if (index->shared_with_writer() &&
        !level_lock.LockShared(platform::LevelLockPath(index->index_folder()))) {
      LogWrite(log, "Exception TIndx.New_Search_Open_Files: level lock");
      return false;
    }
    // Asked only once the level lock is held: a check made earlier could pass and the files still
    // be replaced before they are opened.
    if (!index->SameSet()) {
      LogWrite(log,
               "[New_Search_Open_Files] the index was replaced by a rebuild after its "
               "document table was read; search again");
      return false;
    }
    docs_file_ = OpenIfExists(paths.docs, log);
    views_file_ = OpenIfExists(paths.views, log);
    bool failed = false;
    // The order of levels_ is the order in which LookupWord appends postings. It expects document
    // ids to rise from one level to the next, so the levels must not be reordered here.
    for (const auto& [words, postings] : engine::LevelsInReadingOrder(paths)) {
      auto level = OpenLevel(words, postings, log, &failed);
      if (level) levels_.push_back(std::move(level));
    }
    // One bad level gives up all of them, since a search over the rest would silently miss
    // documents. The test stands after the loop so that every damaged level gets its own log line.
    if (failed) {
      CloseFilesLocked();
      LogWrite(log, "Exception TIndx.New_Search_Open_Files");
      return false;
    }
  } catch (const std::exception& e) {
    CloseFilesLocked();
    LogWrite(log, std::string("Exception TIndx.New_Search_Open_Files ") + e.what());
    return false;
  }
  open_ = true;
  return true;
}

// Drops all that belongs to one query but keeps the files open and the id, user and access time.
// The date filter also stays, and the next ordinary search overwrites it before any posting is
// filtered.
void TIndx_Search::Reset() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  selected_row_ = -1;
  bins_ = TSearch_Bins{};
  words_.clear();
  negation_base_.reset();
  // Has to be cleared together with the base: with the flag still set, NegationBase would hand out
  // the null pointer instead of building the set for the next query and its date filter.
  negation_base_built_ = false;
  result_.Clear();
  tree_.reset();
  phrase_texts_ = {};
  query_empty_ = false;
  fastand_ = false;
  order_ = {};
  row_key_ = nullptr;
  total_count_ = 0;
  sort_state_ = kSortNone;
}

// --------------------------------------------------------- TSearchConnections

TSearchConnections::TSearchConnections(TSearchIndex* index) : index_(index) {}

// The index was given bare pointers by AddConnection, so each connection is withdrawn from it
// before the list destroys the objects.
TSearchConnections::~TSearchConnections() {
  std::lock_guard<std::recursive_mutex> guard(list_lock_);
  for (auto& c : list_) index_->RemoveConnection(c.get());
  list_.clear();
}

void TSearchConnections::Log(std::string_view message, int level) const {
  LogWrite(index_->log(), message, level);
}

// Returns a copy, because the string may be replaced by another thread as soon as the lock is
// released.
std::string TSearchConnections::current_id() const {
  std::lock_guard<std::recursive_mutex> guard(list_lock_);
  return current_id_;
}

void TSearchConnections::SetCurrentConnection(std::string_view id) {
  std::lock_guard<std::recursive_mutex> guard(list_lock_);
  current_id_ = std::string(id);
}

size_t TSearchConnections::connection_count() const {
  std::lock_guard<std::recursive_mutex> guard(list_lock_);
  return list_.size();
}

// The caller holds list_lock_; without it the list could change during the walk.
TIndx_Search* TSearchConnections::FindLocked(std::string_view id) const {
  for (const auto& c : list_)
    if (c->id() == id) return c.get();
  return nullptr;
}

// Finds a connection and, with touch, renews its last access time. The lock is released on return,
// so the bare pointer is good only until somebody closes that connection.
TIndx_Search* TSearchConnections::New_Search_Get_Connection_By_Id(std::string_view id, bool touch) {
  Log("[New_Search_Get_Connection_By_Id] Before " + std::string(id), 0);
  std::lock_guard<std::recursive_mutex> guard(list_lock_);
  Log("[New_Search_Get_Connection_By_Id] In " + std::string(id), 0);
  TIndx_Search* c = FindLocked(id);
  if (c != nullptr && touch) c->last_access_ = platform::NowLocalDateTime();
  Log(std::string("[New_Search_Get_Connection_By_Id] After ") + (c ? "1 " : "2 ") + std::string(id),
      0);
  return c;
}

// An id that is empty or unknown leads to a new connection under a newly made id, not the one
// asked for, which is why the callbacks get told. Files that fail to open do not make this return
// null: the caller must look at open_. A reused connection loses its former result through Reset,
// so whatever is needed from it must be read before.
TIndx_Search* TSearchConnections::GetOrCreateConnection(const std::string& id,
                                                        const std::string& user,
                                                        const TSearchCallbacks* callbacks) {
  TIndx_Search* c = id.empty() ? nullptr : New_Search_Get_Connection_By_Id(id, true);
  bool created = false;
  if (c == nullptr) {
    std::unique_lock<std::recursive_mutex> guard(list_lock_);
    std::string new_id = MakeConnectionId(list_.size(), platform::NowLocalDateTime());
    // Two connections made in the same instant would share an id.
    while (FindLocked(new_id) != nullptr) new_id = std::to_string(std::stoll(new_id) + 1);
    auto owned = std::make_unique<TIndx_Search>(this, new_id);
    c = owned.get();
    c->user_ = user;
    c->last_access_ = platform::NowLocalDateTime();
    list_.push_back(std::move(owned));
    guard.unlock();
    // The engine takes its connections lock first, then each connection's lock.
    index_->AddConnection(c);
    (void)New_Search_Open_Files(c);
    created = true;
  }
  // Runs for new and reused connections alike, so a search starts from the same blank state either
  // way.
  c->Reset();
  if (callbacks != nullptr) {
    if (callbacks->on_connection) callbacks->on_connection(c);
    if (created && callbacks->on_new_connection) callbacks->on_new_connection(c->id());
  }
  return c;
}

bool TSearchConnections::New_Search_Open_Files(TIndx_Search* connection) {
  std::lock_guard<std::recursive_mutex> guard(connection->lock_);
  return connection->OpenFilesLocked();
}

void TSearchConnections::New_search_Close_Files(TIndx_Search* connection) {
  std::lock_guard<std::recursive_mutex> guard(connection->lock_);
  connection->CloseFilesLocked();
}

// Closes one connection and destroys it. With busy_check alone a busy connection is left open and
// the answer is false; with terminate its thread is stopped and waited for. With neither flag the
// busy state is not looked at, which is how the searches below close the connection they are
// working on. A null connection counts as closed, and the callback is still told null.
bool TSearchConnections::CloseConnection(TIndx_Search* connection, bool terminate, bool busy_check,
                                         const std::function<void(TIndx_Search*)>& callback) {
  if (connection == nullptr) {
    if (callback) callback(nullptr);
    return true;
  }
  const std::string id = connection->id();
  if ((terminate || busy_check) && users_ != nullptr && users_->IsBusy(id)) {
    if (!terminate) return false;
    users_->TerminateAndWait(id);
  }
  index_->RemoveConnection(connection);
  // Declared outside the block so that the object, and the mutex inside it, is destroyed only
  // after both guards have let go.
  std::unique_ptr<TIndx_Search> owned;
  {
    std::lock_guard<std::recursive_mutex> guard(list_lock_);
    auto it = std::find_if(list_.begin(), list_.end(),
                           [&](const auto& c) { return c.get() == connection; });
    if (it == list_.end()) return false;
    {
      std::lock_guard<std::recursive_mutex> conn_guard(connection->lock_);
      // The holder is told null while the object still exists, so it can drop its pointer before
      // the memory goes.
      if (callback) callback(nullptr);
      connection->Reset();
      connection->CloseFilesLocked();
      connection->result_.Clear();
    }
    owned = std::move(*it);
    list_.erase(it);
  }
  return true;
}

// An unknown id becomes the null case above: the callback gets null and the result is true.
bool TSearchConnections::CloseConnection(std::string_view id, bool terminate, bool busy_check,
                                         const std::function<void(TIndx_Search*)>& callback) {
  return CloseConnection(New_Search_Get_Connection_By_Id(id, true), terminate, busy_check,
                         callback);
}

// An empty keep_id closes every connection. The victims are gathered first because CloseConnection
// erases from list_, which would break the loop over it, and because waiting for a busy thread
// with list_lock_ held would block that thread if it needs the list.
void TSearchConnections::CloseAllConnections(std::string_view keep_id) {
  std::vector<TIndx_Search*> victims;
  {
    std::lock_guard<std::recursive_mutex> guard(list_lock_);
    for (const auto& c : list_)
      if (keep_id.empty() || c->id() != keep_id) victims.push_back(c.get());
  }
  for (TIndx_Search* c : victims) (void)CloseConnection(c, true, true);
}

void TSearchConnections::New_search_InitSearchBins(TIndx_Search* c, size_t offsets, size_t citation,
                                                   size_t compressed, size_t text) {
  std::lock_guard<std::recursive_mutex> guard(c->lock_);
  // Capacity only: the buffers are filled before they are read.
  c->bins_.offsets.clear();
  c->bins_.offsets.reserve(offsets);
  c->bins_.citation.reserve(citation);
  c->bins_.compressed.clear();
  c->bins_.compressed.reserve(compressed);
  c->bins_.text.clear();
  c->bins_.text.reserve(text);
  c->bins_.ready = true;
}

// -------------------------------------------------------------- date, stats

std::optional<double> TSearchConnections::DocDate(int32_t doc_id) const {
  // No value means that there is no document table or that the id is not in it. SortResult turns
  // that into the date 0, while the date filter is handed the missing value as such.
  const engine::TSearchDocsMemory* docs = index_->docs();
  if (docs == nullptr) return std::nullopt;
  const engine::TSearchDoc* r = docs->FindById(doc_id);
  if (r == nullptr) return std::nullopt;
  return engine::TSearchDocsMemory::DateOf(*r);
}

bool TSearchConnections::PassesDateFilter(const TDateFilter& filter, int32_t doc_id) const {
  // Without an active filter every document passes, even an id the table does not hold. With an
  // active filter and no table nothing passes, since no date can be checked.
  if (!filter.active) return true;
  const engine::TSearchDocsMemory* docs = index_->docs();
  if (docs == nullptr) return false;
  return DateFilterPasses(filter, DocDate(doc_id), docs->earliest_date(), docs->latest_date());
}

// The figures for the whole index. The difference is held at zero because a deleted list longer
// than the table would otherwise give a negative number of documents.
TRankStats TSearchConnections::RankStats() const {
  TRankStats stats;
  if (const engine::TSearchDocsMemory* docs = index_->docs()) {
    stats.live_docs = std::max<int64_t>(0, docs->count() - docs->deleted_count());
  }
  stats.total_text_length = index_->total_text_length();
  return stats;
}

// ----------------------------------------------------------------- lookup

namespace {

// One block of postings (join level, main level or memory).
struct PostingBlock {
  // Borrowed: points into the shared read buffer, whose content the next level overwrites, or into
  // the word memory.
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  // Handed to KeepPosting, which checks postings from files against the deleted list in every
  // case.
  bool from_file = true;
};

// A reused read buffer for posting blocks. It is not cleared before a read: the
// read fills every byte that is looked at.
struct BlockBuffer {
  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;
  size_t size = 0;
  // Growing discards the old content, and shrinking keeps the allocation: after 100 bytes, a
  // request for 40 changes only size. Callers fill the buffer anew after each call.
  void Resize(size_t n) {
    if (n > capacity) {
      bytes = std::make_unique_for_overwrite<char[]>(n);
      capacity = n;
    }
    size = n;
  }
  char* data() { return bytes.get(); }
};

// Whether a level's block lies inside its postings file (logged when not).
bool BlockInsideFile(const engine::TINDXSTREAM& level, const engine::WordRecord& record,
                     foundation::TIndxLog* log) {
  // The room left in the file is computed only after the offset is known to lie within it, so no
  // sum can overflow. With a file of 1000 bytes and a block at 900 of length 200, the test is 200
  // > 100 and the block is refused.
  const int64_t size = level.postings()->Size();
  if (record.offset < 0 || record.length < 0 ||
      record.length > static_cast<int64_t>(kMaxPostingBlock) || record.offset > size ||
      record.length > size - record.offset) {
    LogWrite(log, "Exception TIndx.New_Search_Word: posting block outside filename=" +
                      level.postings_path());
    return false;
  }
  return true;
}

bool ReadBlockBytes(const engine::TINDXSTREAM& level, const engine::WordRecord& record, void* out,
                    foundation::TIndxLog* log) {
  // An empty block needs no read, and the buffer may not even have been allocated yet.
  if (record.length == 0) return true;
  if (!level.postings()->ReadExactAt(static_cast<uint64_t>(record.offset), out,
                                     static_cast<uint32_t>(record.length))) {
    LogWrite(log, "Exception TIndx.New_Search_Word: read filename=" + level.postings_path());
    return false;
  }
  return true;
}

bool ReadLevelBlock(const engine::TINDXSTREAM& level, const engine::WordRecord& record,
                    BlockBuffer* buffer, foundation::TIndxLog* log) {
  if (!BlockInsideFile(level, record, log)) return false;
  buffer->Resize(static_cast<size_t>(record.length));
  return ReadBlockBytes(level, record, buffer->data(), log);
}

// Reads a level's block of postings into fresh room at the end of the set's
// pool. The bytes keep their file layout: per document a 32-bit id, a 32-bit
// count and that many 16-bit positions, so every field starts at an even byte.
bool ReadLevelBlockInto(const engine::TINDXSTREAM& level, const engine::WordRecord& record,
                        TFINDDOCS* set, std::span<uint16_t>* room, foundation::TIndxLog* log) {
  if (!BlockInsideFile(level, record, log)) return false;
  // BlockInsideFile has limited the length, so it fits 32 bits. The pool counts 16-bit values: 13
  // bytes take room for 7 values, and the span is cut to 6 after the read.
  const auto length = static_cast<uint32_t>(record.length);
  *room = set->ExtendPool((length + 1) / 2);
  if (room->empty()) {
    LogWrite(log, "Exception TIndx.New_Search_Word: out of memory");
    return false;
  }
  // On failure the room stays in the pool, but no entry points at it, so its content is never
  // looked at.
  if (!ReadBlockBytes(level, record, room->data(), log)) return false;
  *room = room->first(length / 2);  // an odd last byte is no whole field
  return true;
}

// Walks a block read by ReadLevelBlockInto whose first value is the pool value
// `first`; calls on_entry(doc_id, byte offset in the block, pool offset of the
// positions, position count). Positions are turned into host order in place.
template <typename OnEntry>
void ScanPooledBlock(std::span<uint16_t> room, uint32_t first, foundation::TIndxLog* log,
                     OnEntry&& on_entry) {
  // Each entry is checked against the bytes that remain before it is used, so a damaged block ends
  // the walk and the entries before the damage still count.
  const char* bytes = reinterpret_cast<const char*>(room.data());
  const uint32_t length = static_cast<uint32_t>(room.size() * 2);
  uint32_t pos = 0;
  while (pos < length) {
    const uint32_t entry_start = pos;
    // Eight bytes are the id and the count. A rest of 4 to 7 bytes is logged as a cut entry, a
    // shorter one ends the walk quietly.
    if (length - pos < 8) {
      if (length - pos >= 4) LogWrite(log, "Exception TIndx.New_Search_Word: truncated block", 0);
      break;
    }
    const auto doc_id = static_cast<int32_t>(foundation::DecodeFixed32(bytes + pos));
    const uint32_t n = foundation::DecodeFixed32(bytes + pos + 4);
    pos += 8;
    // The rest is halved instead of the count doubled, because doubling can wrap in 32 bits: a
    // damaged count of 2147483648 would become 0 and pass.
    if (n > (length - pos) / 2) {
      LogWrite(log, "Exception TIndx.New_Search_Word: truncated block", 0);
      break;
    }
    // pos is even here, since an entry takes 8 bytes plus 2 for each position, so the halving is
    // exact. With first = 100 and an entry of 3 positions at byte 0, the positions start at byte
    // 8, which is pool value 104, and the next entry starts at byte 14.
    const uint32_t value = pos / 2;
    if constexpr (std::endian::native != std::endian::little) {
      for (uint32_t i = 0; i < n; ++i)
        room[value + i] = foundation::DecodeFixed16(bytes + pos + 2 * i);
    }
    pos += 2 * n;
    on_entry(doc_id, entry_start, first + value, n);
  }
}

}  // namespace

void TSearchConnections::FindHolders(TIndx_Search* c, TQueryWord* word,
                                     std::vector<TPostingHolder>* holders) {
  // Finds where the word's postings lie without reading them, and sums the stored counts. These
  // counts include deleted documents and documents outside the date filter, so they are upper
  // limits for the sets built later.
  holders->clear();
  word->doc_count = 0;
  word->pos_count = 0;
  for (const auto& open_level : c->levels_) {
    const engine::TINDXSTREAM* level = open_level.get();
    if (level->RecordCount() == 0) continue;
    bool found = false;
    const uint32_t k = engine::FindWordInFile(*level, word->term, 0, true, &found);
    // Record numbers start at 1, so 0 is no record even if found were set.
    if (!found || k == 0) continue;
    TPostingHolder h;
    h.level = level;
    // A level whose record cannot be read is left out for this word; the other places still
    // answer.
    if (!level->ReadRecord(k, &h.record)) continue;
    holders->push_back(h);
  }
  const engine::TINDXMEMORY* memory = index_->memory();
  if (memory != nullptr) {
    const int32_t index = memory->FindWord(0, word->term);
    if (index >= 0) {
      TPostingHolder h;
      h.memory_index = index;
      holders->push_back(h);
    }
  }
  int64_t doc_count = 0;
  int64_t pos_count = 0;
  // A holder without a level stands for the word memory, so memory is not null in that branch.
  // Negative counts from a damaged record count as zero, so they cannot lower the sum of the
  // others.
  for (const TPostingHolder& h : *holders) {
    if (h.level != nullptr) {
      doc_count += std::max(0, h.record.docs);
      pos_count += std::max(0, h.record.positions);
    } else {
      const engine::TWordEntry& e = memory->entry(h.memory_index);
      doc_count += std::max(0, e.doc_count);
      pos_count += std::max(0, e.total_positions);
    }
  }
  // Summed in 64 bits and capped, as several levels together could exceed what 32 bits hold.
  word->doc_count = static_cast<uint32_t>(std::min<int64_t>(doc_count, INT32_MAX));
  word->pos_count = static_cast<uint32_t>(std::min<int64_t>(pos_count, INT32_MAX));
}

bool TSearchConnections::KeepPosting(TIndx_Search* c, int32_t doc_id, bool from_file) const {
  // The document being added at this moment is hidden, as its postings may be incomplete; 0 means
  // that none is being added. Postings from files are checked against the deleted list in every
  // case, those from the word memory only when the index is realtime. The date filter comes last.
  const int32_t inserting = index_->current_doc_id();
  if (inserting != 0 && doc_id == inserting) return false;
  const engine::TSearchDocsMemory* docs = index_->docs();
  if ((from_file || index_->realtime()) && docs != nullptr && docs->IsDeleted(doc_id)) return false;
  return PassesDateFilter(c->date_filter_, doc_id);
}

// Reads all postings of one word into a set that the word then owns. The normal mode filters by
// KeepPosting and builds the id hash; any other mode keeps every document and builds none. False
// means postings is null and both counts are zero. After a success the counts are still the
// unfiltered sums from FindHolders and may exceed the number of documents in the set.
bool TSearchConnections::LookupWord(TIndx_Search* c, TQueryWord* word, LookupMode mode) {
  foundation::TIndxLog* log = index_->log();
  word->postings.reset();
  const bool positional = word->criterion_kind == 0;

  // Holders in reading order: the levels from the oldest, the word memory.
  std::vector<TPostingHolder> holders;
  FindHolders(c, word, &holders);
  if (holders.empty()) return false;
  const engine::TINDXMEMORY* memory = index_->memory();
  const int64_t doc_count = word->doc_count;
  const int64_t pos_count = word->pos_count;

  const bool hashed = mode == LookupMode::kNormal;
  auto set = std::make_unique<TFINDDOCS>();
  // Sized from the unfiltered counts, with at least 1 because stored counts can be zero or
  // damaged.
  if (!set->InitSet(std::max<int64_t>(1, doc_count),
                    positional ? std::max<int64_t>(1, pos_count) : TFINDDOCS::kNoPool, hashed)) {
    word->doc_count = word->pos_count = 0;
    return false;
  }

  const auto keep = [&](int32_t doc_id, bool from_file) {
    return mode != LookupMode::kNormal || KeepPosting(c, doc_id, from_file);
  };
  // Blocks of a file level that carry positions are read straight into the
  // set's pool and their entries point at the positions where they lie: no
  // second copy of the largest part of a common word's postings.
  uint64_t in_place_bytes = 0;
  for (const TPostingHolder& h : holders) {
    if (h.level != nullptr && positional && h.record.positions > 0 && h.record.length > 0)
      in_place_bytes += static_cast<uint32_t>(h.record.length);
  }
  // Blocks read in place bring their ids and counts into the pool too, so the number of positions
  // is too small a size. Two documents with 3 positions in all make 2 * 8 + 3 * 2 = 22 bytes, or
  // 11 pool values instead of 3. Reserving for all levels at once avoids growing the pool for each
  // block.
  if (in_place_bytes > 0) (void)set->ReservePool(static_cast<size_t>((in_place_bytes + 1) / 2));
  BlockBuffer buffer;
  std::vector<uint16_t> positions;
  // Kept across all holders, so an id that does not rise from one level to the next is noticed as
  // well as one inside a block. It is only logged: the entry is still used.
  int32_t previous = INT32_MIN;
  const auto out_of_order = [&](int32_t doc_id, bool with_positions, uint32_t entry_start) {
    if (doc_id <= previous) {
      LogWrite(log,
               std::string(with_positions ? "OOOOOOOO! Problem for word search bpos="
                                          : "OOOOOOOO! Problem for word (notpos) search bpos=") +
                   std::to_string(entry_start),
               0);
    }
    previous = doc_id;
  };
  for (const TPostingHolder& h : holders) {
    if (h.level != nullptr && positional && h.record.positions > 0 && h.record.length > 0) {
      std::span<uint16_t> room;
      // Must be read before the block extends the pool: this is the index at which the new room
      // will start, and every position offset of the block is counted from it.
      const uint32_t first = set->pool_used();
      if (ReadLevelBlockInto(*h.level, h.record, set.get(), &room, log)) {
        ScanPooledBlock(room, first, log,
                        [&](int32_t doc_id, uint32_t entry_start, uint32_t offset, uint32_t n) {
                          out_of_order(doc_id, true, entry_start);
                          // A document left out here still has its positions in the pool. They are
                          // merely not referred to, which costs less than closing the gap.
                          if (keep(doc_id, true))
                            (void)set->AppendPooledEntry(doc_id, 1, hashed, offset, n);
                        });
      }
      continue;
    }
    PostingBlock block;
    // A block says itself whether it carries positions: terms stored with
    // position 0 (criterion terms) use the short form of bare document ids.
    bool with_positions = false;
    if (h.level != nullptr) {
      with_positions = h.record.positions > 0;
      // An unreadable level is already logged and gets skipped, so the word can still be answered
      // from the other holders.
      if (!ReadLevelBlock(*h.level, h.record, &buffer, log)) continue;
      block.bytes = reinterpret_cast<const uint8_t*>(buffer.data());
      block.length = static_cast<uint32_t>(buffer.size);
      block.from_file = true;
    } else {
      const engine::TWordEntry& e = memory->entry(h.memory_index);
      if (e.postings == nullptr || e.used <= 0) continue;
      with_positions = e.total_positions > 0;
      block.bytes = e.postings;
      // The used size is held to the allocated one, so an inconsistent entry cannot lead past the
      // end of its buffer.
      block.length = static_cast<uint32_t>(std::min<uint32_t>(e.used, e.capacity));
      block.from_file = false;
    }
    // A short entry is a 4-byte id alone; a long one adds a 4-byte count and 2 bytes per position,
    // so 3 positions make 14 bytes. Reading one form as the other would take positions for
    // document ids.
    uint32_t pos = 0;
    while (pos < block.length) {
      const uint32_t entry_start = pos;
      if (block.length - pos < 4) break;
      const int32_t doc_id = static_cast<int32_t>(
          foundation::DecodeFixed32(reinterpret_cast<const char*>(block.bytes + pos)));
      pos += 4;
      positions.clear();
      if (with_positions) {
        if (block.length - pos < 4) {
          LogWrite(log, "Exception TIndx.New_Search_Word: truncated block", 0);
          break;
        }
        const uint32_t n =
            foundation::DecodeFixed32(reinterpret_cast<const char*>(block.bytes + pos));
        pos += 4;
        // Compared by halving the rest, as in ScanPooledBlock, so that a huge count cannot wrap
        // around and pass.
        if (n > (block.length - pos) / 2) {
          LogWrite(log, "Exception TIndx.New_Search_Word: truncated block", 0);
          break;
        }
        positions.resize(n);
        for (uint32_t i = 0; i < n; ++i)
          positions[i] =
              foundation::DecodeFixed16(reinterpret_cast<const char*>(block.bytes + pos + 2 * i));
        pos += 2 * n;
      }
      out_of_order(doc_id, with_positions, entry_start);
      // The filter is asked only after pos has moved past the whole entry, otherwise a rejected
      // document would leave the walk in the middle of its positions.
      if (!keep(doc_id, block.from_file)) continue;
      (void)set->AppendEntry(doc_id, 1, hashed, positions);
    }
  }
  // Every posting may have been filtered out. The counts are cleared so that the word looks the
  // same as one the index does not hold.
  if (set->empty()) {
    word->doc_count = word->pos_count = 0;
    return false;
  }
  word->postings = std::move(set);
  return true;
}

// ------------------------------------------------- prefixes and suggestions

std::shared_ptr<const TWordList> TSearchConnections::WordList() {
  // The cache gets both the stored word list and the words still pending. The shared pointer keeps
  // the list alive while a caller walks it, even if the cache moves on to a newer one.
  return index_->word_list_cache().Get(index_->index_folder() + index_->index_name() + "_lx",
                                       index_->pending_words(), index_->log());
}

uint32_t TSearchConnections::TermDocCount(TIndx_Search* c, int32_t term) const {
  // Adds up the stored document counts of a term without reading postings. Deleted documents and
  // dates are ignored, so a result above zero means that the index knows the term, not that the
  // query can show a document.
  int64_t n = 0;
  for (const auto& level : c->levels_) {
    if (level->RecordCount() == 0) continue;
    bool found = false;
    const uint32_t k = engine::FindWordInFile(*level, term, 0, true, &found);
    engine::WordRecord record;
    if (found && k != 0 && level->ReadRecord(k, &record)) n += std::max(0, record.docs);
  }
  if (const engine::TINDXMEMORY* memory = index_->memory()) {
    const int32_t index = memory->FindWord(0, term);
    if (index >= 0) n += std::max(0, memory->entry(index).doc_count);
  }
  return static_cast<uint32_t>(std::min<int64_t>(n, UINT32_MAX));
}

// Turns each prefix node into a node with one child per distinct dictionary term. It runs after
// parsing and before ranking, since it adds both children to the tree and words to the connection.
// Without a prefix or a dictionary nothing is changed.
void TSearchConnections::ExpandPrefixes(TIndx_Search* c, TQueryNode* tree, TQueryNotes* notes) {
  // The prefix nodes, each with the negation of its own place in the tree.
  std::vector<std::pair<TQueryNode*, bool>> found;
  std::vector<TQueryNode*> pending{tree};
  while (!pending.empty()) {
    TQueryNode* node = pending.back();
    pending.pop_back();
    for (TQueryChild& child : node->children) {
      if (!child.node) continue;
      if (child.node->prefix) found.emplace_back(child.node.get(), child.negated);
      pending.push_back(child.node.get());
    }
  }
  // The root has no parent to negate it, so it is entered as not negated.
  if (tree->prefix) found.emplace_back(tree, false);
  if (found.empty()) return;
  const language::TISPELL* ispell = index_->ispell();
  if (ispell == nullptr) return;
  const std::shared_ptr<const TWordList> lexicon = WordList();
  // Finds the word record of a term so that a term typed in the query and also matched by a prefix
  // shares one record and one set of postings. The records are held by pointer, so the bare
  // pointers here stay valid while words_ grows.
  std::unordered_map<int32_t, TQueryWord*> by_term;
  for (const auto& w : c->words_) by_term.emplace(w->term, w.get());
  std::string normalized;
  for (auto& [node, negated] : found) {
    TQueryPrefix& p = *node->prefix;
    const int kind = p.criterion_kind;
    std::unordered_set<int32_t> terms;
    lexicon->ForEachWithPrefix(
        static_cast<uint8_t>(kind), p.prefix, [&](const engine::TLexiconEntry& e) {
          uint8_t lang_mark = language::kLangOther;
          uint8_t stop_flag = 0;
          uint32_t weight = 1;
          const int32_t term =
              ispell->WordTerm(e.word, kind, &lang_mark, &weight, &stop_flag, &normalized);
          if (term == 0) return true;
          // Different spellings can lead to one term. Three words of which two share a term give
          // words_matched 3 but only 2 children. Standing before the limit test, this also lets
          // further spellings of a known term be counted when the limit is reached.
          if (terms.count(term) != 0) {
            ++p.words_matched;
            return true;
          }
          // The walk stops only when one more new term turns up, so a prefix with exactly the
          // permitted number of terms is not marked as cut.
          if (terms.size() >= kMaxPrefixTerms) {
            p.cut = true;
            return false;
          }
          ++p.words_matched;
          terms.insert(term);
          TQueryWord* word = nullptr;
          if (const auto it = by_term.find(term); it != by_term.end()) {
            word = it->second;
            // The word was so far only excluded by the query; this prefix asks for it, so it may
            // no longer be treated as purely negated.
            if (word->negated_only && !negated) word->negated_only = false;
          } else {
            auto record = std::make_unique<TQueryWord>();
            // Only the text kept for display is shortened; the term was made from the whole word.
            record->term_text = normalized.substr(0, TQueryWord::kMaxTextLength);
            record->display_text = record->term_text;
            record->lang_mark = lang_mark;
            record->term = term;
            record->criterion_kind = kind;
            record->stop_flag = stop_flag;
            record->negated_only = negated;
            record->typed = e.word;
            // Keeps the word out of SuggestWords, as nobody typed it in this form.
            record->from_prefix = true;
            word = record.get();
            c->words_.push_back(std::move(record));
            by_term.emplace(term, word);
          }
          TQueryChild child;
          child.word = word;
          node->children.push_back(std::move(child));
          return true;
        });
    p.terms = terms.size();
    if (p.cut) {
      Log("[SEARCH_START] prefix \"" + p.prefix + "*\" cut at " + std::to_string(p.terms) +
              " terms",
          3);
    }
    // Copied into the notes after the walk, so that the copy carries the final counts and the cut
    // mark.
    notes->prefixes.push_back(p);
  }
}

// Offers near spellings for typed words that the index does not hold. The caller holds the
// connection's lock, as the levels are read for each count.
void TSearchConnections::SuggestWords(TIndx_Search* c, TQueryNotes* notes) {
  const language::TISPELL* ispell = index_->ispell();
  if (ispell == nullptr) return;
  std::shared_ptr<const TWordList> lexicon;
  std::string normalized;
  for (const auto& w : c->words_) {
    // Left out are words that already have postings, those that came from a prefix, those without
    // typed text and those the query only excludes.
    if (w->postings != nullptr || w->from_prefix || w->typed.empty() || w->negated_only) continue;
    const int kind = w->criterion_kind;
    // The range is tested before the kind is used as an index into the table. Kinds whose values
    // are not words get no suggestions.
    if (!language::IsCriterionKind(kind) ||
        !language::kCriterionKinds[static_cast<size_t>(kind)].words) {
      continue;
    }
    // A word the index holds found nothing for another reason (dates, deletions).
    if (TermDocCount(c, w->term) != 0) continue;
    bool again = false;
    for (const TWordSuggestion& s : notes->suggestions)
      again = again || (s.word == w->typed && s.criterion_kind == kind);
    if (again) continue;
    // Fetched at the first word that needs it, so a query whose words are all known never asks for
    // the list.
    if (!lexicon) lexicon = WordList();
    struct Candidate {
      int edits;
      uint32_t docs;
      std::string_view word;
    };
    std::vector<Candidate> candidates;
    for (const TWordList::Near& near :
         lexicon->WordsNear(static_cast<uint8_t>(kind), w->typed, kMaxSuggestionEdits)) {
      candidates.push_back({near.edits, 0, near.word});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.edits < b.edits; });
    // Only the closest few are weighed by how many documents hold them.
    if (candidates.size() > 200) candidates.resize(200);
    // Starts with the word's own term: a candidate that leads to the same term would find just as
    // little. After that each term is weighed once, through its nearest spelling.
    std::unordered_set<int32_t> terms{w->term};
    std::vector<Candidate> kept;
    for (size_t k = 0; k < candidates.size(); ++k) {
      Candidate& cand = candidates[k];
      // Suggestions are ordered by their edits first: once the words of
      // fewer edits fill them, no farther word can be shown, and its
      // documents need not be counted.
      if (k > 0 && cand.edits != candidates[k - 1].edits && kept.size() >= kMaxSuggestions) break;
      uint8_t lang_mark = 0;
      uint8_t stop_flag = 0;
      uint32_t weight = 1;
      const int32_t term =
          ispell->WordTerm(cand.word, kind, &lang_mark, &weight, &stop_flag, &normalized);
      if (term == 0 || !terms.insert(term).second) continue;
      cand.docs = TermDocCount(c, term);
      if (cand.docs > 0) kept.push_back(cand);
    }
    // Fewer edits win first, then more documents, then the alphabet. A word 1 edit away in 2
    // documents stands before a word 2 edits away in 900.
    std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
      if (a.edits != b.edits) return a.edits < b.edits;
      if (a.docs != b.docs) return a.docs > b.docs;
      return a.word < b.word;
    });
    TWordSuggestion s;
    s.word = w->typed;
    s.criterion_kind = kind;
    for (size_t k = 0; k < kept.size() && k < kMaxSuggestions; ++k)
      s.suggestions.emplace_back(kept[k].word);
    // Entered even when no near word was found, so that the caller still learns that the typed
    // word is not in the index.
    notes->suggestions.push_back(std::move(s));
  }
}

// -------------------------------------------------------------- building

void TSearchConnections::ForEachLiveDoc(const TDateFilter& filter,
                                        const std::function<bool(int32_t)>& fn) const {
  // Calls fn for each live document that passes the filter, in rising order of id, until fn
  // returns false.
  const engine::TSearchDocsMemory* docs = index_->docs();
  const int32_t n = docs != nullptr ? docs->count() : 0;
  if (n == 0) return;
  // Read once before the loop, as the same range serves every document.
  const double earliest = filter.active ? docs->earliest_date() : 0;
  const double latest = filter.active ? docs->latest_date() : 0;
  // Sets hold ascending ids; a damaged mapped table may not.
  int32_t previous = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!docs->Live(i)) continue;
    const engine::TSearchDoc& r = docs->record(i);
    // Starting from 0, this drops ids of zero or less as well as repeats and steps backwards: live
    // ids 5, 9, 7, 12 are passed on as 5, 9, 12.
    if (r.id <= previous) continue;
    if (filter.active &&
        !DateFilterPasses(filter, engine::TSearchDocsMemory::DateOf(r), earliest, latest)) {
      continue;
    }
    previous = r.id;
    if (!fn(r.id)) return;
  }
}

void TSearchConnections::AppendLiveDocs(const TDateFilter& filter, bool hashed,
                                        TFINDDOCS* set) const {
  ForEachLiveDoc(filter, [&](int32_t id) {
    (void)set->AppendEntry(id, 1, hashed);
    return true;
  });
}

TFINDDOCS* TSearchConnections::NegationBase(TIndx_Search* c) {
  // The set that a purely negative query subtracts from: all live documents within the date
  // filter. The flag is set before the work, so a set that could not be initialised stays empty
  // and is not tried again for this query. The connection keeps ownership.
  if (!c->negation_base_built_) {
    c->negation_base_built_ = true;
    auto base = std::make_unique<TFINDDOCS>();
    const engine::TSearchDocsMemory* docs = index_->docs();
    const int32_t n = docs != nullptr ? docs->count() : 0;
    if (base->InitSet(std::max(1, n), TFINDDOCS::kNoPool, true)) {
      AppendLiveDocs(c->date_filter_, true, base.get());
    }
    c->negation_base_ = std::move(base);
  }
  return c->negation_base_.get();
}

// Answers one node, going down into child nodes first. It does not look words up: a word whose
// postings have not been read counts as one without documents. For an And node the result is the
// common part of the positive sets less the union of the negative ones, so {1,2,3,4} and {2,3,4}
// without {3} gives {2,4}.
std::unique_ptr<TFINDDOCS> TSearchConnections::ExecuteNode(TIndx_Search* c, TQueryNode* node,
                                                           bool* none) {
  // The node's documents as a set the caller owns; null (and *none) when the
  // node gives nothing.
  *none = true;
  if (node == nullptr) return nullptr;
  int32_t type = node->type;
  // An undecided node with a single child, or none, can be read as And, because there is nothing
  // to combine. With more children the operator would matter, so the node gives nothing.
  if (type == kNodeUndecided) {
    if (node->children.size() > 1) return nullptr;
    type = kNodeAnd;
  }
  // Owns the sets made on the way. The two lists below hold bare pointers into it or to sets owned
  // by words, so it has to live until the result has been chosen.
  std::vector<std::unique_ptr<TFINDDOCS>> temporaries;
  std::vector<TFINDDOCS*> positive;
  std::vector<TFINDDOCS*> negative;
  bool all_negated = true;
  for (TQueryChild& child : node->children) {
    if (!child.negated) all_negated = false;
    TFINDDOCS* set = nullptr;
    if (child.word != nullptr) {
      set = child.word->postings.get();
    } else if (child.node) {
      bool sub_none = true;
      std::unique_ptr<TFINDDOCS> sub = ExecuteNode(c, child.node.get(), &sub_none);
      if (sub && !sub->empty()) {
        set = sub.get();
        temporaries.push_back(std::move(sub));
      }
    }
    // An empty set is harmless in two cases: excluding nothing in an And and adding nothing in an
    // Or. In the other cases the whole node gives nothing, such as an And with a word that no
    // document holds.
    if (set == nullptr || set->empty()) {
      if (child.negated && type == kNodeAnd) continue;
      if (!child.negated && type == kNodeOr) continue;
      return nullptr;
    }
    // The same word written twice yields the same set, which is listed once so that it is not
    // combined with itself.
    auto& list = child.negated ? negative : positive;
    if (std::find(list.begin(), list.end(), set) == list.end()) list.push_back(set);
  }

  // A set operation returns either one of its inputs or a new set. A new one is put among the
  // temporaries, which keeps the pointer in r.set valid after r is gone.
  auto own = [&](SetResult r) -> TFINDDOCS* {
    if (r.temporary) temporaries.push_back(std::move(r.temporary));
    return r.set;
  };
  TFINDDOCS* p = nullptr;
  if (positive.size() == 1) {
    p = positive[0];
  } else if (!positive.empty()) {
    p = own(type == kNodeAnd ? IntersectSets(positive) : UniteSets(positive));
  }
  TFINDDOCS* q = negative.empty() ? nullptr : own(UniteSets(negative));
  TFINDDOCS* out = nullptr;
  if (type == kNodeOr) {
    out = p;
  } else if (q != nullptr) {
    // There is nothing to subtract from when all children are negated, so the live documents step
    // in: with {1,2,3} live and {2} excluded, {1,3} remains.
    if (p == nullptr) {
      if (!all_negated) return nullptr;
      p = NegationBase(c);
    }
    out = p != nullptr ? own(SubtractSet(p, q)) : nullptr;
  } else if (p != nullptr) {
    out = p;
  } else if (all_negated) {
    // Reached when the excluded words are in no document at all: nothing is taken away and every
    // live document within the dates answers.
    out = NegationBase(c);
  }
  // So far the documents merely hold the words of the phrase. The phrase test comes last so that
  // it only has to look at documents that passed the rest; a null result means that none holds the
  // phrase.
  if (node->phrase && out != nullptr && !out->empty() && index_->ispell() != nullptr) {
    std::unique_ptr<TFINDDOCS> held = FilterPhrase(c, *node->phrase, *out, *index_->ispell());
    out = held.get();
    if (held) temporaries.push_back(std::move(held));
  }
  if (out == nullptr || out->empty()) return nullptr;
  // The caller gets its own set: a temporary moves, a borrowed one is copied
  // (it belongs to a word or to the negation base).
  for (auto& t : temporaries) {
    if (t.get() == out) {
      *none = false;
      return std::move(t);
    }
  }
  // The copy carries document ids without positions, so a phrase cannot be tested on it any more.
  auto copy = std::make_unique<TFINDDOCS>();
  if (!copy->InitSet(std::max<uint32_t>(1, out->count()), TFINDDOCS::kNoPool, true)) return nullptr;
  for (const TFindDocEntry& e : out->entries()) (void)copy->AppendEntry(e.doc_id, 1, true);
  *none = false;
  return copy;
}

void TSearchConnections::SortResult(TIndx_Search* c, int32_t sort_mode) {
  std::lock_guard<std::recursive_mutex> guard(c->lock_);
  // Any other mode leaves the rows and the recorded sort state as they are.
  if (sort_mode != kSortByWeight && sort_mode != kSortByDate) return;
  TFINDDOCS& result = c->result_;
  const uint32_t n = result.count();
  // A document without a known date gets 0 and so comes after all documents with a later date.
  const auto key_of = [&](const TFindDocEntry& e) {
    return sort_mode == kSortByWeight ? static_cast<double>(e.weight)
                                      : DocDate(e.doc_id).value_or(0);
  };
  // Newest or heaviest first; rows of equal key keep their present order.
  const size_t wanted = sorted_row_limit_ == 0 ? n : std::min<size_t>(sorted_row_limit_, n);
  // The heap is used when fewer than a quarter of the rows are wanted. For 1000 rows, a limit of
  // 200 takes it (800 < 1000), while a limit of 250 sorts them all.
  if (wanted * 4 < n) {
    // Only the first rows are read: pick them with a small heap ordered by
    // (key, present position), which is exactly the stable order, then move
    // the other rows behind them in their present order.
    using Ranked = std::pair<double, uint32_t>;
    // With this comparison the front of the heap is the row that would come last among those kept,
    // so one look at it decides whether a new row gets in.
    const auto before = [](const Ranked& a, const Ranked& b) {
      if (a.first != b.first) return a.first > b.first;
      return a.second < b.second;
    };
    std::vector<Ranked> best;
    best.reserve(wanted + 1);
    for (uint32_t i = 0; i < n; ++i) {
      const Ranked r{key_of(result.entry(i)), i};
      if (best.size() < wanted) {
        best.push_back(r);
        std::push_heap(best.begin(), best.end(), before);
      } else if (wanted > 0 && before(r, best.front())) {
        std::pop_heap(best.begin(), best.end(), before);
        best.back() = r;
        std::push_heap(best.begin(), best.end(), before);
      }
    }
    std::sort_heap(best.begin(), best.end(), before);
    // The chosen rows are copied out now because the compaction below overwrites their places.
    std::vector<TFindDocEntry> head;
    head.reserve(best.size());
    std::vector<uint32_t> taken;
    taken.reserve(best.size());
    for (const Ranked& r : best) {
      head.push_back(result.entry(r.second));
      taken.push_back(r.second);
    }
    // Needs ascending order, as the loop below walks down the rows and compares only with the last
    // index not yet met.
    std::sort(taken.begin(), taken.end());
    // Stable compaction towards the end, from the back.
    uint32_t write = n;
    size_t t = taken.size();
    // For rows a b c d e with b and d taken, e stays at 4, c moves to 3 and a to 2, which leaves 0
    // and 1 for the head. write never falls below i, so a row is not overwritten before it has
    // been read.
    for (uint32_t i = n; i-- > 0;) {
      if (t > 0 && taken[t - 1] == i) {
        --t;
        continue;
      }
      if (--write != i) result.entry(write) = result.entry(i);
    }
    for (uint32_t i = 0; i < head.size(); ++i) result.entry(i) = head[i];
  } else {
    // The key is computed once per row and carried along, because a sort by date would otherwise
    // look up documents in every comparison.
    std::vector<std::pair<double, TFindDocEntry>> keyed;
    keyed.reserve(n);
    for (const TFindDocEntry& e : result.entries()) keyed.emplace_back(key_of(e), e);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (uint32_t i = 0; i < keyed.size(); ++i) result.entry(i) = keyed[i].second;
  }
  c->sort_state_ = sort_mode;
}

// ----------------------------------------------------------- ordinary search

int TSearchConnections::New_Search_Start_With_Empty(
    const std::string& connection_id, const std::string& user, const THTMLVisualSC& display,
    int32_t selected_row, int32_t sort_mode, const TSearchCriterias& criterias, int count,
    const TDateFilter& date_filter, const TSearchCallbacks& callbacks) {
  TIndx_Search* c = nullptr;
  try {
    Log("[SEARCH_START] New_Search_Start_With_Empty");
    // The selection is remembered as a document, because row numbers change with the new result.
    // It must be read before GetOrCreateConnection, whose Reset empties the old result.
    int32_t selected_doc = 0;
    if (selected_row >= 0) {
      Log("[SEARCH_START] Try Get Selected Doc Index");
      if (TIndx_Search* old = New_Search_Get_Connection_By_Id(connection_id, true)) {
        std::lock_guard<std::recursive_mutex> guard(old->lock_);
        if (static_cast<uint32_t>(selected_row) < old->result_.count())
          selected_doc = old->result_.entry(static_cast<uint32_t>(selected_row)).doc_id;
      }
      Log("[SEARCH_START] Get Selected Doc Index");
    }
    Log("[SEARCH_START] Try Get Connection By Id");
    c = GetOrCreateConnection(connection_id, user, &callbacks);
    Log("[SEARCH_START] Get Connection By Id");
    auto close = [&] {
      TIndx_Search* closing = c;
      c = nullptr;  // gone, whatever happens inside
      (void)CloseConnection(closing, false, false, callbacks.on_connection);
    };
    if (c == nullptr) {
      if (callbacks.on_connection) callbacks.on_connection(nullptr);
      return kSearchNoConnection;
    }
    // A connection is returned even when its files could not be opened, for instance after a
    // rebuild replaced the index, so this has to be tested here.
    if (!c->open_) {
      close();
      return kSearchNoConnection;
    }
    Log("[SEARCH_START] Connection is Normal");
    // Whatever the outcome, the caller learns what the query has to say.
    TQueryNotes notes;
    // Hands over the notes from its destructor and so covers every return below, including those
    // after close(). It is declared after notes and therefore destroyed before them. An exception
    // leaving a destructor would end the program, hence the catch. An empty query never arms it.
    struct DeliverNotes {
      const TSearchCallbacks& callbacks;
      TQueryNotes& notes;
      bool armed = false;
      ~DeliverNotes() {
        if (!armed || !callbacks.on_notes) return;
        try {
          callbacks.on_notes(notes);
        } catch (...) {  // a caller's failure must not leave a search half done
        }
      }
    } deliver{callbacks, notes};
    const TCriteriaQuery query = CriteriaToQuery(criterias, count, index_->log());
    // Set before any postings are read or the negation base is built, since both filter by it.
    c->date_filter_ = date_filter;
    c->search_kind_ = query.search_kind;
    c->display_ = display;
    c->words_.clear();

    std::unique_ptr<TQueryNode> tree;
    bool fastand = false;
    if (!query.empty) {
      Log("[SEARCH_START] QParser to parse criterias");
      // Without a dictionary the query cannot be parsed; tree stays null and the search ends as
      // having nothing to look for.
      const language::TISPELL* ispell = index_->ispell();
      if (ispell != nullptr)
        tree = QParser(query.text, *ispell, &c->words_, index_->log(), &notes.problem);
      deliver.armed = true;
      if (!tree) {
        close();
        return kSearchNothingToSearch;
      }
      ExpandPrefixes(c, tree.get(), &notes);
      // Tested after the expansion, because a query made of prefixes alone may have no words
      // before it. Prefixes that matched nothing are an ordinary search without result, while a
      // query with neither words nor prefixes had nothing to search for.
      if (c->words_.empty()) {
        close();
        return notes.prefixes.empty() ? kSearchNothingToSearch : kSearchNoResult;
      }
      // Judged on the expanded tree, as the expansion has added children to it.
      fastand = IsFastAnd(tree.get());
      {
        // Words in no document get suggestions; their sets are read later,
        // by the ranking, and only as far as it needs them.
        std::lock_guard<std::recursive_mutex> guard(c->lock_);
        SuggestWords(c, &notes);
      }
    }
    {
      std::lock_guard<std::recursive_mutex> guard(c->lock_);
      // Has to come before the tree is moved into the connection on the next line, which leaves
      // the local pointer null. For an empty query the tree is null here already.
      c->phrase_texts_ = PhraseTexts(tree.get());
      c->tree_ = std::move(tree);
      c->query_empty_ = query.empty;
      c->fastand_ = fastand;
    }
    TRowOrder order;
    order.key = sort_mode == kSortByWeight ? TRowOrder::Key::kWeight
                : sort_mode == kSortByDate ? TRowOrder::Key::kDate
                                           : TRowOrder::Key::kDocument;
    Log("[SEARCH_START] Rank");
    // How many leading rows the ranking is asked for: the limit on sorted rows if one is set,
    // otherwise the usual head.
    const uint32_t head = sorted_row_limit_ != 0 ? sorted_row_limit_ : head_rows_;
    if (!RankResult(c, order, head)) {
      close();
      return kSearchNoConnection;
    }
    std::unique_lock<std::recursive_mutex> guard(c->lock_);
    if (c->result_.empty()) {
      // close() destroys the connection together with the mutex that guard holds, so the lock has
      // to be released first.
      guard.unlock();
      close();
      return kSearchNoResult;
    }
    // Only the connection that is current at this moment gets its buffers prepared. The function
    // locks again, which the recursive mutex permits.
    if (c->id_ == current_id()) New_search_InitSearchBins(c, 8, 450, 3328, 3328);
    c->column_layout_ = callbacks.column_layout ? callbacks.column_layout(c->search_kind_)
                                                : DefaultColumnLayout(c->search_kind_);
    // Comes after the column layout is set, because the tables are built from the query words and
    // that layout.
    FieldWordTables(c);
    c->sort_state_ = sort_mode == kSortByWeight || sort_mode == kSortByDate ? sort_mode : kSortNone;
    guard.unlock();

    if (selected_doc != 0) {
      Log("[SEARCH_START] Try Find Selected Doc_id");
      std::lock_guard<std::recursive_mutex> sguard(c->lock_);
      // Stays -1 when the document selected before is not in the new result.
      c->selected_row_ = -1;
      for (uint32_t r = 0; r < c->result_.count(); ++r) {
        if (c->result_.entry(r).doc_id == selected_doc) {
          c->selected_row_ = static_cast<int32_t>(r);
          break;
        }
      }
      Log("[SEARCH_START] Find Selected Doc_id");
    }
    return kSearchResult;
  } catch (const std::exception& e) {
    // c is null here when close() had already begun or no connection was obtained. CloseConnection
    // then does no more than tell the callback null.
    Log(std::string("Exception TIndx.New_Search_Start_With_Empty ") + e.what(), 0);
    // A half-built result must never be shown: the connection goes, and the
    // search thread learns that it has none.
    try {
      (void)CloseConnection(c, false, false, callbacks.on_connection);
    } catch (const std::exception& again) {
      Log(std::string("Exception TIndx.New_Search_Start_With_Empty ") + again.what(), 0);
    }
    return kSearchNoConnection;
  }
}

// ------------------------------------------------------------ special search

int TSearchConnections::NEW_SEARCH_SPECIAL(const std::string& connection_id,
                                           const std::string& user, const std::string& folder,
                                           const std::function<void(const TFINDDOCS*)>& receive) {
  // Finds all documents under a folder through a single lookup and hands the set to receive. The
  // connection is only a means to read the levels and is closed at the end in every case; if
  // connection_id names an existing one, its result is dropped and it is closed too.
  Log("[NEW_SEARCH_SPECIAL] Try Get Connection");
  TIndx_Search* c = GetOrCreateConnection(connection_id, user, nullptr);
  auto hand = [&](const TFINDDOCS* set) {
    if (receive) receive(set);
  };
  if (c != nullptr) Log("[NEW_SEARCH_SPECIAL] Get Connection");
  if (c == nullptr || !c->open_) {
    if (c != nullptr) (void)CloseConnection(c, false, false);
    hand(nullptr);
    return kSearchNoConnection;
  }
  // A local word, not one of the connection's, so its postings do not depend on the connection's
  // words and can be used after the lock is released.
  TQueryWord word;
  word.criterion_kind = language::kFolderTreeKind;
  // The folder name is folded before the term is made, so the lookup depends on the folded key and
  // not on the exact spelling passed in.
  word.term = language::CriterionTerm(language::kFolderTreeKind, foundation::NameFoldKey(folder));
  Log("[NEW_SEARCH_SPECIAL] Try Search");
  bool found;
  {
    std::lock_guard<std::recursive_mutex> guard(c->lock_);
    // The raw mode skips the deleted list, the date filter and the check for a document being
    // added, so receive may see ids that an ordinary search would hide.
    found = LookupWord(c, &word, LookupMode::kRaw);
  }
  if (found && word.postings) {
    Log("[NEW_SEARCH_SPECIAL] Try Run Special Proc");
    // The set is lent for the duration of the call and freed right after it, so receive must copy
    // what it wants to keep.
    hand(word.postings.get());
    Log("[NEW_SEARCH_SPECIAL] Run Special Proc, clear PW");
    word.postings.reset();
    Log("[NEW_SEARCH_SPECIAL] Try Exit");
    (void)CloseConnection(c, false, false);
    Log("[NEW_SEARCH_SPECIAL] Exit");
    return kSearchResult;
  }
  Log(word.postings ? "[NEW_SEARCH_SPECIAL] Nothing Found, Try Exit"
                    : "[NEW_SEARCH_SPECIAL] FDocs=nil, Try Exit");
  word.postings.reset();
  (void)CloseConnection(c, false, false);
  // receive is called on this path as well, with null, so the caller is told the outcome exactly
  // once whether or not documents were found.
  hand(nullptr);
  Log("[NEW_SEARCH_SPECIAL] Exit");
  return kSearchNoResult;
}

}  // namespace search

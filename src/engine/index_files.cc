/*
 * Keeps the files of one index consistent through opens, flushes, merges and rebuilds. Opening
 * first settles what a crash left behind, in a fixed order: a rebuilt set, the header, committed
 * joins and level merges, journaled replaces, then the document tail. Changes that span several
 * files are restartable because a small note, written atomically, marks the point of no return and
 * is removed last. Documents and views gather in TINDXMEMORY and the flushes append them to the
 * files; reads treat file and memory as one continuous range. The connection-set lock covers
 * changes to the open set, the level lock covers swaps of dictionary files.
 */
#include "engine/index_files.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "foundation/coding.h"
#include "language/text_crc32.h"
#include "platform/index_lock.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace engine {
namespace {

using foundation::LogWrite;

// Records a flush leaves behind at most, so more cannot be a cut-off tail.
constexpr int64_t kMaxTailRecords = kMaxDocRecords;
// A field is one length byte followed by room for 255 characters.
constexpr uint32_t kUserFieldSize = 256;
// The fixed part of a user record is 4 + 3 * 256 + 4 = 776 bytes: the id, three fields and the
// length of the variable data behind them, which therefore sits at offset 772.
constexpr uint32_t kUserFixedSize = 4 + 3 * kUserFieldSize + 4;
constexpr uint64_t kMaxUserFileSize = 64ull << 20;

// A file that is already gone counts as success, so a cleanup cut short can be run again from its
// start.
bool RemoveIfPresent(const std::string& path) {
  return !platform::FileExists(path) || platform::RemoveFile(path);
}

// Lower-cases one Windows-1251 byte without depending on the process locale. Latin letters and the
// block 0xC0 to 0xDF lie 32 below their small forms, so 0xC0 becomes 0xE0; the other letters have
// no fixed distance and are mapped one by one. Bytes that are not capitals come back unchanged.
unsigned char LowerCp1251(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDF) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x80:
      return 0x90;
    case 0x81:
      return 0x83;
    case 0x8A:
      return 0x9A;
    case 0x8C:
      return 0x9C;
    case 0x8D:
      return 0x9D;
    case 0x8E:
      return 0x9E;
    case 0x8F:
      return 0x9F;
    case 0xA1:
      return 0xA2;
    case 0xA3:
      return 0xBC;
    case 0xA5:
      return 0xB4;
    case 0xA8:
      return 0xB8;
    case 0xAA:
      return 0xBA;
    case 0xAF:
      return 0xBF;
    case 0xB2:
      return 0xB3;
    case 0xBD:
      return 0xBE;
    default:
      return c;
  }
}

// Hashes the lower-cased name, so spellings that differ just in case get the same value. LoadUsers
// and FindUser must both go through here, otherwise a lookup would start probing at a different
// slot than the insert did.
int32_t NameHash(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(LowerCp1251(static_cast<unsigned char>(c)));
  return static_cast<int32_t>(language::TextCrc32(lower));
}

// Reads a string stored as a length byte followed by its characters. The length is capped at
// max_len, so at most max_len + 1 bytes of the field are touched whatever the length byte says.
std::string ShortString(const char* field, size_t max_len) {
  const size_t n = std::min<size_t>(static_cast<unsigned char>(field[0]), max_len);
  return std::string(field + 1, n);
}

// The tag includes a format digit; a reader that finds other bytes here rejects the whole note
// instead of decoding fields at the wrong offsets.
constexpr char kJoinCommitMagic[4] = {'J', 'C', 'M', '1'};

// The files of one set, in the order a commit renames them (the header last):
// what a new set lacks of them is removed from the index's own.
const std::vector<std::string>& SetSuffixes() {
  // Built once on first use. The order matters to SettleStagingSet, which renames in it: "_i" has
  // to stay last, so that a new header does not appear before the files it describes. The users
  // file "_u" is absent on purpose of the set logic: a rebuild neither replaces nor removes it.
  static const std::vector<std::string> list = [] {
    std::vector<std::string> s = {"_d", "_b", "_w", "_c", "_w_j", "_c_j"};
    // Levels 0 and 1 have the plain names above; deeper ones carry their number, so level 2 adds
    // "_w_j2" and "_c_j2". Raising kMaxLevel extends this list, the work list and the cleanups
    // together.
    for (int k = 2; k <= kMaxLevel; ++k) {
      s.push_back("_w_j" + std::to_string(k));
      s.push_back("_c_j" + std::to_string(k));
    }
    for (const char* tail : {"_lx", "_sdd", "_sd", "_ws", "_i"}) s.emplace_back(tail);
    return s;
  }();
  return list;
}
// Files of work in progress, which never belong to a complete new set: the
// index's own go when a new set takes its place.
const std::vector<std::string>& WorkSuffixes() {
  // A new kind of temporary file has to be added here, or it would survive both the removal of a
  // staging set and the switch to a rebuilt one.
  static const std::vector<std::string> list = [] {
    std::vector<std::string> s = {"_xx", "_xx_d", "_tt",  "_tt_d",  "_tt_n",
                                  "_jc", "_lc",   "_w_r", "_w_j_r"};
    for (int k = 2; k <= kMaxLevel; ++k) s.push_back("_w_j" + std::to_string(k) + "_r");
    return s;
  }();
  return list;
}
using Suffixes = const std::vector<std::string>*;
// The calls build both lists before their addresses are taken. SettleStagingSet compares these
// addresses to tell the set list from the work list, so the entries must keep pointing at the
// original vectors and not at copies.
const Suffixes kAllSuffixes[] = {&SetSuffixes(), &WorkSuffixes()};
constexpr std::string_view kRebuildCommitMagic = "RCM1";
constexpr uint64_t kMaxRebuildNote = 4096;

// Guards the names read from a rebuild note: they are joined to a base path and renamed, so a name
// outside the known list must make the note invalid.
bool IsSetSuffix(std::string_view suffix) {
  const auto& set = SetSuffixes();
  return std::find(set.begin(), set.end(), suffix) != set.end();
}
constexpr char kLevelCommitMagic[4] = {'L', 'C', 'M', '1'};
constexpr size_t kLevelCommitSize = 8;
// 4 bytes of tag, an 8-byte double and five 32-bit numbers, 32 bytes together. The readers demand
// the exact size, so a longer or shorter file is refused.
constexpr size_t kJoinCommitSize = 4 + 8 + 5 * 4;

}  // namespace

// Writes the counters the header shall have after a join. Once this note exists the join counts as
// decided, and FinishCommittedJoin carries it through at the next open. The atomic write means
// that a crash leaves no half-written note to be taken for a decision.
bool WriteJoinCommit(const std::string& path, const TJoinCommit& c) {
  char buf[kJoinCommitSize];
  std::memcpy(buf, kJoinCommitMagic, 4);
  foundation::EncodeDouble(buf + 4, c.reference_flush_time);
  // The order here fixes the layout and must match the fields array in ReadJoinCommit: the numbers
  // lie at offsets 12, 16, 20, 24 and 28.
  const int32_t values[5] = {c.flush_count, c.join_count, c.join_sum, c.join_step, c.first_join};
  for (int i = 0; i < 5; ++i) {
    foundation::EncodeFixed32(buf + 12 + 4 * i, static_cast<uint32_t>(values[i]));
  }
  return platform::WriteFileAtomic(path, std::string_view(buf, kJoinCommitSize));
}

// Returns false for a note that is unreadable, has the wrong size or tag, or holds impossible
// counters. In the last case the fields of c have already been overwritten, so a caller may use c
// just after a true result.
bool ReadJoinCommit(const std::string& path, TJoinCommit* c) {
  std::string bytes;
  if (!platform::ReadFile(path, &bytes, 1024) || bytes.size() != kJoinCommitSize ||
      std::memcmp(bytes.data(), kJoinCommitMagic, 4) != 0) {
    return false;
  }
  const char* p = bytes.data();
  c->reference_flush_time = foundation::DecodeDouble(p + 4);
  int32_t* fields[5] = {&c->flush_count, &c->join_count, &c->join_sum, &c->join_step,
                        &c->first_join};
  for (int i = 0; i < 5; ++i) {
    *fields[i] = static_cast<int32_t>(foundation::DecodeFixed32(p + 12 + 4 * i));
  }
  // A join count or step below 2 is refused here, before FinishCommittedJoin would copy it into
  // the header.
  return c->join_count >= 2 && c->join_step >= 2;
}

// Notes that the merge of level `from` into level from + 1 is decided. One number is enough,
// because FinishCommittedLevelMerge derives the paths of both levels from it.
bool WriteLevelCommit(const std::string& path, int from) {
  char buf[kLevelCommitSize];
  std::memcpy(buf, kLevelCommitMagic, 4);
  foundation::EncodeFixed32(buf + 4, static_cast<uint32_t>(from));
  return platform::WriteFileAtomic(path, std::string_view(buf, kLevelCommitSize));
}

bool ReadLevelCommit(const std::string& path, int* from) {
  std::string bytes;
  if (!platform::ReadFile(path, &bytes, 1024) || bytes.size() != kLevelCommitSize ||
      std::memcmp(bytes.data(), kLevelCommitMagic, 4) != 0) {
    return false;
  }
  *from = static_cast<int32_t>(foundation::DecodeFixed32(bytes.data() + 4));
  // The main level 0 is not a valid source, as its words move by a join with its own note. The
  // upper bound is exclusive because the target from + 1 must still be an existing level number.
  return *from >= 1 && *from < kMaxLevel;
}

// Multiplies the unit by kLevelRatio once for the main level and once more per level below it:
// level 0 holds unit * ratio, level 2 holds unit * ratio * ratio * ratio. A unit of zero or less
// counts as 1, so the result stays positive.
int64_t LevelCapacity(int level, int64_t unit) {
  int64_t cap = std::max<int64_t>(unit, 1);
  for (int k = 0; k <= level; ++k) {
    // Tested by division before multiplying, since signed overflow is undefined. A capacity that
    // would not fit becomes the largest value, which acts as "no limit".
    if (cap > std::numeric_limits<int64_t>::max() / kLevelRatio) {
      return std::numeric_limits<int64_t>::max();
    }
    cap *= kLevelRatio;
  }
  return cap;
}

// Lists the words and postings paths from the deepest level up to the main one. With levels 2 and
// 3 on disk the order is 3, 2, join, main. The join and main pairs are listed without a check, so
// a caller has to expect that the join files may not exist.
std::vector<std::pair<std::string, std::string>> LevelsInReadingOrder(
    const TINDX_FILE_INFO& paths) {
  // Lower levels are numbered without gaps (a writer refuses an index with
  // one), so the first missing number ends them.
  std::vector<std::pair<std::string, std::string>> levels;
  for (int k = 2; k <= kMaxLevel; ++k) {
    std::string words = paths.LevelWords(k);
    if (!platform::FileExists(words)) break;
    levels.emplace_back(std::move(words), paths.LevelPostings(k));
  }
  std::reverse(levels.begin(), levels.end());
  levels.emplace_back(paths.words_join, paths.postings_join);
  levels.emplace_back(paths.words, paths.postings);
  return levels;
}

bool WriteWordsSaved(const std::string& path, int32_t doc_id) {
  char buf[4];
  foundation::EncodeFixed32(buf, static_cast<uint32_t>(doc_id));
  return platform::WriteFileAtomic(path, std::string_view(buf, 4));
}

// Gives -1 when the file is missing, unreadable, not exactly 4 bytes long or holds a negative
// number. A stored 0, which is what a fresh set gets, is therefore distinct from "not known".
int32_t ReadWordsSaved(const std::string& path) {
  std::string bytes;
  if (!platform::FileExists(path) || !platform::ReadFile(path, &bytes, 64) || bytes.size() != 4) {
    return -1;
  }
  const auto id = static_cast<int32_t>(foundation::DecodeFixed32(bytes.data()));
  return id < 0 ? -1 : id;
}

// The staging set lives in the same folder under the index name plus ".new", so index "1" is
// rebuilt as "1.new_d", "1.new_i" and so on. Putting it in place then takes renames within one
// folder, with no copying.
std::string StagingName(std::string_view index_name) {
  return std::string(index_name) + ".new";
}

// The note carries the name of the index and not of the staging set, and its suffix is in neither
// suffix list. The cleanups driven by those lists thus leave it alone, and SettleStagingSet
// removes it itself as the last step.
std::string RebuildCommitPath(std::string_view folder, std::string_view index_name) {
  return std::string(folder) + std::string(index_name) + "_rc";
}

// Rebuilds the word memory of the last session from its fast save, without changing the files.
// Returns null when there is no complete save, when it is empty, or when a record does not fit; a
// partly filled memory is not handed out.
std::unique_ptr<TINDXMEMORY> LoadFastSaveForSearch(const TINDX_FILE_INFO& paths,
                                                   foundation::TIndxLog* log) {
  // Only a complete fast save (its mark written last) is read; the engine
  // that starts next loads the same words and deletes the files.
  if (!platform::FileExists(paths.fast_mark)) return nullptr;
  std::string records;
  std::string blocks;
  // A fast save holds at most one word memory of the largest budget.
  const TWordMemoryLimits largest = WordMemoryLimits(kMaxWordMemoryBytes);
  // The mark is looked up again after both reads. If it has gone in the meantime, the files may
  // have been deleted or replaced while they were read, and the two buffers might not belong
  // together.
  if (!platform::ReadFile(paths.fast_words, &records,
                          static_cast<uint64_t>(largest.words) * kWordRecordSize) ||
      !platform::ReadFile(paths.fast_postings, &blocks,
                          static_cast<uint64_t>(largest.postings_total)) ||
      !platform::FileExists(paths.fast_mark)) {
    return nullptr;
  }
  // Rounds down, so trailing bytes that do not fill a whole record are not decoded.
  const size_t n = records.size() / kWordRecordSize;
  if (n == 0) return nullptr;
  auto memory = std::make_unique<TINDXMEMORY>(log);
  memory->SetBudget(kMaxWordMemoryBytes);
  if (!memory->SetSize(0, static_cast<int32_t>(n), false, 0, true, false, false)) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    const WordRecord r = DecodeWordRecord(records.data() + i * kWordRecordSize);
    // Each record's block must lie inside the postings that were read before its address is
    // formed. With 1000 bytes of postings, offset 990 and length 10 pass, while offset 990 and
    // length 11 reject the save. The sum is made in 64 bits unsigned after the sign checks, so it
    // cannot wrap.
    if (r.offset < 0 || r.length <= 0 ||
        static_cast<uint64_t>(r.offset) + static_cast<uint64_t>(r.length) > blocks.size() ||
        !memory->AppendLoadedWord(r.term,
                                  reinterpret_cast<const uint8_t*>(blocks.data()) + r.offset,
                                  static_cast<int32_t>(r.length), r.positions, r.docs, -1, 0)) {
      LogWrite(log, "[SEARCH] the saved words of the last session are damaged; not read");
      return nullptr;
    }
  }
  return memory;
}

// Derives the paths from folder and name by plain joining, so the folder has to end with its
// separator. The suffixes must agree with SetSuffixes and WorkSuffixes, which find the same files
// by suffix when a set is moved or removed.
TINDX_FILE_INFO TINDX_FILE_INFO::Make(std::string_view folder, std::string_view name) {
  const std::string base = std::string(folder) + std::string(name);
  TINDX_FILE_INFO p;
  p.words = base + "_w";
  p.words_join = base + "_w_j";
  p.docs = base + "_d";
  p.search_docs = base + "_sd";
  p.deleted_docs = base + "_sdd";
  p.header = base + "_i";
  p.views = base + "_b";
  p.postings = base + "_c";
  p.postings_join = base + "_c_j";
  p.merge_words = base + "_xx";
  p.merge_postings = base + "_xx_d";
  p.fast_words = base + "_tt";
  p.fast_postings = base + "_tt_d";
  p.fast_mark = base + "_tt_n";
  p.users = base + "_u";
  p.join_commit = base + "_jc";
  p.words_saved = base + "_ws";
  p.level_commit = base + "_lc";
  p.lexicon = base + "_lx";
  // Kept for the numbered levels, whose paths are made on demand by LevelWords and LevelPostings.
  p.base = base;
  return p;
}

// Level 0 and anything below it means the main dictionary, 1 the join dictionary, and from 2 on
// the number becomes part of the name. No upper bound is checked here; the callers keep to
// kMaxLevel.
std::string TINDX_FILE_INFO::LevelWords(int level) const {
  if (level <= 0) return words;
  if (level == 1) return words_join;
  return base + "_w_j" + std::to_string(level);
}

std::string TINDX_FILE_INFO::LevelPostings(int level) const {
  if (level <= 0) return postings;
  if (level == 1) return postings_join;
  return base + "_c_j" + std::to_string(level);
}

IndexFiles::IndexFiles(std::string folder, foundation::TIndxLog* log, TINDXMEMORY* memory,
                       TSearchDocsMemory* docs, TIndexHost* host)
    : folder_(std::move(folder)), log_(log), memory_(memory), docs_(docs), host_(host) {}

IndexFiles::~IndexFiles() { CloseFilesLocked(); }

// Uses the host's lock when there is a host, otherwise the object's own. The same thread may take
// it again while holding it: New_Indx_Empty and OpenStagingSet hold it and call methods that lock
// once more. It therefore has to stay a re-entrant lock.
void IndexFiles::LockConnectionSet() {
  if (host_ != nullptr) {
    host_->LockConnectionSet();
  } else {
    own_lock_.lock();
  }
}

void IndexFiles::UnlockConnectionSet() {
  if (host_ != nullptr) {
    host_->UnlockConnectionSet();
  } else {
    own_lock_.unlock();
  }
}

// ---------------------------------------------------------------- header

bool IndexFiles::CreateHeader(std::string_view index_name, std::string_view header_name,
                              bool interrupted) {
  const std::string path = folder_ + std::string(index_name) + "_i";
  TIndxHeader h;
  // Longer names are cut to kHeaderNameMax.
  h.name = std::string(header_name.substr(0, kHeaderNameMax));
  const double now = platform::NowLocalDateTime();
  h.last_rebuild_date = now;
  h.last_update_date = now;
  h.interrupted = interrupted;
  char bytes[kHeaderSize];
  EncodeHeader(h, bytes);
  if (!platform::WriteFileAtomic(path, std::string_view(bytes, kHeaderSize))) {
    LogWrite(log_, "Exception TINDX.CreateHeader filename=" + path);
    return false;
  }
  return true;
}

// Patches known offsets in the stored header and leaves the other bytes as they are. The merge
// counters come from header_, so that must have been loaded first. The date and the interrupted
// flag are stored for a rebuild or an update alone; FinishCommittedJoin passes kWorkLive and a
// date of 0 to leave both untouched.
bool IndexFiles::WriteIndxHeaderInfo(std::string_view index_name, int64_t total_text_length,
                                     bool interrupted, int32_t work_mode, double date) {
  const std::string path = folder_ + std::string(index_name) + "_i";
  std::string bytes;
  if (!platform::FileExists(path) || !platform::ReadFile(path, &bytes, 1 << 16)) {
    LogWrite(log_, "Exception TINDX.WriteIndxHeaderInfo filename=" + path);
    return false;
  }
  // A header shorter than the present size is filled up with zeros, so the writes at fixed offsets
  // below stay inside the buffer.
  if (bytes.size() < kHeaderSize) bytes.resize(kHeaderSize, '\0');
  char* p = bytes.data();
  // The 32-bit field of older versions keeps what fits; the full length is at 112.
  foundation::EncodeFixed32(
      p + 56, static_cast<uint32_t>(std::clamp<int64_t>(total_text_length, 0, INT32_MAX)));
  // A length of 5,000,000,000 is stored whole here, while the 32-bit field at 56 gets
  // 2,147,483,647. Negative lengths are stored as 0 in both places.
  foundation::EncodeFixed64(p + 112, static_cast<uint64_t>(std::max<int64_t>(total_text_length, 0)));
  header_.total_text_length = total_text_length;
  if (work_mode == kWorkRebuild || work_mode == kWorkUpdate) {
    if (work_mode == kWorkRebuild) {
      foundation::EncodeDouble(p + 60, date);
      header_.last_rebuild_date = date;
    } else {
      foundation::EncodeDouble(p + 68, date);
      header_.last_update_date = date;
    }
    foundation::EncodeFixed32(p + 76, interrupted ? 1 : 0);
    header_.interrupted = interrupted;
  }
  foundation::EncodeDouble(p + 80, header_.reference_flush_time);
  // The file now has the fields of the present layout, so its version is raised along with them.
  foundation::EncodeFixed32(p + 88, kHeaderVersion);
  foundation::EncodeFixed32(p + 92, static_cast<uint32_t>(header_.flush_count));
  foundation::EncodeFixed32(p + 96, static_cast<uint32_t>(header_.join_count));
  foundation::EncodeFixed32(p + 100, static_cast<uint32_t>(header_.join_sum));
  foundation::EncodeFixed32(p + 104, static_cast<uint32_t>(header_.join_step));
  foundation::EncodeFixed32(p + 108, static_cast<uint32_t>(header_.first_join));
  header_.version = kHeaderVersion;
  if (!platform::WriteFileAtomic(path, bytes)) {
    LogWrite(log_, "Exception TINDX.WriteIndxHeaderInfo filename=" + path);
    return false;
  }
  return true;
}

// Changes the four bytes at offset 76 and nothing else, so counters and dates on disk stay as they
// were even if header_ differs from them. Unlike WriteIndxHeaderInfo it refuses a short header
// instead of filling it up.
bool IndexFiles::WriteInterrupted(bool interrupted) {
  const std::string path = folder_ + index_name_ + "_i";
  std::string bytes;
  if (index_name_.empty() || !platform::ReadFile(path, &bytes, 1 << 16) ||
      bytes.size() < kHeaderSize) {
    LogWrite(log_, "Exception TINDX.WriteIndxHeaderInfo filename=" + path);
    return false;
  }
  foundation::EncodeFixed32(bytes.data() + 76, interrupted ? 1 : 0);
  if (!platform::WriteFileAtomic(path, bytes)) {
    LogWrite(log_, "Exception TINDX.WriteIndxHeaderInfo filename=" + path);
    return false;
  }
  // Set after the write succeeded, so memory does not claim a state the file does not have.
  header_.interrupted = interrupted;
  return true;
}

// Separates two failures through header_damaged_. A header that is missing or unreadable leaves it
// false and the open reports kFailed; one that was read but does not decode sets it, and the open
// reports kBroken, which asks for a rebuild.
bool IndexFiles::ReadIndxInfo(std::string_view index_name) {
  header_damaged_ = false;
  const std::string path = folder_ + std::string(index_name) + "_i";
  std::string bytes;
  if (!platform::FileExists(path) || !platform::ReadFile(path, &bytes, 1 << 16)) {
    LogWrite(log_, "Exception ReadIndxINfo filename=" + path);
    return false;
  }
  std::string why;
  if (DecodeHeader(bytes, &header_, &why) != HeaderDecode::kOk) {
    header_damaged_ = true;
    broken_reason_ = "header: " + why;
    LogWrite(log_, "Exception ReadIndxInfo 2 " + why + " filename=" + path);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- open and close

void IndexFiles::ResetIdentity() {
  CloseFilesLocked();
  index_name_.clear();
  staging_of_.clear();
  paths_ = {};
  header_ = {};
  work_mode_ = kWorkNone;
  saving_state_ = kSavingNone;
  saved_words_ = saved_other_ = true;
  last_doc_id_ = 0;
  views_size_ = 0;
  current_doc_id_ = 0;
}

// Opens the named index in place of the current one. If that fails, the object ends up with no
// identity at all, and just broken_reason_ is kept to tell the caller why.
IndexOpenResult IndexFiles::OpenIndexByName(std::string_view name, int32_t work_mode, bool lock) {
  ResetIdentity();
  paths_ = TINDX_FILE_INFO::Make(folder_, name);
  index_name_ = std::string(name);
  work_mode_ = work_mode;
  const IndexOpenResult result = New_Indx_Open_Files(lock);
  if (result == IndexOpenResult::kOpened) {
    LoadUsers();
  } else {
    New_Indx_Close_Files(lock);
    const std::string reason = broken_reason_;
    ResetIdentity();
    broken_reason_ = reason;
  }
  return result;
}

// For damage that a rebuild can cure. Trouble with opening files returns kFailed instead, so that
// a file held by someone else does not cost a full rebuild.
IndexOpenResult IndexFiles::Broken(std::string why) {
  broken_reason_ = std::move(why);
  LogWrite(log_,
           "[INDX_OPEN] Index " + index_name_ + " is broken, rebuild needed: " + broken_reason_);
  return IndexOpenResult::kBroken;
}

// Pass lock as false when the caller holds the connection-set lock already. A failed open closes
// whatever streams it had got to, so there is no half-open state to deal with.
IndexOpenResult IndexFiles::New_Indx_Open_Files(bool lock) {
  if (lock) LockConnectionSet();
  const IndexOpenResult result = OpenFilesLocked();
  if (result != IndexOpenResult::kOpened) CloseFilesLocked();
  if (lock) UnlockConnectionSet();
  return result;
}

// Does the recovery and opens the streams; the connection-set lock is expected to be held. The
// order is strict: a later step trusts what the earlier ones have settled, and the document table
// comes last because it needs the final number of records.
IndexOpenResult IndexFiles::OpenFilesLocked() {
  broken_reason_.clear();
  if (staging_of_.empty()) {
    // Before anything reads the header: a rebuild's set either takes the
    // place of this one completely or is gone.
    std::string why;
    // Skipped for a staging set, which has no staging set of its own.
    if (!SettleStagingSet(index_name_, &why)) return Broken(why);
  }
  if (!ReadIndxInfo(index_name_)) {
    return header_damaged_ ? Broken(broken_reason_) : IndexOpenResult::kFailed;
  }
  // Applied after ReadIndxInfo, since reading replaces header_ as a whole. SettleStagingSet sets
  // the flag when it clears away an unfinished rebuild; here it is turned into the interrupted
  // state, in memory only, and used up.
  if (unfinished_rebuild_) {
    header_.interrupted = true;
    unfinished_rebuild_ = false;
  }
  files_open_ = false;
  // Older versions store 32-bit offsets or names in Windows-1251: their word
  // and document records cannot be read as they are, so the index is built
  // again.
  if (header_.version < kFirstReadableVersion) {
    return Broken(OldVersionReason(header_.version));
  }
  {
    std::string why;
    // The join is finished first because it can change join_count, and both the level merge and
    // the cleanup below decide by that number.
    if (!FinishCommittedJoin(&why) || !FinishCommittedLevelMerge(&why)) return Broken(why);
  }
  // With no joins counted, files of the join and deeper levels are leftovers that the header does
  // not know. The journal goes first, so a crash in between cannot leave one that refers to files
  // already removed. Failures are logged and the open goes on.
  if (header_.join_count == 0) {
    for (const std::string& path :
         {ReplaceJournalPath(paths_.words_join), paths_.words_join, paths_.postings_join}) {
      if (!RemoveIfPresent(path)) {
        LogWrite(log_, "Exception TIndx.New_Indx_Open_Files filename=" + path);
      }
    }
    RemoveLowerLevels();
  }
  // A replace cut short by a crash is finished before anything else looks at
  // the levels; what is left of a merge after that is an abandoned output.
  if (!RecoverLevelReplace(paths_.words, log_) ||
      (header_.join_count > 0 && !RecoverLevelReplace(paths_.words_join, log_))) {
    LogWrite(log_, "Exception TIndx.New_Indx_Open_Files 2");
    return Broken("an interrupted dictionary replace cannot be finished");
  }
  (void)RemoveIfPresent(paths_.merge_words);
  (void)RemoveIfPresent(paths_.merge_postings);

  // Creates an empty file if there is none, closes it and opens it again, so new and existing
  // files end up in the same mode. A null result means that the file could not be created or
  // opened.
  auto open_stream = [&](const std::string& path, uint64_t limit) {
    std::unique_ptr<TBigFileStream> stream;
    if (!platform::FileExists(path)) {
      stream = TBigFileStream::Create(path, kModeCreate, log_);
      if (!stream) return stream;
      stream->Close();
    }
    stream = TBigFileStream::Create(path, kModeReadWriteDenyWrite, log_);
    if (stream) stream->set_max_size(limit);
    return stream;
  };
  docs_file_ = open_stream(paths_.docs, kMaxStreamSize);
  views_file_ = open_stream(paths_.views, kMaxStreamSize);
  main_level_ = std::make_unique<TINDXSTREAM>(log_);
  bool ok = docs_file_ && views_file_ &&
            main_level_->Create(paths_.words, /*read_only=*/false, paths_.postings);
  if (ok && header_.join_count > 0) {
    join_level_ = std::make_unique<TINDXSTREAM>(log_);
    ok = join_level_->Create(paths_.words_join, false, paths_.postings_join);
  }
  if (!ok) {
    LogWrite(log_, "Exception TIndx.New_Indx_Open_Files 2");
    return IndexOpenResult::kFailed;
  }

  std::string why;
  if (!main_level_->Validate(&why)) return Broken("main dictionary: " + why);
  if (join_level_ && !join_level_->Validate(&why)) return Broken("join dictionary: " + why);
  if (join_level_ && !OpenLowerLevels(&why)) return Broken(why);
  if (!RepairDocumentTail(&why)) return Broken(why);

  // Taken after RepairDocumentTail, so the document table is not told of records that have just
  // been cut off.
  const auto last_id = static_cast<int32_t>(FileDocCount());
  if (!docs_->Init(paths_.search_docs, paths_.deleted_docs, realtime_, work_mode_, last_id)) {
    return Broken("the document table cannot be loaded");
  }
  // Set last and before the host is told. CloseFilesLocked calls the host's close just when this
  // flag is set, which keeps the host's open and close calls in pairs.
  files_open_ = true;
  if (host_ != nullptr) host_->OpenSearchFiles();
  return IndexOpenResult::kOpened;
}

// Makes the documents file end with a record whose views are present. It walks back from the end
// and stops at the first record that fits. For example, with 10 records of which the last 3 point
// past the views file, count drops to 7 and the file is cut to 7 records. An unreadable or damaged
// record is an error and is not cut away.
bool IndexFiles::RepairDocumentTail(std::string* why) {
  const int64_t docs_size = docs_file_->Size();
  const int64_t views_size = views_file_->Size();
  if (docs_size < 0 || views_size < 0) {
    *why = "documents or views file unreadable";
    return false;
  }
  // Rounds down, so a partial record at the end is left out of count and removed by the truncation
  // at the bottom.
  int64_t count = docs_size / kDocRecordSize;
  if (docs_size % kDocRecordSize != 0) {
    LogWrite(log_, "[INDX_OPEN] Documents file ends in a partial record; cut back to " +
                       std::to_string(count) + " records");
  }
  // A crash between the documents flush and the views flush leaves records
  // whose views never reached the views file: those documents were not saved.
  const int64_t whole = count;
  char buf[kDocRecordSize];
  while (count > 0) {
    if (!docs_file_->ReadExactAt(static_cast<uint64_t>(count - 1) * kDocRecordSize, buf,
                                 kDocRecordSize)) {
      *why = "documents file unreadable";
      return false;
    }
    TDocRecord r;
    // Ids are the position counted from 1, so the record at index count - 1 must carry the id
    // count. ReadDocRecord depends on this to find a record without searching.
    if (!DecodeDocRecord(buf, &r) || r.id != count) {
      *why = "document record " + std::to_string(count) + " is damaged";
      return false;
    }
    // Added in 64 bits, as the two lengths together could exceed a 32-bit number.
    const int64_t end = static_cast<int64_t>(r.views_offset) + r.coords_length +
                        static_cast<int64_t>(r.compressed_length);
    if (r.views_offset >= 0 && r.coords_length >= 0 && r.compressed_length >= 0 &&
        end <= views_size) {
      break;
    }
    // Limits how far back the cut may go. More misfits than one flush can leave mean that the
    // views file itself is wrong, and cutting on would throw away good documents.
    if (whole - count >= kMaxTailRecords) {
      *why = "document records point outside the views file";
      return false;
    }
    --count;
  }
  if (count != whole) {
    LogWrite(log_, "[INDX_OPEN] " + std::to_string(whole - count) +
                       " documents at the end lack their views; cut back to " +
                       std::to_string(count) + " records");
  }
  // Compares sizes and not counts, so a partial record is cut off even when no whole record was
  // dropped. The cut is synced before the file is used.
  if (static_cast<int64_t>(count) * kDocRecordSize != docs_size &&
      (!docs_file_->Truncate(static_cast<uint64_t>(count) * kDocRecordSize) ||
       !docs_file_->Sync())) {
    *why = "documents file cannot be repaired";
    return false;
  }
  return true;
}

// Completes a join whose note exists; without one there is nothing to do. The steps find out from
// the files how far the join got, so a crash in here leads to the same steps at the next open. The
// order is new join level, empty main level, header, and the note at the very end.
bool IndexFiles::FinishCommittedJoin(std::string* why) {
  if (!platform::FileExists(paths_.join_commit)) return true;
  TJoinCommit c;
  if (!ReadJoinCommit(paths_.join_commit, &c)) {
    *why = "the note of an interrupted join is damaged";
    return false;
  }
  LogWrite(log_, "[INDX_OPEN] Finishing a join that was interrupted");
  // Held until the method returns, so a reader that takes the level lock does not see the words in
  // both levels or in neither.
  platform::SharedExclusiveLock levels;
  (void)levels.LockExclusive(platform::LevelLockPath(folder_));
  // The new join level is either in place, half renamed (the replace journal
  // finishes it) or still in the merge outputs.
  if (!RecoverLevelReplace(paths_.words_join, log_)) {
    *why = "an interrupted join cannot be finished";
    return false;
  }
  if (platform::FileExists(paths_.merge_words) && platform::FileExists(paths_.merge_postings)) {
    TINDXSTREAM join(log_);
    if (!join.Create(paths_.words_join, false, paths_.postings_join) ||
        !join.ReplaceBy(paths_.merge_words, paths_.merge_postings)) {
      *why = "an interrupted join cannot be finished";
      return false;
    }
  }
  // Everything of the main level is in the join level now.
  if (!RecoverLevelReplace(paths_.words, log_)) {
    *why = "an interrupted dictionary replace cannot be finished";
    return false;
  }
  TINDXSTREAM main(log_);
  if (!main.Create(paths_.words, false, paths_.postings) || !main.Empty()) {
    *why = "the main dictionary cannot be emptied after a join";
    return false;
  }
  main.Close();
  // The counters come from the note, since the header on disk may still be the one from before the
  // join.
  header_.reference_flush_time = c.reference_flush_time;
  header_.flush_count = c.flush_count;
  header_.join_count = c.join_count;
  header_.join_sum = c.join_sum;
  header_.join_step = c.join_step;
  header_.first_join = c.first_join;
  // The note is removed after the header is stored. The other way round, a crash in between would
  // leave joined files with the old counters and nothing to correct them.
  if (!WriteIndxHeaderInfo(index_name_, header_.total_text_length, header_.interrupted, kWorkLive,
                           0) ||
      !platform::RemoveFile(paths_.join_commit)) {
    *why = "the header cannot be written after a join";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- rebuild beside the index

int64_t IndexFiles::SetBytes(std::string_view index_name) const {
  int64_t total = 0;
  const std::string base = folder_ + std::string(index_name);
  for (const Suffixes list : kAllSuffixes) {
    for (std::string_view suffix : *list) {
      const platform::FileInfo info = platform::GetFileInfo(base + std::string(suffix));
      if (info.exists && !info.is_dir) total += static_cast<int64_t>(info.size);
    }
  }
  return total;
}

// Returns how many files were removed; SettleStagingSet takes a number above zero as the sign of
// an unfinished rebuild. A file that cannot be removed is logged and not counted.
int IndexFiles::RemoveStagingFiles(std::string_view name) {
  const std::string base = folder_ + StagingName(name);
  int removed = 0;
  for (const Suffixes list : kAllSuffixes) {
    for (std::string_view suffix : *list) {
      const std::string path = base + std::string(suffix);
      if (!platform::FileExists(path)) continue;
      if (platform::RemoveFile(path)) {
        ++removed;
      } else {
        LogWrite(log_, "Exception TINDX.RemoveStagingFiles filename=" + path);
      }
    }
  }
  if (removed > 0) {
    (void)platform::SyncDir(folder_);
    LogWrite(log_, "[INDX_OPEN] " + std::to_string(removed) +
                       " files of a rebuild that did not finish are removed");
  }
  return removed;
}

// Decides the fate of a staging set by the commit note. Without a note the set is incomplete and
// removed; with one it is complete and must take over. Used both by CommitStagingSet and at open,
// where it finishes a switch that a crash cut short. On failure the note stays, so the next open
// tries again.
bool IndexFiles::SettleStagingSet(std::string_view name, std::string* why) {
  const std::string note_path = RebuildCommitPath(folder_, name);
  if (!platform::FileExists(note_path)) {
    // A rebuild that never finished: like any run cut short, it makes the
    // next schedule start with an update.
    if (RemoveStagingFiles(name) > 0) unfinished_rebuild_ = true;
    return true;
  }
  std::string note;
  std::vector<std::string> moved;
  bool valid = platform::ReadFile(note_path, &note, kMaxRebuildNote) &&
               note.starts_with(std::string(kRebuildCommitMagic) + "\n");
  // The note is the tag line followed by one suffix per line, such as "RCM1", "_d", "_b", "_i".
  // Every line must end with a line break and name a known suffix. Nothing has been renamed yet
  // when a bad line is found.
  for (size_t at = kRebuildCommitMagic.size() + 1; valid && at < note.size();) {
    const size_t end = note.find('\n', at);
    if (end == std::string::npos) {
      valid = false;
      break;
    }
    moved.push_back(note.substr(at, end - at));
    valid = IsSetSuffix(moved.back());
    at = end + 1;
  }
  // A set without a header cannot be opened, so a note that does not list one is treated as
  // damaged.
  if (!valid || std::find(moved.begin(), moved.end(), "_i") == moved.end()) {
    *why = "the note of a rebuild being put in place is damaged";
    return false;
  }
  LogWrite(log_, "[INDX_OPEN] Putting the rebuilt index " + std::string(name) + " in place");
  const std::string from_base = folder_ + StagingName(name);
  const std::string to_base = folder_ + std::string(name);
  {
    // Readers in other processes open the files under the shared lock, so
    // none sees one file of the old set and one of the new.
    platform::SharedExclusiveLock levels;
    (void)levels.LockExclusive(platform::LevelLockPath(folder_));
    // The renames in set order (the header last); one already done leaves no
    // source behind, so finishing again after a crash is safe.
    for (std::string_view suffix : SetSuffixes()) {
      if (std::find(moved.begin(), moved.end(), suffix) == moved.end()) continue;
      const std::string from = from_base + std::string(suffix);
      // A missing source is taken as already renamed. The test relies on the note listing just
      // files that existed when it was written.
      if (platform::FileExists(from) && !platform::RenameFile(from, to_base + std::string(suffix))) {
        LogWrite(log_, "Exception TINDX.CommitStagingSet filename=" + from);
        *why = "the rebuilt index cannot be put in place";
        return false;
      }
    }
    // Removes what the old set had and the new one lacks, and its work files. If the new set has
    // no "_lx", for example, the old "_lx" would otherwise be read together with words it does not
    // belong to. Suffixes listed in the note are skipped, as these names now hold the new files.
    for (const Suffixes list : kAllSuffixes) {
      for (std::string_view suffix : *list) {
        if (list == &SetSuffixes() &&
            std::find(moved.begin(), moved.end(), suffix) != moved.end()) {
          continue;
        }
        const std::string path = to_base + std::string(suffix);
        if (!RemoveIfPresent(path)) {
          LogWrite(log_, "Exception TINDX.CommitStagingSet filename=" + path);
          *why = "a file of the previous index cannot be removed";
          return false;
        }
      }
    }
    // The renames must be durable before the note goes. Otherwise a power loss could keep the
    // removal of the note but lose a rename, and the rest of the new set would look like an
    // unfinished rebuild.
    if (!platform::SyncDir(folder_)) {
      *why = "the rebuilt index cannot be made durable";
      return false;
    }
  }
  RemoveStagingFiles(name);
  if (!platform::RemoveFile(note_path) || !platform::SyncDir(folder_)) {
    *why = "the note of a rebuild cannot be removed";
    return false;
  }
  LogWrite(log_, "[INDX_OPEN] The rebuilt index " + std::string(name) + " is in place");
  return true;
}

// Switches the object from the open index to an empty set beside it, for a rebuild. It needs an
// open index that is not itself a staging set. If creating the first files fails, the old index
// stays open. If the later open fails, the object keeps the staging identity, so DropStagingSet
// can still clean up.
IndexOpenResult IndexFiles::OpenStagingSet(int32_t work_mode) {
  const std::string main = index_name_;
  if (main.empty() || !staging_of_.empty()) return IndexOpenResult::kFailed;
  // Copied before ResetIdentity clears the paths, and put back afterwards so that the new set
  // works with the users of the index.
  const std::string users = paths_.users;
  const std::string staging = StagingName(main);
  RemoveStagingFiles(main);
  if (!CreateHeader(staging, "MAIN_INDEX", false) ||
      !WriteWordsSaved(TINDX_FILE_INFO::Make(folder_, staging).words_saved, 0)) {
    RemoveStagingFiles(main);
    return IndexOpenResult::kFailed;
  }
  LockConnectionSet();
  ResetIdentity();
  paths_ = TINDX_FILE_INFO::Make(folder_, staging);
  // Who may see what is the index's own setting, not part of a set.
  paths_.users = users;
  index_name_ = staging;
  staging_of_ = main;
  work_mode_ = work_mode;
  const IndexOpenResult result = New_Indx_Open_Files(true);
  if (result == IndexOpenResult::kOpened) {
    LoadUsers();
  } else {
    New_Indx_Close_Files(true);
  }
  UnlockConnectionSet();
  return result;
}

// Ends a rebuild by making its files durable, writing the note and letting SettleStagingSet do the
// switch. The atomic write of the note is the turning point: before it the old index is untouched,
// after it the new one will take over, if need be at the next open. No index is open afterwards,
// whatever the result, so the caller has to open it again.
bool IndexFiles::CommitStagingSet(std::string* why) {
  const std::string main = staging_of_;
  if (main.empty()) {
    *why = "no rebuilt index is open";
    return false;
  }
  LockConnectionSet();
  // Taken before ResetIdentity, which clears index_name_. The reset itself has to come before the
  // renames because it closes the streams on these files.
  const std::string base = folder_ + index_name_;
  ResetIdentity();
  // Everything of the new set is durable before the note says it is complete.
  std::string note = std::string(kRebuildCommitMagic) + "\n";
  bool ok = true;
  for (std::string_view suffix : SetSuffixes()) {
    const std::string path = base + std::string(suffix);
    // Optional files may be missing; they are left out of the note, which tells SettleStagingSet
    // to remove the old ones of that kind.
    if (!platform::FileExists(path)) continue;
    platform::FileHandle file;
    if (!file.Open(path, platform::FileHandle::Access::kRead) || !file.Sync()) {
      LogWrite(log_, "Exception TINDX.CommitStagingSet filename=" + path);
      ok = false;
      break;
    }
    note += std::string(suffix) + "\n";
  }
  ok = ok && platform::FileExists(base + "_i") && platform::SyncDir(folder_);
  if (!ok || !platform::WriteFileAtomic(RebuildCommitPath(folder_, main), note)) {
    // Nothing of the index's own set has changed; the new set is given up.
    *why = "the rebuilt index cannot be made durable";
    RemoveStagingFiles(main);
    UnlockConnectionSet();
    return false;
  }
  ok = SettleStagingSet(main, why);
  UnlockConnectionSet();
  return ok;
}

// Gives up a rebuild and leaves the index's own files alone. The object has no open index
// afterwards. If no staging set was open, it merely closes the current one.
void IndexFiles::DropStagingSet() {
  const std::string main = staging_of_;
  LockConnectionSet();
  ResetIdentity();
  if (!main.empty()) RemoveStagingFiles(main);
  UnlockConnectionSet();
}

void IndexFiles::CloseFilesLocked() {
  // The host is told first, while the streams still exist, and just if it was told of the open.
  // This makes it harmless to close twice, as failed opens do.
  if (files_open_ && host_ != nullptr) host_->CloseSearchFiles();
  docs_file_.reset();
  views_file_.reset();
  main_level_.reset();
  join_level_.reset();
  lower_levels_.clear();
  if (docs_ != nullptr) docs_->Free();
  files_open_ = false;
}

void IndexFiles::New_Indx_Close_Files(bool lock) {
  if (lock) LockConnectionSet();
  CloseFilesLocked();
  if (lock) UnlockConnectionSet();
}

// Level 0 is main, 1 is join, and level k from 2 on is entry k - 2 of lower_levels_. A level that
// is not open gives null. The object keeps ownership, and the pointer ends with the next close.
TINDXSTREAM* IndexFiles::level(int level) {
  if (level == 0) return main_level_.get();
  if (level == 1) return join_level_.get();
  const auto at = static_cast<size_t>(level - 2);
  return level >= 2 && at < lower_levels_.size() ? lower_levels_[at].get() : nullptr;
}

// Works because the lower levels have no gaps: with a join level and three entries the deepest is
// 4. Without a join level it is 0.
int IndexFiles::deepest_level() const {
  if (!join_level_) return 0;
  return 1 + static_cast<int>(lower_levels_.size());
}

// Adds an empty level below the deepest one. It refuses without a join level, where k would be 1,
// and beyond kMaxLevel. The level joins the list after its files were created, so a failure leaves
// the open levels unchanged.
bool IndexFiles::AttachLowerLevel() {
  const int k = deepest_level() + 1;
  if (k < 2 || k > kMaxLevel) return false;
  auto level = std::make_unique<TINDXSTREAM>(log_);
  if (!CreateLevelFiles(level.get(), paths_.LevelWords(k), paths_.LevelPostings(k))) return false;
  lower_levels_.push_back(std::move(level));
  return true;
}

bool IndexFiles::CreateLevelFiles(TINDXSTREAM* level, const std::string& words,
                                  const std::string& postings) {
  // Readers in other processes open a level's pair under the shared level
  // lock: created under the exclusive one, no reader finds the words file of
  // a new level without its postings file.
  platform::SharedExclusiveLock levels;
  (void)levels.LockExclusive(platform::LevelLockPath(folder_));
  return level->Create(words, false, postings);
}

// Tries all numbers up to kMaxLevel instead of stopping at the first missing one, so files behind
// a gap are removed too. The replace journal goes before the words file it belongs to.
void IndexFiles::RemoveLowerLevels() {
  for (int k = 2; k <= kMaxLevel; ++k) {
    const std::string words = paths_.LevelWords(k);
    for (const std::string& path : {ReplaceJournalPath(words), words, paths_.LevelPostings(k)}) {
      if (!RemoveIfPresent(path)) {
        LogWrite(log_, "Exception TIndx.RemoveLowerLevels filename=" + path);
      }
    }
  }
}

// Opens levels 2 and deeper and puts them in lower_levels_ in order, which the index arithmetic of
// level() needs. A level is recovered before it is opened and validated before it is added.
bool IndexFiles::OpenLowerLevels(std::string* why) {
  lower_levels_.clear();
  // Finds the deepest trace first, so that a gap shows up. If levels 2 and 4 exist but not 3,
  // deepest becomes 4 and the loop below reports level 3 as missing; stopping at the gap would
  // silently lose the words of level 4. A journal counts as a trace, since its words file may be
  // in the middle of a replace.
  int deepest = 1;
  for (int k = 2; k <= kMaxLevel; ++k) {
    const std::string words = paths_.LevelWords(k);
    if (platform::FileExists(words) || platform::FileExists(ReplaceJournalPath(words))) {
      deepest = k;
    }
  }
  for (int k = 2; k <= deepest; ++k) {
    const std::string words = paths_.LevelWords(k);
    if (!RecoverLevelReplace(words, log_)) {
      *why = "an interrupted dictionary replace cannot be finished";
      return false;
    }
    if (!platform::FileExists(words) || !platform::FileExists(paths_.LevelPostings(k))) {
      *why = "dictionary level " + std::to_string(k) + " is missing";
      return false;
    }
    auto level = std::make_unique<TINDXSTREAM>(log_);
    if (!level->Create(words, false, paths_.LevelPostings(k))) {
      *why = "dictionary level " + std::to_string(k) + " cannot be opened";
      return false;
    }
    if (!level->Validate(why)) {
      *why = "dictionary level " + std::to_string(k) + ": " + *why;
      return false;
    }
    lower_levels_.push_back(std::move(level));
  }
  return true;
}

// The counterpart of FinishCommittedJoin for two neighbouring lower levels: put the merged pair in
// place as level from + 1, empty level `from`, then remove the note. With from = 2 the target is
// "_w_j3". The header counters do not change here.
bool IndexFiles::FinishCommittedLevelMerge(std::string* why) {
  if (!platform::FileExists(paths_.level_commit)) return true;
  int from = 0;
  // With join_count 0 the caller goes on to delete the join and lower levels, so a merge note
  // cannot be right in that state.
  if (!ReadLevelCommit(paths_.level_commit, &from) || header_.join_count == 0) {
    *why = "the note of an interrupted level merge is damaged";
    return false;
  }
  LogWrite(log_, "[INDX_OPEN] Finishing a merge of dictionary level " + std::to_string(from) +
                     " that was interrupted");
  platform::SharedExclusiveLock levels;
  (void)levels.LockExclusive(platform::LevelLockPath(folder_));
  const std::string to_words = paths_.LevelWords(from + 1);
  if (!RecoverLevelReplace(to_words, log_)) {
    *why = "an interrupted level merge cannot be finished";
    return false;
  }
  if (platform::FileExists(paths_.merge_words) && platform::FileExists(paths_.merge_postings)) {
    TINDXSTREAM to(log_);
    if (!to.Create(to_words, false, paths_.LevelPostings(from + 1)) ||
        !to.ReplaceBy(paths_.merge_words, paths_.merge_postings)) {
      *why = "an interrupted level merge cannot be finished";
      return false;
    }
  }
  // Everything of level `from` is in the level below it now.
  const std::string from_words = paths_.LevelWords(from);
  if (!RecoverLevelReplace(from_words, log_)) {
    *why = "an interrupted dictionary replace cannot be finished";
    return false;
  }
  TINDXSTREAM source(log_);
  // Emptied after the target is in place, so the words exist in at least one level at any moment
  // of a crash.
  if (!source.Create(from_words, false, paths_.LevelPostings(from)) || !source.Empty()) {
    *why = "dictionary level " + std::to_string(from) + " cannot be emptied after a merge";
    return false;
  }
  source.Close();
  if (!platform::RemoveFile(paths_.level_commit)) {
    *why = "the note of a level merge cannot be removed";
    return false;
  }
  return true;
}

// On failure the pointer is cleared again, because deepest_level and level() take a set pointer
// for an open join level.
bool IndexFiles::AttachJoinLevel() {
  join_level_ = std::make_unique<TINDXSTREAM>(log_);
  if (!CreateLevelFiles(join_level_.get(), paths_.words_join, paths_.postings_join)) {
    join_level_.reset();
    return false;
  }
  return true;
}

// Throws away the contents of the index and opens it again as a new one. The name and the users
// file stay. File removals that fail are logged without stopping; the result tells whether the
// empty index could be opened.
bool IndexFiles::New_Indx_Empty() {
  LogWrite(log_, "[INDX_INDX_EMPTY] Start");
  LockConnectionSet();
  bool ok = false;
  // An exception is caught here so that the connection-set lock is released on this path as well.
  try {
    LogWrite(log_, "[INDX_INDX_EMPTY] Try New_Indx_Close_Files");
    New_Indx_Close_Files(true);
    LogWrite(log_, "[INDX_INDX_EMPTY] New_Indx_Close_Files, Delete Files");
    // With no index open, the name "1" is used, so emptying also serves to create the first index
    // in a folder.
    if (index_name_.empty()) {
      index_name_ = "1";
      paths_ = TINDX_FILE_INFO::Make(folder_, index_name_);
    }
    // Each level loses its words file before its postings, so nothing ever
    // points into a postings file that is gone.
    platform::SharedExclusiveLock levels;
    (void)levels.LockExclusive(platform::LevelLockPath(folder_));
    // The order matters for a crash in the middle. A journal goes before its files, and the fast
    // save's mark before its data, so that what remains is not taken for a complete save.
    for (const std::string& path :
         {ReplaceJournalPath(paths_.words), paths_.words, paths_.postings,
          ReplaceJournalPath(paths_.words_join), paths_.words_join, paths_.postings_join,
          paths_.docs, paths_.views, paths_.search_docs, paths_.deleted_docs, paths_.merge_words,
          paths_.merge_postings, paths_.fast_mark, paths_.fast_words, paths_.fast_postings,
          paths_.join_commit, paths_.level_commit, paths_.lexicon}) {
      if (!RemoveIfPresent(path)) {
        LogWrite(log_, "Exception TINDX.New_Indx_Empty filename=" + path);
      }
    }
    RemoveLowerLevels();
    (void)platform::SyncDir(folder_);
    // Released before opening, because the recovery steps of an open can ask for this lock
    // themselves.
    levels.Release();
    if (CreateHeader(index_name_, "MAIN_INDEX", false) && WriteWordsSaved(paths_.words_saved, 0)) {
      LogWrite(log_, "[INDX_INDX_EMPTY] Try New_Indx_Open_Files");
      ok = New_Indx_Open_Files(true) == IndexOpenResult::kOpened;
      LogWrite(log_, "[INDX_INDX_EMPTY] New_Indx_Open_Files");
    }
    saved_words_ = saved_other_ = true;
  } catch (...) {
    LogWrite(log_, "Exception TINDX.New_Indx_Empty");
    ok = false;
  }
  UnlockConnectionSet();
  return ok;
}

// ---------------------------------------------------------------- flushes

bool IndexFiles::AppendToFile(TBigFileStream* file, const void* data, uint64_t n,
                              const char* what) {
  if (n == 0) return true;
  const int64_t old_size = file->Size();
  bool ok = old_size >= 0 && n <= UINT32_MAX && file->Seek(0, SeekOrigin::kEnd) == old_size &&
            file->Write(data, static_cast<uint32_t>(n)) == n;
  if (!ok) {
    LogWrite(log_, std::string("Exception TINDX.") + what + " filename=" + file->path());
    // Whole records or nothing: cut off what a failed write left behind.
    if (old_size >= 0) (void)file->Truncate(static_cast<uint64_t>(old_size));
    return false;
  }
  return true;
}

// Writes the document records from memory to the file and syncs them before memory is cleared.
// With free the record memory is given up, otherwise it is set up for kMaxDocRecords again. After
// a failed append the records remain and a later flush can write them.
bool IndexFiles::DocsFlush(bool free) {
  LogWrite(log_, "[INDX_DOC_TO_FILE] Try Doct To File From Mem");
  LockConnectionSet();
  saving_state_ = kSavingDocuments;
  bool ok = docs_file_ != nullptr;
  const int32_t n = memory_->doc_count();
  if (ok && n > 0) {
    // The records lie one behind another in memory in file format, so one write starting at record
    // 0 covers them all.
    ok = AppendToFile(docs_file_.get(), memory_->doc_record(0),
                      static_cast<uint64_t>(n) * kDocRecordSize, "DocsFlush") &&
         docs_file_->Sync();
  }
  // Records that did not reach the file stay in memory.
  if (ok) {
    if (free) {
      memory_->MEM_CLEAR(true, false, false);
    } else {
      ok = memory_->SetSize(kMaxDocRecords, 0, false, 0, false, true, false);
    }
  }
  saving_state_ = kSavingNone;
  UnlockConnectionSet();
  LogWrite(log_, "[INDX_DOCS_TO_FILE] Docs To File From Mem");
  return ok;
}

// Appends the views memory, then the scratch buffers if the caller asks for them. Coordinates go
// before data because ReadViews splits a document's bytes in that order, with the data directly
// behind the coordinates. The views memory is cleared after the sync succeeded.
bool IndexFiles::ViewsFlush(bool free, bool coords_direct, bool data_direct) {
  LogWrite(log_, "[INDX_BIN_TO_FILE] Try ");
  LockConnectionSet();
  saving_state_ = kSavingViews;
  bool ok = views_file_ != nullptr;
  if (ok) {
    ok = AppendToFile(views_file_.get(), memory_->views(),
                      static_cast<uint64_t>(memory_->views_used()), "ViewsFlush");
  }
  if (ok && coords_direct) {
    const TScratchBuffer& s = memory_->coords_scratch();
    ok = AppendToFile(views_file_.get(), s.bytes.data(), s.used, "ViewsFlush");
  }
  if (ok && data_direct) {
    const TScratchBuffer& s = memory_->data_scratch();
    ok = AppendToFile(views_file_.get(), s.bytes.data(), s.used, "ViewsFlush");
  }
  if (ok) ok = views_file_->Sync();
  if (ok) {
    if (free) {
      memory_->MEM_CLEAR(false, false, true);
    } else {
      ok = memory_->SetSize(0, 0, false, kMaxViewsBytes, false, false, true);
    }
  }
  saving_state_ = kSavingNone;
  UnlockConnectionSet();
  LogWrite(log_, "[INDX_BIN_TO_FILE] Do it");
  return ok;
}

// Reads from the files where new documents continue: the last id and the end of the views. An
// empty documents file gives id 0, so the first document gets a place to start from.
bool IndexFiles::GetIds() {
  LockConnectionSet();
  bool ok = docs_file_ != nullptr && views_file_ != nullptr;
  if (ok) {
    const int64_t count = FileDocCount();
    last_doc_id_ = 0;
    if (count > 0) {
      char id[4];
      // The id is the first 4 bytes of a record, so the rest need not be read.
      ok = docs_file_->ReadExactAt(static_cast<uint64_t>(count - 1) * kDocRecordSize, id, 4);
      if (ok) last_doc_id_ = static_cast<int32_t>(foundation::DecodeFixed32(id));
    }
    views_size_ = views_file_->Size();
    ok = ok && views_size_ >= 0;
  }
  UnlockConnectionSet();
  return ok;
}

// ---------------------------------------------------------------- reading

int64_t IndexFiles::FileDocCount() const {
  if (!docs_file_) return 0;
  const int64_t size = docs_file_->Size();
  return size <= 0 ? 0 : size / kDocRecordSize;
}

// Finds a record by its id, in the file or among those not flushed yet, and checks it before
// handing it out. A false result can leave record filled in with values that failed the checks, so
// it must not be used then.
bool IndexFiles::ReadDocRecord(int32_t doc_id, TDocRecord* record) {
  const int64_t in_file = FileDocCount();
  char buf[kDocRecordSize];
  if (doc_id >= 1 && doc_id <= in_file) {
    if (!docs_file_->ReadExactAt(static_cast<uint64_t>(doc_id - 1) * kDocRecordSize, buf,
                                 kDocRecordSize)) {
      LogWrite(log_, "Exception TINDX.ReadDocRecord id=" + std::to_string(doc_id));
      return false;
    }
  } else {
    // Memory continues where the file ends. With 100 records in the file, id 101 is index 0 in
    // memory and id 103 is index 2.
    const int64_t index = static_cast<int64_t>(doc_id) - in_file - 1;
    if (doc_id < 1 || index >= memory_->doc_count()) return false;
    std::memcpy(buf, memory_->doc_record(static_cast<int32_t>(index)), kDocRecordSize);
  }
  if (!DecodeDocRecord(buf, record) || record->id != doc_id) {
    LogWrite(log_,
             "Exception TINDX.ReadDocRecord: record " + std::to_string(doc_id) + " is damaged");
    return false;
  }
  if (record->views_offset < 0 || record->coords_length < 0 || record->compressed_length < 0 ||
      record->coords_length % 4 != 0) {
    LogWrite(log_, "Exception TINDX.ReadDocRecord: record " + std::to_string(doc_id) +
                       " has impossible views lengths");
    return false;
  }
  const int64_t views_file_size = views_file_ ? views_file_->Size() : 0;
  const int64_t length = static_cast<int64_t>(record->coords_length) + record->compressed_length;
  // Views offsets run on from the file into memory too. With a views file of 4800 bytes, offset
  // 5000 means position 200 in the views memory. A document's views have to lie wholly on one
  // side; a range that crosses the end of the file is refused.
  const bool in_file_views = record->views_offset < views_file_size;
  const bool fits = in_file_views
                        ? record->views_offset + length <= views_file_size
                        : record->views_offset - views_file_size + length <= memory_->views_used();
  if (!fits) {
    LogWrite(log_, "Exception TINDX.ReadDocRecord: views of record " + std::to_string(doc_id) +
                       " lie outside the views file");
    return false;
  }
  return true;
}

// Fetches the stored views of a document and splits them into coordinates and data. It uses the
// same rule as ReadDocRecord for file or memory and repeats the range checks, because it can be
// given a record that did not come from there. The data is returned in its stored form.
bool IndexFiles::ReadViews(const TDocRecord& record, std::string* coords, std::string* data) {
  const int64_t views_file_size = views_file_ ? views_file_->Size() : 0;
  const int64_t length = static_cast<int64_t>(record.coords_length) + record.compressed_length;
  if (record.views_offset < 0 || record.coords_length < 0 || record.compressed_length < 0) {
    return false;
  }
  std::string all;
  if (record.views_offset < views_file_size) {
    if (record.views_offset + length > views_file_size) return false;
    all.resize(static_cast<size_t>(length));
    if (length > 0 && !views_file_->ReadExactAt(static_cast<uint64_t>(record.views_offset),
                                                all.data(), static_cast<uint32_t>(length))) {
      return false;
    }
  } else {
    const int64_t start = record.views_offset - views_file_size;
    if (start + length > memory_->views_used()) return false;
    all.assign(reinterpret_cast<const char*>(memory_->views()) + start,
               static_cast<size_t>(length));
  }
  coords->assign(all, 0, static_cast<size_t>(record.coords_length));
  data->assign(all, static_cast<size_t>(record.coords_length));
  return true;
}

// ---------------------------------------------------------------- users

void IndexFiles::LoadUsers() {
  std::lock_guard<std::mutex> guard(users_lock_);
  users_.clear();
  user_hash_.clear();
  std::string bytes;
  if (!platform::FileExists(paths_.users)) return;
  if (!platform::ReadFile(paths_.users, &bytes, kMaxUserFileSize)) {
    LogWrite(log_, "Exception TINDX.LoadUsers filename=" + paths_.users);
    return;
  }
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < kUserFixedSize) {
      LogWrite(log_, "Exception TINDX.LoadUsers: truncated record filename=" + paths_.users);
      users_.clear();
      return;
    }
    const char* p = bytes.data() + pos;
    TUserRecord user;
    user.id = static_cast<int32_t>(foundation::DecodeFixed32(p));
    user.name = ShortString(p + 4, kUserFieldSize - 1);
    const auto data_length =
        static_cast<int32_t>(foundation::DecodeFixed32(p + 4 + 3 * kUserFieldSize));
    pos += kUserFixedSize;
    // pos has passed the fixed part by now, so the length is compared with the bytes that are
    // really left. A negative length is refused before the cast to unsigned.
    if (data_length < 0 || static_cast<size_t>(data_length) > bytes.size() - pos) {
      LogWrite(log_,
               "Exception TINDX.LoadUsers: data length out of range filename=" + paths_.users);
      users_.clear();
      return;
    }
    // The variable data is a row of 256-byte folder names. A length of 600 gives two folders, at 0
    // and 256; the remaining 88 bytes are skipped when pos moves on by the full length.
    for (int32_t off = 0; off + static_cast<int32_t>(kUserFieldSize) <= data_length;
         off += kUserFieldSize) {
      user.folders.push_back(ShortString(bytes.data() + pos + off, kUserFieldSize - 1));
    }
    pos += static_cast<size_t>(data_length);
    // Made from the id alone, so a changed name or folder list leaves the term as it was. For id 7
    // the hashed text is "user1983:7".
    user.term = static_cast<int32_t>(language::TextCrc32("user1983:" + std::to_string(user.id)));
    users_.push_back(std::move(user));
  }
  // An open-addressing table with three slots per user, where -1 marks a free slot. At most a
  // third is taken, so the search for a free slot below ends. Without users the size is 0, but
  // then the loop does not run and nothing is divided by it.
  user_hash_.assign(users_.size() * 3, -1);
  for (size_t i = 0; i < users_.size(); ++i) {
    const size_t size = user_hash_.size();
    // The cast to unsigned keeps the remainder from being negative.
    size_t s = static_cast<uint32_t>(NameHash(users_[i].name)) % size;
    while (user_hash_[s] >= 0) s = s + 1 == size ? 0 : s + 1;
    user_hash_[s] = static_cast<int32_t>(i);
  }
}

// Returns the position in users_, or -1. It follows the same path as the insert in LoadUsers:
// start at the home slot, step on and wrap at the end. A free slot ends the search, since the
// insert would have used it. The empty table is handled first to avoid a remainder by zero.
int32_t IndexFiles::FindUser(std::string_view name) const {
  if (user_hash_.empty()) return -1;
  const int32_t hash = NameHash(name);
  const size_t size = user_hash_.size();
  const size_t home = static_cast<uint32_t>(hash) % size;
  size_t s = home;
  do {
    const int32_t i = user_hash_[s];
    if (i < 0) return -1;
    if (NameHash(users_[static_cast<size_t>(i)].name) == hash) return i;
    s = s + 1 == size ? 0 : s + 1;
  } while (s != home);
  return -1;
}

}  // namespace engine

/*
 * Collects words in memory and merges them into a sorted, duplicate-free file that prefix lookups
 * can search by bisection. Noted words pass a small table of recent hashes, are lowered and wait
 * in a pending list. A save takes that list, unites it with the entries read from the file and
 * writes the whole result anew. One mutex guards the pending list, the hash table and the file's
 * entry count, but is not held during file work. The reader and the merge both depend on the order
 * defined by the entry's operator<.
 */
#include "engine/lexicon.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "foundation/coding.h"
#include "foundation/cp1251_case.h"
#include "platform/files.h"

namespace engine {
namespace {

constexpr char kMagic[4] = {'V', 'L', 'X', '1'};
constexpr size_t kHeaderSize = 8;  // magic, int32 entry count
// Saves between the final ones wait until this many words are noted, or an
// eighth of the file, whichever is more: each save rewrites the whole file.
constexpr size_t kMinWordsPerSave = 50000;
// Far more words than one flush of the word memory can bring: a save then
// comes whatever the caller says, so the list never grows without bound.
constexpr size_t kMaxPending = 2000000;

// The kind enters the starting value, so one word under two kinds gives two hashes. Setting the
// lowest bit does not disturb the slot choice in Note, which uses the top bits.
uint64_t HashWord(uint8_t kind, std::string_view word) {
  uint64_t h = 1469598103934665603ULL ^ kind;
  for (char ch : word) {
    h ^= static_cast<unsigned char>(ch);
    h *= 1099511628211ULL;
  }
  return h | 1;  // 0 marks an empty slot
}

bool IsAsciiLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

// std::unique drops only neighbouring equals, so the sort has to come first.
void SortUnique(std::vector<TLexiconEntry>* v) {
  std::sort(v->begin(), v->end());
  v->erase(std::unique(v->begin(), v->end()), v->end());
}

}  // namespace

// The last character picks the rule for the whole word: "ABC" ends in an ASCII letter and becomes
// "abc" by ASCII alone. An empty word takes the other branch and stays empty.
std::string LexiconForm(std::string_view word) {
  std::string out(word);
  if (!out.empty() && IsAsciiLetter(out.back())) {
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  } else {
    foundation::Cp1251LowerInPlace(&out);
  }
  return out;
}

bool ReadLexiconFile(const std::string& path, std::vector<TLexiconEntry>* out,
                     foundation::TIndxLog* log) {
  out->clear();
  if (!platform::FileExists(path)) return false;
  std::string bytes;
  if (!platform::ReadFile(path, &bytes)) {
    foundation::LogWrite(log, "[Lexicon] cannot read " + path, 0);
    return false;
  }
  auto damaged = [&](const char* why) {
    foundation::LogWrite(log, std::string("[Lexicon] damaged word list ") + path + ": " + why, 0);
    out->clear();
    return false;
  };
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 4) != 0)
    return damaged("no header");
  // Checked before reserve, so a damaged count cannot ask for a huge allocation: a 20-byte file
  // has 12 bytes after the header and may claim 6 entries at most.
  const uint32_t count = foundation::DecodeFixed32(bytes.data() + 4);
  // Every entry takes at least two bytes: a count beyond that is damage.
  if (count > (bytes.size() - kHeaderSize) / 2) return damaged("entry count too large");
  out->reserve(count);
  size_t at = kHeaderSize;
  for (uint32_t k = 0; k < count; ++k) {
    // `at` never passes the end, because each advance is checked first; the unsigned subtraction
    // therefore cannot wrap.
    if (bytes.size() - at < 2) return damaged("truncated");
    TLexiconEntry e;
    e.kind = static_cast<uint8_t>(bytes[at]);
    const size_t n = static_cast<unsigned char>(bytes[at + 1]);
    at += 2;
    if (n == 0 || n > kLexiconMaxWord || bytes.size() - at < n) return damaged("bad word length");
    e.word.assign(bytes.data() + at, n);
    at += n;
    // Strictly ascending: a repeated entry is refused as well, since the binary search and the
    // merge rely on sorted, distinct input.
    if (!out->empty() && !(out->back() < e)) return damaged("not in order");
    out->push_back(std::move(e));
  }
  return true;
}

// The length is stored in one byte and the reader refuses 0 or more than kLexiconMaxWord, so
// entries must keep to the limits that Note applies.
bool WriteLexiconFile(const std::string& path, const std::vector<TLexiconEntry>& entries) {
  std::string bytes(kMagic, 4);
  char count[4];
  foundation::EncodeFixed32(count, static_cast<uint32_t>(entries.size()));
  bytes.append(count, 4);
  for (const TLexiconEntry& e : entries) {
    bytes += static_cast<char>(e.kind);
    bytes += static_cast<char>(e.word.size());
    bytes += e.word;
  }
  return platform::WriteFileAtomic(path, bytes);
}

void ForEachWithPrefix(const std::vector<TLexiconEntry>& entries, uint8_t kind,
                       std::string_view prefix,
                       const std::function<bool(const TLexiconEntry&)>& fn) {
  // The bare prefix sorts before every longer word that begins with it, so matches form one run
  // from the lower bound. For "ca" that is "ca", "cab", "cat", and "cb" ends the loop. An empty
  // prefix visits the whole kind.
  TLexiconEntry key{kind, std::string(prefix)};
  for (auto it = std::lower_bound(entries.begin(), entries.end(), key); it != entries.end(); ++it) {
    if (it->kind != kind || it->word.compare(0, prefix.size(), prefix) != 0) break;
    if (!fn(*it)) break;
  }
}

TLexicon::TLexicon() : recent_(size_t{1} << kRecentBits, 0) {}

void TLexicon::Note(uint8_t kind, std::string_view word) {
  if (word.empty() || word.size() > kLexiconMaxWord) return;
  const uint64_t h = HashWord(kind, word);
  // The top 15 bits give an index from 0 to 32767, always inside the table.
  uint64_t& slot = recent_[h >> (64 - kRecentBits)];
  std::lock_guard<std::mutex> guard(mutex_);
  if (slot == h) return;
  // A newcomer simply replaces the slot's former word. If that one returns it is queued a second
  // time, which costs only a duplicate that sorting removes.
  slot = h;
  pending_.push_back(TLexiconEntry{kind, LexiconForm(word)});
  generation_.fetch_add(1, std::memory_order_release);
  // Repeats that slipped past the recent words are folded now and then.
  if (pending_.size() % 262144 == 0) SortUnique(&pending_);
}

// May count duplicates that have not been folded yet.
size_t TLexicon::pending() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return pending_.size();
}

bool TLexicon::SaveDue(bool final) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (pending_.empty()) return false;
  if (final || pending_.size() >= kMaxPending) return true;
  // With 800000 entries in the file a save waits for 100000 words; with 80000 the eighth is only
  // 10000, so the minimum of 50000 holds.
  return pending_.size() >= std::max(kMinWordsPerSave, file_entries_ / 8);
}

bool TLexicon::Save(const std::string& path, foundation::TIndxLog* log) {
  std::vector<TLexiconEntry> noted;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (pending_.empty()) return true;
    // Swapping under the lock leaves an empty list behind, so Note can go on while the file is
    // read and written.
    noted.swap(pending_);
    generation_.fetch_add(1, std::memory_order_release);
  }
  bool ok = false;
  try {
    SortUnique(&noted);
    std::vector<TLexiconEntry> file;
    (void)ReadLexiconFile(path, &file, log);  // a damaged list is written anew
    std::vector<TLexiconEntry> merged;
    merged.reserve(file.size() + noted.size());
    // Both inputs must be sorted by now. After a failed read `file` is empty and the result is
    // just the noted words.
    std::set_union(file.begin(), file.end(), noted.begin(), noted.end(),
                   std::back_inserter(merged));
    ok = WriteLexiconFile(path, merged);
    if (ok) {
      std::lock_guard<std::mutex> guard(mutex_);
      file_entries_ = merged.size();
    } else {
      foundation::LogWrite(log, "[Lexicon] the word list could not be written: " + path, 0);
    }
  } catch (const std::exception& e) {
    foundation::LogWrite(log, std::string("[Lexicon] save failed: ") + e.what(), 0);
  }
  // Reached after a failed write and after an exception alike. The words join those noted
  // meanwhile; order does not matter here, as the next save sorts again.
  if (!ok) {
    std::lock_guard<std::mutex> guard(mutex_);
    pending_.insert(pending_.end(), noted.begin(), noted.end());
    generation_.fetch_add(1, std::memory_order_release);
  }
  return ok;
}

void TLexicon::Clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  pending_.clear();
  generation_.fetch_add(1, std::memory_order_release);
  // The hashes must go with the words: a hash left behind would make Note skip a word that is no
  // longer pending.
  std::fill(recent_.begin(), recent_.end(), 0);
  file_entries_ = 0;
}

std::vector<TLexiconEntry> TLexicon::PendingEntries() const {
  std::vector<TLexiconEntry> copy;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    copy = pending_;
  }
  // Sorting the copy after the lock is released keeps writers from waiting for it.
  SortUnique(&copy);
  return copy;
}

}  // namespace engine

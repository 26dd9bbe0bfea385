/*
 * Finds words by prefix or by closeness in two sorted lists, the saved file's and the writer's
 * unsaved one, and gives a word of both lists once. A closeness search first compares lengths and
 * letter masks, then works out an edit distance only for the words that pass. The cache rebuilds
 * only the list whose source changed and hands out shared snapshots, so a search goes on with the
 * one it holds while a newer one is made.
 */
#include "search/word_list.h"

#include <algorithm>
#include <bit>
#include <exception>

#include "platform/files.h"

namespace search {

uint64_t LetterMask(std::string_view word) {
  uint64_t mask = 0;
  for (const char ch : word) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned bit;
    if (c >= 0xC0) {
      // The cases lie 32 codes apart, so 0xC1 and 0xE1 both give bit 1.
      bit = (c - 0xC0u) & 31u;  // Windows-1251 letters, lower and upper case alike
    } else if (c >= 'a' && c <= 'z') {
      bit = 32u + (c - 'a');
    } else {
      // Bits 58 to 63 are shared by the remaining bytes, digits and capital Latin letters among
      // them. Sharing can hide a difference but never invent one, so the mask does not rule out a
      // word that is near.
      bit = 58u + c % 6u;
    }
    mask |= uint64_t{1} << bit;
  }
  return mask;
}

bool MayBeNear(size_t a_length, uint64_t a_mask, size_t b_length, uint64_t b_mask, int limit) {
  const size_t gap = a_length > b_length ? a_length - b_length : b_length - a_length;
  if (gap > static_cast<size_t>(limit)) return false;
  // Each edit brings at most one letter the other word lacks to either side.
  return std::popcount(a_mask & ~b_mask) <= limit && std::popcount(b_mask & ~a_mask) <= limit;
}

int EditDistance(std::string_view a, std::string_view b, int limit) {
  const size_t n = a.size();
  const size_t m = b.size();
  // Each edit changes the length by one at most, so a larger gap settles the answer without the
  // table.
  if ((n > m ? n - m : m - n) > static_cast<size_t>(limit)) return limit + 1;
  // Kept between calls: a suggestion works out many distances in a row.
  thread_local std::vector<int> before, previous, current;
  // Three rows of the distance table are enough: `current` is row i, `previous` row i - 1 and
  // `before` row i - 2, which only the swap of neighbours looks at.
  before.assign(m + 1, 0);
  current.assign(m + 1, 0);
  previous.resize(m + 1);
  for (size_t j = 0; j <= m; ++j) previous[j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i) {
    current[0] = static_cast<int>(i);
    int row_best = current[0];
    for (size_t j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int d = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // Two neighbours swapped count as one edit: for "ab" and "ba", at i = j = 2, the cell
      // becomes before[0] + 1 = 1 instead of 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d = std::min(d, before[j - 2] + 1);
      current[j] = d;
      row_best = std::min(row_best, d);
    }
    // The smallest value of a row never falls in later rows, and a swap reaching back two rows
    // cannot get below the limit again either, so the rest need not be worked out.
    if (row_best > limit) return limit + 1;
    // The rows move up by swapping buffers; `current` gets the oldest one, which the next round
    // overwrites. The finished row is therefore in `previous` after the loop, also when `a` is
    // empty.
    before.swap(previous);
    previous.swap(current);
  }
  return std::min(previous[m], limit + 1);
}

// ------------------------------------------------------------ TWordListPart

TWordListPart::TWordListPart(std::vector<engine::TLexiconEntry> entries)
    : entries_(std::move(entries)) {}

const std::vector<uint64_t>& TWordListPart::masks() const {
  // Searches on several threads may share one const part; call_once lets one of them fill the
  // masks while the others wait.
  std::call_once(masks_made_, [this] {
    masks_.reserve(entries_.size());
    for (const engine::TLexiconEntry& e : entries_) masks_.push_back(LetterMask(e.word));
  });
  return masks_;
}

void TWordListPart::KindRange(uint8_t kind, size_t* first, size_t* last) const {
  const auto by_kind = [](const engine::TLexiconEntry& e, uint8_t k) { return e.kind < k; };
  const auto begin = std::lower_bound(entries_.begin(), entries_.end(), kind, by_kind);
  // Kind 255 ends at the end of the list, because kind + 1 would wrap to 0 in a byte.
  const auto end = kind == 255 ? entries_.end()
                               : std::lower_bound(begin, entries_.end(),
                                                  static_cast<uint8_t>(kind + 1), by_kind);
  *first = static_cast<size_t>(begin - entries_.begin());
  *last = static_cast<size_t>(end - entries_.begin());
}

// ---------------------------------------------------------------- TWordList

void TWordList::ForEachWithPrefix(
    uint8_t kind, std::string_view prefix,
    const std::function<bool(const engine::TLexiconEntry&)>& fn) const {
  // The bare prefix sorts before every longer word that begins with it, so lower_bound lands on
  // the first match, and the first entry not `inside` ends that list's share.
  const engine::TLexiconEntry key{kind, std::string(prefix)};
  const auto& a = file_->entries();
  const auto& b = pending_->entries();
  auto i = std::lower_bound(a.begin(), a.end(), key);
  auto j = std::lower_bound(b.begin(), b.end(), key);
  const auto inside = [&](const engine::TLexiconEntry& e) {
    return e.kind == kind && e.word.compare(0, prefix.size(), prefix) == 0;
  };
  for (;;) {
    const bool more_a = i != a.end() && inside(*i);
    const bool more_b = j != b.end() && inside(*j);
    if (!more_a && !more_b) return;
    const engine::TLexiconEntry* next;
    if (more_a && more_b) {
      // A word in both lists moves both iterators on, so `fn` gets it once.
      if (*i == *j) {
        next = &*i;
        ++i;
        ++j;
      } else if (*i < *j) {
        next = &*i++;
      } else {
        next = &*j++;
      }
    } else if (more_a) {
      next = &*i++;
    } else {
      next = &*j++;
    }
    if (!fn(*next)) return;
  }
}

// The words returned are views into the entries of the two parts, so the caller must hold this
// list for as long as it uses them.
std::vector<TWordList::Near> TWordList::WordsNear(uint8_t kind, std::string_view word,
                                                  int limit) const {
  const uint64_t mask = LetterMask(word);
  const auto scan = [&](const TWordListPart& part) {
    std::vector<Near> out;
    size_t first = 0;
    size_t last = 0;
    part.KindRange(kind, &first, &last);
    const auto& entries = part.entries();
    const auto& masks = part.masks();
    for (size_t k = first; k < last; ++k) {
      const std::string& candidate = entries[k].word;
      if (!MayBeNear(word.size(), mask, candidate.size(), masks[k], limit)) continue;
      const int edits = EditDistance(word, candidate, limit);
      // Distance 0 is the word itself, and limit + 1 stands for anything too far.
      if (edits >= 1 && edits <= limit) out.push_back({edits, candidate});
    }
    return out;
  };
  std::vector<Near> from_file = scan(*file_);
  if (pending_->size() == 0) return from_file;
  std::vector<Near> from_pending = scan(*pending_);
  // Both are in word order; merged, a word of both once.
  std::vector<Near> merged;
  merged.reserve(from_file.size() + from_pending.size());
  size_t i = 0;
  size_t j = 0;
  while (i < from_file.size() || j < from_pending.size()) {
    if (j == from_pending.size() ||
        (i < from_file.size() && from_file[i].word <= from_pending[j].word)) {
      if (j < from_pending.size() && from_file[i].word == from_pending[j].word) ++j;
      merged.push_back(from_file[i++]);
    } else {
      merged.push_back(from_pending[j++]);
    }
  }
  return merged;
}

// ----------------------------------------------------------- TWordListCache

std::shared_ptr<const TWordList> TWordListCache::Get(const std::string& path,
                                                     const engine::TLexicon* pending,
                                                     foundation::TIndxLog* log) {
  // The lock is held during the read as well, so callers that come together wait for one read
  // instead of each doing their own.
  std::lock_guard<std::mutex> guard(mutex_);
  const platform::FileInfo info = platform::GetFileInfo(path);
  const bool same_file = file_known_ && path == path_ && info.exists == file_exists_ &&
                         info.size == file_size_ && info.mtime_ns == file_mtime_ns_;
  const uint64_t generation = pending != nullptr ? pending->generation() : 0;
  const bool same_pending =
      pending_known_ && pending == pending_source_ && generation == pending_generation_;
  if (list_ && same_file && same_pending) return list_;
  try {
    // An unchanged part is carried over to the new list together with any masks already made for
    // it.
    std::shared_ptr<const TWordListPart> file_part = list_ ? list_->file_ : nullptr;
    if (!same_file || !file_part) {
      std::vector<engine::TLexiconEntry> entries;
      if (info.exists) (void)engine::ReadLexiconFile(path, &entries, log);
      ++file_reads_;
      file_part = std::make_shared<const TWordListPart>(std::move(entries));
      path_ = path;
      file_exists_ = info.exists;
      file_size_ = info.size;
      file_mtime_ns_ = info.mtime_ns;
      file_known_ = true;
    }
    std::shared_ptr<const TWordListPart> pending_part = list_ ? list_->pending_ : nullptr;
    if (!same_pending || !pending_part) {
      pending_part = std::make_shared<const TWordListPart>(
          pending != nullptr ? pending->PendingEntries() : std::vector<engine::TLexiconEntry>{});
      pending_source_ = pending;
      pending_generation_ = generation;
      pending_known_ = true;
    }
    list_ = std::make_shared<const TWordList>(std::move(file_part), std::move(pending_part));
  } catch (const std::exception& e) {
    foundation::LogWrite(log, std::string("[Lexicon] the word list cannot be held: ") + e.what(),
                         0);
    // Forgetting everything makes the next call read again; the empty list goes to this caller
    // only and is not kept.
    list_.reset();
    file_known_ = pending_known_ = false;
    return std::make_shared<const TWordList>(std::make_shared<const TWordListPart>(),
                                             std::make_shared<const TWordListPart>());
  }
  return list_;
}

uint64_t TWordListCache::file_reads() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return file_reads_;
}

}  // namespace search

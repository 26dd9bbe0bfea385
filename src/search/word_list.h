#pragma once
// The index's word list (`1_lx`, with the words a writer has not saved yet)
// held in memory between searches: every keystroke of a word being typed asks
// it for suggestions, and reading and parsing the file each time cost more
// than the search itself. The list is read again when the file changes (its
// size or modification time) or the writer's unsaved words do.
//
// For suggestions every entry carries a sketch (its length and the set of its
// letters as a 64-bit mask): a word within k edits of another has a length
// within k of it, and neither has more than k letters the other lacks, so
// most of the list is passed over without working out an edit distance.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lexicon.h"
#include "foundation/indx_log.h"

namespace search {

// The letters of a word as a set: one bit per letter (Cyrillic and Latin
// letters have bits of their own; other bytes share a few). Two words whose
// masks differ by more than k bits either way are more than k edits apart.
[[nodiscard]] uint64_t LetterMask(std::string_view word);

// Whether `a` and `b` may be within `limit` edits (a letter added, dropped,
// changed, or two neighbours swapped), judged from their lengths and masks
// alone: false means they are not.
[[nodiscard]] bool MayBeNear(size_t a_length, uint64_t a_mask, size_t b_length, uint64_t b_mask,
                             int limit);

// One sorted, distinct list of entries with their sketches.
class TWordListPart {
 public:
  TWordListPart() = default;
  explicit TWordListPart(std::vector<engine::TLexiconEntry> entries);
  [[nodiscard]] const std::vector<engine::TLexiconEntry>& entries() const { return entries_; }
  [[nodiscard]] size_t size() const { return entries_.size(); }
  // The range of the entries of `kind`.
  void KindRange(uint8_t kind, size_t* first, size_t* last) const;
  // The letter masks of the entries, made when first asked for (a process
  // that only expands prefixes never needs them).
  [[nodiscard]] const std::vector<uint64_t>& masks() const;

 private:
  std::vector<engine::TLexiconEntry> entries_;
  mutable std::once_flag masks_made_;
  mutable std::vector<uint64_t> masks_;
};

// A snapshot of the word list: the file's entries and the unsaved ones (the
// two may share words). Never changes once made; searches hold it as long as
// they need it.
class TWordList {
 public:
  TWordList(std::shared_ptr<const TWordListPart> file, std::shared_ptr<const TWordListPart> pending)
      : file_(std::move(file)), pending_(std::move(pending)) {}

  // Calls `fn` for every distinct word of `kind` that begins with `prefix`,
  // in the order of the merged list, while it returns true.
  void ForEachWithPrefix(uint8_t kind, std::string_view prefix,
                         const std::function<bool(const engine::TLexiconEntry&)>& fn) const;
  // Every distinct word of `kind` within `limit` edits of `word` (itself
  // left out), in the order of the merged list, with its edits.
  struct Near {
    int edits;
    std::string_view word;
  };
  [[nodiscard]] std::vector<Near> WordsNear(uint8_t kind, std::string_view word, int limit) const;
  [[nodiscard]] size_t size() const { return file_->size() + pending_->size(); }

 private:
  friend class TWordListCache;
  std::shared_ptr<const TWordListPart> file_;
  std::shared_ptr<const TWordListPart> pending_;
};

// Edits between two words (a letter added, dropped or changed, or two
// neighbours swapped), or `limit` + 1 when there are more than `limit`.
[[nodiscard]] int EditDistance(std::string_view a, std::string_view b, int limit);

// The word list of one index kept between searches. Thread-safe.
class TWordListCache {
 public:
  // The list of the file at `path` with the unsaved words of `pending` (may
  // be null); read again only when either changed since the last call.
  [[nodiscard]] std::shared_ptr<const TWordList> Get(const std::string& path,
                                                     const engine::TLexicon* pending,
                                                     foundation::TIndxLog* log);
  // How many times the file was read (for tests and the log).
  [[nodiscard]] uint64_t file_reads() const;

 private:
  mutable std::mutex mutex_;
  std::string path_;
  bool file_known_ = false;
  bool file_exists_ = false;
  uint64_t file_size_ = 0;
  int64_t file_mtime_ns_ = 0;
  const engine::TLexicon* pending_source_ = nullptr;
  uint64_t pending_generation_ = 0;
  bool pending_known_ = false;
  uint64_t file_reads_ = 0;
  std::shared_ptr<const TWordList> list_;
};

}  // namespace search

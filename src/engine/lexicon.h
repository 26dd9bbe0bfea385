#pragma once
// The words of the index as they were written (lower case, not stemmed), per
// criterion kind: what prefix searches expand against and what suggestions
// for a word that finds nothing are picked from. The postings know term codes
// only, so without this list neither could name a word.
//
// The file (`1_lx`, docs/formats.md) holds the entries sorted by kind and then
// by their bytes. A writer collects the words it meets in a TLexicon and
// merges them into the file at its saves; words are never taken out (a word
// whose documents went simply finds nothing).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/indx_log.h"

namespace engine {

struct TLexiconEntry {
  uint8_t kind = 0;  // criterion kind (0: body and name words)
  std::string word;  // lower case
  bool operator<(const TLexiconEntry& o) const {
    return kind != o.kind ? kind < o.kind : word < o.word;
  }
  bool operator==(const TLexiconEntry& o) const { return kind == o.kind && word == o.word; }
};

// Longer words are left out of the list (nobody types them as a prefix, and a
// suggestion of that length would not help).
inline constexpr size_t kLexiconMaxWord = 64;

// How a word is kept: lower case the way the term of the word is made (ASCII
// for a word that ends in a Latin letter, Windows-1251 otherwise), so that the
// term of the kept form is the term of the word.
[[nodiscard]] std::string LexiconForm(std::string_view word);

// The entries of a lexicon file, sorted; false (and none) when it is missing
// or damaged (logged).
[[nodiscard]] bool ReadLexiconFile(const std::string& path, std::vector<TLexiconEntry>* out,
                                   foundation::TIndxLog* log);
// Writes sorted, distinct entries through a new file and a rename.
[[nodiscard]] bool WriteLexiconFile(const std::string& path,
                                    const std::vector<TLexiconEntry>& entries);

// Calls `fn` for every entry of `kind` that begins with `prefix` (lower case),
// in order, while it returns true. `entries` is sorted.
void ForEachWithPrefix(const std::vector<TLexiconEntry>& entries, uint8_t kind,
                       std::string_view prefix,
                       const std::function<bool(const TLexiconEntry&)>& fn);

// The words a writer met since its last save. Thread-safe.
class TLexicon {
 public:
  TLexicon();
  // Notes one word as cut from text (any case).
  void Note(uint8_t kind, std::string_view word);
  [[nodiscard]] size_t pending() const;
  // Merges the noted words into the file at `path`; the noted words are
  // forgotten only when the file was written.
  bool Save(const std::string& path, foundation::TIndxLog* log);
  // Whether a save is worth its rewrite now: many words wait, or `final`.
  [[nodiscard]] bool SaveDue(bool final) const;
  void Clear();
  // A copy of the noted words, sorted and distinct.
  [[nodiscard]] std::vector<TLexiconEntry> PendingEntries() const;
  // Changes whenever the noted words do: a reader that kept a copy of them
  // knows whether the copy is still what PendingEntries would give.
  [[nodiscard]] uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  static constexpr size_t kRecentBits = 15;
  mutable std::mutex mutex_;
  std::vector<TLexiconEntry> pending_;
  // Hashes of the words noted last (direct-mapped): text repeats its words,
  // and a word met again need not be lowered and kept again.
  std::vector<uint64_t> recent_;
  size_t file_entries_ = 0;  // at the last save or read
  std::atomic<uint64_t> generation_{0};
};

}  // namespace engine

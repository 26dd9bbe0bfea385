#pragma once
// Whether a document holds a phrase: its words one after the other, in order.
//
// A stored position names a block of 100 characters, not a word, so the
// positions only say where a phrase may stand: a word of the phrase must lie
// in the block of the word before it or in the next one. Those places are
// then read in the stored text (only the 3000-character chunks that hold
// them, and of those only the stretch from the first word's block to the
// last word's) and the words there are cut and made into terms as the
// indexer made them. Words of names and header fields (reserved positions) and the words
// of criteria (no positions) are checked in the document record's fields.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index_records.h"
#include "language/ispell.h"
#include "language/term_cache.h"
#include "search/find_docs.h"
#include "search/query_parser.h"

namespace search {

class TIndx_Search;
class TBodyReader;
struct TDocView;

// True when the words of `text`, cut as the indexer cuts text and made into
// terms under `criterion_kind`, hold `terms` one right after the other.
[[nodiscard]] bool TextHoldsPhrase(std::string_view text, std::span<const int32_t> terms,
                                   int criterion_kind, const language::TISPELL& ispell);

// Checks documents for one phrase, one after another. Call under the
// connection's lock.
class TPhraseCheck {
 public:
  TPhraseCheck(TIndx_Search* c, const TQueryPhrase& phrase, const language::TISPELL& ispell);
  ~TPhraseCheck();
  TPhraseCheck(const TPhraseCheck&) = delete;
  TPhraseCheck& operator=(const TPhraseCheck&) = delete;
  // Whether document `doc_id` holds the phrase. For a phrase of body words
  // `positions[k]` are the stored positions of the phrase's word k in the
  // document (any order); a document without them holds no such phrase.
  // Criterion phrases ignore them.
  [[nodiscard]] bool Holds(int32_t doc_id, std::span<const std::span<const uint16_t>> positions);
  // Documents whose text was read so far (for the log).
  [[nodiscard]] uint64_t texts_read() const { return texts_read_; }

 private:
  // A stretch of text where the phrase may stand: its first word starts in
  // block `first`, its last in block `last` (or anywhere from the cap on).
  struct Stretch {
    uint32_t first;
    uint32_t last;
    bool to_end;
  };
  void FindStretches(uint16_t cap);
  [[nodiscard]] bool FieldsHold(const engine::TDocRecord& record);
  [[nodiscard]] bool StretchHolds(const Stretch& stretch);

  TIndx_Search* c_;
  const language::TISPELL& ispell_;
  int kind_;
  std::vector<int32_t> terms_;
  language::TermCache cache_;
  std::string scratch_;
  std::vector<std::vector<uint16_t>> sorted_;
  std::vector<uint16_t> reach_;
  std::vector<uint16_t> next_;
  std::vector<Stretch> stretches_;
  std::vector<int32_t> ring_;  // the terms of the last words cut, as a ring
  std::unique_ptr<TBodyReader> body_;
  std::unique_ptr<TDocView> view_;  // kept: its buffers are reused
  uint64_t texts_read_ = 0;
};

// The documents of `candidates` (which hold every word of the phrase) that
// hold the phrase. The phrase's words must have their postings. Call under
// the connection's lock.
[[nodiscard]] std::unique_ptr<TFINDDOCS> FilterPhrase(TIndx_Search* c, const TQueryPhrase& phrase,
                                                      const TFINDDOCS& candidates,
                                                      const language::TISPELL& ispell);

}  // namespace search

#pragma once
// Whether a document holds a phrase: its words one after the other, in order.
//
// A stored position names a block of 100 characters, not a word, so the
// positions only say where a phrase may stand: a word of the phrase must lie
// in the block of the word before it or in the next one. Those places are
// then read in the stored text (only the 3000-character chunks that hold
// them) and the words there are cut and made into terms as the indexer made
// them. Words of names and header fields (reserved positions) and the words
// of criteria (no positions) are checked in the document record's fields.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "language/ispell.h"
#include "search/find_docs.h"
#include "search/query_parser.h"

namespace search {

class TIndx_Search;

// True when the words of `text`, cut as the indexer cuts text and made into
// terms under `criterion_kind`, hold `terms` one right after the other.
[[nodiscard]] bool TextHoldsPhrase(std::string_view text, std::span<const int32_t> terms,
                                   int criterion_kind, const language::TISPELL& ispell);

// The documents of `candidates` (which hold every word of the phrase) that
// hold the phrase. The phrase's words must have their postings. Call under
// the connection's lock.
[[nodiscard]] std::unique_ptr<TFINDDOCS> FilterPhrase(TIndx_Search* c, const TQueryPhrase& phrase,
                                                      const TFINDDOCS& candidates,
                                                      const language::TISPELL& ispell);

}  // namespace search

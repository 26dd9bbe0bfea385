#pragma once
// One distinct term of a query: what the parser learnt about it, the postings
// the word lookup found, and its number in the query's word list (which the
// highlighter and the weighed rows refer to).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "search/find_docs.h"

namespace search {

struct TQueryWord {
  static constexpr size_t kMaxTextLength = 32;

  std::string term_text;     // normalised text (or an exact criterion value), at most 32 chars
  std::string display_text;  // the same; read by the highlighter
  uint8_t lang_mark = 2;
  int32_t term = 0;  // the key of every lookup
  uint32_t weight = 1;
  int32_t criterion_kind = 0;  // 0 for query words
  uint32_t doc_count = 0;      // over all index levels, before any filtering
  uint32_t pos_count = 0;
  uint8_t stop_flag = 0;
  std::unique_ptr<TFINDDOCS> postings;  // none until looked up (or when not found)
  uint32_t list_index = 0;
  bool negated_only = false;  // the term occurs only negated in the query
  // The word as the user wrote it, in the word list's lower case (empty for
  // exact criterion values): what a suggestion is looked for with.
  std::string typed;
  bool from_prefix = false;  // entered by the expansion of a prefix
  // The weighing's inverse document frequency, kept with the counts it was
  // worked out from (-1: none yet).
  double idf = 0;
  int64_t idf_live_docs = -1;
  uint32_t idf_doc_count = 0;
};

// Owns its records; pointers to them stay valid until the list is cleared.
using TQueryWordList = std::vector<std::unique_ptr<TQueryWord>>;

}  // namespace search

#pragma once
// Weighing of a result row: BM25 over the query words found in the document,
// damped by the span of the smallest stretch of text that holds all of them.

#include <cstdint>
#include <span>
#include <vector>

#include "search/find_docs.h"
#include "search/query_word.h"

namespace search {

// Figures of the whole index that the score needs.
struct TRankStats {
  int64_t live_docs = 0;          // N: document records minus deleted ones
  int64_t total_text_length = 0;  // T: characters of text in the index
};

inline constexpr double kBm25K1 = 2.0;
inline constexpr double kBm25B = 0.01;
inline constexpr double kSpanDamping = 0.03;  // per 100-character block of window span
inline constexpr double kWeightScale = 100'000'000.0;
inline constexpr size_t kMaxWeighWords = 100;  // words beyond these are not weighed
inline constexpr int kMaxWindows = 400;        // windows looked at per row
// Document length used when the document is missing from the table.
inline constexpr int64_t kUnknownLastPosition = 1000;

// The smallest window holding one position of every list: its span (in
// position blocks) and its first and last position. Each list is one word's
// positions in a document, in increasing order.
struct TBestWindow {
  int span = 0;
  uint16_t first = 0;
  uint16_t last = 0;
};
[[nodiscard]] TBestWindow FindBestWindow(std::span<const std::span<const uint16_t>> positions);

// The BM25 part of the score for one word of a document.
[[nodiscard]] double Bm25Term(int64_t live_docs, uint32_t doc_count, uint32_t term_frequency,
                              double doc_length, double average_length);
// The same in two steps: the word's inverse document frequency, the same for
// every document, then the term of one document.
[[nodiscard]] double Bm25Idf(int64_t live_docs, uint32_t doc_count);
[[nodiscard]] double Bm25TermOfIdf(double idf, uint32_t term_frequency, double doc_length,
                                   double average_length);

// Weighs row `row` of `result`: `words` are the weighting words whose postings
// contain the row's document, each postings cursor on that document (at most
// kMaxWeighWords are used). `last_position` is the document's last position
// from the document table, or -1 when it is not there. Sets the row's weight
// and stores its data in the pool: the words' list indexes, then the first and
// last position of the best window. False when the pool cannot grow.
bool WeighRow(TFINDDOCS* result, uint32_t row, std::span<TQueryWord* const> words,
              const TRankStats& stats, int64_t last_position);

// A weighed document: its weight and the row data WeighRow stores.
struct TWeighed {
  int32_t weight = 0;
  std::vector<uint16_t> data;
};
// The weighing of WeighRow for a document whose words' positions are given
// (positions[i] belongs to words[i]), wherever they were read from.
void WeighDoc(std::span<TQueryWord* const> words,
              std::span<const std::span<const uint16_t>> positions, const TRankStats& stats,
              int64_t last_position, TWeighed* out);
// A weight no document can pass whose words (at most kMaxWeighWords of
// `words`) occur `term_frequencies[i]` times, whatever its length and the
// span of its words; with no frequencies given, whatever they are.
[[nodiscard]] int32_t WeightBound(std::span<TQueryWord* const> words, const TRankStats& stats,
                                  std::span<const uint32_t> term_frequencies = {});

}  // namespace search

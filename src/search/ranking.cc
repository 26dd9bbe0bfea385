#include "search/ranking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace search {

TBestWindow FindBestWindow(std::span<const std::span<const uint16_t>> positions) {
  // Scratch lists kept per thread: a row is weighed for every document of a
  // result, and allocating them each time cost more than the walk.
  thread_local std::vector<std::span<const uint16_t>> lists;
  thread_local std::vector<size_t> cursor;
  lists.clear();
  for (const auto& list : positions)
    if (!list.empty()) lists.push_back(list);
  TBestWindow best;
  if (lists.empty()) return best;
  const size_t count = lists.size();
  if (count == 1) {
    // Every window of one word spans nothing: the walk below stops at the
    // first position not followed by a greater one.
    const std::span<const uint16_t> only = lists[0];
    size_t k = 0;
    while (k + 1 < only.size() && only[k + 1] <= only[k]) ++k;
    best.first = best.last = only[k];
    return best;
  }
  cursor.assign(count, 0);

  bool have_best = false;
  int windows = 0;
  size_t lo_word = 0;
  int lo = 0;
  int hi = 0;
  auto measure = [&] {
    lo_word = 0;
    lo = lists[0][cursor[0]];
    hi = lo;
    for (size_t i = 1; i < count; ++i) {
      const int p = lists[i][cursor[i]];
      if (p < lo) {
        lo = p;
        lo_word = i;
      }
      hi = std::max(hi, p);
    }
  };
  // Returns true when the window just recorded ends the search (span 0).
  auto record = [&] {
    const int span = hi - lo;
    if (!have_best || span < best.span) {
      best = {span, static_cast<uint16_t>(lo), static_cast<uint16_t>(hi)};
      have_best = true;
    }
    ++windows;
    return span == 0;
  };

  for (;;) {
    measure();
    const auto& lo_list = lists[lo_word];
    if (cursor[lo_word] + 1 >= lo_list.size()) break;
    const int next = lo_list[cursor[lo_word] + 1];
    if (next > hi) {
      // The window lo..hi cannot shrink further by moving lo within it.
      if (record() || windows >= kMaxWindows - 1) break;
    }
    ++cursor[lo_word];
  }
  measure();
  record();
  return best;
}

double Bm25Idf(int64_t live_docs, uint32_t doc_count) {
  const double n = static_cast<double>(std::max<int64_t>(live_docs, 1));
  const double df = static_cast<double>(std::max<uint32_t>(doc_count, 1));
  return std::log10(n / df);
}

double Bm25TermOfIdf(double idf, uint32_t term_frequency, double doc_length,
                     double average_length) {
  const double tf = term_frequency;
  const double norm = kBm25K1 * (1.0 - kBm25B + kBm25B * doc_length / average_length);
  return idf * tf * (kBm25K1 + 1.0) / (tf + norm);
}

double Bm25Term(int64_t live_docs, uint32_t doc_count, uint32_t term_frequency, double doc_length,
                double average_length) {
  return Bm25TermOfIdf(Bm25Idf(live_docs, doc_count), term_frequency, doc_length,
                       average_length);
}

namespace {

// The word's inverse document frequency, worked out once per result.
double IdfOf(TQueryWord* w, int64_t live) {
  if (w->idf_live_docs != live || w->idf_doc_count != w->doc_count) {
    w->idf = Bm25Idf(live, w->doc_count);
    w->idf_live_docs = live;
    w->idf_doc_count = w->doc_count;
  }
  return w->idf;
}

int32_t StoredWeight(double weight) {
  // Many rare words can push the product past 32 bits; such a row simply has
  // the greatest weight there is rather than a wrapped one.
  if (weight >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (weight <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (std::isfinite(weight)) return static_cast<int32_t>(weight);
  return 0;
}

}  // namespace

void WeighDoc(std::span<TQueryWord* const> words,
              std::span<const std::span<const uint16_t>> positions, const TRankStats& stats,
              int64_t last_position, TWeighed* out) {
  const size_t used = std::min({words.size(), positions.size(), kMaxWeighWords});
  const TBestWindow window = FindBestWindow(positions.first(used));

  const int64_t live = std::max<int64_t>(stats.live_docs, 1);
  const double average_length =
      static_cast<double>(std::max<int64_t>(stats.total_text_length, 0) / 100 + 1) /
      static_cast<double>(live);
  double doc_length = static_cast<double>(last_position);
  if (last_position < 0) doc_length = kUnknownLastPosition;
  if (last_position == 0) doc_length = 1;

  double score = 0;
  for (size_t i = 0; i < used; ++i) {
    TQueryWord* w = words[i];
    if (w == nullptr) continue;
    score += Bm25TermOfIdf(IdfOf(w, live), static_cast<uint32_t>(positions[i].size()),
                           doc_length, average_length);
  }
  // exp(0) is 1: a window of one block leaves the score as it is.
  const double scaled = kWeightScale * score;
  out->weight = StoredWeight(
      std::nearbyint(window.span == 0 ? scaled : scaled / std::exp(kSpanDamping * window.span)));
  out->data.clear();
  for (size_t i = 0; i < used; ++i)
    out->data.push_back(words[i] != nullptr ? static_cast<uint16_t>(words[i]->list_index) : 0);
  out->data.push_back(window.first);
  out->data.push_back(window.last);
}

int32_t WeightBound(std::span<TQueryWord* const> words, const TRankStats& stats,
                    std::span<const uint32_t> term_frequencies) {
  const size_t used = std::min(words.size(), kMaxWeighWords);
  const int64_t live = std::max<int64_t>(stats.live_docs, 1);
  // The length part of a term's divisor is never below k1 (1 - b): a
  // document has at least one position block.
  const double least_norm = kBm25K1 * (1.0 - kBm25B);
  double bound = 0;
  for (size_t i = 0; i < used; ++i) {
    if (words[i] == nullptr) continue;
    const double idf = IdfOf(words[i], live);
    // A word of no weight (in every document) adds exactly nothing.
    if (!(idf > 0)) continue;
    if (i < term_frequencies.size()) {
      const double tf = term_frequencies[i];
      bound += idf * tf * (kBm25K1 + 1.0) / (tf + least_norm);
    } else {
      bound += idf * (kBm25K1 + 1.0);
    }
  }
  if (bound == 0) return 0;
  // Rounding of the weighing itself stays far inside the margin.
  return StoredWeight(std::ceil(kWeightScale * bound * (1.0 + 1e-9)) + 1);
}

bool WeighRow(TFINDDOCS* result, uint32_t row, std::span<TQueryWord* const> words,
              const TRankStats& stats, int64_t last_position) {
  if (result == nullptr || row >= result->count()) return false;
  const size_t used = std::min(words.size(), kMaxWeighWords);

  thread_local std::vector<std::span<const uint16_t>> positions;
  positions.clear();
  for (size_t i = 0; i < used; ++i) {
    const TFINDDOCS* postings = words[i] != nullptr ? words[i]->postings.get() : nullptr;
    if (postings == nullptr || postings->cursor() >= postings->count()) {
      positions.emplace_back();
      continue;
    }
    positions.push_back(postings->values(postings->cursor()));
  }
  thread_local TWeighed weighed;
  WeighDoc(words.first(used), positions, stats, last_position, &weighed);
  result->entry(row).weight = weighed.weight;
  return result->SetRowData(row, weighed.data);
}

}  // namespace search

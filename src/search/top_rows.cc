/*
 * Ranks result rows and keeps the best few of a stream of them in a bounded heap. Offer drops a
 * row that does not enter and otherwise puts it in place of the worst one; TakeInOrder sorts what
 * is left at the end. One comparison serves entry, heap and final sort, so they cannot disagree.
 */
#include "search/top_rows.h"

#include <algorithm>

namespace search {

bool RowBefore(const TRowOrder& order, const TRankedRow& a, const TRankedRow& b) {
  using Key = TRowOrder::Key;
  switch (order.key) {
    case Key::kDocument:
      break;
    case Key::kWeight:
      if (a.weight != b.weight) return a.weight > b.weight;
      break;
    case Key::kDate:
      if (a.number != b.number) return a.number > b.number;
      break;
    case Key::kNumber:
      if (a.number != b.number) return order.descending ? a.number > b.number : a.number < b.number;
      if (a.weight != b.weight) return a.weight > b.weight;
      break;
    case Key::kText:
      if (a.text != b.text) return order.descending ? a.text > b.text : a.text < b.text;
      if (a.weight != b.weight) return a.weight > b.weight;
      break;
  }
  return a.doc_id < b.doc_id;
}

bool TTopRows::Offer(TRankedRow row) {
  if (!Enters(row)) return false;
  const auto worse = [this](const TRankedRow& a, const TRankedRow& b) {
    return RowBefore(order_, a, b);
  };
  if (full()) {
    // pop_heap moves the worst row to the back, where the new one overwrites it, so the vector
    // never grows past the limit.
    std::pop_heap(rows_.begin(), rows_.end(), worse);
    rows_.back() = std::move(row);
  } else {
    rows_.push_back(std::move(row));
  }
  std::push_heap(rows_.begin(), rows_.end(), worse);
  return true;
}

std::vector<TRankedRow> TTopRows::TakeInOrder() {
  std::sort_heap(rows_.begin(), rows_.end(),
                 [this](const TRankedRow& a, const TRankedRow& b) { return RowBefore(order_, a, b); });
  return std::move(rows_);
}

}  // namespace search

#pragma once
// The first rows of a result in their order, picked while the matches go by,
// so that a result is never held whole: a bounded heap whose worst row leaves
// when a better one comes. Matches arrive in increasing document id order,
// and every order ends with the document id (ascending), so two rows never
// tie and the rows kept are exactly the first rows a full stable sort of the
// whole result in document id order gives.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace search {

// How the rows of a result are ordered.
struct TRowOrder {
  enum class Key : uint8_t {
    kDocument,  // document id order: a search without sort
    kWeight,    // weight, heaviest first
    kDate,      // date, newest first (the search's date sort)
    kNumber,    // a number column (size, weight, duration, date), then weight
    kText,      // a text column (lower case), then weight
  };
  Key key = Key::kWeight;
  int column = 0;           // grid column id of kNumber and kText
  bool descending = false;  // kNumber and kText
};

struct TRankedRow {
  int32_t doc_id = 0;
  int32_t weight = 1;
  double number = 0;  // date or column value
  std::string text;   // text column value
  std::vector<uint16_t> data;  // the weighing's row data (empty: not weighed)
};

// Whether row a comes before row b in `order`.
[[nodiscard]] bool RowBefore(const TRowOrder& order, const TRankedRow& a, const TRankedRow& b);

class TTopRows {
 public:
  // Keeps at most `limit` rows (0 keeps none).
  TTopRows(TRowOrder order, size_t limit) : order_(order), limit_(limit) {}

  [[nodiscard]] bool full() const { return rows_.size() >= limit_; }
  [[nodiscard]] size_t size() const { return rows_.size(); }
  // Whether `row` would be kept now. A caller that does not know all of a
  // row's keys yet asks with the best values they can take: no means the row
  // can be passed over.
  [[nodiscard]] bool Enters(const TRankedRow& row) const {
    if (limit_ == 0) return false;
    return !full() || RowBefore(order_, row, rows_.front());
  }
  // The worst row kept; only when full().
  [[nodiscard]] const TRankedRow& worst() const { return rows_.front(); }
  // Keeps `row` if it enters; false when it does not.
  bool Offer(TRankedRow row);
  // The rows kept, in order; the heap is emptied.
  [[nodiscard]] std::vector<TRankedRow> TakeInOrder();

 private:
  TRowOrder order_;
  size_t limit_;
  std::vector<TRankedRow> rows_;  // a heap, the worst row at the front
};

}  // namespace search

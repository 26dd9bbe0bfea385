#pragma once
// What the results grid and the preview header decide without widgets: the
// columns of each category, the widths by column id, the sort key of a grid
// column, how a cell's text is cut to fit with its highlights kept, and how a
// citation is wrapped into the lines of the detailed view.

#include <QColor>
#include <QPalette>
#include <QString>
#include <functional>
#include <string_view>
#include <vector>

#include "search/result_docs.h"

namespace ui {

// One column of a category: title, width (0: the width of its column id) and
// the column id (display field of a result row).
struct TMyCol {
  const char* title;
  int width;
  int column_id;
};

inline constexpr int kMarkerColumnWidth = 12;  // grid column 0, header "%"
inline constexpr int kTypeColumnWidth = 37;    // grid column 1, header "Type"
inline constexpr int kHeaderHeight = 19;
inline constexpr int kRowHeight = 24;
inline constexpr int kDetailedRowHeight = 75;

// Row heights for the grid's font (its line height in pixels): the fixed
// heights above while the font fits them, taller rows for a larger font.
struct RowMetrics {
  int header = kHeaderHeight;
  int row = kRowHeight;
  int detailed = kDetailedRowHeight;
  int strip_top = 25;  // the detailed view's strip starts this far below the row top
};
[[nodiscard]] RowMetrics RowMetricsFor(int line_height);
inline constexpr int kThumbWidth = 112;
inline constexpr int kThumbHeight = 49;
inline constexpr int kCitationLines = 3;

// The columns of a category (0 All, 1 documents ... 9 archives); any other
// number gives the "All" columns.
[[nodiscard]] const std::vector<TMyCol>& CategoryColumns(int category);
[[nodiscard]] std::vector<int> CategoryColumnIds(int category);
// Pixels of a column id; 0 for the ids that are never shown.
[[nodiscard]] int ColumnWidth(int column_id);
// The sort key of grid column `grid_column` (0 relevance → 10, 1 type → 11,
// else the column id of the category's column), or 0 when there is none.
[[nodiscard]] int SortKeyOfGridColumn(int category, int grid_column);

// A text prepared for drawing: `shown` and, for each of its characters, the
// index of the source character it came from (-1 for an inserted "...").
struct FittedText {
  QString shown;
  std::vector<int> source;
};
using MeasureFn = std::function<int(const QString&)>;

// The text of a cell cut to `width` pixels (the cell width less the 5-pixel
// margin is the caller's): whole when it fits; in a folder column the middle
// of the path gives way to "..."; elsewhere the end is cut and "..." follows.
[[nodiscard]] FittedText FitCellText(const QString& text, int width, bool folder_column,
                                     const MeasureFn& measure);
// A citation wrapped into at most `max_lines` lines of `width` pixels: a line
// breaks after the last blank, CR or LF that fits; the last line ends with
// "..." when text remains.
[[nodiscard]] std::vector<FittedText> WrapCitation(const QString& text, int width, int max_lines,
                                                   const MeasureFn& measure);

// A run of shown characters with the colour number of its highlight (0: none).
struct ColouredRun {
  int from = 0;  // index into `shown`
  int length = 0;
  int word = 0;  // highlight word number, 0 for plain text
};
// Splits a fitted text into runs by the highlight spans of its source (spans
// are 1-based positions in the source text). A cut inside a highlighted word
// keeps the colour of its visible part.
// Highlight spans count the characters of the engine's UTF-8 text; a QString
// counts UTF-16 units, two for a character beyond U+FFFF (an emoji). The
// spans of `text` in its own units.
[[nodiscard]] std::vector<search::THighlightSpan> SpansInUtf16(
    const QString& text, const std::vector<search::THighlightSpan>& spans);

[[nodiscard]] std::vector<ColouredRun> HighlightRuns(
    const FittedText& text, const std::vector<search::THighlightSpan>& spans);

// The background colour of a highlighted word number (the configuration's
// ten colours, repeated).
[[nodiscard]] QColor HighlightColour(int word);
// Colours that stay readable on light and dark palettes: the contrast ratio
// of two colours (1 to 21, as accessibility guidelines measure it), black or
// white, whichever reads better on `background`, and `wanted` when it reads
// well enough on `background` (4.5:1), else `fallback`.
[[nodiscard]] double ContrastRatio(const QColor& a, const QColor& b);
[[nodiscard]] QColor TextOn(const QColor& background);
[[nodiscard]] QColor ReadableOn(const QColor& wanted, const QColor& background,
                                const QColor& fallback);
// The detailed view's row text: blue where it reads well on the palette's
// base, else the palette's link colour, else its text colour.
[[nodiscard]] QColor DetailedTextColour(const QPalette& palette);

// The spans of a citation without its closing record, and the citation's
// start offset in the body (0 when there is no closing record).
[[nodiscard]] std::vector<search::THighlightSpan> CitationSpans(
    const std::vector<search::THighlightSpan>& spans, int32_t* anchor);

}  // namespace ui

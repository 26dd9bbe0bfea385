/*
 * Works out what cells and citation lines show from strings, numbers and a measuring function
 * supplied by the caller; the only lasting data are constant tables. FitCellText and WrapCitation
 * fill the two members of FittedText in step, and HighlightRuns later uses the source indexes to
 * find the span each shown character falls in. Those indexes count QString units, so spans for
 * text with surrogate pairs must go through SpansInUtf16 before that lookup. TextOn, ReadableOn
 * and DetailedTextColour all rest on ContrastRatio.
 */
#include "ui/grid_layout.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "foundation/indx_conf.h"

namespace ui {
namespace {

// The outer index is the category, and the order inside an entry is the order of the grid's
// columns from column 2 on. The static local is built on the first call and lives until the
// program ends, so CategoryColumns can hand out references into it.
const std::array<std::vector<TMyCol>, 10>& Tables() {
  static const std::array<std::vector<TMyCol>, 10> tables = {{
      {{"Title/Subject", 0, 1},
       {"From", 0, 7},
       {"Date", 0, 6},
       {"Filename", 0, 4},
       {"Folder", 0, 3}},
      {{"Title", 0, 1}, {"Date", 0, 6}, {"Size", 0, 5}, {"Folder", 0, 3}, {"Filename", 0, 4}},
      {{"Subject", 0, 1}, {"From", 0, 7}, {"To", 0, 8}, {"Date", 0, 6}, {"Folder", 0, 3}},
      {{"Title", 0, 1},
       {"Artist", 0, 12},
       {"Album", 0, 13},
       {"Genre", 0, 14},
       {"Time", 0, 15},
       {"Duration", 0, 6},
       {"Filename", 0, 4},
       {"Folder", 0, 3}},
      {{"Title", 0, 1}, {"Size", 0, 5}, {"Date", 0, 6}, {"Filename", 0, 4}, {"Folder", 0, 3}},
      {{"Title", 0, 1}, {"Size", 0, 5}, {"Date", 0, 6}, {"Filename", 0, 4}, {"Folder", 0, 3}},
      {{"Title", 0, 1}, {"Url", 0, 16}, {"Date", 0, 6}, {"Folder", 0, 3}},
      {{"Title", 0, 1}, {"Url", 0, 16}, {"Date", 0, 6}},
      {{"Name", 0, 1},
       {"Email", 0, 7},
       {"Company", 0, 17},
       {"Work Phone", 0, 18},
       {"Home Phone", 0, 19},
       {"Mobile Phone", 0, 20}},
      {{"Title", 0, 1}, {"Size", 0, 5}, {"Date", 0, 6}, {"Filename", 0, 4}, {"Folder", 0, 3}},
  }};
  return tables;
}

// Indexed by column id, so position matters: id 6 gives 115. Ids 10 and 11 have no width and
// appear in no category, which leaves both numbers free as the sort keys of grid columns 0 and 1.
constexpr std::array<int, 21> kWidths = {0, 250, 50,  200, 100, 50,  115, 100, 100, 0,  0,
                                         0, 100, 100, 50,  50,  200, 100, 100, 115, 115};

const QString kDots = QStringLiteral("...");

// The longest prefix of `text` (at most `limit` characters) for which
// fits(prefix length) holds; `fits` grows false with the length.
int LongestFitting(int limit, const std::function<bool(int)>& fits) {
  int lo = 0;
  int hi = limit;
  while (lo < hi) {
    // Rounded up so that lo = mid moves forward: with lo 3 and hi 4, rounding down would give 3
    // again and loop for ever. A result of 0 means no longer prefix fitted; length 0 itself is not
    // tested.
    const int mid = (lo + hi + 1) / 2;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// The range must lie inside the text: mid() clips a range that runs over, but the loop does not,
// and source would end up longer than shown.
void Append(FittedText* out, const QString& text, int from, int length) {
  out->shown += text.mid(from, length);
  for (int i = 0; i < length; ++i) out->source.push_back(from + i);
}

void AppendDots(FittedText* out) {
  out->shown += kDots;
  // One entry per dot keeps source as long as shown; HighlightRuns takes the negative index as
  // plain text.
  out->source.insert(out->source.end(), 3, -1);
}

bool IsBreak(QChar c) { return c == u' ' || c == u'\r' || c == u'\n'; }

}  // namespace

const std::vector<TMyCol>& CategoryColumns(int category) {
  const auto& t = Tables();
  if (category < 0 || category >= static_cast<int>(t.size())) return t[0];
  return t[static_cast<size_t>(category)];
}

std::vector<int> CategoryColumnIds(int category) {
  std::vector<int> ids;
  for (const TMyCol& c : CategoryColumns(category)) ids.push_back(c.column_id);
  return ids;
}

int ColumnWidth(int column_id) {
  if (column_id < 1 || column_id >= static_cast<int>(kWidths.size())) return 0;
  return kWidths[static_cast<size_t>(column_id)];
}

int SortKeyOfGridColumn(int category, int grid_column) {
  if (grid_column == 0) return 10;
  if (grid_column == 1) return 11;
  const auto& cols = CategoryColumns(category);
  // Grid columns 0 and 1 are the same in every category, so grid column 4 of category 1 is entry
  // 2, Size, with key 5.
  const int i = grid_column - 2;
  if (i < 0 || i >= static_cast<int>(cols.size())) return 0;
  return cols[static_cast<size_t>(i)].column_id;
}

FittedText FitCellText(const QString& text, int width, bool folder_column,
                       const MeasureFn& measure) {
  FittedText out;
  if (measure(text) <= width) {
    Append(&out, text, 0, static_cast<int>(text.size()));
    return out;
  }
  const int n = static_cast<int>(text.size());
  if (folder_column) {
    // The name part: from the last "/" (a trailing one belongs to the last
    // folder's name).
    int slash = static_cast<int>(text.lastIndexOf(u'/', n >= 2 ? n - 2 : -1));
    // The search above skips the last character: in "/home/docs/" it finds the slash at 5, and the
    // tail becomes "/docs/". A closing slash is used only when it is the sole one, as in "docs/".
    if (slash < 0) slash = static_cast<int>(text.lastIndexOf(u'/'));
    if (slash >= 0) {
      const QString tail = text.mid(slash);
      // The name stays whole if it fits behind the dots, and the room left over goes to the start
      // of the path. Passing this test also means that a kept length of 0 fits in the search
      // below.
      if (measure(kDots + tail) <= width) {
        const int keep = LongestFitting(
            slash, [&](int k) { return measure(text.left(k) + kDots + tail) <= width; });
        Append(&out, text, 0, keep);
        AppendDots(&out);
        Append(&out, text, slash, n - slash);
        return out;
      }
    }
    // Without a slash, or with a name too wide by itself, the end of the text is kept behind the
    // dots. If not even one character fits, the dots stand alone.
    const int keep =
        LongestFitting(n, [&](int k) { return measure(kDots + text.right(k)) <= width; });
    AppendDots(&out);
    Append(&out, text, n - keep, keep);
    return out;
  }
  const int keep = LongestFitting(n, [&](int k) { return measure(text.left(k) + kDots) <= width; });
  Append(&out, text, 0, keep);
  AppendDots(&out);
  return out;
}

std::vector<FittedText> WrapCitation(const QString& text, int width, int max_lines,
                                     const MeasureFn& measure) {
  std::vector<FittedText> lines;
  const int n = static_cast<int>(text.size());
  int p = 0;
  while (p < n && static_cast<int>(lines.size()) < max_lines) {
    const int rest = n - p;
    int take = LongestFitting(rest, [&](int k) { return measure(text.mid(p, k)) <= width; });
    if (take == 0) take = 1;  // a character wider than the strip still moves on
    // The cut fell inside a word. With room for 7 characters, "red apple pie" first takes "red
    // app", then backs up to 4 and shows "red ", so the next line starts at "apple". A word longer
    // than the line has no break to return to and is split where it stops fitting.
    if (p + take < n && !IsBreak(text[p + take])) {
      // Back to the last blank or line break inside the line, when there is one.
      int back = take;
      while (back > 0 && !IsBreak(text[p + back - 1])) --back;
      if (back > 0) take = back;
    }
    FittedText line;
    int shown = take;
    // A line break ends the line's text.
    for (int i = 0; i < take; ++i) {
      if (text[p + i] == u'\r' || text[p + i] == u'\n') {
        shown = i;
        take = i + 1;
        if (text[p + i] == u'\r' && p + i + 1 < n && text[p + i + 1] == u'\n') ++take;
        break;
      }
    }
    Append(&line, text, p, shown);
    p += take;
    if (p < n && text[p] == u' ') ++p;  // the blank the line broke at
    lines.push_back(std::move(line));
  }
  if (p < n && !lines.empty()) {
    FittedText& last = lines.back();
    // Room for the dots: drop characters from the end until they fit.
    while (!last.shown.isEmpty() && measure(last.shown + kDots) > width) {
      last.shown.chop(1);
      last.source.pop_back();
    }
    AppendDots(&last);
  }
  return lines;
}

std::vector<search::THighlightSpan> SpansInUtf16(const QString& text,
                                                 const std::vector<search::THighlightSpan>& spans) {
  bool beyond = false;
  for (const QChar c : text) beyond = beyond || c.isHighSurrogate();
  // Without surrogates, characters and UTF-16 units coincide and the spans hold as they are.
  if (!beyond) return spans;
  // unit[k]: where the k-th character starts; one more entry for the end.
  std::vector<int> unit;
  const int n = static_cast<int>(text.size());
  // For "a", an emoji and "b" this gives 0, 1, 3 and, after the loop, the end 4. A span at 2 of
  // length 1 then becomes start 2, length 2, and one at 3 becomes start 4, length 1.
  for (int i = 0; i < n; ++i) {
    unit.push_back(i);
    if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) ++i;
  }
  unit.push_back(n);
  std::vector<search::THighlightSpan> out;
  for (search::THighlightSpan s : spans) {
    // A record of length 0 marks no text; its start may be the body offset that CitationSpans
    // reads, so it must pass unchanged.
    if (s.length == 0 || s.start < 1) {
      out.push_back(s);
      continue;
    }
    const size_t first = static_cast<size_t>(s.start - 1);
    const size_t end = first + s.length;
    if (end >= unit.size()) continue;  // beyond the text
    s.start = unit[first] + 1;
    // The length is stored in 8 bits; a longer stretch is capped at 255 rather than wrapping to a
    // small number.
    s.length = static_cast<uint8_t>(std::min(255, unit[end] - unit[first]));
    out.push_back(s);
  }
  return out;
}

std::vector<ColouredRun> HighlightRuns(const FittedText& text,
                                       const std::vector<search::THighlightSpan>& spans) {
  std::vector<ColouredRun> runs;
  const int n = static_cast<int>(text.shown.size());
  auto word_at = [&](int i) {
    const int src = text.source[static_cast<size_t>(i)];
    if (src < 0) return 0;
    for (const search::THighlightSpan& s : spans) {
      if (s.length == 0) continue;
      const int from = s.start - 1;
      // The first span that covers the character wins. Word number 0 is raised to 1, because 0
      // stands for plain text in the runs.
      if (src >= from && src < from + s.length) return std::max<int>(1, s.word);
    }
    return 0;
  };
  // The runs cover shown from start to end without gaps, plain stretches included, and neighbours
  // with the same number merge.
  for (int i = 0; i < n; ++i) {
    const int w = word_at(i);
    if (!runs.empty() && runs.back().word == w) {
      ++runs.back().length;
    } else {
      runs.push_back({i, 1, w});
    }
  }
  return runs;
}

QColor HighlightColour(int word) {
  const foundation::HighlightColor c = foundation::TINDXCONF::GetHighlightColor(word, nullptr);
  return QColor(c.red, c.green, c.blue);
}

namespace {

double Channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double Luminance(const QColor& c) {
  return 0.2126 * Channel(c.redF()) + 0.7152 * Channel(c.greenF()) + 0.0722 * Channel(c.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  // Adding 0.05 keeps the divisor above zero for black; black against white gives 1.05 / 0.05 =
  // 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor TextOn(const QColor& background) {
  const QColor black(Qt::black);
  const QColor white(Qt::white);
  return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

QColor ReadableOn(const QColor& wanted, const QColor& background, const QColor& fallback) {
  return ContrastRatio(wanted, background) >= 4.5 ? wanted : fallback;
}

RowMetrics RowMetricsFor(int line_height) {
  RowMetrics m;
  m.header = std::max(kHeaderHeight, line_height + 4);
  m.row = std::max(kRowHeight, line_height + 10);
  // Set before the detailed height, which builds on it. A line height of 20 gives a strip top of
  // 30 and a detailed row of 30 + 60 + 4 = 94; at 14 all the fixed heights still hold.
  m.strip_top = std::max(25, line_height + 10);
  // Three citation lines, or a thumbnail, under the first line.
  m.detailed = std::max(kDetailedRowHeight, m.strip_top + 3 * line_height + 4);
  return m;
}

QColor DetailedTextColour(const QPalette& palette) {
  const QColor base = palette.color(QPalette::Base);
  const QColor text = palette.color(QPalette::Text);
  const QColor link = palette.color(QPalette::Link);
  // Blue reaches about 8.6:1 on white but only 2.4:1 on black, where the link colour is tried
  // next. The text colour is the last resort and is not tested.
  return ReadableOn(QColor(0, 0, 255), base, ReadableOn(link, base, text));
}

std::vector<search::THighlightSpan> CitationSpans(const std::vector<search::THighlightSpan>& spans,
                                                  int32_t* anchor) {
  std::vector<search::THighlightSpan> out = spans;
  int32_t a = 0;
  // The closing record is recognised by length 0 and word 0 in last place; its start is an offset,
  // not a position to highlight, so it is taken out of the copy.
  if (!out.empty() && out.back().length == 0 && out.back().word == 0) {
    a = out.back().start;
    out.pop_back();
  }
  if (anchor != nullptr) *anchor = a;
  return out;
}

}  // namespace ui

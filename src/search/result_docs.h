#pragma once
// What a result row becomes on screen: the document record, its whole text for
// the preview, a citation of at most 250 characters around the best window, the
// query words marked in any of these texts, and the split of the record's name
// and description into the display fields of a grid row.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/index_records.h"
#include "foundation/indx_conf.h"
#include "language/ispell.h"
#include "search/search_exec.h"

namespace search {

// One marked word in a text.
struct THighlightSpan {
  int32_t start = 0;   // 1-based index of the first character
  uint8_t length = 0;  // characters matched; 0 only in a citation's closing record
  uint8_t word = 0;    // query word list index + 1 (low 8 bits)
  bool operator==(const THighlightSpan&) const = default;
};
inline constexpr size_t kSpanBytes = 6;

// Packed spans: start (32-bit little-endian), length, word number.
[[nodiscard]] std::string EncodeSpans(const std::vector<THighlightSpan>& spans);

inline constexpr char kItemUnavailable[] = "Item is unavailable";
inline constexpr size_t kCitationLength = 250;
inline constexpr uint32_t kChunkChars = 3000;
inline constexpr uint32_t kPositionsPerChunk = 30;
inline constexpr uint32_t kCharsPerPosition = 100;

struct TDocView {
  engine::TDocRecord record;
  std::string text;
  std::vector<THighlightSpan> spans;
  int32_t fragment_start = 0;  // 0-based offset of the citation within the body
  TFieldWordTables field_tables;
  void Reset();
};

struct TCellRecStr {
  std::string text;
  std::vector<THighlightSpan> spans;
};
// One result's display cells addressed by column id 1..20 (index 0 unused).
using CellRecStrArr = std::array<TCellRecStr, kDisplayFields + 1>;

// Consecutive document records read in one go (column sorting).
struct TDocCache {
  uint32_t capacity = 1201;  // records
  int32_t first_id = 0;
  std::vector<char> buffer;
  uint32_t count = 0;  // records in the buffer
};

// The position cap of an item kind: positions above it were stored as the cap.
[[nodiscard]] uint16_t PositionCap(int kind);

// Record reads. All hold the connection's lock while they touch files or
// engine memory, and leave "Item is unavailable" in the description on failure.
[[nodiscard]] bool New_Search_READDOCHEADER(TIndx_Search* c, int32_t doc_id, TDocView* view,
                                            TDocCache* cache = nullptr);
[[nodiscard]] bool New_Search_READDOCFULL(TIndx_Search* c, uint32_t row, TDocView* view);
[[nodiscard]] bool New_Search_READDOCFRAGMENT_Bool(TIndx_Search* c, uint32_t row, TDocView* view);
// The whole stored text of a document (no highlighting); false when unreadable.
[[nodiscard]] bool ReadDocumentText(TIndx_Search* c, const engine::TDocRecord& record,
                                    std::string* text);
// The stored text of chunks `first` to `last` (1-based, inclusive; `last` is
// cut to the document's last chunk) one after the other; false when unreadable.
[[nodiscard]] bool ReadDocumentChunks(TIndx_Search* c, const engine::TDocRecord& record,
                                      uint32_t first, uint32_t last, std::string* text);

// Stretches of one document's stored text, for checks that look at a few
// places of many documents: only the chunks that hold a stretch are read, and
// each is inflated only as far as the stretch reaches. Stretches asked in
// increasing order continue where the last one stopped. Call under the
// connection's lock.
class TBodyReader {
 public:
  explicit TBodyReader(TIndx_Search* c);
  ~TBodyReader();
  TBodyReader(const TBodyReader&) = delete;
  TBodyReader& operator=(const TBodyReader&) = delete;
  // Starts on a document's text; false when it has none or its record is damaged.
  bool Open(const engine::TDocRecord& record);
  // The text from byte `from` (0-based) to byte `to` or the end of the text,
  // whichever comes first; valid until the next call. False when unreadable
  // (logged) or `from` is past the end.
  bool Read(uint32_t from, uint32_t to, std::string_view* text);
  // Bytes of text the document holds.
  [[nodiscard]] uint32_t length() const { return length_; }

 private:
  bool StartChunk(uint32_t chunk);
  bool InflateTo(uint32_t end);

  TIndx_Search* c_;
  engine::TDocRecord record_;
  uint32_t chunks_ = 0;
  uint32_t length_ = 0;
  int64_t views_size_ = 0;
  struct Stream;
  std::unique_ptr<Stream> z_;
  uint32_t chunk_ = 0;       // the chunk being inflated (1-based; 0: none)
  bool chunk_done_ = false;  // its stream has ended
  uint32_t text_start_ = 0;  // body offset of text_[0]
  std::string text_;         // inflated so far, from the start of a chunk
  std::string compressed_;   // the chunk being inflated
  std::string coords_;
};

// The chunk of a citation and where the citation starts in it: `lo` and `hi`
// are the best window's first and last position, `chunk_length` the length of
// chunk `chunk` (1-based) that holds `lo`. Returns the start offset within the
// chunk and sets `length`.
[[nodiscard]] uint32_t CitationStart(uint32_t lo, uint32_t hi, uint32_t chunk,
                                     uint32_t chunk_length, uint32_t* length);
// Blanks cleaned for a citation: characters outside the visible set become a
// blank and runs of blanks shrink to one.
[[nodiscard]] std::string CleanCitationBlanks(std::string_view text);

// Marks the words `indexes` (query word list indexes) of `words` in `text`.
void HighlightWords(const TQueryWordList& words, const TFieldWordTable& indexes,
                    std::string_view text, const language::TISPELL* ispell,
                    std::vector<THighlightSpan>* spans);

// Joins the marks of a phrase's words where they stand one right after the
// other (only blanks and punctuation between them) into one mark of the
// phrase, and drops the marks of words the query holds only inside phrases
// where they stand alone.
void JoinPhraseSpans(const TQueryWordList& words, const TQueryPhraseTexts& phrases,
                     std::string_view text, std::vector<THighlightSpan>* spans);

// HighlightWords with the words, phrases and dictionary of a search.
void MarkQueryWords(TIndx_Search* c, const TFieldWordTable& indexes, std::string_view text,
                    std::vector<THighlightSpan>* spans);

// The columns shown for a search kind when the grid gives none.
[[nodiscard]] std::vector<int> DefaultColumnLayout(int32_t search_kind);
// Builds the connection's field word tables from its query words and layout.
void FieldWordTables(TIndx_Search* c);
// The tables of one row: its matched words first, then the connection's.
[[nodiscard]] TFieldWordTables RowFieldWordTables(TIndx_Search* c, uint32_t row);

// Display fields by column id (index 0 unused).
using TDisplayFields = std::array<std::string, kDisplayFields + 1>;
[[nodiscard]] TDisplayFields FormatResultRow(const TDocView& view);
// "dd-mm-yyyy hh:mm:nn".
[[nodiscard]] std::string FormatDocDate(double date);

// A grid row: the cells of the layout's columns and, unless header only, the
// citation (or for video and pictures the name).
struct TResultRow {
  int icon = 0;
  int kind = 0;
  std::vector<int> columns;  // column id of each cell but the last citation cell
  std::vector<TCellRecStr> cells;
  TDocView view;
};
[[nodiscard]] bool BuildResultRow(TIndx_Search* c, uint32_t row, bool header_only, TResultRow* out);
// The cells of a previewed document by column id: every column of `layout`
// gets its display field with the field's highlight spans. Returns the number
// of cells filled.
int PreviewCells(TIndx_Search* c, const TDocView& view, const std::vector<int>& layout,
                 CellRecStrArr* cells);
[[nodiscard]] bool CitationCell(TIndx_Search* c, uint32_t row, bool header_only, TCellRecStr* cell);

// Facts the preview needs to open an item; see ItemInfo's questions.
struct TItemInfo {
  std::string text;
  int32_t number = 0;
};
// `is_archive` tells whether a lower-case extension (with its dot) is an
// archive format of the extension table; it finds the archive that holds an
// archive member (question 1).
using ArchiveExtensionTest = std::function<bool(std::string_view lower_ext)>;
[[nodiscard]] TItemInfo ItemInfo(const TDocView& view, int question,
                                 const ArchiveExtensionTest& is_archive = {});
// The archive test of a configuration's extension table (source group 9, format 13).
[[nodiscard]] ArchiveExtensionTest ArchiveExtensions(const foundation::TINDXCONF& conf);

}  // namespace search

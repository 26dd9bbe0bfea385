/*
 * Turns the rows of a search result back into text, marks and display cells. A row yields a
 * document number and its stored word indexes with the best window; the number leads to the
 * document record, and the record to a table of chunk offsets followed by the compressed chunks.
 * The full text, a range of chunks, a sliding window or a single citation is inflated from these,
 * and the query words are marked first one by one, then joined into phrases. Results, word lists,
 * field tables and citation buffers belong to the connection and are guarded by its recursive
 * lock. The shared field tables have to be built after the query words are known and before rows
 * are formatted, or criterion words go unmarked in the cells.
 */
#include "search/result_docs.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "foundation/categories.h"
#include "foundation/civil_date.h"
#include "foundation/coding.h"
#include "foundation/name_case.h"
#include "language/case_fold.h"
#include "language/utf8.h"
#include "language/word_chars.h"
#include "platform/encoding.h"

namespace search {

namespace {

using foundation::LogWrite;

// A chunk inflates to about 3000 characters; the last one may be longer, but
// never longer than the whole body. This bounds a hostile stream.
constexpr uint32_t kMaxInflateSlack = 4096;

void Log(TIndx_Search* c, std::string_view message, int level = 7) {
  LogWrite(c->owner()->log(), message, level);
}

// Reads `n` bytes of views data at `offset`: from the views file, and what lies
// beyond its end from the engine's views buffer. On failure `from_memory` (when
// given) tells whether the part that failed was the one in memory.
// `file_size`: the views file's size when the caller knows it (-1: ask).
bool ReadViewsBytes(TIndx_Search* c, int64_t offset, uint32_t n, std::string* out,
                    bool* from_memory = nullptr, int64_t file_size = -1) {
  // File and memory form one run of offsets: those below `file_size` lie in the views file, and
  // the first byte of the memory buffer comes right after its last byte. The caller holds the
  // connection's lock, so that the border between the two does not move during the read.
  out->clear();
  if (from_memory != nullptr) *from_memory = false;
  if (n == 0) return true;
  if (offset < 0) return false;
  engine::TBigFileStream* views = c->views_file();
  if (file_size < 0) file_size = views != nullptr ? views->Size() : 0;
  const engine::TINDXMEMORY* in_memory = c->owner()->index()->memory();
  const int64_t available =
      file_size +
      (in_memory != nullptr && in_memory->views() != nullptr ? in_memory->views_used() : 0);
  // A damaged record must not make us allocate what is not there.
  if (offset + static_cast<int64_t>(n) > available) {
    // Nothing has been read yet at this point, so the blame is worked out: a range that ends past
    // the file needed the memory part.
    if (from_memory != nullptr) *from_memory = offset + static_cast<int64_t>(n) > file_size;
    return false;
  }
  out->assign(n, '\0');
  uint32_t done = 0;
  if (offset < file_size) {
    // A range may straddle the border. With a file of 1000 bytes, offset 990 and n 30, the file
    // gives 10 bytes and the memory buffer the other 20.
    const uint32_t from_file = static_cast<uint32_t>(std::min<int64_t>(n, file_size - offset));
    if (!views->ReadExactAt(static_cast<uint64_t>(offset), out->data(), from_file)) return false;
    done = from_file;
  }
  if (done == n) return true;
  if (from_memory != nullptr) *from_memory = true;
  const engine::TINDXMEMORY* memory = c->owner()->index()->memory();
  if (memory == nullptr || memory->views() == nullptr) return false;
  // Offset within the memory buffer: 0 when the file supplied the first part, otherwise the
  // distance past the file's end. A file of 1000 bytes and offset 1200 give 200.
  const int64_t at = offset + done - file_size;
  if (at < 0 || at + (n - done) > memory->views_used()) return false;
  std::copy_n(reinterpret_cast<const char*>(memory->views()) + at, n - done, out->data() + done);
  return true;
}

// Inflates one zlib stream, producing at most `limit` bytes.
bool InflateChunk(const char* data, uint32_t length, uint32_t limit, std::string* out) {
  // `out` holds whatever was inflated so far when this returns false, so callers must look at the
  // result before using it.
  out->clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = length;
  char buffer[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out->append(buffer, sizeof buffer - z.avail_out);
    if (out->size() > limit) {
      // Overwrites a Z_STREAM_END that came with the same step, so that a stream ending beyond the
      // limit fails as well.
      rc = Z_DATA_ERROR;
      break;
    }
    // Input used up with room left in the buffer means that nothing more can come. When the buffer
    // is exactly full, zlib may still hold output, so the loop goes round once more even without
    // input.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // truncated input
  }
  inflateEnd(&z);
  // zlib reports the end of the stream only after its checksum has matched, so true also means
  // that the chunk is intact.
  return rc == Z_STREAM_END;
}

// The log lines of a record read: the header read's own, or the full read's.
struct RecordReadLines {
  const char* from_memory;
  const char* from_file;
};
constexpr RecordReadLines kHeaderReadLines{"[SEARCH_READDOCHEADER] Try Read it From Mem",
                                           "[SEARCH_READDOCHEADER] Try Read it From File"};
constexpr RecordReadLines kFullReadLines{"[SEARCH_READDOCFULL] Try Read Doc From Mem",
                                         "[SEARCH_READDOCFULL] Try Read Doc From File"};

// Document numbers start at 1. Those up to `on_file` are records of the docs file, the following
// ones are records in memory: with 100 records on file, number 101 is memory record 0. The caller
// must hold the connection's lock, since the file size and the memory records have to belong
// together. `view->record` is replaced only after the bytes decode.
bool ReadRecordLocked(TIndx_Search* c, int32_t doc_id, TDocView* view, TDocCache* cache,
                      const char* exception_text, const RecordReadLines& lines = kHeaderReadLines) {
  if (doc_id <= 0) return false;
  engine::TBigFileStream* docs = c->docs_file();
  const int64_t on_file = docs != nullptr ? docs->Size() / engine::kDocRecordSize : 0;
  char bytes[engine::kDocRecordSize];
  if (doc_id > on_file) {
    Log(c, lines.from_memory);
    const engine::TINDXMEMORY* memory = c->owner()->index()->memory();
    const int64_t k = doc_id - on_file - 1;
    if (memory == nullptr || k >= memory->doc_count()) return false;
    std::copy_n(memory->doc_record(static_cast<int32_t>(k)), engine::kDocRecordSize, bytes);
  } else {
    Log(c, lines.from_file);
    const uint64_t at = static_cast<uint64_t>(doc_id - 1) * engine::kDocRecordSize;
    if (cache == nullptr) {
      if (!docs->ReadExactAt(at, bytes, engine::kDocRecordSize)) {
        Log(c, exception_text, 0);
        return false;
      }
    } else {
      // The cache holds the numbers `first_id` to `first_id + count - 1` and serves file records
      // only; records in memory are copied directly.
      if (!(cache->count > 0 && doc_id >= cache->first_id &&
            doc_id < cache->first_id + static_cast<int64_t>(cache->count))) {
        // The block starts at the wanted record and reaches forward as far as the capacity or the
        // file allows. With 100 records on file, number 95 and a capacity of 50, it takes 6
        // records.
        const uint32_t n =
            static_cast<uint32_t>(std::min<int64_t>(on_file - doc_id + 1, cache->capacity));
        cache->buffer.resize(static_cast<size_t>(n) * engine::kDocRecordSize);
        // Set to zero before the read, because the buffer is about to be overwritten: after a
        // failed read the old range would otherwise still look valid.
        cache->count = 0;
        if (!docs->ReadExactAt(at, cache->buffer.data(), n * engine::kDocRecordSize)) {
          Log(c, "Exception TINDX.New_Search_READDOCHEADER 2", 0);
          return false;
        }
        cache->first_id = doc_id;
        cache->count = n;
      }
      std::copy_n(cache->buffer.data() +
                      static_cast<size_t>(doc_id - cache->first_id) * engine::kDocRecordSize,
                  engine::kDocRecordSize, bytes);
    }
  }
  engine::TDocRecord record;
  if (!engine::DecodeDocRecord(bytes, &record)) {
    Log(c, std::string(exception_text) + " damaged record", 0);
    return false;
  }
  view->record = std::move(record);
  return true;
}

// The row's word list: every pool value but the last two (the window).
TFieldWordTable RowWordIndexes(const TFINDDOCS& result, uint32_t row) {
  TFieldWordTable out;
  const auto values = result.values(row);
  // WeighDoc stores the word indexes first and the window last, so the values 0, 3, 12, 15 mean
  // the words 0 and 3 with the window 12 to 15. A row with two values or fewer has no words.
  if (values.size() > 2) out.assign(values.begin(), values.end() - 2);
  if (out.size() > kMaxFieldWords) out.resize(kMaxFieldWords);
  return out;
}

// Drops control bytes as well as blanks at both ends. The unsigned comparison matters where char
// is signed: letters of the upper half of Windows-1251 would otherwise count as less than a blank.
std::string Trimmed(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Splits at the separator bytes 0x01-0x04.
std::vector<std::string> SplitFields(std::string_view s) {
  // Starting with one empty part makes the result never empty, so callers may read part 0
  // unchecked. Empty fields are kept, which keeps the later ones at their index: two separators in
  // a row give an empty part between them.
  std::vector<std::string> parts(1);
  for (char ch : s) {
    if (ch >= '\x01' && ch <= '\x04') {
      parts.emplace_back();
    } else {
      parts.back() += ch;
    }
  }
  return parts;
}

// Keeps the closing slash, so that folder and file name put together give the name again:
// "/home/a/b.txt" splits into "/home/a/" and "b.txt". A name without a slash has an empty folder.
std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

// The readers call this first and again when they fail, so a caller sees the "unavailable"
// description rather than a half-filled view or the document read before. It clears the field
// tables too, so these must be set after a read, not before.
void TDocView::Reset() {
  record = engine::TDocRecord{};
  record.description = kItemUnavailable;
  text.clear();
  spans.clear();
  fragment_start = 0;
  for (auto& t : field_tables) t.clear();
}

// Each span takes its start in bytes 0 to 3, its length in byte 4 and its word number in byte 5,
// so kSpanBytes cannot be less than 6. Length and number fit one byte each because the highlighter
// cuts them to that size.
std::string EncodeSpans(const std::vector<THighlightSpan>& spans) {
  std::string out(spans.size() * kSpanBytes, '\0');
  for (size_t i = 0; i < spans.size(); ++i) {
    foundation::EncodeFixed32(out.data() + i * kSpanBytes, static_cast<uint32_t>(spans[i].start));
    out[i * kSpanBytes + 4] = static_cast<char>(spans[i].length);
    out[i * kSpanBytes + 5] = static_cast<char>(spans[i].word);
  }
  return out;
}

// Fills the record and leaves text and spans empty. A cache pays off for callers that go through
// rising document numbers: a block is read forward from the number that missed, so going downwards
// misses at each step.
bool New_Search_READDOCHEADER(TIndx_Search* c, int32_t doc_id, TDocView* view, TDocCache* cache) {
  Log(c, "[SEARCH_READDOCHEADER]");
  view->Reset();
  bool ok = false;
  {
    std::lock_guard<std::recursive_mutex> guard(c->lock());
    ok = ReadRecordLocked(c, doc_id, view, cache, "Exception TINDX.New_Search_READDOCHEADER 1");
  }
  if (!ok) {
    view->Reset();
    return false;
  }
  Log(c, "[SEARCH_READDOCHEADER] End");
  return true;
}

// The views data of a document is a table of 4-byte offsets, one per chunk, followed by the
// compressed chunks; the offsets count from the end of the table. A document without a body is a
// success with empty text. After a failure `text` may hold the chunks inflated before it.
bool ReadDocumentText(TIndx_Search* c, const engine::TDocRecord& r, std::string* text) {
  text->clear();
  if (r.compressed_length <= 0 || r.coords_length <= 0) return true;
  if (r.coords_length % 4 != 0 || r.body_length < 0) return false;
  std::string coords;
  std::string data;
  {
    // The lock covers the two reads only. Inflating works on the local copies, so other users of
    // the connection need not wait for it.
    std::lock_guard<std::recursive_mutex> guard(c->lock());
    bool in_memory = false;
    if (!ReadViewsBytes(c, r.views_offset, static_cast<uint32_t>(r.coords_length), &coords,
                        &in_memory)) {
      Log(c,
          in_memory ? "Exception TINDX.New_Search_READDOCFULL 4"
                    : "Exception TINDX.New_Search_READDOCFULL 3",
          0);
      return false;
    }
    if (!ReadViewsBytes(c, static_cast<int64_t>(r.views_offset) + r.coords_length,
                        static_cast<uint32_t>(r.compressed_length), &data, &in_memory)) {
      Log(c,
          in_memory ? "Exception TINDX.New_Search_READDOCFULL 6"
                    : "Exception TINDX.New_Search_READDOCFULL 5",
          0);
      return false;
    }
  }
  Log(c, "[SEARCH_READDOCFULL] Bin Part Readed");
  Log(c, "[SEARCH_READDOCFULL] Try Decompress Bin To Text");
  const size_t chunks = coords.size() / 4;
  // Guards each chunk and also the sum of all chunks, so many small chunks cannot add up to more
  // than the record's body length plus the slack.
  const uint32_t limit = static_cast<uint32_t>(r.body_length) + kMaxInflateSlack;
  // Deflate never shrinks text more than about 1000 to 1: a larger body length is damage.
  text->reserve(static_cast<size_t>(std::min<int64_t>(
      r.body_length, static_cast<int64_t>(data.size()) * 1032 + kMaxInflateSlack)));
  std::string piece;
  for (size_t k = 0; k < chunks; ++k) {
    // A chunk ends where the next one begins, the last one at the end of the data. Offsets 0, 900,
    // 1700 over 2500 bytes give the chunks 0 to 900, 900 to 1700 and 1700 to 2500.
    const uint32_t from = foundation::DecodeFixed32(coords.data() + 4 * k);
    const uint32_t to = k + 1 < chunks ? foundation::DecodeFixed32(coords.data() + 4 * (k + 1))
                                       : static_cast<uint32_t>(data.size());
    // Must come before the subtraction below: the offsets are unsigned, and a falling pair would
    // wrap to a huge length.
    if (from > to || to > data.size()) {
      Log(c, "Exception TINDX.New_Search_READDOCFULL 6 bad chunk offsets", 0);
      return false;
    }
    if (!InflateChunk(data.data() + from, to - from, limit, &piece)) {
      Log(c, "Exception TINDX.New_Search_READDOCFULL 6 inflate", 0);
      return false;
    }
    text->append(piece);
    if (text->size() > limit) return false;
  }
  Log(c, "[SEARCH_READDOCFULL] Decompressed All");
  // The limit above includes the slack, so the text can still be a little longer than the record
  // says; it is cut here to the recorded length.
  if (text->size() > static_cast<size_t>(r.body_length)) text->resize(r.body_length);
  return true;
}

// `first` and `last` are chunk numbers from 1, both included; `last` may lie past the end and is
// cut to the last chunk. The text begins at the start of chunk `first`, not at that of the
// document. Unlike ReadDocumentText, a document without a body counts as a failure here.
bool ReadDocumentChunks(TIndx_Search* c, const engine::TDocRecord& r, uint32_t first, uint32_t last,
                        std::string* text) {
  text->clear();
  if (r.compressed_length <= 0 || r.coords_length <= 0 || r.coords_length % 4 != 0) return false;
  const uint32_t chunks = static_cast<uint32_t>(r.coords_length) / 4;
  last = std::min(last, chunks);
  if (first == 0 || first > last) return false;
  std::string coords;
  std::string data;
  {
    std::lock_guard<std::recursive_mutex> guard(c->lock());
    // One offset more than there are chunks is wanted, to know where the last one ends, unless it
    // is the document's last chunk. Of 10 chunks, the range 3 to 5 needs 4 offsets and the range 8
    // to 10 needs 3.
    const uint32_t wanted = std::min(last + 1, chunks) - first + 1;
    if (!ReadViewsBytes(c, r.views_offset + 4 * static_cast<int64_t>(first - 1), 4 * wanted,
                        &coords)) {
      return false;
    }
    const uint32_t from = foundation::DecodeFixed32(coords.data());
    const uint32_t to = last < chunks ? foundation::DecodeFixed32(coords.data() + 4 * (wanted - 1))
                                      : static_cast<uint32_t>(r.compressed_length);
    if (from > to || to > static_cast<uint32_t>(r.compressed_length)) return false;
    if (!ReadViewsBytes(c, r.views_offset + r.coords_length + from, to - from, &data)) return false;
  }
  // `data` begins at the first chunk wanted, while the table counts from the start of all
  // compressed data, so this is taken off each offset: with a base of 5000, offset 5900 is byte
  // 900 of `data`.
  const uint32_t base = foundation::DecodeFixed32(coords.data());
  const uint32_t limit = static_cast<uint32_t>(std::max(0, r.body_length)) + kMaxInflateSlack;
  std::string piece;
  for (uint32_t k = 0; k + first <= last; ++k) {
    const uint32_t from = foundation::DecodeFixed32(coords.data() + 4 * k) - base;
    const uint32_t to = k + first < last
                            ? foundation::DecodeFixed32(coords.data() + 4 * (k + 1)) - base
                            : static_cast<uint32_t>(data.size());
    // Also catches an offset below `base`: the unsigned subtraction wraps to a huge number, which
    // then breaks one of the two conditions.
    if (from > to || to > data.size()) return false;
    if (!InflateChunk(data.data() + from, to - from, limit, &piece)) return false;
    text->append(piece);
    if (text->size() > limit) return false;
  }
  return true;
}

// ---------------------------------------------------------------- TBodyReader

struct TBodyReader::Stream {
  z_stream z{};
  // Set once zlib has been initialised. The state then serves chunk after chunk and document after
  // document by being reset, and the destructor releases it only if it was ever made.
  bool ready = false;
  ~Stream() {
    if (ready) inflateEnd(&z);
  }
};

TBodyReader::TBodyReader(TIndx_Search* c) : c_(c), z_(std::make_unique<Stream>()) {}

// Has to be defined here, where Stream is a complete type, because the unique_ptr needs its
// destructor.
TBodyReader::~TBodyReader() = default;

// Prepares for a document without reading any of its text. No lock is taken in this class, so the
// caller holds the connection's lock from here through the last Read. When this returns false,
// `chunks_` is 0 and each Read fails until another document is opened.
bool TBodyReader::Open(const engine::TDocRecord& record) {
  record_ = record;
  chunk_ = 0;
  chunk_done_ = false;
  text_start_ = 0;
  text_.clear();
  chunks_ = 0;
  length_ = 0;
  if (record.compressed_length <= 0 || record.coords_length <= 0 || record.body_length <= 0 ||
      record.coords_length % 4 != 0 || record.views_offset < 0) {
    return false;
  }
  chunks_ = static_cast<uint32_t>(record.coords_length) / 4;
  length_ = static_cast<uint32_t>(record.body_length);
  // The views file only grows while the connection's lock is held: its size
  // is asked once a document, not at every read.
  engine::TBigFileStream* views = c_->views_file();
  views_size_ = views != nullptr ? views->Size() : 0;
  return true;
}

// Gets chunk `chunk`, counted from 1, ready for InflateTo without producing text. `chunk_` stays 0
// until everything has succeeded, so after a failure Read does not try to go on from a stream that
// is not set up.
bool TBodyReader::StartChunk(uint32_t chunk) {
  chunk_ = 0;
  chunk_done_ = false;
  if (chunk == 0 || chunk > chunks_) return false;
  // The chunk's own offset and that of the next one, which is its end. The last chunk has no next
  // offset and ends with the compressed data.
  const uint32_t wanted = chunk < chunks_ ? 8 : 4;
  if (!ReadViewsBytes(c_, record_.views_offset + 4 * static_cast<int64_t>(chunk - 1), wanted,
                      &coords_, nullptr, views_size_)) {
    Log(c_, "Exception TINDX.ReadDocumentWindow chunk offsets", 0);
    return false;
  }
  const uint32_t from = foundation::DecodeFixed32(coords_.data());
  const uint32_t to = chunk < chunks_ ? foundation::DecodeFixed32(coords_.data() + 4)
                                      : static_cast<uint32_t>(record_.compressed_length);
  if (from > to || to > static_cast<uint32_t>(record_.compressed_length)) {
    Log(c_, "Exception TINDX.ReadDocumentWindow bad chunk offsets", 0);
    return false;
  }
  if (!ReadViewsBytes(c_, record_.views_offset + record_.coords_length + from, to - from,
                      &compressed_, nullptr, views_size_)) {
    Log(c_, "Exception TINDX.ReadDocumentWindow chunk", 0);
    return false;
  }
  // A zlib stream: two bytes of header, the deflate data, a checksum of the
  // whole chunk. Only part of a chunk is usually inflated, so the checksum
  // could not be checked anyway: the data is inflated raw, without it.
  if (compressed_.size() < 2) {
    Log(c_, "Exception TINDX.ReadDocumentWindow chunk", 0);
    return false;
  }
  const auto cmf = static_cast<unsigned char>(compressed_[0]);
  const auto flg = static_cast<unsigned char>(compressed_[1]);
  // Since zlib is told to expect raw data, it will not check the header itself. Accepted are
  // deflate with a window zlib can handle, a header that divides by 31 and no preset dictionary:
  // the bytes 0x78 0x9C give 30876, which is 31 times 996.
  if ((cmf & 0x0F) != Z_DEFLATED || (cmf >> 4) > 7 || (cmf * 256u + flg) % 31u != 0 ||
      (flg & 0x20) != 0) {
    Log(c_, "Exception TINDX.ReadDocumentWindow chunk header", 0);
    return false;
  }
  z_stream& z = z_->z;
  if (!z_->ready) {
    z = z_stream{};
    // Negative window bits tell zlib that neither header nor checksum surrounds the data.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z_->ready = true;
  } else if (inflateReset(&z) != Z_OK) {
    return false;
  }
  // zlib keeps this pointer between calls, so `compressed_` must not change while the chunk is
  // being inflated. The checksum at the end remains as unread input when the stream is done.
  z.next_in = reinterpret_cast<Bytef*>(compressed_.data() + 2);
  z.avail_in = static_cast<uInt>(compressed_.size() - 2);
  chunk_ = chunk;
  return true;
}

// Extends `text_` until it reaches character `end` of the document, moving on to the next chunk
// when needed. Read must have started a chunk before. Running out of chunks is no failure: the
// result is true with less text, and Read checks what is there.
bool TBodyReader::InflateTo(uint32_t end) {
  z_stream& z = z_->z;
  for (;;) {
    // Where the buffered text ends, counted in characters from the start of the document, like
    // `end` and `chunk_start`.
    const uint32_t have = text_start_ + static_cast<uint32_t>(text_.size());
    if (have >= end) return true;
    const uint32_t chunk_start = kChunkChars * (chunk_ - 1);
    if (chunk_done_) {
      // Every chunk but the last holds exactly kChunkChars characters: the
      // next one goes on where this one ended.
      if (chunk_ >= chunks_) return true;
      // Positions are worked out from the chunk number alone, so a chunk of another length would
      // shift all text after it.
      if (have != chunk_start + kChunkChars) {
        Log(c_, "Exception TINDX.ReadDocumentWindow chunk of a wrong length", 0);
        return false;
      }
      if (!StartChunk(chunk_ + 1)) return false;
      continue;
    }
    // The last chunk may be longer than the others, never longer than the text.
    const uint32_t chunk_limit =
        (chunk_ < chunks_ ? kChunkChars
                          : std::max(kChunkChars, length_ - std::min(length_, chunk_start))) +
        kMaxInflateSlack;
    const uint32_t produced = have - chunk_start;
    if (produced >= chunk_limit) {
      Log(c_, "Exception TINDX.ReadDocumentWindow chunk too long", 0);
      return false;
    }
    // Little more than asked: what lies beyond is often never read.
    const uint32_t step = std::min(chunk_limit - produced, std::max<uint32_t>(end - have, 1024));
    // zlib writes straight into the string: it is enlarged by the whole step first and cut back
    // afterwards to what was really produced.
    const size_t old = text_.size();
    text_.resize(old + step);
    z.next_out = reinterpret_cast<Bytef*>(text_.data() + old);
    z.avail_out = step;
    const int rc = inflate(&z, Z_NO_FLUSH);
    text_.resize(old + (step - z.avail_out));
    if (rc == Z_STREAM_END) {
      // The next round decides whether more text is needed, and only then starts the following
      // chunk.
      chunk_done_ = true;
    } else if (rc != Z_OK || (z.avail_out != 0 && z.avail_in == 0)) {
      Log(c_, "Exception TINDX.ReadDocumentWindow inflate", 0);
      return false;
    }
  }
}

// `from` and `to` are characters of the document, counted from 0, with `to` not included. The view
// points into `text_` and holds until the next Read or Open. Reading forward in small steps is
// cheap, because the buffer and the zlib state carry on; going back before the buffer inflates the
// chunk again from its start.
bool TBodyReader::Read(uint32_t from, uint32_t to, std::string_view* text) {
  *text = {};
  if (chunks_ == 0 || from >= length_) return false;
  to = std::min(to, length_);
  if (to <= from) return true;
  // The last chunk may be longer than kChunkChars, so the division can give a number past the end;
  // such a place belongs to the last chunk.
  const uint32_t chunk = std::min(from / kChunkChars + 1, chunks_);
  // Going on is possible when the stretch does not begin before the buffer and no chunk would be
  // skipped. With chunk 3 finished, a stretch in chunk 4 goes on, while one in chunk 5 starts
  // afresh there.
  const bool go_on = chunk_ != 0 && from >= text_start_ &&
                     (chunk <= chunk_ || (chunk == chunk_ + 1 && chunk_done_));
  if (!go_on) {
    text_.clear();
    text_start_ = kChunkChars * (chunk - 1);
    if (!StartChunk(chunk)) return false;
  } else if (from - text_start_ > 4 * kChunkChars) {
    // What lies before the stretch is not asked again: let it go.
    const uint32_t drop = (from - text_start_) / kChunkChars * kChunkChars;
    // Only whole chunks are dropped, so `text_start_` stays at the start of a chunk and `from`
    // still lies at or after it.
    text_.erase(0, drop);
    text_start_ += drop;
  }
  if (!InflateTo(to)) {
    // The state of the stream is unknown after a failure, so all of it is forgotten and the next
    // Read starts its chunk anew.
    chunk_ = 0;
    text_.clear();
    return false;
  }
  const uint32_t end = std::min(to, text_start_ + static_cast<uint32_t>(text_.size()));
  // The chunks gave less text than the record's length promises, and the stretch lies wholly
  // beyond it.
  if (from >= end) return false;
  *text = std::string_view(text_).substr(from - text_start_, end - from);
  return true;
}

// Number and word indexes are copied out under the lock first, so the rest no longer depends on
// the row and a new search in between cannot mix two documents. A document without a body succeeds
// with its record and empty text.
bool New_Search_READDOCFULL(TIndx_Search* c, uint32_t row, TDocView* view) {
  view->Reset();
  int32_t doc_id = 0;
  TFieldWordTable indexes;
  {
    std::lock_guard<std::recursive_mutex> guard(c->lock());
    if (row >= c->result().count()) return false;
    doc_id = c->result().entry(row).doc_id;
    indexes = RowWordIndexes(c->result(), row);
  }
  Log(c, "[SEARCH_READDOCFULL]");
  Log(c, "[SEARCH_READDOCFULL] Try Read Doc");
  {
    std::lock_guard<std::recursive_mutex> guard(c->lock());
    if (!ReadRecordLocked(c, doc_id, view, nullptr, "Exception TINDX.New_Search_READDOCFULL 1",
                          kFullReadLines)) {
      view->Reset();
      return false;
    }
  }
  if (view->record.compressed_length <= 0 || view->record.coords_length <= 0) {
    Log(c, "[SEARCH_READDOCFULL] Doc is Empty Exit");
    return true;
  }
  Log(c, "[SEARCH_READDOCFULL] Try To Read Bin Part");
  if (!ReadDocumentText(c, view->record, &view->text)) {
    view->Reset();
    return false;
  }
  if (!indexes.empty()) {
    // Marks are an extra: if marking throws, the text is still returned, without the spans
    // collected so far.
    try {
      MarkQueryWords(c, indexes, view->text, &view->spans);
    } catch (const std::exception&) {
      Log(c, "Exception TINDX.New_Search_READDOCFULL 6", 0);
      view->spans.clear();
    }
  }
  Log(c, "[SEARCH_READDOCFULL] Try Free Mem");
  // The work buffers of the read are its locals, released on return.
  Log(c, "[SEARCH_READDOCFULL] Free Mem");
  return true;
}

// Returns where in a chunk of `n` characters the citation begins, counted from 0. `lo` and `hi`
// are the window's positions in the document, counted from 1, and `chunk` is the chunk holding
// `lo`. A chunk shorter than a citation is shown whole.
uint32_t CitationStart(uint32_t lo, uint32_t hi, uint32_t chunk, uint32_t n, uint32_t* length) {
  if (n < kCitationLength) {
    *length = n;
    return 0;
  }
  *length = kCitationLength;
  const int64_t chunk_first_position = static_cast<int64_t>(kPositionsPerChunk) * (chunk - 1);
  // Turns `lo` into a position within the chunk. In chunk 2 the position kPositionsPerChunk + 3
  // becomes 3, and `m`, the character it starts at, becomes twice kCharsPerPosition.
  const int64_t l = static_cast<int64_t>(lo) - chunk_first_position;
  const int64_t m = kCharsPerPosition * (std::max<int64_t>(l, 1) - 1);
  // A window that begins less than a citation's length before the end of the chunk gets the last
  // kCitationLength characters.
  if (m >= n || n - m < static_cast<int64_t>(kCitationLength)) return n - kCitationLength;
  // Dividing with rounding up gives the chunk of a position: position kPositionsPerChunk is still
  // in chunk 1, the one after it in chunk 2.
  const uint32_t b2 = (hi + kPositionsPerChunk - 1) / kPositionsPerChunk;
  const uint32_t b1 = (lo + kPositionsPerChunk - 1) / kPositionsPerChunk;
  int64_t s;
  if (b1 == b2) {
    const int64_t h = static_cast<int64_t>(hi) - chunk_first_position;
    // Width of the window with some room around it. A window that fits is put in the middle, a
    // wider one is shown from its start. At 100 characters a position, 11 to 12 gives m 1000 and w
    // 232, so the middle lies at 1116 and the citation starts half its length before that.
    const int64_t w = (h - l + 1) * kCharsPerPosition + 32;
    s = w > static_cast<int64_t>(kCitationLength)
            ? m
            : std::max<int64_t>(0, m + w / 2 - static_cast<int64_t>(kCitationLength) / 2);
  } else {
    // The window runs on into a later chunk, of which nothing is read, so there is no middle to
    // aim at: the citation starts shortly before the first word.
    s = std::max<int64_t>(0, m - 75);
  }
  // A long last chunk: never run past its end.
  return static_cast<uint32_t>(std::min<int64_t>(s, n - kCitationLength));
}

// Each run of bytes that are not visible becomes one blank, so "a", tab, line feed, "b" gives "a
// b". A run at the start leaves a blank as well. The result can be shorter than the input, so
// places in it are not places in the input.
std::string CleanCitationBlanks(std::string_view text) {
  auto visible = [](unsigned char ch) {
    return (ch >= 0x21 && ch <= 0x5E) || (ch >= 0x60 && ch <= 0x7F) || ch == 0x99 || ch == 0xA8 ||
           ch == 0xAA || ch == 0xAE || ch == 0xAF || ch == 0xB2 || ch == 0xB3 || ch == 0xB8 ||
           ch == 0xBA || ch >= 0xBF;
  };
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (visible(static_cast<unsigned char>(ch))) {
      out += ch;
    } else if (out.empty() || out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// Builds the citation of a row by inflating a single chunk, the one where the best window begins.
// The marks are looked for in the cleaned text, so their starts count within the citation and not
// within the document.
bool New_Search_READDOCFRAGMENT_Bool(TIndx_Search* c, uint32_t row, TDocView* view) {
  view->Reset();
  int32_t doc_id = 0;
  TFieldWordTable indexes;
  uint32_t lo = 1;
  uint32_t hi = 1;
  bool has_row_data = false;
  {
    std::lock_guard<std::recursive_mutex> guard(c->lock());
    if (row >= c->result().count()) return false;
    doc_id = c->result().entry(row).doc_id;
    const auto values = c->result().values(row);
    // A row that was never weighed has no window: the citation then comes from the start of the
    // text and carries no marks.
    if (values.size() >= 2) {
      has_row_data = true;
      lo = values[values.size() - 2];
      hi = values[values.size() - 1];
      indexes = RowWordIndexes(c->result(), row);
    }
    if (!ReadRecordLocked(c, doc_id, view, nullptr,
                          "Exception TINDX.New_Search_READDOCFRAGMENT_Bool 4")) {
      view->Reset();
      return false;
    }
  }
  const engine::TDocRecord& r = view->record;
  if (r.compressed_length <= 0 || r.coords_length <= 0) return true;
  const uint32_t chunks = static_cast<uint32_t>(r.coords_length) / 4;
  if (chunks == 0) return true;
  const uint16_t cap = foundation::GroupPositionCap(r.kind);
  if (lo == 0) lo = 1;
  if (hi < lo) hi = lo;
  // Brings the window within the positions this kind of document can have. With a cap of 1000, the
  // window 990 to 1200 becomes 990 to 990, and 1100 to 1200 becomes 1 to 1.
  if (lo > cap) {
    lo = hi = 1;
  } else if (hi > cap) {
    hi = lo;
  }
  // The last chunk may be longer than 3000 characters and hold later positions.
  const uint32_t b1 = std::min(chunks, (lo + kPositionsPerChunk - 1) / kPositionsPerChunk);

  // The connection's citation buffers are borrowed for the read and given
  // back afterwards, so their room is reused from one citation to the next; a
  // second reader of the same connection meanwhile simply works with fresh ones.
  TSearch_Bins bins;
  {
    std::lock_guard<std::recursive_mutex> guard(c->lock());
    std::swap(bins, c->bins());
  }
  // Gives the buffers back on each way out of the function. It is declared after `bins` and so
  // destroyed before it, while the buffers still exist.
  struct GiveBack {
    TIndx_Search* c;
    TSearch_Bins* bins;
    ~GiveBack() {
      std::lock_guard<std::recursive_mutex> guard(c->lock());
      // Unless a new search sized fresh ones meanwhile.
      if (!c->bins().allocated()) std::swap(*bins, c->bins());
    }
  } give_back{c, &bins};
  std::string& piece = bins.compressed;
  {
    std::lock_guard<std::recursive_mutex> guard(c->lock());
    std::string& offsets = bins.offsets;
    const int64_t coords_at = static_cast<int64_t>(r.views_offset) + 4 * (b1 - 1);
    const uint32_t want = b1 < chunks ? 8 : 4;
    if (!ReadViewsBytes(c, coords_at, want, &offsets)) {
      Log(c, "Exception TINDX.New_Search_READDOCFRAGMENT_Bool 10", 0);
      view->Reset();
      return false;
    }
    const uint32_t from = foundation::DecodeFixed32(offsets.data());
    const uint32_t to = b1 < chunks ? foundation::DecodeFixed32(offsets.data() + 4)
                                    : static_cast<uint32_t>(r.compressed_length);
    if (from > to || to > static_cast<uint32_t>(r.compressed_length)) {
      Log(c, "Exception TINDX.New_Search_READDOCFRAGMENT_Bool 11", 0);
      view->Reset();
      return false;
    }
    std::string& compressed = piece;
    if (!ReadViewsBytes(c, static_cast<int64_t>(r.views_offset) + r.coords_length + from, to - from,
                        &compressed)) {
      Log(c, "Exception TINDX.New_Search_READDOCFRAGMENT_Bool 12", 0);
      view->Reset();
      return false;
    }
  }
  std::string& chunk = bins.text;
  // No single chunk can be longer than the whole body, so the body's length with the slack is
  // enough of a bound even for a long last chunk.
  const uint32_t limit = static_cast<uint32_t>(std::max(0, r.body_length)) + kMaxInflateSlack;
  if (!InflateChunk(piece.data(), static_cast<uint32_t>(piece.size()), limit, &chunk)) {
    Log(c, "Exception TINDX.New_Search_READDOCFRAGMENT_Bool 3", 0);
    view->Reset();
    return false;
  }
  uint32_t length = 0;
  const uint32_t s = CitationStart(lo, hi, b1, static_cast<uint32_t>(chunk.size()), &length);
  view->text = CleanCitationBlanks(std::string_view(chunk).substr(s, length));
  // Place of the cut in the document, counted from 0: the characters of the chunks before, plus
  // the start within this chunk.
  view->fragment_start = static_cast<int32_t>(s + kChunkChars * (b1 - 1));
  if (has_row_data) {
    MarkQueryWords(c, indexes, view->text, &view->spans);
    // Not a mark but a carrier of the fragment's start, recognisable by length 0 and word 0. It
    // comes after the real marks, and readers of the spans must not draw it.
    view->spans.push_back(THighlightSpan{view->fragment_start, 0, 0});
  }
  return true;
}

// --------------------------------------------------------------- highlighter

void HighlightWords(const TQueryWordList& words, const TFieldWordTable& indexes,
                    std::string_view text, const language::TISPELL* ispell,
                    std::vector<THighlightSpan>* spans) {
  // State of one query word while the text is walked once, letter by letter, with all query words
  // side by side. `matched` and `next` rise together, so `next` is always one more than the
  // letters taken. `inexact` notes that the word in the text differs from the term and has to be
  // confirmed by normalising it.
  struct Matcher {
    std::string term;
    uint8_t lang = 0;
    uint8_t number = 0;
    bool exact = false;
    bool active = false;
    bool inexact = false;
    size_t start = 0;  // 1-based
    size_t matched = 0;
    size_t next = 0;  // 1-based index into term
  };
  std::vector<Matcher> matchers;
  for (size_t i = 0; i < indexes.size() && i < kMaxFieldWords; ++i) {
    const uint16_t k = indexes[i];
    // The indexes come from stored row data, so one that does not fit the present word list is
    // passed over.
    if (k >= words.size() || words[k] == nullptr) continue;
    const TQueryWord& w = *words[k];
    Matcher m;
    m.term = language::Cp1251LowerCopy(w.display_text);
    if (m.term.empty()) continue;
    m.lang = w.lang_mark;
    // Numbers start at 1 because 0 means no word. Only 8 bits are kept: index 254 gives 255, index
    // 255 gives 0 and index 256 gives 1 again.
    m.number = static_cast<uint8_t>((k + 1) & 0xFF);
    m.exact = w.stop_flag != 0;
    matchers.push_back(std::move(m));
  }
  if (matchers.empty()) return;
  // Starts and lengths found in this copy are used for `text` itself, which works because
  // Windows-1251 has one byte per character in either case.
  const std::string lower = language::Cp1251LowerCopy(text);
  const size_t n = lower.size();
  bool in_word = false;
  int32_t last_start = -1;
  std::string normalized;
  // Runs one step past the end, where no character counts as part of a word, so a word that closes
  // the text is finished like any other.
  for (size_t i = 1; i <= n + 1; ++i) {
    const bool word_char = i <= n && language::IsWordChar(lower[i - 1]);
    if (word_char) {
      const char ch = lower[i - 1];
      if (!in_word) {
        in_word = true;
        for (Matcher& m : matchers) {
          // A term whose first letter differs is out for the whole of this word; the letters that
          // follow can drop more terms but never bring one back.
          m.active = m.term[0] == ch;
          m.inexact = false;
          m.start = i;
          m.matched = 1;
          m.next = 2;
        }
        continue;
      }
      for (Matcher& m : matchers) {
        if (!m.active) continue;
        const size_t e = m.term.size();
        bool go = false;
        // The word in the text is already longer than the term. Further letters are allowed only
        // as an ending that fits, and not at all for stop words, which must match exactly.
        if (m.next > e) {
          if (!m.exact && language::TISPELL::RussianEndingFits(m.term, m.lang, m.matched + 1,
                                                               m.start - 1, e, lower)) {
            go = true;
            if (m.lang == 1) m.inexact = true;
          }
        } else if (m.lang == 1) {
          if (ch == m.term[m.next - 1]) {
            go = true;
          } else if (m.next > 2) {
            go = true;
            m.inexact = true;
          }
        } else {
          go = ch == m.term[m.next - 1];
        }
        if (go) {
          ++m.matched;
          ++m.next;
        } else {
          m.active = false;
        }
      }
      continue;
    }
    if (!in_word) continue;
    in_word = false;
    for (Matcher& m : matchers) {
      if (!m.active) continue;
      m.active = false;
      // A word that differed on the way counts only if its normal form is the term itself. Without
      // a dictionary this cannot be decided, so it stays unmarked.
      if (m.lang == 1 && m.inexact) {
        if (ispell == nullptr) continue;
        uint32_t weight = 0;
        uint8_t stop = 0;
        ispell->NormalizeWord(std::string_view(lower).substr(m.start - 1, m.matched), true, 1,
                              &weight, &stop, &normalized);
        if (normalized != m.term) continue;
      }
      const size_t e = m.term.size();
      // A stop word needs exactly the term's length, other words at least that: for the term
      // "budget", the word "budg" has 4 letters of 6 and gets no mark.
      if ((m.exact && m.matched == e) || (!m.exact && m.matched >= e)) {
        // One mark per word of the text: where several terms fit the same word, the first in the
        // order of `indexes` gets it.
        if (static_cast<int32_t>(m.start) == last_start) continue;
        spans->push_back(THighlightSpan{static_cast<int32_t>(m.start),
                                        static_cast<uint8_t>(std::min<size_t>(m.matched, 255)),
                                        m.number});
        last_start = static_cast<int32_t>(m.start);
      }
    }
  }
}

// Replaces the marks of a phrase's words by a single mark over the whole phrase, and removes marks
// of words that the query has in phrases only when they stand outside one. The spans must come
// from this very text and be in text order, as HighlightWords leaves them. Above 255 words the
// numbers are no longer unique, so nothing is joined.
void JoinPhraseSpans(const TQueryWordList& words, const TQueryPhraseTexts& phrases,
                     std::string_view text, std::vector<THighlightSpan>* spans) {
  // Span word numbers keep the low 8 bits of the index only.
  if (phrases.phrases.empty() || words.size() > 255 || spans->empty()) return;
  std::vector<THighlightSpan>& all = *spans;
  // The term text behind a mark, or null when the mark stands for no word. Phrases are compared by
  // term text, so two records with the same text serve equally.
  const auto text_of = [&](const THighlightSpan& s) -> const std::string* {
    if (s.length == 0 || s.word == 0 || s.word > words.size() || words[s.word - 1] == nullptr)
      return nullptr;
    return &words[s.word - 1]->term_text;
  };
  const auto end_of = [](const THighlightSpan& s) {
    return static_cast<size_t>(s.start - 1) + s.length;
  };
  // Blanks and punctuation may stand between two words of a phrase, another word may not: "annual,
  // budget" is adjacent, "annual state budget" is not.
  const auto adjacent = [&](const THighlightSpan& a, const THighlightSpan& b) {
    const size_t from = end_of(a);
    const size_t to = static_cast<size_t>(b.start - 1);
    if (b.start < 1 || from > to || to > text.size()) return false;
    for (size_t i = from; i < to; ++i)
      if (language::IsWordChar(text[i])) return false;
    return true;
  };
  std::vector<size_t> marks;  // the word marks, in text order
  for (size_t i = 0; i < all.size(); ++i)
    if (text_of(all[i]) != nullptr) marks.push_back(i);
  // A mark belongs to one phrase at most, so where two phrases overlap in the text, the one
  // earlier in the list keeps the shared word.
  std::vector<char> taken(all.size(), 0);
  std::vector<int32_t> joined_length(all.size(), -1);
  for (const std::vector<std::string>& phrase : phrases.phrases) {
    const size_t k = phrase.size();
    for (size_t j = 0; j + k <= marks.size(); ++j) {
      bool holds = true;
      for (size_t t = 0; t < k && holds; ++t) {
        const THighlightSpan& s = all[marks[j + t]];
        holds = !taken[marks[j + t]] && *text_of(s) == phrase[t] &&
                (t == 0 || adjacent(all[marks[j + t - 1]], s));
      }
      if (!holds) continue;
      // From the start of the first word to the end of the last. "annual" at 5 and "budget" at 12,
      // with 6 letters each, give 17 - 4 = 13.
      const size_t length =
          end_of(all[marks[j + k - 1]]) - static_cast<size_t>(all[marks[j]].start - 1);
      if (length > 255) continue;  // too long for one mark: the words stay marked one by one
      for (size_t t = 0; t < k; ++t) taken[marks[j + t]] = 1;
      // Kept at the phrase's first mark, which later becomes the joined one; the other marks are
      // merely taken and disappear.
      joined_length[marks[j]] = static_cast<int32_t>(length);
      // Together with the loop's own step this goes on behind the phrase just found.
      j += k - 1;
    }
  }
  std::vector<THighlightSpan> out;
  out.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (joined_length[i] >= 0) {
      THighlightSpan s = all[i];
      s.length = static_cast<uint8_t>(joined_length[i]);
      out.push_back(s);
      continue;
    }
    if (taken[i]) continue;
    // The binary search relies on `phrase_only` being sorted; in an unsorted list words would be
    // missed and keep their single marks.
    if (const std::string* t = text_of(all[i]);
        t != nullptr &&
        std::binary_search(phrases.phrase_only.begin(), phrases.phrase_only.end(), *t))
      continue;
    out.push_back(all[i]);
  }
  all.swap(out);
}

// Works on a list of its own, because joining looks at all spans it is given and must not touch
// those already in `spans`. The new marks are appended after them.
void MarkQueryWords(TIndx_Search* c, const TFieldWordTable& indexes, std::string_view text,
                    std::vector<THighlightSpan>* spans) {
  std::vector<THighlightSpan> own;
  HighlightWords(c->words(), indexes, text, c->owner()->index()->ispell(), &own);
  JoinPhraseSpans(c->words(), c->phrase_texts(), text, &own);
  spans->insert(spans->end(), own.begin(), own.end());
}

// -------------------------------------------------------------- field tables

std::vector<int> DefaultColumnLayout(int32_t search_kind) {
  // The numbers are the indexes of the fields FormatResultRow fills, in display order: kind 7
  // fills 1, 16 and 6, and these are its columns. Kind 0, a search over all kinds, falls to the
  // default list.
  switch (search_kind) {
    case 1:
      return {1, 3, 4, 5, 6};
    case 2:
      return {1, 7, 8, 3, 6};
    case 3:
      return {1, 12, 13, 14, 15, 3, 4, 6};
    case 4:
    case 5:
      return {1, 3, 4, 5, 6};
    case 6:
      return {1, 3, 16, 6};
    case 7:
      return {1, 16, 6};
    case 8:
      return {1, 17, 7, 18, 19, 20, 6};
    case 9:
      return {6};
    default:
      return {1, 3, 4, 5, 6, 7, 8, 12, 13, 14, 16, 17};
  }
}

namespace {

// Which criteria concern the text of a column, so that their words are marked there. Columns 3 and
// 4 share one kind because they are the folder and the file name of the same path. An empty list
// leaves the column without criterion words.
std::vector<int> CriterionKindsOfColumn(int column) {
  switch (column) {
    case 1:
      return {4, 12, 16};
    case 3:
    case 4:
      return {6};
    case 7:
      return {5};
    case 8:
      return {7};
    case 12:
      return {9};
    case 13:
      return {10};
    case 14:
      return {11};
    case 17:
      return {17};
    default:
      return {};
  }
}

// FieldWordTables asks this as well, so a kind added to CriterionKindsOfColumn marks nothing until
// it is listed here too.
bool WordIndexedKind(int kind) {
  switch (kind) {
    case 0:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 11:
    case 12:
    case 16:
    case 17:
    case 18:
      return true;
    default:
      return false;
  }
}

// Compares term texts rather than indexes, because records of different criterion kinds can hold
// the same text and would then match the same words twice. Once the table is full, further words
// are left out without notice. `index` must be a valid place in `words`.
void AddUnique(const TQueryWordList& words, uint16_t index, TFieldWordTable* table) {
  if (table->size() >= kMaxFieldWords) return;
  for (uint16_t k : *table)
    if (k < words.size() && words[k]->term_text == words[index]->term_text) return;
  table->push_back(index);
}

}  // namespace

// Fills the tables all rows share, from the criterion words alone. Words of the free query text
// have kind 0, which no column asks for; RowFieldWordTables adds those from the row's own data. It
// has to run again whenever the words or the column layout change, since the tables hold indexes
// into the list.
void FieldWordTables(TIndx_Search* c) {
  std::lock_guard<std::recursive_mutex> guard(c->lock());
  TFieldWordTables& tables = c->mutable_field_tables();
  for (auto& t : tables) t.clear();
  const TQueryWordList& words = c->words();
  const std::vector<int> layout = c->column_layout().empty() || c->search_kind() == 0
                                      ? DefaultColumnLayout(c->search_kind())
                                      : c->column_layout();
  for (int column : layout) {
    if (column < 1 || column > kDisplayFields) continue;
    for (int kind : CriterionKindsOfColumn(column)) {
      for (size_t i = 0; i < words.size(); ++i) {
        const TQueryWord& w = *words[i];
        // A word that occurs only negated is left out: the query asks for documents without it, so
        // it should not be marked as found.
        if (w.criterion_kind != kind || !WordIndexedKind(kind) || w.negated_only) continue;
        AddUnique(words, static_cast<uint16_t>(i), &tables[column]);
      }
    }
  }
}

// Gives each column the words found in the row's document, followed by the shared criterion words.
// The row's words come first, so where a term text occurs in both, the row's index is the one
// kept. A row without word data gets the shared tables as they are.
TFieldWordTables RowFieldWordTables(TIndx_Search* c, uint32_t row) {
  std::lock_guard<std::recursive_mutex> guard(c->lock());
  const TFieldWordTables& shared = c->field_tables();
  if (row >= c->result().count() || c->result().values(row).size() <= 2) return shared;
  const TFieldWordTable own = RowWordIndexes(c->result(), row);
  TFieldWordTables tables;
  for (int column = 1; column <= kDisplayFields; ++column) {
    tables[column] = own;
    for (uint16_t k : shared[column])
      if (k < c->words().size()) AddUnique(c->words(), k, &tables[column]);
  }
  return tables;
}

// ----------------------------------------------------------- display fields

std::string FormatDocDate(double date) {
  // Written as a negation so that a date that is not a number, for which both comparisons are
  // false, is refused too and gives an empty text.
  if (!(date > -700000 && date < 2958466)) return std::string();
  const foundation::CivilDateTime t = foundation::DecodeCivilDateTime(date);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld-%02lld-%04lld %02lld:%02lld:%02lld",
                static_cast<long long>(t.day), static_cast<long long>(t.month),
                static_cast<long long>(t.year), static_cast<long long>(t.hour),
                static_cast<long long>(t.minute), static_cast<long long>(t.second));
  return buf;
}

// Spreads the packed name and description of a record over the display fields, all as UTF-8. Each
// kind packs them in its own way; a field the kind does not have stays empty, and an unknown kind
// gets nothing but the date.
TDisplayFields FormatResultRow(const TDocView& view) {
  TDisplayFields f;
  const engine::TDocRecord& r = view.record;
  const std::string& name = r.name;
  const std::string& desc = r.description;
  auto size_text = [&] { return std::to_string(r.size_kb) + " KB"; };
  // Names are the system's bytes, the rest Windows-1251 text.
  auto shown = [](const std::string& bytes) { return language::Utf8Display(bytes); };
  switch (r.kind) {
    case 1: {
      // Cleaned and trimmed before the test, so a title made of blanks alone falls back to the
      // file name.
      const std::string cleaned = Trimmed(CleanCitationBlanks(desc));
      f[1] = cleaned.empty() ? shown(FileNameOf(name)) : platform::Cp1251ToUtf8(cleaned);
      f[3] = shown(FolderOf(name));
      f[4] = shown(FileNameOf(name));
      f[5] = size_text();
      break;
    }
    case 2: {
      // Two bytes stand in front of the shown text, which ends at the next 0x01. The search starts
      // at index 2 because the first byte may itself be 0x01; ItemInfo reads the part behind the
      // mark.
      const size_t id_mark = name.find('\x01', 2);
      f[1] = name.size() > 2
                 ? name.substr(2, id_mark == std::string::npos ? std::string::npos : id_mark - 2)
                 : std::string();
      // The description is cut at its separators: "A", 0x01, "B", 0x02, "C", 0x03, "D" gives "A
      // [B] " in field 7, "C" in field 8 and "D" in field 3. Parts at the end may be missing.
      const size_t to_mark = desc.find('\x02');
      const std::string sender = desc.substr(0, to_mark);
      // A first part of a single byte is skipped: it may be just the 0x01 between an empty name
      // and an empty address, which would show as empty brackets.
      if (to_mark != 1) {
        const size_t addr = sender.find('\x01');
        f[7] = addr == std::string::npos
                   ? sender
                   : sender.substr(0, addr) + "  [" + sender.substr(addr + 1) + "] ";
      }
      if (to_mark != std::string::npos) {
        const size_t folder_mark = desc.find('\x03', to_mark + 1);
        f[8] =
            desc.substr(to_mark + 1, folder_mark == std::string::npos ? std::string::npos
                                                                      : folder_mark - to_mark - 1);
        if (folder_mark != std::string::npos) f[3] = desc.substr(folder_mark + 1);
      }
      // Converted last, because the cutting above works on the separators and offsets of the raw
      // bytes.
      for (const int column : {1, 3, 7, 8}) f[column] = platform::Cp1251ToUtf8(f[column]);
      break;
    }
    case 3: {
      const std::vector<std::string> parts = SplitFields(desc);
      f[1] = parts[0].empty() ? shown(FileNameOf(name)) : platform::Cp1251ToUtf8(parts[0]);
      // Parts 1 to 4 go to fields 12 to 15, parts beyond these are ignored.
      for (size_t i = 1; i < parts.size() && i <= 4; ++i)
        f[11 + i] = platform::Cp1251ToUtf8(parts[i]);
      f[3] = shown(FolderOf(name));
      f[4] = shown(FileNameOf(name));
      break;
    }
    case 4:
    case 5:
      f[3] = shown(FolderOf(name));
      f[1] = f[4] = shown(FileNameOf(name));
      f[5] = size_text();
      break;
    case 6: {
      // The description of a favorite is its file's path (and ".url").
      const std::string title = desc.size() > 4 ? desc.substr(0, desc.size() - 4) : std::string();
      // With the last four bytes cut off, "/links/Home.url" shows "Home" here and "/links/" as its
      // folder.
      f[1] = shown(FileNameOf(title));
      f[3] = shown(FolderOf(title));
      f[16] = platform::Cp1251ToUtf8(name);
      break;
    }
    case 7:
      f[1] = platform::Cp1251ToUtf8(desc);
      f[16] = platform::Cp1251ToUtf8(name);
      break;
    case 8: {
      const std::vector<std::string> d = SplitFields(desc);
      const std::vector<std::string> n = SplitFields(name);
      f[1] = platform::Cp1251ToUtf8(d[0]);
      if (d.size() > 1) f[17] = platform::Cp1251ToUtf8(d[1]);
      const int ids[4] = {7, 18, 19, 20};
      // The first four parts of the name go to fields 7, 18, 19 and 20 in turn; what follows them
      // is left to ItemInfo.
      for (size_t i = 0; i < 4 && i < n.size(); ++i) f[ids[i]] = platform::Cp1251ToUtf8(n[i]);
      break;
    }
    default:
      break;
  }
  f[6] = FormatDocDate(r.date);
  return f;
}

namespace {

// The Windows-1251 form of a display cell that its words are matched in: one
// byte per character, so the spans found count the characters of the cell.
std::string WordsTextOf(std::string_view utf8) { return platform::Utf8ToCp1251Lossy(utf8, ' '); }

}  // namespace

// Produces the cells of one row. `columns` and `cells` run side by side, and with `header_only`
// false one more cell, without a column, follows at the end for the citation. So a layout of 5
// columns gives 5 cells or 6.
bool BuildResultRow(TIndx_Search* c, uint32_t row, bool header_only, TResultRow* out) {
  *out = TResultRow{};
  bool ok;
  if (header_only) {
    int32_t doc_id = 0;
    {
      std::lock_guard<std::recursive_mutex> guard(c->lock());
      if (row >= c->result().count()) return false;
      doc_id = c->result().entry(row).doc_id;
    }
    ok = New_Search_READDOCHEADER(c, doc_id, &out->view);
  } else {
    ok = New_Search_READDOCFRAGMENT_Bool(c, row, &out->view);
  }
  if (!ok) return false;
  // Must follow the read, which empties the field tables when it resets the view.
  out->view.field_tables = RowFieldWordTables(c, row);
  const engine::TDocRecord& r = out->view.record;
  out->kind = r.kind;
  switch (r.kind) {
    case 1:
    case 3:
    case 4:
    case 5:
      // A negative index counts as 0. Adding 100 keeps these icons apart from the fixed numbers
      // used for the other kinds.
      out->icon = 100 + std::max(0, c->owner()->IconIndexOf(r.name));
      break;
    case 2:
      out->icon = !r.name.empty() && r.name[0] == '\x01' ? 5 : 14;
      break;
    case 6:
      out->icon = 9;
      break;
    case 7:
      out->icon = 10;
      break;
    case 8:
      out->icon = 13;
      break;
    default:
      out->icon = 0;
  }
  const TDisplayFields fields = FormatResultRow(out->view);
  // A search over every kind shows each row with the columns of its own kind.
  const std::vector<int> layout = c->search_kind() != 0 && !c->column_layout().empty()
                                      ? c->column_layout()
                                      : DefaultColumnLayout(r.kind);
  for (int column : layout) {
    if (column < 1 || column > kDisplayFields) continue;
    TCellRecStr cell;
    cell.text = fields[column];
    MarkQueryWords(c, out->view.field_tables[column], WordsTextOf(cell.text), &cell.spans);
    out->columns.push_back(column);
    out->cells.push_back(std::move(cell));
  }
  if (!header_only) {
    TCellRecStr last;
    // For these kinds the last cell shows the path instead of the citation, so the citation's
    // spans would point into the wrong text and are left out.
    if (r.kind == 4 || r.kind == 5) {
      last.text = language::Utf8Display(r.name);
    } else {
      last.text = platform::Cp1251ToUtf8(out->view.text);
      // The spans stay right in the converted text because they count characters, and each byte of
      // the citation is one character. The closing entry with the fragment's start comes along.
      last.spans = out->view.spans;
    }
    out->cells.push_back(std::move(last));
  }
  return true;
}

// Places each cell at the index of its column, not in layout order; columns outside the layout
// stay empty. The caller fills `view.field_tables` beforehand, or no words are marked. Returns how
// many layout entries were used.
int PreviewCells(TIndx_Search* c, const TDocView& view, const std::vector<int>& layout,
                 CellRecStrArr* cells) {
  *cells = {};
  const TDisplayFields fields = FormatResultRow(view);
  int filled = 0;
  for (int column : layout) {
    if (column < 1 || column > kDisplayFields) continue;
    TCellRecStr& cell = (*cells)[static_cast<size_t>(column)];
    cell.text = fields[static_cast<size_t>(column)];
    // MarkQueryWords appends, so a column listed twice would otherwise carry its marks twice.
    cell.spans.clear();
    MarkQueryWords(c, view.field_tables[static_cast<size_t>(column)], WordsTextOf(cell.text),
                   &cell.spans);
    ++filled;
  }
  return filled;
}

// Yields the last cell of BuildResultRow without building the others. With `header_only` it gives
// the record's description instead, unmarked, and no text is inflated.
bool CitationCell(TIndx_Search* c, uint32_t row, bool header_only, TCellRecStr* cell) {
  *cell = TCellRecStr{};
  TDocView view;
  if (header_only) {
    int32_t doc_id = 0;
    {
      std::lock_guard<std::recursive_mutex> guard(c->lock());
      if (row >= c->result().count()) return false;
      doc_id = c->result().entry(row).doc_id;
    }
    if (!New_Search_READDOCHEADER(c, doc_id, &view)) return false;
    // The description of kind 6 is a path in the system's bytes, while the others hold
    // Windows-1251 text.
    cell->text = view.record.kind == 6 ? language::Utf8Display(view.record.description)
                                       : platform::Cp1251ToUtf8(view.record.description);
    return true;
  }
  if (!New_Search_READDOCFRAGMENT_Bool(c, row, &view)) return false;
  if (view.record.kind == 4 || view.record.kind == 5) {
    cell->text = language::Utf8Display(view.record.name);
  } else {
    cell->text = platform::Cp1251ToUtf8(view.text);
    cell->spans = std::move(view.spans);
  }
  return true;
}

// ------------------------------------------------------------- item facts

ArchiveExtensionTest ArchiveExtensions(const foundation::TINDXCONF& conf) {
  // The extensions are copied into the returned test, which can therefore outlive `conf`. They are
  // compared byte for byte; EnclosingArchive asks with the dot and in lower case, so the table has
  // to hold them in that form.
  std::vector<std::string> exts;
  for (const foundation::TConfFmtFltItem& item : conf.ext_table())
    if (item.group == 9 && item.format_id == 13) exts.push_back(item.ext);
  return [exts = std::move(exts)](std::string_view ext) {
    return std::find(exts.begin(), exts.end(), ext) != exts.end();
  };
}

namespace {

// The innermost path level of `name` (below the file itself) whose extension is
// an archive format; the name itself when there is none.
std::string EnclosingArchive(const std::string& name, const ArchiveExtensionTest& is_archive) {
  if (!is_archive) return name;
  size_t end = name.rfind('/');
  // Climbs from the innermost folder towards the root. For "/a/b.zip/c/d.txt" it tries
  // "/a/b.zip/c", then "/a/b.zip", which is returned if ".zip" is an archive format. The file
  // itself is never tried.
  while (end != std::string::npos && end > 0) {
    const std::string level = name.substr(0, end);
    const size_t slash = level.rfind('/');
    const size_t dot = level.rfind('.');
    // The dot must lie in the last part of the level, otherwise "/a.zip/c" would be taken for an
    // archive because of its parent.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        is_archive(foundation::NameLower(level.substr(dot))))
      return level;
    end = slash;
  }
  return name;
}

}  // namespace

// Answers one numbered question about an item. When the question does not fit the item's kind, or
// the name lacks the part asked for, the info keeps its default values, so callers need no
// separate check of the kind.
TItemInfo ItemInfo(const TDocView& view, int question, const ArchiveExtensionTest& is_archive) {
  TItemInfo info;
  const engine::TDocRecord& r = view.record;
  const std::string& name = r.name;
  switch (question) {
    case 1:
      if (r.kind == 1 || r.kind == 3 || r.kind == 4 || r.kind == 5)
        info.text = r.in_archive == 1 ? EnclosingArchive(name, is_archive) : name;
      break;
    case 2:
      if (r.kind == 6 || r.kind == 7) info.text = name;
      break;
    case 3:
      if (r.kind == 2 && name.size() > 1 && name[1] >= '0' && name[1] <= '9')
        info.number = name[1] - '0';
      break;
    case 4:
      if (const size_t mark = name.find('\x01', 2); r.kind == 2 && mark != std::string::npos) {
        info.text = name.substr(mark + 1);
        // Names that begin with 0x02 carry a number behind a blank, stored one lower than it is
        // returned: "X 4" gives the text "X" and the number 5.
        if (name[0] == '\x02') {
          const size_t blank = info.text.find(' ');
          if (blank != std::string::npos) {
            info.number = std::atoi(info.text.c_str() + blank + 1) + 1;
            // Comes after the number has been read, since it cuts that part off the text.
            info.text.resize(blank);
          }
        }
      }
      break;
    case 5:
      if (r.kind == 2) info.number = !name.empty() && name[0] == '\x02' ? 1 : 0;
      break;
    case 6:
      if (r.kind == 8) {
        // The answer is stored in two pieces, one at the end of the name and one at the end of the
        // description, joined without anything between them: "ab" behind 0x04 and "cd" behind 0x02
        // give "abcd". Either piece may be missing.
        const size_t at = name.find('\x04');
        const size_t more = r.description.find('\x02');
        if (at != std::string::npos) info.text = name.substr(at + 1);
        if (more != std::string::npos) info.text += r.description.substr(more + 1);
      }
      break;
    default:
      break;
  }
  return info;
}

}  // namespace search

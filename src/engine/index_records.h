#pragma once
// Fixed-size records of the index files and their little-endian codecs. The
// layouts are described byte by byte in docs/formats.md.

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// Version 4 word records carry 48-bit offsets and lengths (versions up to 3
// had 20-byte records with 32-bit fields; such an index is rebuilt).
inline constexpr uint32_t kWordRecordSize = 24;
// The largest offset or length a word record holds: 2^48 - 1.
inline constexpr int64_t kMaxRecordOffset = (int64_t{1} << 48) - 1;
inline constexpr uint32_t kDocRecordSize = 416;
inline constexpr uint32_t kSearchDocRecordSize = 24;
inline constexpr uint32_t kHeaderSize = 120;
// End of a version 3 header (the join fields).
inline constexpr uint32_t kHeaderV3Size = 112;
// Name, total text length, two dates, interrupted flag, reference flush time.
inline constexpr uint32_t kHeaderFixedPart = 88;
inline constexpr uint32_t kHeaderVersionEnd = 92;
inline constexpr int32_t kHeaderVersion = 5;
// The first version with 64-bit offsets (the header layout since).
inline constexpr int32_t kFirst64BitVersion = 4;
// The first version whose names are the system's bytes (before: Windows-1251).
// Older indexes are emptied and rebuilt when opened.
inline constexpr int32_t kFirstReadableVersion = 5;

// One term of a dictionary level: where its posting block lies in the postings file.
struct WordRecord {
  int32_t term = 0;
  int64_t offset = 0;
  int64_t length = 0;
  int32_t positions = 0;
  int32_t docs = 0;
};
void EncodeWordRecord(const WordRecord& record, char* out);
[[nodiscard]] WordRecord DecodeWordRecord(const char* in);

// A document record of the documents file and of the in-memory record buffer.
struct TDocRecord {
  int32_t id = 0;
  double date = 0;
  uint8_t kind = 0;
  uint8_t in_archive = 0;
  uint16_t last_position = 0;
  int64_t views_offset = 0;
  int32_t body_length = 0;
  int32_t compressed_length = 0;
  int32_t coords_length = 0;
  uint16_t size_kb = 0;
  std::string description;  // at most 120 bytes
  std::string name;         // at most 255 bytes
};
inline constexpr size_t kDocDescriptionMax = 120;
inline constexpr size_t kDocNameMax = 255;
// Longer texts are cut to their field.
void EncodeDocRecord(const TDocRecord& record, char* out);
// False when a length byte is larger than its field.
[[nodiscard]] bool DecodeDocRecord(const char* in, TDocRecord* record);

// The header file ("_i").
struct TIndxHeader {
  std::string name;  // at most 55 bytes
  int64_t total_text_length = 0;
  double last_rebuild_date = 0;
  double last_update_date = 0;
  bool interrupted = false;
  double reference_flush_time = -2;
  int32_t version = kHeaderVersion;
  int32_t flush_count = 0;
  int32_t join_count = 0;
  int32_t join_sum = 0;
  int32_t join_step = 1;
  int32_t first_join = 0;
};
inline constexpr size_t kHeaderNameMax = 55;
void EncodeHeader(const TIndxHeader& header, char* out);  // kHeaderSize bytes

// Item kinds whose record name is a file's path, the system's bytes (the
// names of the other kinds are Windows-1251 text).
[[nodiscard]] constexpr bool RecordNameIsPath(int kind) {
  return kind == 1 || kind == 3 || kind == 4 || kind == 5 || kind == 9;
}

// Why an index of an older version cannot be opened as it is.
[[nodiscard]] std::string OldVersionReason(int32_t version);

enum class HeaderDecode { kOk, kTooShort, kGarbage };
// Reads a header of any version into `header`. A header without a version field
// (88 to 91 bytes) is version 1; only versions above 2 carry the join fields,
// which otherwise keep the values `header` held. `why` says what was wrong.
[[nodiscard]] HeaderDecode DecodeHeader(std::string_view bytes, TIndxHeader* header,
                                        std::string* why);

// Record states of the document table.
inline constexpr uint8_t kDocLoaded = 0;
inline constexpr uint8_t kDocDeleted = 1;
inline constexpr uint8_t kDocSeen = 2;

// A record of the document table and of the search documents file ("_sd").
struct TSearchDoc {
  int32_t id = 0;
  double date = 0;
  int32_t key = 0;
  uint8_t state = 0;
  uint8_t kind = 0;
  uint16_t last_position = 0;
};
void EncodeSearchDoc(const TSearchDoc& record, char* out);
[[nodiscard]] TSearchDoc DecodeSearchDoc(const char* in);

}  // namespace engine

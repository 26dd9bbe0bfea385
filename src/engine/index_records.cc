/*
 * Converts the records of an index between structs and fixed byte layouts: word records, document
 * records, the header and search documents. Each encoder has a decoder that reads the same literal
 * offsets, so moving a field means changing both. Encoders write into a buffer the caller has
 * sized, and apart from the header decoder, which gets a byte count, decoders trust the caller for
 * the length too. Word and search document decoding accepts whatever bytes it is given, while
 * document records and headers can be refused. No state is kept between calls.
 */
#include "engine/index_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/coding.h"

namespace engine {
namespace {

using foundation::DecodeDouble;
using foundation::DecodeFixed16;
using foundation::DecodeFixed32;
using foundation::DecodeFixed64;
using foundation::EncodeDouble;
using foundation::EncodeFixed16;
using foundation::EncodeFixed32;
using foundation::EncodeFixed64;

int32_t I32(const char* p) { return static_cast<int32_t>(DecodeFixed32(p)); }
void PutI32(char* p, int32_t v) { EncodeFixed32(p, static_cast<uint32_t>(v)); }
int64_t I64(const char* p) { return static_cast<int64_t>(DecodeFixed64(p)); }
void PutI64(char* p, int64_t v) { EncodeFixed64(p, static_cast<uint64_t>(v)); }

// Length byte, then the text; the rest of the field is zero.
void EncodeShortString(std::string_view text, size_t max_len, char* field) {
  const size_t n = std::min(text.size(), max_len);
  // The field takes max_len + 1 bytes. Clearing it whole keeps the tail of an earlier, longer text
  // out of the record.
  std::memset(field, 0, max_len + 1);
  // The length has a single byte, so max_len must not exceed 255.
  field[0] = static_cast<char>(n);
  std::memcpy(field + 1, text.data(), n);
}

bool DecodeShortString(const char* field, size_t max_len, std::string* out) {
  // Without the unsigned cast, a length of 128 or more could turn negative and become a huge
  // size_t.
  const size_t n = static_cast<unsigned char>(field[0]);
  // A longer length would read into the next field; out is left untouched.
  if (n > max_len) return false;
  out->assign(field + 1, n);
  return true;
}

}  // namespace

// Unsigned 48-bit little-endian fields; values outside 0..2^48-1 never reach
// a record (the streams end at that size), they are cut to the field.
static void PutU48(char* p, int64_t v) {
  // For example, 0x123456789ABC is stored as 0x56789ABC in the first four bytes and 0x1234 in the
  // last two.
  const auto u = static_cast<uint64_t>(v);
  EncodeFixed32(p, static_cast<uint32_t>(u));
  EncodeFixed16(p + 4, static_cast<uint16_t>(u >> 32));
}
static int64_t U48(const char* p) {
  // The high part is widened before the shift, because shifting a 32-bit int by 32 is undefined.
  // The result has at most 48 bits, so it is never negative.
  return static_cast<int64_t>(uint64_t{DecodeFixed16(p + 4)} << 32 | DecodeFixed32(p));
}

void EncodeWordRecord(const WordRecord& r, char* out) {
  PutI32(out, r.term);
  PutU48(out + 4, r.offset);
  PutU48(out + 10, r.length);
  PutI32(out + 16, r.positions);
  PutI32(out + 20, r.docs);
}

WordRecord DecodeWordRecord(const char* in) {
  // The values are matched to the members by position, so this depends on the declaration order in
  // WordRecord.
  return WordRecord{I32(in), U48(in + 4), U48(in + 10), I32(in + 16), I32(in + 20)};
}

void EncodeDocRecord(const TDocRecord& r, char* out) {
  std::memset(out, 0, kDocRecordSize);
  PutI32(out, r.id);
  // The views offset: low 32 bits at 20, high 32 bits at 4.
  PutI32(out + 4, static_cast<int32_t>(r.views_offset >> 32));
  EncodeDouble(out + 8, r.date);
  out[16] = static_cast<char>(r.kind);
  out[17] = static_cast<char>(r.in_archive);
  EncodeFixed16(out + 18, r.last_position);
  // An offset of 0x100000005 puts 5 here and 1 at byte 4.
  EncodeFixed32(out + 20, static_cast<uint32_t>(r.views_offset & 0xFFFFFFFF));
  PutI32(out + 24, r.body_length);
  PutI32(out + 28, r.compressed_length);
  PutI32(out + 32, r.coords_length);
  EncodeFixed16(out + 36, r.size_kb);
  EncodeShortString(r.description, kDocDescriptionMax, out + 38);
  EncodeShortString(r.name, kDocNameMax, out + 159);
}

// On false the numeric fields of r are already overwritten, so the caller must discard the record.
bool DecodeDocRecord(const char* in, TDocRecord* r) {
  r->id = I32(in);
  r->date = DecodeDouble(in + 8);
  r->kind = static_cast<uint8_t>(in[16]);
  r->in_archive = static_cast<uint8_t>(in[17]);
  r->last_position = DecodeFixed16(in + 18);
  // Both halves are decoded unsigned; a signed low half with its top bit set would spill ones into
  // the high half.
  r->views_offset = static_cast<int64_t>(static_cast<uint64_t>(DecodeFixed32(in + 4)) << 32 |
                                         DecodeFixed32(in + 20));
  r->body_length = I32(in + 24);
  r->compressed_length = I32(in + 28);
  r->coords_length = I32(in + 32);
  r->size_kb = DecodeFixed16(in + 36);
  return DecodeShortString(in + 38, kDocDescriptionMax, &r->description) &&
         DecodeShortString(in + 159, kDocNameMax, &r->name);
}

void EncodeHeader(const TIndxHeader& h, char* out) {
  std::memset(out, 0, kHeaderSize);
  EncodeShortString(h.name, kHeaderNameMax, out);
  // A 32-bit copy, capped: a length of 3000000000 is stored here as 2147483647, and the full value
  // goes to byte 112.
  PutI32(out + 56, static_cast<int32_t>(std::clamp<int64_t>(h.total_text_length, 0, INT32_MAX)));
  EncodeDouble(out + 60, h.last_rebuild_date);
  EncodeDouble(out + 68, h.last_update_date);
  PutI32(out + 76, h.interrupted ? 1 : 0);
  EncodeDouble(out + 80, h.reference_flush_time);
  // Writes the current version whatever h.version holds, because the layout written is the current
  // one.
  PutI32(out + 88, kHeaderVersion);
  PutI32(out + 92, h.flush_count);
  PutI32(out + 96, h.join_count);
  PutI32(out + 100, h.join_sum);
  PutI32(out + 104, h.join_step);
  PutI32(out + 108, h.first_join);
  PutI64(out + 112, h.total_text_length);
}

std::string OldVersionReason(int32_t version) {
  const char* what =
      version < kFirst64BitVersion ? " stores 32-bit offsets" : " stores names in Windows-1251";
  return "index format version " + std::to_string(version) + what +
         "; this program reads version " + std::to_string(kHeaderVersion) +
         " and builds the index again";
}

// Older known versions also decode as kOk, so the caller has to look at h->version. On failure h
// is unchanged and why, if given, holds the reason.
HeaderDecode DecodeHeader(std::string_view bytes, TIndxHeader* h, std::string* why) {
  auto fail = [&](HeaderDecode result, std::string text) {
    if (why != nullptr) *why = std::move(text);
    return result;
  };
  // The reads up to byte 87 have no other length check, so kHeaderFixedPart must cover them.
  if (bytes.size() < kHeaderFixedPart) {
    return fail(HeaderDecode::kTooShort, "header of " + std::to_string(bytes.size()) + " bytes");
  }
  const char* p = bytes.data();
  // Starting from a copy means fields an old version lacks, such as the join counters of versions
  // 1 and 2, keep the values the caller had in h.
  TIndxHeader next = *h;
  if (!DecodeShortString(p, kHeaderNameMax, &next.name)) {
    return fail(HeaderDecode::kGarbage, "name length out of range");
  }
  next.total_text_length = I32(p + 56);
  next.last_rebuild_date = DecodeDouble(p + 60);
  next.last_update_date = DecodeDouble(p + 68);
  const int32_t interrupted = I32(p + 76);
  next.interrupted = interrupted == 1;
  next.reference_flush_time = DecodeDouble(p + 80);
  // A header that ends before the version field counts as version 1.
  next.version = bytes.size() >= kHeaderVersionEnd ? I32(p + 88) : 1;
  if (!std::isfinite(next.last_rebuild_date) || !std::isfinite(next.last_update_date) ||
      !std::isfinite(next.reference_flush_time) || interrupted < 0 || interrupted > 1) {
    return fail(HeaderDecode::kGarbage, "field out of range");
  }
  if (next.version < 1 || next.version > kHeaderVersion) {
    return fail(HeaderDecode::kGarbage, "unknown version " + std::to_string(next.version));
  }
  if (next.version > 2) {
    // Needed before the reads from byte 92 on, since the first check covers only the fixed part.
    const uint32_t needed = next.version >= kFirst64BitVersion ? kHeaderSize : kHeaderV3Size;
    if (bytes.size() < needed) {
      return fail(HeaderDecode::kTooShort, "version " + std::to_string(next.version) +
                                               " header of " + std::to_string(bytes.size()) +
                                               " bytes");
    }
    next.flush_count = I32(p + 92);
    next.join_count = I32(p + 96);
    next.join_sum = I32(p + 100);
    next.join_step = I32(p + 104);
    next.first_join = I32(p + 108);
    // The counters may be zero, but join_step must be at least 1.
    if (next.flush_count < 0 || next.join_count < 0 || next.join_sum < 0 || next.join_step < 1 ||
        next.first_join < 0) {
      return fail(HeaderDecode::kGarbage, "join fields out of range");
    }
  }
  if (next.version >= kFirst64BitVersion) {
    // Replaces the capped 32-bit value read from byte 56.
    next.total_text_length = I64(p + 112);
    if (next.total_text_length < 0) {
      return fail(HeaderDecode::kGarbage, "total text length out of range");
    }
  }
  *h = std::move(next);
  return HeaderDecode::kOk;
}

void EncodeSearchDoc(const TSearchDoc& r, char* out) {
  PutI32(out, r.id);
  // Bytes 4 to 7 hold no field. The buffer is not cleared first, so they are zeroed here, and the
  // decoder skips them.
  PutI32(out + 4, 0);
  EncodeDouble(out + 8, r.date);
  PutI32(out + 16, r.key);
  out[20] = static_cast<char>(r.state);
  out[21] = static_cast<char>(r.kind);
  EncodeFixed16(out + 22, r.last_position);
}

TSearchDoc DecodeSearchDoc(const char* in) {
  TSearchDoc r;
  r.id = I32(in);
  r.date = DecodeDouble(in + 8);
  r.key = I32(in + 16);
  r.state = static_cast<uint8_t>(in[20]);
  r.kind = static_cast<uint8_t>(in[21]);
  r.last_position = DecodeFixed16(in + 22);
  return r;
}

}  // namespace engine

/*
 * Turns integers and doubles into little-endian bytes and back by shifting, so the byte order of
 * the host doesn't matter. The Encode functions write into a buffer the caller provides, the Put
 * functions encode into a small local buffer and append it to a string, and doubles travel as
 * their 64-bit pattern. No function checks bounds, so callers make sure beforehand that enough
 * bytes are there.
 */
#pragma once
// The one place where integers and doubles are encoded for files on disk:
// little-endian, fixed width, independent of the host's layout and padding.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace foundation {

inline void EncodeFixed16(char* dst, uint16_t v) {
  dst[0] = static_cast<char>(v);
  dst[1] = static_cast<char>(v >> 8);
}
inline void EncodeFixed32(char* dst, uint32_t v) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<char>(v >> (8 * i));
}
inline void EncodeFixed64(char* dst, uint64_t v) {
  for (int i = 0; i < 8; ++i) dst[i] = static_cast<char>(v >> (8 * i));
}
inline void EncodeDouble(char* dst, double v) { EncodeFixed64(dst, std::bit_cast<uint64_t>(v)); }

inline uint16_t DecodeFixed16(const char* src) {
  // Read as unsigned, because a plain char may be signed and a byte such as 0xFF would then spread
  // ones over the higher bits.
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t DecodeFixed32(const char* src) {
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  // Each byte is widened before its shift; as an int, a top byte of 0x80 or more would be shifted
  // into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t DecodeFixed64(const char* src) {
  return static_cast<uint64_t>(DecodeFixed32(src)) |
         (static_cast<uint64_t>(DecodeFixed32(src + 4)) << 32);
}
inline double DecodeDouble(const char* src) { return std::bit_cast<double>(DecodeFixed64(src)); }

inline void PutFixed16(std::string* dst, uint16_t v) {
  char buf[2];
  EncodeFixed16(buf, v);
  dst->append(buf, 2);
}
inline void PutFixed32(std::string* dst, uint32_t v) {
  char buf[4];
  EncodeFixed32(buf, v);
  dst->append(buf, 4);
}
inline void PutFixed64(std::string* dst, uint64_t v) {
  char buf[8];
  EncodeFixed64(buf, v);
  dst->append(buf, 8);
}
inline void PutDouble(std::string* dst, double v) { PutFixed64(dst, std::bit_cast<uint64_t>(v)); }

}  // namespace foundation

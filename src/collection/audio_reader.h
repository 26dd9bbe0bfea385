#pragma once
// Music files: MPEG audio frame headers (duration) and ID3 tags, read in the
// indexer's own process from at most a few kilobytes at the start and the end
// of the file. WMA tags come from the converter program.

#include <cstdint>
#include <string>
#include <string_view>

#include "collection/spider_file.h"
#include "foundation/indx_log.h"

namespace collection {

class DocConverters;

// One decoded 4-byte MPEG audio frame header.
struct TMpegFrameHdr {
  uint8_t raw[4] = {0, 0, 0, 0};
  bool valid = false;
  int version = 0;       // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5, 0 reserved
  int layer = 0;         // 1, 2, 3; 0 reserved
  int bitrate = 0;       // kbit/s; -1 for index 15; 0 free format
  int sample_rate = 0;   // Hz; -1 for index 3
  int frame_length = 0;  // bytes
  bool mono = false;

  [[nodiscard]] static TMpegFrameHdr Decode(const unsigned char* bytes);
};

// An ID3 version 1 tag (the last 128 bytes of a file).
struct TID3v1Tag {
  bool present = false;
  bool version10 = true;
  std::string title, artist, album, year, comment;  // as stored (ANSI bytes)
  int track = 0;
  int genre_id = -1;
  std::string genre;

  [[nodiscard]] static TID3v1Tag Decode(std::string_view last128);
};

// The genre name of an ID3v1 genre id (148 names with the Winamp extensions),
// empty for another id.
[[nodiscard]] std::string_view Id3GenreName(int id);

// Reads a byte range of a file or of a member in memory.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  [[nodiscard]] virtual uint64_t size() const = 0;
  // Up to `n` bytes from `pos`; fewer at the end.
  [[nodiscard]] virtual bool ReadAt(uint64_t pos, size_t n, std::string* out) const = 0;
};

struct TAudioInfo {
  TMpegFrameHdr header;
  TID3v1Tag tag;
  // Text frames of an ID3v2 tag at the start (internal text): used when there
  // is no version 1 tag.
  std::string v2_title, v2_artist, v2_album, v2_genre;
  std::string v2_comment;  // the comment frames meant for people, joined
  int64_t first_frame = -1;
  bool vbr = false;
  int64_t duration_ms = 0;

  // Examines the first frames and the tags of `source`.
  void Analyse(const AudioSource& source);
};

// Fills the audio fields of `item` from the file `path` or from `stream`;
// always true (the item is indexed with whatever was found).
bool ReadAudioFile(TSpiderFile* item, std::string_view path, const std::string* stream,
                   DocConverters* converters, foundation::TIndxLog* log);

}  // namespace collection

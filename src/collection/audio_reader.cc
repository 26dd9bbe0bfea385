/*
 * Fills a TSpiderFile with the title, artist, album, genre, comment and playing time of a music
 * file. ReadAudioFile chooses by extension: MPEG audio and .wav go through TAudioInfo::Analyse,
 * which reads an AudioSource in memory or on disk, while .wma goes to the converter client.
 * Analyse reads the ID3v2 tag first, because its length tells where the search for an MPEG frame
 * begins; it then confirms the frame, looks for a Xing block, reads the ID3v1 tag at the end and
 * works out the duration. ID3v2 and converter text is turned into Windows-1251, while ID3v1 bytes
 * are taken as they are.
 */
#include "collection/audio_reader.h"

#include <cmath>
#include <cstring>
#include <exception>

#include "collection/doc_converters.h"
#include "foundation/convert_protocol.h"
#include "foundation/file_helpers.h"
#include "platform/encoding.h"
#include "platform/file_stream.h"

namespace collection {
namespace {

// How far past the ID3v2 tag the first frame is looked for.
constexpr size_t kFrameSearchBytes = 10240;
constexpr size_t kMaxId3v2Read = 1 << 20;  // text frames are read from this much of a tag

// The position in this table is the genre number stored in the tags, so inserting or moving an
// entry would rename the genres after it.
constexpr std::string_view kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul",
    "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes",
    "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion",
    "Bebob", "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock",
    "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus",
    "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music",
    "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet",
    "Punk Rock", "Drum Solo", "A capella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass",
    "Club-House", "Hardcore", "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat",
    "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian",
    "Christian Rock", "Merengue", "Salsa", "Trash Metal", "Anime", "JPop", "Synthpop"};
static_assert(std::size(kGenres) == 148);

// Bitrates in kbit/s by [MPEG-1 or not][layer - 1][index].
constexpr int kBitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1}}};

// Fixed-width tag fields are padded with zeros or spaces. Text ends at the first zero, whatever
// follows it, and trailing spaces are dropped; leading ones stay.
std::string TrimmedField(std::string_view field) {
  const size_t zero = field.find('\0');
  if (zero != std::string_view::npos) field = field.substr(0, zero);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) field.remove_suffix(1);
  return std::string(field);
}

// Holds a view, not a copy: the bytes must outlive the source.
class MemorySource : public AudioSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t pos, size_t n, std::string* out) const override {
    out->clear();
    // Reading at or past the end is no error; it gives an empty result, as a read near the end
    // gives a short one. Callers therefore check the size they got.
    if (pos >= bytes_.size()) return true;
    out->assign(bytes_.substr(static_cast<size_t>(pos), n));
    return true;
  }

 private:
  std::string_view bytes_;
};

// Reads on demand, so only the tag, the search window and a few small pieces of a large file are
// loaded. Open must have succeeded before the other methods are used.
class FileSource : public AudioSource {
 public:
  bool Open(std::string_view path) {
    if (!file_.Open(path, platform::FileHandle::Access::kRead)) return false;
    const int64_t size = file_.Size();
    size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    return size >= 0;
  }
  uint64_t size() const override { return size_; }
  bool ReadAt(uint64_t pos, size_t n, std::string* out) const override {
    out->resize(n);
    const int64_t got = file_.ReadAt(pos, out->data(), n);
    if (got < 0) {
      out->clear();
      return false;
    }
    // Cut to what was really read, which near the end of the file is less than n.
    out->resize(static_cast<size_t>(got));
    return true;
  }

 private:
  platform::FileHandle file_;
  uint64_t size_ = 0;
};

// Each byte carries 7 bits: 00 00 02 01 is 2 * 128 + 1 = 257. The top bits are not masked off, so
// they are expected to be zero.
uint32_t SyncSafe(const unsigned char* p) {
  return (uint32_t{p[0]} << 21) | (uint32_t{p[1]} << 14) | (uint32_t{p[2]} << 7) | p[3];
}

// ID3v2 text: an encoding byte and the text, as internal text.
std::string Id3v2Text(std::string_view body) {
  if (body.empty()) return {};
  const auto encoding = static_cast<unsigned char>(body[0]);
  body.remove_prefix(1);
  std::string utf8;
  if (encoding == 0) {  // ISO-8859-1 by the standard; taggers write their own code page too
    const std::string_view bytes = body.substr(0, body.find('\0'));
    // Accented Latin-1 text seldom happens to be valid UTF-8, so bytes that are can be taken as
    // UTF-8 despite the declared encoding. Plain ASCII goes on below, since it reads the same
    // either way.
    if (!platform::IsAscii(bytes) && platform::IsValidUtf8(bytes))
      return platform::Utf8ToCp1251Lossy(bytes, ' ');
    // Words of Windows-1251 letters: at least half of the letters are high
    // ones, where Latin-1 names have an accented letter here and there.
    size_t letters = 0;
    // Counts the bytes that are letters in Windows-1251: 0xC0 and up, and 0xA8 and 0xB8, which lie
    // apart from the rest of the alphabet.
    size_t high = 0;
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0xC0 || b == 0xA8 || b == 0xB8) {
        ++letters;
        ++high;
      } else if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') {
        ++letters;
      }
    }
    // A word of six Cyrillic letters has 6 high of 6 and is kept as it is. "Café" has 1 high of 4,
    // and 2 >= 4 fails, so it is treated as Latin-1.
    if (high > 0 && high * 2 >= letters) return std::string(bytes);
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        utf8.push_back(c);
      } else {
        // Latin-1 codes equal the Unicode ones, so two UTF-8 bytes are enough: 0xE9 becomes 0xC3
        // 0xA9.
        utf8.push_back(static_cast<char>(0xC0 | (b >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      }
    }
  } else if (encoding == 1 || encoding == 2) {  // UTF-16 with a byte order mark, or big-endian
    bool big = encoding == 2;
    size_t i = 0;
    if (encoding == 1 && body.size() >= 2) {
      // The first two bytes are consumed as the mark. FE in front means big-endian, otherwise the
      // units are read as little-endian: FF FE 41 00 gives 0x0041, "A".
      big = static_cast<unsigned char>(body[0]) == 0xFE;
      i = 2;
    }
    std::u16string units;
    // Whole units only; an odd last byte is ignored.
    for (; i + 1 < body.size(); i += 2) {
      const auto a = static_cast<unsigned char>(body[i]);
      const auto b = static_cast<unsigned char>(body[i + 1]);
      const char16_t u = big ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
      if (u == 0) break;
      if (u < 0x80) {
        utf8.push_back(static_cast<char>(u));
      } else if (u < 0x800) {
        utf8.push_back(static_cast<char>(0xC0 | (u >> 6)));
        utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else if (u < 0xD800 || u > 0xDFFF) {
        utf8.push_back(static_cast<char>(0xE0 | (u >> 12)));
        utf8.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else {
        // Surrogates are not joined, so a character outside the basic plane becomes two question
        // marks. Windows-1251 could not hold it anyway.
        utf8.push_back('?');
      }
    }
  } else {  // UTF-8
    utf8.assign(body.substr(0, body.find('\0')));
  }
  return platform::Utf8ToCp1251Lossy(utf8, ' ');
}

// An ID3v2 comment frame: encoding, language, a short description and the
// text. Players store their own data in comments described "iTun...": none
// of it is for people.
std::string Id3v2Comment(std::string_view body) {
  // One byte of encoding, three of language and at least one more.
  if (body.size() < 5) return {};
  const char encoding = body[0];
  std::string_view rest = body.substr(4);
  // In the two UTF-16 encodings the terminator is a pair of zeros on a unit boundary, so the
  // search steps by two. In 41 00 00 01 the adjacent zeros belong to different characters and end
  // nothing.
  const bool wide = encoding == 1 || encoding == 2;
  size_t end = 0;
  if (wide) {
    while (end + 1 < rest.size() && (rest[end] != '\0' || rest[end + 1] != '\0')) end += 2;
  } else {
    end = rest.find('\0');
  }
  if (end == std::string_view::npos || end >= rest.size()) return {};
  // The encoding byte is put back in front because Id3v2Text expects it there. Description and
  // text are decoded separately, so with encoding 1 each is read with its own byte order mark.
  const std::string description =
      Id3v2Text(std::string(1, encoding) + std::string(rest.substr(0, end)));
  if (description.starts_with("iTun")) return {};
  // Steps over the description and its terminator, two bytes wide in UTF-16.
  rest.remove_prefix(end + (wide ? 2 : 1));
  return Id3v2Text(std::string(1, encoding) + std::string(rest));
}

// "(17)", "17" or "(17)Rock": the genre name; other text stays.
std::string Id3v2Genre(const std::string& text) {
  // "(17)Rock" reads 17, stops at ")" and gives entry 17, "Rock". "1980s" stops at "s", is not
  // numeric and stays as text, as does a number with no table entry, such as "255". Four digits at
  // most keep id from overflowing.
  size_t i = text.starts_with('(') ? 1 : 0;
  int id = 0;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
    id = id * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  const bool numeric = digits > 0 && (i == text.size() || text[i] == ')');
  if (numeric && !Id3GenreName(id).empty()) return std::string(Id3GenreName(id));
  return text;
}

// Reads the ID3v2 tag at the start; returns the number of bytes it takes.
uint64_t ReadId3v2(const AudioSource& source, TAudioInfo* info) {
  std::string head;
  if (!source.ReadAt(0, 10, &head) || head.size() < 10 || head.compare(0, 3, "ID3") != 0)
    return 0;
  const auto* h = reinterpret_cast<const unsigned char*>(head.data());
  const int major = h[3];
  // A top bit set in a size byte means this is not a real tag header, and the frame search then
  // starts at 0.
  if (major < 2 || major > 4 || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) return 0;
  // The stored size leaves out the 10-byte header and the optional 10-byte footer, announced by
  // flag 0x10. Size bytes 00 00 02 01 without a footer make 10 + 257 = 267.
  uint64_t size = 10 + uint64_t{SyncSafe(h + 6)} + ((h[5] & 0x10) != 0 ? 10 : 0);
  // A tag that claims more than the file holds ends where the file ends.
  if (size > source.size()) size = source.size();
  std::string tag;
  // Only the first part of a big tag is read, but the full size is returned, even after a failed
  // read, so that the frame search still starts behind embedded pictures.
  if (!source.ReadAt(10, static_cast<size_t>(std::min<uint64_t>(size - 10, kMaxId3v2Read)), &tag))
    return size;
  if ((h[5] & 0x80) != 0 && major < 4) return size;  // unsynchronised: leave the frames
  size_t pos = 0;
  if ((h[5] & 0x40) != 0 && tag.size() >= 4) {  // extended header
    const auto* e = reinterpret_cast<const unsigned char*>(tag.data());
    // In version 4 the extended header's size includes its own 4 bytes; otherwise they are added
    // here.
    const uint64_t ext = major == 4 ? SyncSafe(e) : (uint64_t{e[0]} << 24 | e[1] << 16 | e[2] << 8 | e[3]) + 4;
    // A size past the data puts pos at the end, and the frame loop does not run.
    pos = ext > tag.size() ? tag.size() : static_cast<size_t>(ext);
  }
  // Version 2 has three-letter frame names and 6-byte headers; versions 3 and 4 have four letters
  // and 10 bytes. Hence the two spellings of each name below.
  const size_t id_len = major == 2 ? 3 : 4;
  const size_t header_len = major == 2 ? 6 : 10;
  while (pos + header_len <= tag.size()) {
    const auto* f = reinterpret_cast<const unsigned char*>(tag.data() + pos);
    if (f[0] == 0) break;  // padding
    const std::string id(tag.data() + pos, id_len);
    uint64_t len;
    if (major == 2)
      len = uint64_t{f[3]} << 16 | f[4] << 8 | f[5];
    else if (major == 4)
      len = SyncSafe(f + 4);
    else
      len = uint64_t{f[4]} << 24 | uint64_t{f[5]} << 16 | f[6] << 8 | f[7];
    pos += header_len;
    // Ends the walk at a damaged length or at a frame cut off by the read limit. pos cannot exceed
    // tag.size() here, because the loop condition left room for the header.
    if (len > tag.size() - pos) break;
    const std::string_view body(tag.data() + pos, static_cast<size_t>(len));
    // When a text frame is repeated, the last one wins; comments are joined instead.
    if (id == "TIT2" || id == "TT2") info->v2_title = Id3v2Text(body);
    if (id == "TPE1" || id == "TP1") info->v2_artist = Id3v2Text(body);
    if (id == "TALB" || id == "TAL") info->v2_album = Id3v2Text(body);
    if (id == "TCON" || id == "TCO") info->v2_genre = Id3v2Genre(Id3v2Text(body));
    if (id == "COMM" || id == "COM") {
      const std::string comment = Id3v2Comment(body);
      // The limit is tested before appending, so one more comment may carry the text past 64 KiB.
      if (!comment.empty() && info->v2_comment.size() < 64 * 1024) {
        if (!info->v2_comment.empty()) info->v2_comment += ' ';
        info->v2_comment += comment;
      }
    }
    pos += static_cast<size_t>(len);
  }
  return size;
}

}  // namespace

std::string_view Id3GenreName(int id) {
  return id >= 0 && id < static_cast<int>(std::size(kGenres)) ? kGenres[id] : std::string_view();
}

// Needs four readable bytes at b and fills the fields even when the header is not valid, so valid
// must be checked first. FF FB 90 00 decodes to MPEG-1, layer 3, bitrate index 9 (128 kbit/s),
// 44100 Hz, not mono.
TMpegFrameHdr TMpegFrameHdr::Decode(const unsigned char* b) {
  TMpegFrameHdr h;
  std::memcpy(h.raw, b, 4);
  const uint32_t v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  static constexpr int kVersions[4] = {3, 0, 2, 1};  // bits 19-20: 00, 01, 10, 11
  static constexpr int kLayers[4] = {0, 3, 2, 1};
  // 1 stands for MPEG-1, 2 for MPEG-2, 3 for MPEG-2.5 and 0 for the reserved code. Layer 0 is
  // reserved likewise.
  h.version = kVersions[(v >> 19) & 3];
  h.layer = kLayers[(v >> 17) & 3];
  const int bitrate_index = static_cast<int>((v >> 12) & 15);
  const int rate_index = static_cast<int>((v >> 10) & 3);
  const bool padding = ((v >> 9) & 1) != 0;
  h.mono = ((v >> 6) & 3) == 3;
  // The reserved zeros must be kept out of the table, where layer - 1 would become -1.
  h.bitrate = h.version != 0 && h.layer != 0
                  ? kBitrates[h.version == 1 ? 0 : 1][h.layer - 1][bitrate_index]
                  : (bitrate_index == 15 ? -1 : 0);
  static constexpr int kRates[3][3] = {
      {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  h.sample_rate = rate_index == 3 || h.version == 0 ? -1 : kRates[h.version - 1][rate_index];
  // Needs all 11 sync bits and no reserved value. Bitrate 0, where the header names no rate, still
  // passes.
  h.valid = b[0] == 0xFF && b[1] >= 0xE0 && h.version != 0 && h.layer != 0 && h.bitrate != -1 &&
            h.sample_rate != -1;
  if (h.sample_rate > 0 && h.layer != 0) {
    int k;
    if (h.layer == 1)
      k = h.version == 1 ? 48 : 24;
    else if (h.layer == 2 || h.version == 1)
      k = 144;
    else
      k = 72;
    // 128 kbit/s at 44100 Hz in MPEG-1 layer 3 gives 128000 * 144 / 44100 = 417 bytes, or 418 with
    // padding. The 144 is 1152 samples per frame divided by 8 bits.
    h.frame_length = static_cast<int>(int64_t{h.bitrate} * 1000 * k / h.sample_rate) +
                     (padding ? (h.layer == 1 ? 4 : 1) : 0);
  } else {
    h.frame_length = 0;
  }
  return h;
}

// Wants exactly the last 128 bytes of the file; otherwise the result has present unset.
TID3v1Tag TID3v1Tag::Decode(std::string_view t) {
  TID3v1Tag tag;
  if (t.size() != 128 || t.substr(0, 3) != "TAG") return tag;
  tag.present = true;
  tag.title = TrimmedField(t.substr(3, 30));
  tag.artist = TrimmedField(t.substr(33, 30));
  tag.album = TrimmedField(t.substr(63, 30));
  tag.year = TrimmedField(t.substr(93, 4));
  tag.comment = TrimmedField(t.substr(97, 30));
  // ID3v1.1 keeps a track number in the last byte of the comment, behind a zero. That zero also
  // ends the comment in TrimmedField. Track 0 cannot be told from an older tag.
  if (t[125] == 0 && t[126] != 0) {
    tag.version10 = false;
    tag.track = static_cast<unsigned char>(t[126]);
  }
  tag.genre_id = static_cast<unsigned char>(t[127]);
  tag.genre = std::string(Id3GenreName(tag.genre_id));
  return tag;
}

void TAudioInfo::Analyse(const AudioSource& source) {
  *this = TAudioInfo();
  const uint64_t range = source.size();
  const uint64_t start = ReadId3v2(source, this);
  std::string head;
  if (!source.ReadAt(start, kFrameSearchBytes, &head)) return;
  const auto* p = reinterpret_cast<const unsigned char*>(head.data());
  // Stops 4 bytes before the end, as Decode reads a whole header.
  for (size_t i = 0; i + 4 <= head.size(); ++i) {
    if (p[i] != 0xFF) continue;
    const TMpegFrameHdr h = TMpegFrameHdr::Decode(p + i);
    if (h.valid) {
      header = h;
      // The position in the file, not in the search window.
      first_frame = static_cast<int64_t>(start + i);
      break;
    }
  }
  if (first_frame >= 0) {
    // The header counts only when the frame after it starts with one too.
    const uint64_t next = static_cast<uint64_t>(first_frame) + header.frame_length;
    std::string second;
    if (header.frame_length > 0 && next + 4 <= range && source.ReadAt(next, 4, &second) &&
        second.size() == 4) {
      const TMpegFrameHdr h2 =
          TMpegFrameHdr::Decode(reinterpret_cast<const unsigned char*>(second.data()));
      if (!h2.valid) header.valid = false;
    } else {
      // Also reached when the file ends before a second header, so a lone frame is not accepted as
      // audio.
      header.valid = false;
    }
  }
  uint64_t xing_frames = 0;
  if (header.valid) {
    // The Xing block follows the 4-byte header and the side information, whose length depends on
    // version and channels: 4 + 32 = 36 for MPEG-1 stereo, 4 + 17 = 21 for its mono.
    const int offset = header.version == 1 ? (header.mono ? 21 : 36) : (header.mono ? 13 : 21);
    std::string x;
    if (source.ReadAt(static_cast<uint64_t>(first_frame) + offset, 12, &x) && x.size() == 12 &&
        x.compare(0, 4, "Xing") == 0) {
      vbr = true;
      const auto* q = reinterpret_cast<const unsigned char*>(x.data());
      // The lowest flag bit says that a frame count follows. Without it the count stays 0, and so
      // does the duration.
      if ((q[7] & 1) != 0)
        xing_frames = uint64_t{q[8]} << 24 | uint64_t{q[9]} << 16 | uint64_t{q[10]} << 8 | q[11];
    }
  }
  // The tag must lie wholly behind the first frame. Without a valid frame this is 0, so any file
  // of at least 128 bytes is still checked for a tag.
  const uint64_t after = header.valid ? static_cast<uint64_t>(first_frame) + header.frame_length : 0;
  if (after + 128 <= range) {
    std::string last;
    if (source.ReadAt(range - 128, 128, &last)) tag = TID3v1Tag::Decode(last);
  }
  // The tags are kept even when no frame was confirmed.
  if (!header.valid) return;
  if (vbr) {
    // Rounded to whole seconds before the change to milliseconds: 10000 frames at 44100 Hz last
    // 261.22 s and give 261000.
    duration_ms = header.sample_rate > 0
                      ? static_cast<int64_t>(std::nearbyint(1152.0 / header.sample_rate *
                                                            static_cast<double>(xing_frames))) *
                            1000
                      : 0;
  } else if (header.bitrate > 0) {
    // The audio runs from the first frame to the end, less the ID3v1 tag. The subtraction cannot
    // wrap, because a tag was accepted only behind that frame. 4800000 bytes at 128 kbit/s give
    // 300 s, so 300000; fractions of a second are dropped.
    const uint64_t bytes = range - static_cast<uint64_t>(first_frame) - (tag.present ? 128 : 0);
    duration_ms = static_cast<int64_t>(bytes * 8 / (uint64_t(header.bitrate) * 1000)) * 1000;
  } else {
    duration_ms = 0;
  }
}

// When stream is given it holds the contents, and path serves for the extension, the log and the
// converter call. Failures are logged and the result is still true, with the fields left as far as
// they were filled.
bool ReadAudioFile(TSpiderFile* item, std::string_view path, const std::string* stream,
                   DocConverters* converters, foundation::TIndxLog* log) {
  item->AudioTitle.clear();
  item->AudioArtist.clear();
  item->AudioAlbum.clear();
  item->AudioGenre.clear();
  // Stays -1 when no playing time could be established, which differs from a computed 0.
  item->Duration = -1;
  const std::string ext = foundation::ExtractFileExtLower(path);
  if (ext == ".mp2" || ext == ".mp3" || ext == ".mpga" || ext == ".wav") {
    try {
      TAudioInfo info;
      if (stream != nullptr) {
        info.Analyse(MemorySource(*stream));
      } else {
        FileSource file;
        // Thrown so that the handler below logs it like other failures.
        if (!file.Open(path)) throw std::runtime_error("cannot open");
        info.Analyse(file);
      }
      // One tag supplies all four fields: with an ID3v1 tag present, an empty title there is not
      // filled from ID3v2.
      if (info.tag.present) {
        item->AudioTitle = info.tag.title;
        item->AudioArtist = info.tag.artist;
        item->AudioAlbum = info.tag.album;
        item->AudioGenre = info.tag.genre;
      } else {
        item->AudioTitle = info.v2_title;
        item->AudioArtist = info.v2_artist;
        item->AudioAlbum = info.v2_album;
        item->AudioGenre = info.v2_genre;
      }
      // Held to the 32-bit field, about 24 days in milliseconds.
      if (info.header.valid) item->Duration = static_cast<int32_t>(std::min<int64_t>(info.duration_ms, INT32_MAX));
      // The comment is the text of a music file.
      item->Body = !info.v2_comment.empty() ? info.v2_comment
                                            : info.tag.present ? info.tag.comment : std::string();
    } catch (const std::exception& e) {
      foundation::LogWrite(log, "Exception TINDXSpider.ReadAudioFile=" + std::string(path) + " " +
                                    e.what());
    }
  } else if (ext == ".wma" && converters != nullptr) {
    std::string out;
    // The contents are handed over as bytes when they are in memory, otherwise the converter gets
    // the path.
    const bool ok = stream != nullptr
                        ? converters->client().Convert("wma", {}, *stream, {}, &out, path)
                        : converters->client().Convert("wma", path, {}, {}, &out, path);
    if (!ok) {
      foundation::LogWrite(log, "Exception TINDXSpider.ReadAudioFile 2=" + std::string(path));
      return true;
    }
    // A key the converter did not report reads as empty text.
    auto field = [&out](std::string_view key) {
      auto value = foundation::FindOption(out, key);
      return value ? platform::Utf8ToCp1251Lossy(*value, ' ') : std::string();
    };
    // Without this mark the fields stay empty and Duration stays -1.
    if (field("valid") == "1") {
      const std::string ms = field("duration_ms");
      // A missing or non-numeric duration becomes 0.
      item->Duration = static_cast<int32_t>(std::strtol(ms.c_str(), nullptr, 10));
      item->AudioTitle = field("title");
      item->AudioArtist = field("artist");
      item->AudioAlbum = field("album");
      item->AudioGenre = field("genre");
    }
  }
  return true;
}

}  // namespace collection

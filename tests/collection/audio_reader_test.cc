// Music files: frame headers, duration, ID3 tags and WMA tags.
#include "collection/audio_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "collection/doc_converters.h"
#include "platform/encoding.h"
#include "test_util.h"

namespace collection {
namespace {

std::string Fixture(const std::string& name) {
  return std::string(VARUDARA_FORMATS_DIR) + "/" + name;
}

// MPEG-1 layer III, 128 kbit/s, 44100 Hz frames of 417 bytes up to `size` bytes.
std::string CbrStream(size_t size) {
  std::string frame("\xFF\xFB\x90\x00", 4);
  frame.resize(417, '\0');
  std::string out;
  while (out.size() < size) out += frame;
  out.resize(size);
  return out;
}

TSpiderFile ReadMemory(const std::string& name, const std::string& bytes) {
  TSpiderFile item;
  item.FileName = name;
  EXPECT_TRUE(ReadAudioFile(&item, name, &bytes, nullptr, nullptr));
  return item;
}

TEST(MpegFrameHeader, DecodesTheStandardTables) {
  struct Case {
    const char* bytes;
    bool valid;
    int version, layer, bitrate, rate, length;
  };
  const Case cases[] = {
      {"\xFF\xFB\x90\x00", true, 1, 3, 128, 44100, 417},
      {"\xFF\xFB\x92\x00", true, 1, 3, 128, 44100, 418},  // padding
      {"\xFF\xF3\x90\x00", true, 2, 3, 80, 22050, 261},    // MPEG-2
      {"\xFF\xE3\x90\x00", true, 3, 3, 80, 11025, 522},    // MPEG-2.5
      {"\xFF\xFD\x90\x00", true, 1, 2, 160, 44100, 522},   // layer II
      {"\xFF\xFF\x90\x00", true, 1, 1, 288, 44100, 313},   // layer I
      {"\xFF\xEB\x90\x00", false, 0, 3, 0, -1, 0},         // reserved version
      {"\xFF\xF9\x90\x00", false, 1, 0, 0, 44100, 0},      // reserved layer
      {"\xFF\xFB\xF0\x00", false, 1, 3, -1, 44100, 0},     // bitrate index 15
      {"\xFF\xFB\x9C\x00", false, 1, 3, 128, -1, 0},       // sample rate index 3
      {"\xFE\xFB\x90\x00", false, 1, 3, 128, 44100, 417},  // no sync
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes, 4)));
    const TMpegFrameHdr h = TMpegFrameHdr::Decode(reinterpret_cast<const unsigned char*>(c.bytes));
    EXPECT_EQ(h.valid, c.valid);
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.layer, c.layer);
    EXPECT_EQ(h.bitrate, c.bitrate);
    EXPECT_EQ(h.sample_rate, c.rate);
    if (c.rate > 0 && c.layer > 0 && c.bitrate >= 0) {
      EXPECT_EQ(h.frame_length, c.length);
    }
  }
}

TEST(AudioReader, DurationOfConstantAndVariableBitrate) {
  // 1,000,000 bytes at 128 kbit/s: 62.5 s, counted in whole seconds.
  EXPECT_EQ(ReadMemory("/m/a.mp3", CbrStream(1000000)).Duration, 62000);
  // A .wav name is examined the same way.
  EXPECT_EQ(ReadMemory("/m/a.WAV", CbrStream(1000000)).Duration, 62000);
  // A first header followed by garbage where the second should be: no duration.
  std::string broken = CbrStream(1000000);
  for (size_t i = 417; i < 417 + 8; ++i) broken[i] = 'x';
  EXPECT_EQ(ReadMemory("/m/b.mp3", broken).Duration, -1);
  // A Xing header with 1000 frames: 1152 / 44100 * 1000 = 26.1 s.
  std::string vbr = CbrStream(417 * 20);
  vbr.replace(36, 12, std::string("Xing\0\0\0\x01\0\0\x03\xE8", 12));
  EXPECT_EQ(ReadMemory("/m/v.mp3", vbr).Duration, 26000);
  // Other music formats are indexed by name.
  const TSpiderFile aac = ReadMemory("/m/a.aac", CbrStream(10000));
  EXPECT_EQ(aac.Duration, -1);
  EXPECT_TRUE(aac.AudioTitle.empty());
}

TEST(AudioReader, Id3Tags) {
  TSpiderFile v1;
  ASSERT_TRUE(ReadAudioFile(&v1, Fixture("tagged.mp3"), nullptr, nullptr, nullptr));
  EXPECT_EQ(v1.AudioTitle, "Nocturne Wobble");
  EXPECT_EQ(v1.AudioArtist, "Glimmerband");
  EXPECT_EQ(v1.AudioAlbum, "Saffron Tides");
  EXPECT_EQ(v1.AudioGenre, "Rock");
  EXPECT_EQ(v1.Duration, 10000);
  TSpiderFile v2;
  ASSERT_TRUE(ReadAudioFile(&v2, Fixture("tagged_v2.mp3"), nullptr, nullptr, nullptr));
  EXPECT_EQ(v2.AudioTitle, "Mistral Hymn");
  EXPECT_EQ(v2.AudioArtist, "Sirocco Quartet");
  EXPECT_EQ(v2.AudioAlbum, "Velvet Dunes");
  EXPECT_EQ(v2.AudioGenre, "Jazz");
  EXPECT_EQ(v2.Duration, 10000);  // the frames behind the tag are found

  const TID3v1Tag tag = TID3v1Tag::Decode(std::string("TAG") + std::string(122, '\0') +
                                          std::string("\0\x07\x93", 3));
  EXPECT_TRUE(tag.present);
  EXPECT_FALSE(tag.version10);
  EXPECT_EQ(tag.track, 7);
  EXPECT_EQ(tag.genre, "Synthpop");
  EXPECT_EQ(Id3GenreName(148), "");
}

// The comment of a tag is the text of a music file; comments players keep
// for themselves ("iTunNORM" and the like) are not.
TEST(AudioReader, CommentsAreTheText) {
  auto comm = [](char encoding, const std::string& description, const std::string& text) {
    const std::string body = std::string(1, encoding) + "eng" + description + text;
    std::string f("COMM");
    for (int shift : {24, 16, 8, 0}) f.push_back(static_cast<char>((body.size() >> shift) & 0xFF));
    return f + std::string(2, '\0') + body;
  };
  const std::string utf16 = std::string("\xFF\xFE\0\0\xFF\xFE", 6) +
                            std::string("o\0w\0l\0e\0t\0", 10);  // empty description, "owlet"
  const std::string frames =
      comm('\0', std::string("iTunNORM\0", 9), " 00000A2C 000009F8") +
      comm('\0', std::string("\0", 1), "\xCA\xEE\xED\xF6\xE5\xF0\xF2 \xE2 \xCE\xEC\xF1\xEA\xE5") +
      comm('\1', "", utf16);
  std::string tag("ID3\x03\x00\x00", 6);
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<char>((frames.size() >> shift) & 0x7F));
  const TSpiderFile v2 = ReadMemory("/m/live.mp3", tag + frames + CbrStream(100000));
  // Концерт в Омске, in Windows-1251 under encoding 0, then UTF-16.
  EXPECT_EQ(v2.Body, "\xCA\xEE\xED\xF6\xE5\xF0\xF2 \xE2 \xCE\xEC\xF1\xEA\xE5 owlet");
  std::string v1("TAG");
  v1 += std::string(94, ' ');
  v1 += "bootleg tape";
  v1.resize(128, '\0');
  EXPECT_EQ(ReadMemory("/m/old.mp3", CbrStream(100000) + v1).Body, "bootleg tape");
  EXPECT_TRUE(ReadMemory("/m/plain.mp3", CbrStream(100000)).Body.empty());
}

TEST(AudioReader, Id3v2TextWithoutAnEncodingOfItsOwn) {
  // Encoding 0 is Latin-1 by the standard, but taggers write Windows-1251 and
  // UTF-8 under it as well.
  auto frame = [](const char* id, const std::string& text) {
    const std::string body = std::string(1, '\0') + text;
    std::string f(id);
    for (int shift : {24, 16, 8, 0}) f.push_back(static_cast<char>((body.size() >> shift) & 0xFF));
    return f + std::string(2, '\0') + body;
  };
  const std::string frames = frame("TIT2", "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0") +
                             frame("TPE1", "Beyonc\xE9 M\xF6tley") +
                             frame("TALB", "\xD0\x90\xD0\xBB\xD1\x8C\xD0\xB1\xD0\xBE\xD0\xBC");
  std::string tag("ID3\x03\x00\x00", 6);
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<char>((frames.size() >> shift) & 0x7F));
  const TSpiderFile item = ReadMemory("/m/ru.mp3", tag + frames + CbrStream(100000));
  EXPECT_EQ(item.AudioTitle, "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0");  // Привет мир
  EXPECT_EQ(item.AudioArtist, "Beyonc  M tley");  // Latin-1 letters Windows-1251 lacks
  EXPECT_EQ(item.AudioAlbum, "\xC0\xEB\xFC\xE1\xEE\xEC");    // Альбом
}

TEST(AudioReader, HostileFiles) {
  // Noise, with and without a tag header in front: a duration is unknown or
  // one the bytes can hold, and no field grows beyond the input.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::string bytes(rng() % 20000, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng());
    if (i % 3 == 0) bytes.insert(0, "ID3\x03\x00\x00", 6);
    const TSpiderFile item = ReadMemory("/m/r.mp3", bytes);
    EXPECT_GE(item.Duration, -1);
    // At the lowest bit rate (8 kbit/s) 20 000 bytes last 20 s.
    EXPECT_LE(item.Duration, 20000);
    for (const std::string* field :
         {&item.AudioTitle, &item.AudioArtist, &item.AudioAlbum, &item.AudioGenre})
      EXPECT_LE(field->size(), bytes.size());
  }
  // A tag that claims far more than the file holds, with frames that claim 2 GB.
  std::string big = std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) +
                    std::string("TIT2\x7F\xFF\xFF\xFF\x00\x00", 10) + "x" + CbrStream(4000);
  const TSpiderFile item = ReadMemory("/m/big.mp3", big);
  EXPECT_TRUE(item.AudioTitle.empty());
  std::string not_syncsafe = std::string("ID3\x04\x00\x00\xFF\xFF\xFF\xFF", 10) + CbrStream(40000);
  // A tag size that is not syncsafe is no tag: the frames behind it count.
  EXPECT_EQ(ReadMemory("/m/ns.mp3", not_syncsafe).Duration, 2000);  // whole seconds
}

TEST(AudioReader, WmaTagsThroughTheConverter) {
  testutil::TempDir dir;
  foundation::TIndxLog log(dir.path());
  DocConverters converters(&log, {VARUDARA_CONVERT_PATH});
  TSpiderFile item;
  ASSERT_TRUE(ReadAudioFile(&item, Fixture("tagged.wma"), nullptr, &converters, &log));
  EXPECT_EQ(item.AudioTitle, "Lantern Serenade");
  EXPECT_EQ(item.AudioArtist, "Orbital Heron");
  EXPECT_EQ(item.AudioAlbum, "Cobalt Harbour");
  EXPECT_EQ(item.AudioGenre, "Ambient");
  EXPECT_EQ(item.Duration, 3500);
  // Not a WMA file: indexed without tags.
  const std::string junk = "definitely not ASF";
  TSpiderFile bad;
  EXPECT_TRUE(ReadAudioFile(&bad, "/m/x.wma", &junk, &converters, &log));
  EXPECT_EQ(bad.Duration, -1);
  EXPECT_TRUE(bad.AudioTitle.empty());
}

}  // namespace
}  // namespace collection

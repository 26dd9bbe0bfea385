// The readers on inputs built to hurt them: random bytes, half documents and
// pathological structure. The same calls as the fuzz targets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "collection/html_reader.h"
#include "collection/rtf_reader.h"
#include "collection/text_reader.h"
#include "platform/charset.h"
#include "platform/file_snapshot.h"
#include "test_util.h"

namespace collection {
namespace {

// Fixed inputs for edge cases such as cut-off tags, huge numbers and incomplete multi-byte
// characters, followed by 50 rounds of random bytes. Each round adds three seeds: the bytes alone,
// behind an RTF start, and behind an HTML charset declaration.
std::vector<std::string> HostileSeeds() {
  // Entries built with an explicit length keep their zero bytes. FE FF D8 00, for instance, is a
  // big-endian byte order mark followed by half of a surrogate pair.
  std::vector<std::string> seeds = {
      "",
      "<",
      "&",
      "&#",
      "&#x",
      "&#xFFFFFFFFFFFFFFFF;",
      "&#99999999999999999999999;",
      "<style",
      "<script>",
      "</script></style>>>><<<",
      "{\\rtf",
      "{\\rtf1\\bin",
      "{\\rtf1\\bin-5 x}",
      "{\\rtf1\\bin2147483647 x}",
      "{\\rtf1\\u-32768\\u32767\\u-1\\uc255\\u65 x}",
      "{\\rtf1\\ansicpg0\\ansicpg65535\\ansicpg-1 \\'ff}",
      "{\\rtf1{\\fonttbl{\\f-1\\fcharset-7 A;}{\\f2147483647\\cpg65001 B;}}\\f-1\\'c3\\'a9"
      "\\f2147483647\\'c3\\'a9}",
      "{\\rtf1\\ansicpg932 \\'83}",
      "{\\rtf1\\ansicpg65001 \\'e2\\'82}",
      "<meta content=\"text/html; charset=\"\xFF",
      "<meta content=\"text/html; charset=UTF-16\">\xFF\xFE\x00",
      "<meta content=\"text/html; charset=../../etc/passwd\">\xFF",
      std::string("\xFF\xFE", 2),
      std::string("\xFE\xFF\xD8\x00", 4),
  };
  // The fixed seed makes the generator give the same bytes on every run, so a failure can be
  // repeated.
  std::mt19937 rng(1234);
  for (int i = 0; i < 50; ++i) {
    std::string s(rng() % 4096, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    seeds.push_back(s);
    // Random bytes behind a valid start reach deeper into the parsers.
    seeds.push_back("{\\rtf1 " + s);
    seeds.push_back("<html><meta content=\"text/html; charset=koi8-r\">" + s);
  }
  return seeds;
}

// One string serves all readers, so each call must replace the previous text. For the empty seed
// the bound is 0, and leftover text would fail it.
TEST(HostileInput, ReadersNeverLengthenTheirInput) {
  HtmlReader html;
  RtfReader rtf;
  TextReader text_reader;
  std::string text;
  for (const std::string& seed : HostileSeeds()) {
    EXPECT_TRUE(html.ReadStream(seed, "seed.html", nullptr, &text));
    EXPECT_LE(text.size(), seed.size());
    EXPECT_TRUE(rtf.ReadStream(seed, "seed.rtf", nullptr, &text));
    EXPECT_LE(text.size(), seed.size());
    (void)text_reader.ReadStream(seed, "seed.txt", &text);
    EXPECT_LE(text.size(), seed.size());
  }
}

TEST(HostileInput, CharsetNamesFromDocumentsAreChecked) {
  EXPECT_TRUE(platform::IsKnownCharset("KOI8-R"));
  std::string out;
  // Each name is close to something a conversion library might accept, such as a suffix, a path, a
  // trailing space or a list. Both the check and the conversion itself must refuse it.
  for (const char* name : {"UTF-8//TRANSLIT", "../../lib/x", "koi8-r ", "", "cp1251,utf8"}) {
    EXPECT_FALSE(platform::IsKnownCharset(name)) << name;
    EXPECT_FALSE(platform::CharsetToCp1251(name, "abc", &out)) << name;
  }
  // Checks the length limit: 65 characters are already too many.
  EXPECT_FALSE(platform::IsKnownCharset(std::string(65, 'A')));
}

TEST(HostileInput, FileGrowingWhileReadGivesASnapshot) {
  testutil::TempDir dir;
  const std::string initial(1 << 20, 'a');
  const std::string path = dir.Write("log.txt", initial);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    FILE* f = std::fopen(path.c_str(), "ab");
    const std::string chunk(64 << 10, 'b');
    // Adds up to 2000 chunks of 64 KiB, 125 MiB in all, unless the reading side is done earlier.
    // The flag is atomic because both threads use it.
    for (int i = 0; i < 2000 && !done; ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
  });
  std::string bytes;
  for (int i = 0; i < 5; ++i) {
    const uint64_t before = std::filesystem::file_size(path);
    // The limit of 2^40 bytes is far above what the writer can produce, so these reads never meet
    // it.
    ASSERT_EQ(platform::ReadFileSnapshot(path, uint64_t{1} << 40, &bytes),
              platform::SnapshotResult::kOk);
    // Never less than the file held before the read began, never more than it
    // holds after it.
    EXPECT_GE(bytes.size(), before);
    EXPECT_LE(bytes.size(), std::filesystem::file_size(path));
    // The file is only appended to, so any snapshot must still begin with the first megabyte
    // unchanged.
    EXPECT_EQ(bytes.compare(0, initial.size(), initial), 0);
  }
  done = true;
  writer.join();
  // A file over the limit is refused without being read.
  EXPECT_EQ(platform::ReadFileSnapshot(path, 1000, &bytes), platform::SnapshotResult::kTooLarge);
  // The string still held the last snapshot before the call, so a refusal has to clear it.
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace collection

#include "platform/encoding.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(EncodingTest, RoundTripsEveryWindows1251Byte) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != 0x98) all.push_back(static_cast<char>(b));
  std::string back;
  ASSERT_TRUE(Utf8ToCp1251(Cp1251ToUtf8(all), &back));
  EXPECT_EQ(back, all);
}

TEST(EncodingTest, StrictAndLenientConversion) {
  struct Case {
    std::string utf8;
    bool strict_ok;
    std::string lenient;
  };
  const Case cases[] = {
      {"plain ascii", true, "plain ascii"},
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true, "\xEF\xF0\xE8\xE2\xE5\xF2"},
      {"caf\xC3\xA9", false, "caf "},    // e-acute has no Windows-1251 byte
      {"\xE2\x80\x94", true, "\x97"},    // em dash
      {"bad\xFF", false, "bad "},        // invalid byte
      {"\xC0\xAF", false, "  "},         // overlong slash
      {"\xED\xA0\x80", false, "   "},    // surrogate
      {"trunc\xD0", false, "trunc "},    // sequence cut short
      {"\xF0\x9F\x98\x80", false, " "},  // outside the code page
      // Runs of ASCII longer than eight bytes around other characters.
      {"sixteen bytes ok\xD0\xBF" "and seventeen more", true,
       "sixteen bytes ok\xEF" "and seventeen more"},
      {std::string("nul \0 inside a long run\xD1\x8F", 26), true,
       std::string("nul \0 inside a long run\xFF", 25)},
      {"twelve bytes\xD0", false, "twelve bytes "},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(Utf8ToCp1251(c.utf8, &out), c.strict_ok) << c.utf8;
    if (!c.strict_ok) {
      EXPECT_EQ(out, "untouched");
    }
    EXPECT_EQ(Utf8ToCp1251Lossy(c.utf8), c.lenient) << c.utf8;
  }
}

TEST(EncodingTest, Utf8Validity) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("\xD1\x8F"));
  EXPECT_FALSE(IsValidUtf8("\xD1"));
  EXPECT_FALSE(IsValidUtf8("\xEF\xF0\xE8"));  // Windows-1251 bytes, not UTF-8
  // One byte that is not ASCII, at every place of a text of 17 bytes.
  for (size_t at = 0; at < 17; ++at) {
    std::string text(17, 'a');
    EXPECT_TRUE(IsAscii(text));
    text[at] = '\xD1';
    EXPECT_FALSE(IsAscii(text)) << at;
    EXPECT_FALSE(IsValidUtf8(text)) << at;
    text.insert(at + 1, "\x8F");
    EXPECT_TRUE(IsValidUtf8(text)) << at;
  }
}

}  // namespace
}  // namespace platform

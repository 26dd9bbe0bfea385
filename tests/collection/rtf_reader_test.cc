#include "collection/rtf_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace collection {
namespace {

struct RtfCase {
  const char* label;
  std::string rtf;
  std::string text;  // after lines are joined
};

class RtfTextTest : public ::testing::TestWithParam<RtfCase> {};

TEST_P(RtfTextTest, Converts) {
  RtfReader reader;
  std::string text;
  EXPECT_TRUE(reader.ReadStream(GetParam().rtf, "doc.rtf", nullptr, &text));
  EXPECT_EQ(text, GetParam().text) << GetParam().label;
}

const char kHeader[] =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
    "{\\f1\\froman\\fcharset204 Times New Roman Cyr;}}"
    "{\\colortbl ;\\red255\\green0\\blue0;}"
    "{\\stylesheet{\\s0 Normal;}}"
    "{\\info{\\title Secret title}{\\author Someone}}";

INSTANTIATE_TEST_SUITE_P(
    Documents, RtfTextTest,
    ::testing::Values(
        RtfCase{"tables and info give no text", std::string(kHeader) + "\\pard Hello\\par}",
                "Hello "},
        RtfCase{"single breaks join, double ones stay",
                std::string(kHeader) + "one\\line two\\par three\\par\\par four}",
                "one two three\r\n\r\nfour"},
        RtfCase{"groups, formatting and escaped characters",
                "{\\rtf1 {\\b bold} {\\i it\\'e9}\\~x\\{y\\}\\\\z\\_w\\-q}", "bold it  x{y}\\z-wq"},
        RtfCase{"hex bytes in the default code page 1252", "{\\rtf1\\ansi caf\\'e9 \\'80}",
                "caf  \x88"},
        RtfCase{"hex bytes in code page 1251", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}",
                "\xCF\xF0\xE8"},
        RtfCase{"hex bytes follow the font's charset",
                std::string(kHeader) + "\\f1 \\'cf\\'f0\\'e8 \\f0 \\'e9}", "\xCF\xF0\xE8  "},
        RtfCase{"unicode with its fallback", "{\\rtf1 \\u1103?\\u-4064?x}", "\xFF x"},
        RtfCase{"uc2 drops two fallback characters", "{\\rtf1\\uc2 \\u1103\\'3f\\'3fy}", "\xFFy"},
        RtfCase{"uc0 drops none", "{\\rtf1\\uc0 \\u1103 y}", "\xFFy"},
        RtfCase{"fallback stops at a group end", "{\\rtf1 {\\uc3\\u1103 a}b}",
                "\xFF"
                "b"},
        RtfCase{"uc applies to its group only", "{\\rtf1 {\\uc0 a}\\u1103 Xb}",
                "a\xFF"
                "b"},
        RtfCase{"starred destinations are skipped",
                "{\\rtf1 a{\\*\\generator Writer;}{\\*\\unknown junk}b}", "ab"},
        RtfCase{"pictures and binary data are skipped",
                "{\\rtf1 a{\\pict\\pngblip 89504e47}b{\\object{\\objdata 0102}"
                "{\\result c}}\\bin3 {}xd}",
                "abcd"},
        RtfCase{"field instructions skipped, results kept",
                "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}}", "link"},
        RtfCase{"tables", "{\\rtf1 \\trowd a\\cell b\\cell\\row c}", "a\tb\t c"},
        RtfCase{"text after the document's end is ignored", "{\\rtf1 a}b", "a"},
        RtfCase{"special characters", "{\\rtf1 \\emdash\\endash\\ldblquote\\bullet}",
                "\x97\x96\x93\x95"},
        RtfCase{"multi-byte code page", "{\\rtf1\\ansi\\ansicpg932 \\'83\\'41}", " "},
        RtfCase{"huge parameters and long words",
                "{\\rtf1 \\fs99999999999999999 a\\u99999999999 b\\" + std::string(100, 'x') + " c}",
                "a c"}),
    [](const auto& param_info) { return "Case" + std::to_string(param_info.index); });

TEST(RtfReader, DeepNestingIsBoundedAndKeepsOuterText) {
  RtfReader reader;
  std::string text;
  const size_t depth = 100000;
  const std::string rtf =
      "{\\rtf1 start" + std::string(depth, '{') + "deep" + std::string(depth, '}') + " end}";
  EXPECT_TRUE(reader.RtfToText(rtf, nullptr, &text));
  EXPECT_EQ(text, "start end");
  EXPECT_TRUE(reader.too_deep());
  EXPECT_FALSE(reader.truncated());
  // Nesting within the limit keeps its text.
  const std::string moderate =
      "{\\rtf1 " + std::string(500, '{') + "deep" + std::string(500, '}') + "}";
  EXPECT_TRUE(reader.RtfToText(moderate, nullptr, &text));
  EXPECT_EQ(text, "deep");
  // Unclosed groups only: the data just ends.
  EXPECT_TRUE(reader.RtfToText("{\\rtf1 " + std::string(depth, '{'), nullptr, &text));
  EXPECT_TRUE(reader.truncated());
}

class StopAfter : public ReaderThread {
 public:
  explicit StopAfter(int calls) : calls_left_(calls) {}
  bool PauseAndCheckStop() override { return calls_left_-- <= 0; }

 private:
  int calls_left_;
};

TEST(RtfReader, StopsWhenTheThreadSaysSo) {
  RtfReader reader;
  std::string text;
  std::string rtf = "{\\rtf1 ";
  while (rtf.size() < kThreadCheckInterval * 3) rtf += "word\\par ";
  rtf += "}";
  StopAfter at_once(0);
  EXPECT_TRUE(reader.RtfToText(rtf, &at_once, &text));
  EXPECT_EQ(text, "");
  StopAfter after_one(1);
  EXPECT_TRUE(reader.RtfToText(rtf, &after_one, &text));
  EXPECT_GT(text.size(), 0u);
  EXPECT_LT(text.size(), kThreadCheckInterval);
  EXPECT_FALSE(reader.truncated());  // stopped, not cut off
}

TEST(RtfReader, BadDataGivesEmptyTextAndALogLine) {
  testutil::TempDir dir;
  foundation::TIndxLog log(dir.path());
  log.set_enabled(true);
  RtfReader reader(&log);
  std::string text = "stale";
  std::string garbage;
  for (int i = 0; i < 100000; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
  const std::string garbage_path = dir.Write("garbage.rtf", garbage);
  EXPECT_TRUE(reader.ReadrtfFile(garbage_path, nullptr, &text));
  EXPECT_EQ(text, "");
  text = "stale";
  EXPECT_TRUE(reader.ReadrtfFile(dir.path() + "vanished.rtf", nullptr, &text));
  EXPECT_EQ(text, "");
  // A truncated document keeps the text it had.
  const std::string cut = dir.Write("cut.rtf", "{\\rtf1 kept text\\par more {\\b bo");
  EXPECT_TRUE(reader.ReadrtfFile(cut, nullptr, &text));
  EXPECT_EQ(text, "kept text more bo");
  // Truncated in the middle of escapes.
  for (const char* tail : {"\\", "\\'", "\\'4", "\\u", "\\bin99"}) {
    EXPECT_TRUE(reader.ReadStream(std::string("{\\rtf1 a") + tail, "t.rtf", nullptr, &text));
    EXPECT_EQ(text, "a") << tail;
  }
  const std::string logged = dir.Read("log_1.txt") + dir.Read("log_0.txt");
  EXPECT_NE(logged.find("Exception TINDXSpider.ReadrtfFile=" + garbage_path), std::string::npos);
  EXPECT_NE(logged.find("Exception TINDXSpider.ReadrtfFile=" + dir.path() + "vanished.rtf"),
            std::string::npos);
  EXPECT_NE(logged.find("ends inside a group, " + cut), std::string::npos);
}

TEST(RtfReader, JoinRtfLines) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb", "a b"},
      {"a\r\n\r\nb", "a\r\n\r\nb"},
      {"a\r\n\r\n\r\nb", "a\r\n\r\n b"},
      {"a\x01\r\nb", "a\x01 b"},
      {"\r\n", " "},
      {"a\rb\nc", "a\rb\nc"},
  };
  for (const auto& [in, expected] : cases) {
    std::string text = in;
    JoinRtfLines(&text);
    EXPECT_EQ(text, expected);
  }
}

}  // namespace
}  // namespace collection

/*
 * Checks how HTML becomes plain Windows-1251 text, from the single steps up to the whole reader. A
 * table of cases drives the tag, whitespace and entity rules, and further tests cover very large
 * inputs and stopping part way. The charset tests look at finding a declaration and at converting
 * the raw bytes, which may fall back on recognising UTF-8. The last tests run the reader on files
 * and streams, where an unreadable file gives empty text and a log entry instead of a failure.
 */
#include "collection/html_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "test_util.h"

namespace collection {
namespace {

struct HtmlCase {
  const char* label;
  std::string html;
  std::string text;
};

class HtmlToTextTest : public ::testing::TestWithParam<HtmlCase> {};

// The label is printed on failure, because the generated test names hold just the case's number.
TEST_P(HtmlToTextTest, Converts) {
  EXPECT_EQ(HtmlToText(GetParam().html), GetParam().text) << GetParam().label;
}

// Expected texts are Windows-1251 bytes: FF is "я", DF is "Я" and 88 is the euro sign. The entity
// cases fix the decoding order. "&AMP;lt;" first becomes "&lt;" and then "<", whereas "&#38;lt;"
// stops at "&lt;", because an ampersand from a numeric reference is not looked at again.
INSTANTIATE_TEST_SUITE_P(
    StateMachine, HtmlToTextTest,
    ::testing::Values(
        HtmlCase{"script in capitals with attributes",
                 "<SCRIPT type=\"text/javascript\">if (a < b) x = \"<b>\";</SCRIPT>word", "word"},
        HtmlCase{"style block", "<style>p { color: red }</style>word", "word"},
        HtmlCase{"style tag in capitals with attributes",
                 "<STYLE type=\"text/css\">body{}</STYLE>word", "word"},
        HtmlCase{"longer tag name starting like style is no block", "<styles>kept</styles>",
                 "kept"},
        HtmlCase{"a tag becomes one space", "a<b>b", "a b"},
        HtmlCase{"tags next to spaces add none", "a <br> <p> b", "a b"},
        HtmlCase{"whitespace runs collapse to the first", "a \t\n  b", "a b"},
        HtmlCase{"three blank lines become one line break", "a\r\n\r\n\r\nb", "a\r\nb"},
        HtmlCase{"line break after a space is kept", "a \r\nb", "a \r\nb"},
        HtmlCase{"comment without a tag inside disappears", "a<!-- hidden note -->b", "a b"},
        HtmlCase{"a lone greater-than outside a tag is dropped", "1 > 0", "1 0"},
        HtmlCase{"an open tag swallows the rest", "before<a href=\"x", "before"},
        HtmlCase{"a less-than inside a tag does not restart it", "<a <b>x", "x"},
        HtmlCase{"a long tag ends at its first greater-than", "<a href=\"<i>\">x", "\"x"},
        HtmlCase{"greater-than inside a style block is ignored", "<style>a>b</style>c", "c"},
        HtmlCase{"text runs end at tag marks and spaces", "ab<i>cd</i>ef gh>ij", "ab cd ef ghij"},
        HtmlCase{"nbsp and trimming", " \r\n&NBSP;word&nbsp;\t ", "word"},
        HtmlCase{"references in mixed case", "a&NbSp;b&AmP;amp;c&nbs", "a b&c&nbs"},
        HtmlCase{"escaped entity is decoded twice", "&AMP;lt;", "<"},
        HtmlCase{"the five entities", "&lt;b&gt; &quot;q&quot; &amp;", "<b> \"q\" &"},
        HtmlCase{"decimal and hexadecimal references", "&#1103;&#x44F;&#X42F;", "\xFF\xFF\xDF"},
        HtmlCase{"numeric reference without semicolon", "&#1103 x", "\xFF x"},
        HtmlCase{"named entities", "&mdash;&copy;&euro;&hellip;&laquo;&raquo;&apos;",
                 "\x97\xA9\x88\x85\xAB\xBB'"},
        HtmlCase{"characters Windows-1251 lacks become spaces", "caf&eacute;s&alpha;x", "caf s x"},
        HtmlCase{"references to 128..159 read as Windows-1252", "&#150;&#153;", "\x96\x99"},
        HtmlCase{"invalid code points become spaces", "a&#0;b&#xD800;c&#99999999999;d", "a b c d"},
        HtmlCase{"escaped numeric reference", "&amp;#1103;", "\xFF"},
        HtmlCase{"decoded ampersand is not read again", "&#38;lt;", "&lt;"},
        HtmlCase{"unknown or broken references stay", "AT&T &foo; &#; &#x; &eacute",
                 "AT&T &foo; &#; &#x; &eacute"},
        HtmlCase{"named entities are case-sensitive", "&Eacute;&EACUTE;", " &EACUTE;"}),
    [](const auto& param_info) { return "Case" + std::to_string(param_info.index); });

TEST(HtmlToText, HugeInputsStayLinearAndBounded) {
  // One line of several megabytes inside a tag, a comment and a script.
  const std::string filler(4 << 20, 'x');
  // None of these three constructs is closed, so each swallows the 4 MiB behind it and only the
  // text in front remains.
  EXPECT_EQ(HtmlToText("text<a title=\"" + filler), "text");
  EXPECT_EQ(HtmlToText("text<!-- " + filler), "text");
  EXPECT_EQ(HtmlToText("text<script>" + filler), "text");
  std::string many_tags;
  for (int i = 0; i < 200000; ++i) many_tags += "<b>w</b>";
  const std::string text = HtmlToText(many_tags);
  // The adjacent closing and opening tags between two words give one space, and spaces at both
  // ends are trimmed. That leaves 200000 letters and 199999 spaces.
  EXPECT_EQ(text.size(), 200000u * 2 - 1);
  std::string many_refs;
  for (int i = 0; i < 200000; ++i) many_refs += "&amp;&#1103;";
  EXPECT_EQ(HtmlToText(many_refs), [] {
    std::string s;
    for (int i = 0; i < 200000; ++i) s += "&\xFF";
    return s;
  }());
}

// Lets the given number of checks pass and asks for a stop from then on. With 1, the first call
// returns false and the second returns true.
class StopAfter : public ReaderThread {
 public:
  explicit StopAfter(int calls) : calls_left_(calls) {}
  bool PauseAndCheckStop() override { return calls_left_-- <= 0; }

 private:
  int calls_left_;
};

// The thread is asked before each stretch of kThreadCheckInterval characters, the first included.
// Stopping at once therefore gives no text, and stopping after one check keeps exactly one stretch
// of the three.
TEST(HtmlToText, StopsWhenTheThreadSaysSo) {
  const std::string html(kThreadCheckInterval * 3, 'a');
  StopAfter at_once(0);
  EXPECT_EQ(HtmlToText(html, &at_once), "");
  StopAfter after_one(1);
  EXPECT_EQ(HtmlToText(html, &after_one), std::string(kThreadCheckInterval, 'a'));
}

TEST(HtmlCharset, FindsTheDeclaration) {
  // The search ignores case, but the name is returned as it is written in the document.
  EXPECT_EQ(FindHtmlCharset("<meta http-equiv=\"Content-Type\" CONTENT=\"TEXT/HTML; "
                            "charset=KOI8-R\">"),
            "KOI8-R");
  EXPECT_EQ(FindHtmlCharset("content=\"text/html; charset=utf-8\"/>\n<title>x\"y</title>"),
            "utf-8");
  // The first declaration with a quoted name wins; one broken by a space is passed.
  EXPECT_EQ(FindHtmlCharset("content=\"text/html; charset=a b\" content=\"text/html; "
                            "charset=cp866\""),
            "cp866");
  // The short form of the declaration is not matched, and neither is a name without its closing
  // quote.
  EXPECT_FALSE(FindHtmlCharset("<meta charset=\"utf-8\">").has_value());
  EXPECT_FALSE(FindHtmlCharset("content=\"text/html; charset=utf-8").has_value());
}

// Here changed is the expected return value of the conversion, which tells whether the text was
// rewritten.
struct CharsetCase {
  const char* label;
  std::string raw;
  std::string expected;
  bool changed;
};

TEST(HtmlCharset, ConvertsByDeclarationOrUtf8) {
  const std::string koi_meta = "<meta content=\"text/html; charset=koi8-r\">";
  const std::string cp_meta = "<meta content=\"text/html; charset=windows-1251\">";
  const std::string utf_meta = "<meta content=\"text/html; charset=UTF-8\">";
  // The six KOI8-R bytes spell "привет" and map to EF F0 E8 E2 E5 F2. In the UTF-8 case a
  // character that Windows-1251 lacks becomes a space. A declaration readable as single bytes
  // cannot sit in a two-byte charset, so "unicode" is passed over and the UTF-8 check decides.
  const CharsetCase cases[] = {
      {"ASCII only is left alone", utf_meta + "plain", utf_meta + "plain", false},
      {"declared KOI8-R", koi_meta + "\xD0\xD2\xC9\xD7\xC5\xD4",
       koi_meta + "\xEF\xF0\xE8\xE2\xE5\xF2", true},
      {"declared Windows-1251 stays", cp_meta + "\xEF\xF0\xE8", cp_meta + "\xEF\xF0\xE8", false},
      {"declared UTF-8", utf_meta + "\xD0\xBF\xE2\x82\xAC\xE4\xB8\xAD", utf_meta + "\xEF\x88 ",
       true},
      {"undeclared valid UTF-8", "\xD1\x8F\xD0\xAF", "\xFF\xDF", true},
      {"undeclared Windows-1251 stays", "\xEF\xF0\xE8\xE2\xE5\xF2", "\xEF\xF0\xE8\xE2\xE5\xF2",
       false},
      {"unknown declared charset falls back to the UTF-8 rule",
       "<meta content=\"text/html; charset=no-such-set\">\xD1\x8F",
       "<meta content=\"text/html; charset=no-such-set\">\xFF", true},
      {"a declared two-byte charset cannot be right",
       "<meta content=\"text/html; charset=unicode\">\xD1\x8F",
       "<meta content=\"text/html; charset=unicode\">\xFF", true},
      {"UTF-16 with a byte order mark", std::string("\xFF\xFE\x4F\x04\x41\x00", 6),
       "\xFF"
       "A",
       true},
  };
  for (const auto& c : cases) {
    // The conversion works in place, so it gets a copy and the case's raw bytes stay as they are.
    std::string text = c.raw;
    EXPECT_EQ(ConvertHtmlCharset(&text), c.changed) << c.label;
    EXPECT_EQ(text, c.expected) << c.label;
  }
}

TEST(HtmlReader, ReadsFilesAndStreams) {
  testutil::TempDir dir;
  const std::string path =
      dir.Write("page.html",
                "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                "charset=koi8-r\"><title>T</title></head><body><p>\xF0\xD2\xC9\xD7\xC5\xD4 "
                "&amp; hello</body></html>");
  HtmlReader reader;
  // Starts with old text to show that the reader replaces the string instead of adding to it.
  std::string text = "stale";
  EXPECT_TRUE(reader.ReadFile(path, nullptr, &text));
  // The tags between the title and the paragraph collapse to one space, and the KOI8-R bytes come
  // out as "Привет" in Windows-1251.
  EXPECT_EQ(text, "T \xCF\xF0\xE8\xE2\xE5\xF2 & hello");
  EXPECT_TRUE(reader.ReadStream("<b>bold</b>", "member.html", nullptr, &text));
  EXPECT_EQ(text, "bold");
}

TEST(HtmlReader, UnreadableFilesGiveEmptyText) {
  testutil::TempDir dir;
  foundation::TIndxLog log(dir.path());
  // Logging is switched on because the reader still returns true for these files, and the log is
  // where the reason can be seen.
  log.set_enabled(true);
  HtmlReader reader(&log);
  std::string text = "stale";
  EXPECT_TRUE(reader.ReadFile(dir.path() + "vanished.html", nullptr, &text));
  EXPECT_EQ(text, "");
  // Nothing ever writes to this pipe, so an ordinary open for reading would wait for good. The
  // reader has to notice that it is not a regular file.
  ASSERT_EQ(::mkfifo((dir.path() + "pipe.html").c_str(), 0600), 0);
  text = "stale";
  EXPECT_TRUE(reader.ReadFile(dir.path() + "pipe.html", nullptr, &text));  // must not block
  EXPECT_EQ(text, "");
  // Both log files are joined, so the checks do not depend on which of them received the entries.
  const std::string logged = dir.Read("log_1.txt") + dir.Read("log_0.txt");
  EXPECT_NE(logged.find("Exception TINDXSpider.ReadHtmlFile=" + dir.path() + "vanished.html"),
            std::string::npos);
  EXPECT_NE(logged.find("not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace collection

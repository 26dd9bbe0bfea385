/*
 * Checks how raw bytes become single-byte Windows-1251 text, which is the form the expected
 * strings here are written in. Table-driven cases feed short byte strings to the text reader and
 * to the citation cleanup, while the file cases write into a fresh temporary folder. That folder
 * also receives the log, so a test can compare the return value, the text and the logged line of
 * one call. Output strings are often reused or preset between calls, which shows that a reader
 * replaces old contents even when it fails or finds nothing.
 */
#include "collection/text_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "collection/html_reader.h"
#include "collection/reader_common.h"
#include "collection/text_cleanup.h"
#include "collection/url_reader.h"
#include "test_util.h"

namespace collection {
namespace {

// The bytes are a std::string rather than a C string because several cases contain zero bytes, and
// those are built with an explicit length.
struct TextCase {
  const char* label;
  std::string bytes;
  bool ok;
  std::string text;
};

TEST(TextReader, DecodesBodies) {
  // Worked example: in the UTF-8 case D0 BF becomes EF and the euro sign becomes 88, while the
  // Chinese character has no Windows-1251 code and turns into a space, hence two spaces at the
  // end. A literal such as "\xFF" "A" is split because a hex escape would otherwise swallow the A
  // as another digit.
  const TextCase cases[] = {
      {"ASCII", "plain words\r\n", true, "plain words\r\n"},
      {"empty", "", true, ""},
      {"Windows-1251 stays", "\xEF\xF0\xE8\xE2\xE5\xF2", true, "\xEF\xF0\xE8\xE2\xE5\xF2"},
      {"UTF-8 is converted", "\xD0\xBF\xD1\x80\xD0\xB8 \xE2\x82\xAC \xE4\xB8\xAD", true,
       "\xEF\xF0\xE8 \x88  "},
      {"UTF-8 byte order mark is dropped", "\xEF\xBB\xBF\xD1\x8F", true, "\xFF"},
      {"UTF-16LE with a mark", std::string("\xFF\xFE\x4F\x04\x0A\x00", 6), true, "\xFF\n"},
      {"UTF-16BE with a mark", std::string("\xFE\xFF\x04\x4F\x00\x41", 6), true,
       "\xFF"
       "A"},
      // Binary data is no text, but the file is still indexed by its name.
      {"a zero byte means binary", std::string("text\0more", 9), true, ""},
      {"control bytes mean binary", std::string(100, '\x01') + "text", true, ""},
      {"UTF-16LE without a mark", std::string("\x1F\x04\x40\x04 \x00O\x00K\x00\r\x00\n\x00", 14),
       true, "\xCF\xF0 OK\r\n"},
      {"UTF-16BE without a mark", std::string("\x04\x1F\x04\x40\x00 \x00O\x00K", 10), true,
       "\xCF\xF0 OK"},
      {"tabs, form feeds and end marks are text", "a\tb\fc\x1A", true, "a\tb\fc\x1A"},
  };
  TextReader reader;
  for (const auto& c : cases) {
    // Preset so that the cases expecting empty text prove the output was cleared, not merely left
    // alone.
    std::string text = "stale";
    EXPECT_EQ(reader.ReadStream(c.bytes, "x.txt", &text), c.ok) << c.label;
    EXPECT_EQ(text, c.text) << c.label;
  }
}

TEST(TextReader, FilesThatCannotBeReadFailAndBinaryOnesHaveNoText) {
  testutil::TempDir dir;
  foundation::TIndxLog log(dir.path());
  log.set_enabled(true);
  TextReader reader(&log);
  std::string text;
  EXPECT_TRUE(reader.ReadFile(dir.Write("a.txt", "hello"), &text));
  EXPECT_EQ(text, "hello");
  EXPECT_FALSE(reader.ReadFile(dir.path() + "vanished.txt", &text));
  EXPECT_EQ(text, "");
  // Opening a pipe that has no writer normally blocks, so the reader has to refuse it instead of
  // waiting.
  ASSERT_EQ(::mkfifo((dir.path() + "pipe.txt").c_str(), 0600), 0);
  EXPECT_FALSE(reader.ReadFile(dir.path() + "pipe.txt", &text));
  ASSERT_EQ(::mkdir((dir.path() + "folder.txt").c_str(), 0700), 0);
  EXPECT_FALSE(reader.ReadFile(dir.path() + "folder.txt", &text));
  // The length 16 keeps the zero bytes; without it the string would end after the first 8.
  const std::string binary =
      dir.Write("image.txt", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
  EXPECT_TRUE(reader.ReadFile(binary, &text));
  EXPECT_EQ(text, "");
  const std::string logged = dir.Read("log_1.txt") + dir.Read("log_0.txt");
  EXPECT_NE(logged.find("ReadTextFile=" + dir.path() + "vanished.txt file not found"),
            std::string::npos);
  EXPECT_NE(logged.find("ReadTextFile=" + binary + " binary data"), std::string::npos);
}

// Of a file past the indexing limit only the beginning is read, cut after a
// space; a note says so. The same for a text, an HTML page of one long line
// and an archive member handed over as bytes.
TEST(TextReader, HugeDocumentsAreReadAsABoundedPrefix) {
  testutil::TempDir dir;
  foundation::TIndxLog log(dir.path());
  log.set_enabled(true);
  // The lone E9 followed by a space is invalid UTF-8, so the text can't be taken for UTF-8. A
  // space occurs at least every 11 bytes, so a cut after a space stays close to the limit, and
  // "lastword" lies at least 100000 bytes beyond it.
  std::string words;
  while (words.size() < kMaxIndexedDocumentBytes + 100000) words += "alpha beta\xE9 gamma ";
  words += "lastword";
  const std::string text_path = dir.Write("big.txt", "firstword " + words);
  const std::string html_path = dir.Write("big.html", "<p>firstword " + words + "</p>");
  std::string text;
  TextReader reader(&log);
  ASSERT_TRUE(reader.ReadFile(text_path, &text));
  EXPECT_LE(text.size(), kMaxIndexedDocumentBytes);
  EXPECT_GT(text.size(), kMaxIndexedDocumentBytes - 4096);
  EXPECT_EQ(text.rfind("firstword", 0), 0u);
  EXPECT_EQ(text.find("lastword"), std::string::npos);
  EXPECT_EQ(text.back(), ' ');
  std::string member;
  ASSERT_TRUE(reader.ReadStream(dir.Read("big.txt"), "arch.zip/big.txt", &member));
  EXPECT_EQ(member, text);

  HtmlReader html(&log);
  std::string page;
  ASSERT_TRUE(html.ReadFile(html_path, nullptr, &page));
  EXPECT_NE(page.find("firstword"), std::string::npos);
  EXPECT_EQ(page.find("lastword"), std::string::npos);
  EXPECT_LE(page.size(), kMaxIndexedDocumentBytes);

  // A UTF-8 text without white space near the limit is cut between
  // characters, not inside one, and stays UTF-8.
  std::string cyrillic;
  while (cyrillic.size() < kMaxIndexedDocumentBytes + 10) cyrillic += "\xD0\xBF\xD1\x80\xD0\xB8";
  // The Cyrillic letters take two bytes each, so the single "x" moves every one of them to an odd
  // offset.
  std::string odd_cut = "x" + cyrillic;  // the limit falls inside a character
  ASSERT_TRUE(reader.ReadStream(odd_cut, "long.txt", &member));
  EXPECT_EQ(member.substr(0, 4), "x\xEF\xF0\xE8");
  // D0 is a UTF-8 lead byte here, so finding it would mean the text had been passed through as
  // Windows-1251 instead of converted.
  EXPECT_EQ(member.find('\xD0'), std::string::npos);

  const std::string logged = dir.Read("log_1.txt") + dir.Read("log_0.txt");
  // The note carries the full size, not the size kept: "firstword " adds 10 bytes to the words,
  // and the HTML page adds 17, 13 before them and 4 for the closing tag.
  EXPECT_NE(logged.find(PrefixNote(text_path, words.size() + 10)), std::string::npos);
  EXPECT_NE(logged.find(PrefixNote(html_path, words.size() + 17)), std::string::npos);
  EXPECT_NE(logged.find(PrefixNote("arch.zip/big.txt", words.size() + 10)), std::string::npos);
}

TEST(UrlReader, ReadsTheAddress) {
  testutil::TempDir dir;
  std::string url;
  // BASEURL in another section must not match, while the lower-case key in the right section must.
  EXPECT_TRUE(ReadFavoritesFIle(dir.Write("site.url",
                                          "[DEFAULT]\r\nBASEURL=http://a/\r\n[InternetShortcut]\r\n"
                                          "IconIndex=0\r\nurl=http://example.org/page?q=1\r\n"),
                                &url));
  EXPECT_EQ(url, "http://example.org/page?q=1");
  // A readable file without an address still succeeds, but the address left from the previous call
  // has to go.
  EXPECT_TRUE(ReadFavoritesFIle(dir.Write("empty.url", "[Other]\nURL=x\n"), &url));
  EXPECT_EQ(url, "");
  foundation::TIndxLog log(dir.path());
  log.set_enabled(true);
  url = "stale";
  EXPECT_FALSE(ReadFavoritesFIle(dir.path() + "missing.url", &url, &log));
  EXPECT_EQ(url, "");
  EXPECT_NE((dir.Read("log_1.txt") + dir.Read("log_0.txt"))
                .find("Exception TINDXSpider.ReadFavoritesFIle=" + dir.path() + "missing.url"),
            std::string::npos);
  ReadFavoritesStream("[InternetShortcut]\nURL=http://x/\xD1\x8F\n", &url);
  EXPECT_EQ(url, "http://x/\xFF");
}

struct CleanupCase {
  const char* label;
  std::string text;
  bool keep_layout;
  bool skip_fields;
  std::string expected;
};

// Without keep_layout, a run of blanks, breaks and junk bytes shrinks to one space. With
// skip_fields, everything from 13 through 14 disappears, so "see " and "link" join with the single
// space already there; if no 14 follows, the rest of the text is dropped.
TEST(TextCleanup, KeepsPrintableCharacters) {
  const CleanupCase cases[] = {
      {"underscore between letters", "a_b", false, false, "a b"},
      {"spaces collapse", "a   b", false, false, "a b"},
      {"spaces kept with layout", "a   b", true, false, "a   b"},
      {"line breaks become one space", "a\r\n\r\nb", false, false, "a b"},
      {"line breaks kept with layout", "a\r\n\r\nb", true, false, "a\r\n\r\nb"},
      {"a run of junk is one space", "a\x01\x02\x03 \tb", false, false, "a b"},
      {"Cyrillic and typographic characters stay", "\xC0\xFF\xA8\xB8\xAA\xBA\xB2\xB3\xAF\xBF\x99",
       false, false, "\xC0\xFF\xA8\xB8\xAA\xBA\xB2\xB3\xAF\xBF\x99"},
      {"other high bytes are junk", "a\x80\x97\xA0\xABz", false, false, "a z"},
      {"field code dropped", "see \x13 HYPERLINK \"x\" \x14link", false, true, "see link"},
      {"field code marks are junk when kept",
       "a\x13x\x14"
       "b",
       false, false, "a x b"},
      {"an open field code runs to the end", "a\x13 PAGE", false, true, "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanCitationText(c.text, c.keep_layout, c.skip_fields), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace collection

#include "foundation/name_case.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/cp1251_case.h"
#include "platform/encoding.h"

namespace foundation {
namespace {

TEST(NameCaseTest, LowerCaseOfNamesInEveryScript) {
  const struct {
    const char* name;
    const char* lower;
  } cases[] = {
      {"Budget.TXT", "budget.txt"},
      {"\xD0\x9E\xD0\xA2\xD0\xA7\xD0\x81\xD0\xA2",
       "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82"},  // ОТЧЁТ
      {"\xC3\x9C"
       "BERSICHT",
       "\xC3\xBC"
       "bersicht"},                                              // ÜBERSICHT
      {"\xCE\xA3\xCE\x95", "\xCF\x83\xCE\xB5"},                  // ΣΕ
      {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1\xE4\xBA\xAC"},  // 東京
      {"\xF0\x9F\x98\x80 Party", "\xF0\x9F\x98\x80 party"},      // 😀
      {"Bad\xFF\xC3", "bad\xFF\xC3"},            // invalid bytes stay, a cut sequence too
      {"\xD0\x82\xD0\x89", "\xD1\x92\xD1\x99"},  // Ђ Љ: paired in Windows-1251 as well
  };
  for (const auto& c : cases) EXPECT_EQ(NameLower(c.name), c.lower) << c.name;
  EXPECT_TRUE(NameEqualsIgnoreCase("/Home/\xC3\x9C/", "/home/\xC3\xBC/"));
  EXPECT_FALSE(NameEqualsIgnoreCase("/a\xFF/", "/a\xFE/"));
}

TEST(NameCaseTest, FoldKeyGivesWindows1251NamesTheirOldBytes) {
  // Every name Windows-1251 holds folds to its lower-case Windows-1251 form.
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;  // no character
    const std::string one(1, static_cast<char>(b));
    const std::string utf8 = platform::Cp1251ToUtf8(one);
    EXPECT_EQ(NameFoldKey(utf8), Cp1251Lower(one)) << b;
  }
  // Others are marked so that they never meet a Windows-1251 spelling.
  EXPECT_EQ(NameFoldKey("a\xC3\x9C"), std::string("a\x7F\xC3\xBC"));
  EXPECT_EQ(NameFoldKey("a\xFF"), std::string("a\x7F\xFF"));
  // The key of a path is the keys of its levels put together.
  const std::string path = "/\xD0\x90\xD1\x80/\xC3\x9C\xFF/\xE6\x9D\xB1/";
  EXPECT_EQ(NameFoldKey(path), NameFoldKey("/\xD0\x90\xD1\x80/") + NameFoldKey("\xC3\x9C\xFF/") +
                                   NameFoldKey("\xE6\x9D\xB1/"));
}

TEST(NameCaseTest, NameWordsAreCutFromTheWindows1251Form) {
  EXPECT_EQ(NameWordsText("caf\xC3\xA9 menu.txt"), "caf  menu.txt");
  EXPECT_EQ(NameWordsText("\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt"),
            "\xEE\xF2\xF7\xB8\xF2.txt");
  EXPECT_EQ(NameWordsText("bad\xFF.txt"), "bad .txt");
  EXPECT_EQ(NameWordsText("\xE6\x9D\xB1\xE4\xBA\xAC.txt"), "  .txt");
}

}  // namespace
}  // namespace foundation

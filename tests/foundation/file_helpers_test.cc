/*
 * Tests the helpers that lower-case text, take paths apart, load files and reduce a list of
 * folders. The Cp1251 functions map single bytes, while the path helpers take UTF-8 names, so the
 * two get different byte texts. The loading test writes into a temporary folder that also holds
 * the log, and then looks there for the lines of the failed calls.
 */
#include "foundation/file_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/cp1251_case.h"
#include "test_util.h"

namespace foundation {
namespace {

TEST(Cp1251CaseTest, LowerCaseMapping) {
  // The pairs use unsigned char because plain char may be signed, which would make 0xC0 negative.
  // They cover both ends of a range (0xC0 to 0xE0, 0xDF to 0xFF), letters off that fixed distance
  // of 32 (0xA5 to 0xB4) and bytes that map to themselves.
  const std::pair<unsigned char, unsigned char> pairs[] = {
      {'A', 'a'},   {'Z', 'z'},   {'a', 'a'},   {'0', '0'},   {0xC0, 0xE0}, {0xDF, 0xFF},
      {0xE0, 0xE0}, {0xA8, 0xB8}, {0xAA, 0xBA}, {0xAF, 0xBF}, {0xA1, 0xA2}, {0xB2, 0xB3},
      {0xBD, 0xBE}, {0xA5, 0xB4}, {0x80, 0x90}, {0x81, 0x83}, {0x8A, 0x9A}, {0x8C, 0x9C},
      {0x8D, 0x9D}, {0x8E, 0x9E}, {0x8F, 0x9F}, {0xA3, 0xBC}, {0xB8, 0xB8}, {0xFF, 0xFF},
      {0x98, 0x98}, {0xA0, 0xA0}, {0xB9, 0xB9}, {'[', '['},
  };
  for (const auto& [upper, lower] : pairs)
    EXPECT_EQ(static_cast<unsigned char>(Cp1251ToLower(static_cast<char>(upper))), lower)
        << static_cast<int>(upper);
  // Lower-casing twice changes nothing more.
  for (int b = 0; b < 256; ++b) {
    const char once = Cp1251ToLower(static_cast<char>(b));
    EXPECT_EQ(Cp1251ToLower(once), once) << b;
  }
  EXPECT_EQ(Cp1251Lower("Hello \xCF\xD0\xC8\xC2\xC5\xD2 \xA8\xEB\xEA\xE0"),
            "hello \xEF\xF0\xE8\xE2\xE5\xF2 \xB8\xEB\xEA\xE0");
}

TEST(FileHelpersTest, PathTexts) {
  // A dot counts in the last path part alone, so /a.b/c has no extension, while .bashrc is an
  // extension as a whole. The literal for the second UTF-8 name is split after \x9C because the
  // "be" that follows would be read as more hex digits.
  const std::pair<const char*, const char*> exts[] = {
      {"/a/b/Report.DOC", ".doc"},
      {"name.tar.gz", ".gz"},
      {"/a.b/c", ""},
      {"noext", ""},
      {"", ""},
      {"/a/.bashrc", ".bashrc"},
      // Names are UTF-8: "ПИСЬМО.ТЕКСТ", "Übersicht.ÄÖÜ"; bytes that are not stay.
      {"\xD0\x9F\xD0\x98\xD0\xA1\xD0\xAC\xD0\x9C\xD0\x9E.\xD0\xA2\xD0\x95\xD0\x9A\xD0\xA1\xD0\xA2",
       ".\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82"},
      {"\xC3\x9C" "bersicht.\xC3\x84\xC3\x96\xC3\x9C", ".\xC3\xA4\xC3\xB6\xC3\xBC"},
      {"a.B\xFF", ".b\xFF"},
  };
  for (const auto& [name, ext] : exts) EXPECT_EQ(ExtractFileExtLower(name), ext) << name;
  EXPECT_EQ(IncludeTrailingSlash(""), "");
  EXPECT_EQ(IncludeTrailingSlash("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingSlash("/a/"), "/a/");
  // Going up from the root stays at the root, and a relative path comes back unchanged.
  const std::pair<const char*, const char*> normal[] = {
      {"/a//b/./c/", "/a/b/c/"},        {"/a/b/../c", "/a/c"}, {"/../..", "/"}, {"/", "/"},
      {"relative/./x", "relative/./x"},
  };
  for (const auto& [path, want] : normal) EXPECT_EQ(LexicallyNormalPath(path), want) << path;
  EXPECT_EQ(ExpandLongPath("/home/u/LONGFI~1.TXT"), "/home/u/LONGFI~1.TXT");
}

TEST(FileHelpersTest, LoadingFiles) {
  testutil::TempDir dir;
  TIndxLog log(dir.path());
  log.set_enabled(true);
  // The explicit length keeps the zero byte; from the literal alone the string would end after
  // "a".
  const std::string file = dir.Write("body.txt", std::string("a\0b", 3));
  // Old text in the target shows that a successful load replaces it and a failed one leaves it
  // alone.
  std::string stream = "previous";
  ASSERT_TRUE(MyLoadFromFile(&log, file, &stream));
  EXPECT_EQ(stream, std::string("a\0b", 3));

  stream = "previous";
  EXPECT_FALSE(MyLoadFromFile(&log, dir.path() + "missing.txt", &stream));
  EXPECT_EQ(stream, "previous");
  EXPECT_FALSE(MyLoadFromFile(&log, dir.path(), &stream));  // a folder
  // The file has 3 bytes against a limit of 2, and a null log is accepted.
  EXPECT_FALSE(MyLoadFromFile(nullptr, file, &stream, 2));  // above the size limit
  EXPECT_EQ(stream, "previous");

  std::string text;
  ASSERT_TRUE(ReadFileToString(&log, file, &text));
  EXPECT_EQ(text.size(), 3u);
  EXPECT_FALSE(ReadFileToString(&log, dir.path() + "missing.txt", &text));
  EXPECT_EQ(text.size(), 3u);

  const std::string logged = dir.Read("log_0.txt");
  EXPECT_NE(logged.find(" Exception MyLoadFromFile filename=" + dir.path() + "missing.txt\n"),
            std::string::npos);
  EXPECT_NE(logged.find(" Exception ReadFileToString filename=" + dir.path() + "missing.txt\n"),
            std::string::npos);

  EXPECT_TRUE(GetFileAttrs(dir.path()).is_folder);
  EXPECT_FALSE(GetFileAttrs(file).is_folder);
  EXPECT_FALSE(GetFileAttrs(file).is_encrypted);
  EXPECT_FALSE(GetFileAttrs("").is_folder);
}

TEST(FileHelpers, OuterFoldersDropFoldersAnOuterWalkReaches) {
  auto skip_tmp = [](std::string_view dir) { return dir == "/h/tmp/"; };
  // A folder is dropped if the walk from another listed folder reaches it: /h/ leads to
  // /h/docs/a/. It has to stay if something blocks the way, since a walk from /h/ does not enter
  // /h/tmp/ and would miss /h/tmp/a/.
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {{"/h/", "/h/docs/", "/h/docs/a/"}, {"/h/"}},
      {{"/h/docs", "/h/"}, {"/h/"}},                        // order does not matter
      {{"/h/docs/", "/h/docs/", "/h/doc/"}, {"/h/docs/", "/h/doc/"}},  // repeats; a prefix of a name is not a parent
      {{"/h/", "/h/.cache/x/"}, {"/h/", "/h/.cache/x/"}},   // a dot-folder on the way
      {{"/h/", "/h/tmp/a/"}, {"/h/", "/h/tmp/a/"}},         // an excluded folder on the way
      {{"/"}, {"/"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(OuterFolders(c.in, skip_tmp), c.out);
}

}  // namespace
}  // namespace foundation

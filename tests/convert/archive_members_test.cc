// Archive members: listed by extension, unpacked one after another into the
// pack file the caller made, within limits, whatever the archive claims.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "convert_test_util.h"
#include "foundation/coding.h"
#include "test_util.h"

namespace convert {

std::string CleanMemberName(std::string_view stored);
std::string StoredNameToUtf8(std::string_view stored);

namespace {

struct Member {
  uint64_t size = 0;
  bool unpacked = false;
  std::string data;
};

std::string PackPath(const testutil::TempDir& dir) { return dir.path() + "pack"; }

// The member list, with each member's data taken from the pack in `dir`.
std::map<std::string, Member> Parse(const std::string& output, const testutil::TempDir& dir) {
  std::string pack;
  (void)platform::ReadFile(PackPath(dir), &pack);
  std::map<std::string, Member> members;
  std::string_view in = output;
  uint64_t end = 0;
  while (in.size() >= 32) {
    Member m;
    const uint32_t flags = foundation::DecodeFixed32(in.data());
    m.size = foundation::DecodeFixed64(in.data() + 4);
    const uint64_t offset = foundation::DecodeFixed64(in.data() + 12);
    const uint64_t length = foundation::DecodeFixed64(in.data() + 20);
    const uint32_t name_size = foundation::DecodeFixed32(in.data() + 28);
    const std::string name(in.substr(32, name_size));
    in.remove_prefix(std::min<size_t>(in.size(), 32 + name_size));
    m.unpacked = (flags & 1) != 0;
    EXPECT_EQ(m.unpacked, length > 0) << name;
    if (m.unpacked) {
      // Members follow each other in the pack, in list order.
      EXPECT_EQ(offset, end) << name;
      EXPECT_LE(offset + length, pack.size()) << name;
      m.data = pack.substr(offset, length);
      end = offset + length;
    }
    members[name] = m;
  }
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(end, pack.size());  // nothing half-written is left in the pack
  return members;
}

// The caller makes the pack file; the converter only writes into it.
std::string Options(const testutil::TempDir& dir, const std::string& extra = {}) {
  EXPECT_TRUE(platform::WriteFileAtomic(PackPath(dir), ""));
  return "exts=.txt,.doc,.jpg,.zip,\nextract=.txt,.doc,\npack=" + PackPath(dir) + "\n" + extra;
}

TEST(ArchiveMembers, EveryKnownTypeListsAndUnpacks) {
  struct Case {
    const char* file;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"members.zip", {"notes.txt", "photo.jpg", "sub/deep.txt", "sub/report.doc"}},
      {"members.tar", {"notes.txt", "sub/deep.txt", "sub/report.doc"}},
      {"members.tgz", {"notes.txt", "sub/deep.txt", "sub/report.doc"}},
      {"members.lzh", {"notes.txt"}},
      {"members.cab", {"notes.txt"}},
      {"notes.txt.gz", {"notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testutil::TempDir dir;
    const auto r = ConvertFile("archive", c.file, Options(dir, "name=" + FixturePath(c.file)));
    ASSERT_TRUE(r.ok) << r.message;
    const auto members = Parse(r.output, dir);
    std::vector<std::string> names;
    for (const auto& [name, m] : members) names.push_back(name);
    EXPECT_EQ(names, c.names);
    const Member& notes = members.at("notes.txt");
    EXPECT_EQ(notes.data, "Member text with the word ptarmigan.\n");
    EXPECT_EQ(notes.size, notes.data.size());
    if (members.count("photo.jpg")) {
      EXPECT_FALSE(members.at("photo.jpg").unpacked);
    }
    if (members.count("sub/report.doc")) {
      EXPECT_EQ(members.at("sub/report.doc").data, FixtureBytes("word97.doc"));
    }
  }
}

TEST(ArchiveMembers, CyrillicNamesAsTheArchiversStoredThem) {
  // Made by 7-Zip (UTF-8 flag), Info-ZIP on Linux (UTF-8, no flag), Info-ZIP
  // given code page 866 names as a DOS archiver writes them, and gzip.
  struct Case {
    const char* file;
    const char* name;
    const char* word;
  };
  const Case cases[] = {
      {"names_7zip_utf8.zip", "Протокол собрания.txt", "quokkabell"},
      {"names_infozip.zip", "отчёт.txt", "wallabyfern"},
      {"names_cp866.zip", "отчёт по кварталу.txt", "dingoreef"},
      {"report_ru.txt.gz", "отчёт.txt", "wallabyfern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testutil::TempDir dir;
    // A compressed file's member is named after the file, as the indexer
    // names it: "отчёт.txt.gz".
    const auto r = ConvertFile("archive", c.file, Options(dir, "name=/docs/отчёт.txt.gz\n"));
    ASSERT_TRUE(r.ok) << r.message;
    const auto members = Parse(r.output, dir);
    ASSERT_EQ(members.count(c.name), 1u) << r.output;
    EXPECT_NE(members.at(c.name).data.find(c.word), std::string::npos);
  }
  // Code page 866 letters that happen to form valid UTF-8 stay Cyrillic;
  // names in other scripts stay as written.
  const struct {
    const char* stored;
    const char* utf8;
  } names[] = {{"\xE0\xA0\xAA.txt", "рак.txt"},
               {"\xE4\xB8\xAD\xE6\x96\x87.txt", "中文.txt"},
               {"caf\xC3\xA9.txt", "café.txt"},
               {"\x8E\xE2\xE7\xA5\xE2.doc", "Отчет.doc"}};
  for (const auto& n : names) EXPECT_EQ(StoredNameToUtf8(n.stored), n.utf8) << n.stored;
}

TEST(ArchiveMembers, ArjThroughUnarWhenInstalled) {
  testutil::TempDir dir;
  const auto r = ConvertFile("archive", "members.arj", Options(dir));
  if (!r.ok) {
    // Without lsar and unar the archive has no reader; it says so.
    EXPECT_NE(r.message.find("no reader"), std::string::npos) << r.message;
    GTEST_SKIP() << "lsar/unar not installed";
  }
  const auto members = Parse(r.output, dir);
  ASSERT_EQ(members.count("notes.txt"), 1u);
  EXPECT_EQ(members.at("notes.txt").data, "Member text with the word ptarmigan.\n");
}

TEST(ArchiveMembers, NamesNeverLeaveTheArchive) {
  const struct {
    const char* stored;
    const char* clean;
  } names[] = {{"../../etc/passwd", "etc/passwd"}, {"/abs/x.txt", "abs/x.txt"},
               {"a\\..\\..\\b.txt", "a/b.txt"},   {"./a//b/./c.txt", "a/b/c.txt"},
               {"..", ""},                         {"a/\x01\x02z.txt", "a/z.txt"}};
  for (const auto& n : names) EXPECT_EQ(CleanMemberName(n.stored), n.clean) << n.stored;

  testutil::TempDir dir;
  const auto r = ConvertFile("archive", "hostile_names.zip", Options(dir));
  ASSERT_TRUE(r.ok) << r.message;
  const auto members = Parse(r.output, dir);
  ASSERT_EQ(members.count("etc/passwd_trick.txt"), 1u);
  ASSERT_EQ(members.count("absolute/path.txt"), 1u);
  EXPECT_EQ(members.at("etc/passwd_trick.txt").data, "escaping word snorkelwick\n");
  // Nothing but the pack was written.
  std::vector<platform::DirEntry> written;
  ASSERT_TRUE(platform::ListDir(dir.path(), &written));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].name, "pack");
}

TEST(ArchiveMembers, PackMustBeTheCallersOwnFile) {
  // No pack, or a link in place of one: members are listed without data and
  // nothing is created or written through the link.
  testutil::TempDir dir;
  ASSERT_TRUE(platform::WriteFileAtomic(dir.path() + "target", "keep"));
  ASSERT_EQ(::symlink((dir.path() + "target").c_str(), (dir.path() + "link").c_str()), 0);
  for (const std::string& pack : {dir.path() + "missing", dir.path() + "link"}) {
    SCOPED_TRACE(pack);
    const auto r =
        ConvertFile("archive", "members.zip", "exts=.txt,\nextract=.txt,\npack=" + pack + "\n");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_NE(r.output.find("notes.txt"), std::string::npos);
    EXPECT_EQ(foundation::DecodeFixed32(r.output.data()) & 1, 0u);
  }
  EXPECT_FALSE(platform::FileExists(dir.path() + "missing"));
  std::string kept;
  ASSERT_TRUE(platform::ReadFile(dir.path() + "target", &kept));
  EXPECT_EQ(kept, "keep");
}

TEST(ArchiveMembers, BombsStopAtTheLimits) {
  testutil::TempDir dir;
  // 40 MB of zeros in a zip of a few tens of kilobytes, with a member limit of 1 MB
  // and a total limit of 1.5 MB: the big member and whatever does not fit
  // after the small ones are listed without data.
  const std::string zip = MakeZip({{"a.txt", std::string(600000, 'a')},
                                 {"bomb.txt", std::string(40 << 20, '\0')},
                                 {"b.txt", std::string(600000, 'b')},
                                 {"c.txt", std::string(600000, 'c')}});
  ASSERT_LT(zip.size(), 200000u);
  const auto r =
      ConvertBytes("archive", zip, Options(dir, "max_member=1048576\nmax_total=1572864\n"));
  ASSERT_TRUE(r.ok) << r.message;
  const auto members = Parse(r.output, dir);
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members.at("a.txt").data.size(), 600000u);
  EXPECT_FALSE(members.at("bomb.txt").unpacked);
  EXPECT_EQ(members.at("b.txt").data, std::string(600000, 'b'));
  EXPECT_FALSE(members.at("c.txt").unpacked);
  EXPECT_NE(r.message.find("bomb.txt"), std::string::npos) << r.message;
}

// A .tar.gz in memory with the given (name, content) members.
std::string MakeTgz(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string out(1 << 20, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& [name, content] : parts) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// Archives inside archives are opened to five levels, within the limits of
// the outermost one.
TEST(ArchiveMembers, ArchivesInsideArchivesAreOpenedFiveDeep) {
  testutil::TempDir dir;
  std::string inner = MakeZip({{"level6.txt", "too deep"}});
  for (int level = 5; level >= 1; --level)
    inner = MakeZip({{"level" + std::to_string(level) + ".txt", "words of level " +
                                                                  std::to_string(level)},
                     {"in" + std::to_string(level) + ".zip", inner}});
  const std::string tgz = MakeTgz({{"top.txt", "top words"}, {"docs/in0.zip", inner}});
  const std::string nest = "nest=.zip,.tgz,.gz,\n";
  auto r = ConvertBytes("archive", tgz, Options(dir, nest));
  ASSERT_TRUE(r.ok) << r.message;
  auto members = Parse(r.output, dir);
  EXPECT_EQ(members.at("top.txt").data, "top words");
  EXPECT_EQ(members.count("docs/in0.zip"), 1u);  // listed by its name too
  EXPECT_EQ(members.at("docs/in0.zip/level1.txt").data, "words of level 1");
  const std::string four_deep = "docs/in0.zip/in1.zip/in2.zip/in3.zip/";
  EXPECT_EQ(members.at(four_deep + "level4.txt").data, "words of level 4");
  // The fifth archive inside is listed by name; what it holds is not read.
  EXPECT_EQ(members.count(four_deep + "in4.zip"), 1u);
  EXPECT_EQ(members.count(four_deep + "in4.zip/level5.txt"), 0u);

  // Without "nest", an archive inside is a member like any other.
  r = ConvertBytes("archive", tgz, Options(dir));
  ASSERT_TRUE(r.ok) << r.message;
  members = Parse(r.output, dir);
  EXPECT_EQ(members.size(), 2u);

  // The nested bytes count against the total: a zip holding a bomb inside a
  // zip unpacks no more than the outer archive may.
  const std::string bombed = MakeZip(
      {{"inner.zip", MakeZip({{"bomb.txt", std::string(40 << 20, '\0')}, {"x.txt", "x"}})}});
  r = ConvertBytes("archive", bombed,
                   Options(dir, nest + "max_member=1048576\nmax_total=1572864\n"));
  ASSERT_TRUE(r.ok) << r.message;
  members = Parse(r.output, dir);
  ASSERT_EQ(members.count("inner.zip/bomb.txt"), 1u);
  EXPECT_FALSE(members.at("inner.zip/bomb.txt").unpacked);
  EXPECT_EQ(members.at("inner.zip/x.txt").data, "x");
}

TEST(ArchiveMembers, OtherArchiveTypesYieldNoMembers) {
  testutil::TempDir dir;
  for (int format : {ARCHIVE_FORMAT_CPIO_POSIX, ARCHIVE_FORMAT_7ZIP, ARCHIVE_FORMAT_ISO9660}) {
    SCOPED_TRACE(format);
    std::string out(1 << 20, '\0');
    size_t used = 0;
    archive* a = archive_write_new();
    ASSERT_EQ(archive_write_set_format(a, format), ARCHIVE_OK);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "inside.txt");
    archive_entry_set_size(e, 5);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, "hello", 5);
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    const auto r = ConvertBytes("archive", out, Options(dir));
    // An ISO image starts with zero blocks, which read as an empty tar file.
    if (format != ARCHIVE_FORMAT_ISO9660) {
      EXPECT_FALSE(r.ok);
    }
    EXPECT_EQ(r.output.find("inside.txt"), std::string::npos);
  }
}

TEST(ArchiveMembers, NotArchivesFail) {
  testutil::TempDir dir;
  for (const std::string& bytes : {std::string("just some text, not an archive"),
                                   std::string("PK\x03\x04garbage", 11)}) {
    const auto r = ConvertBytes("archive", bytes, Options(dir));
    EXPECT_FALSE(r.ok) << bytes;
  }
  // An empty file is an archive without members.
  const auto empty = ConvertBytes("archive", "", Options(dir));
  EXPECT_TRUE(empty.output.empty());
}

}  // namespace
}  // namespace convert

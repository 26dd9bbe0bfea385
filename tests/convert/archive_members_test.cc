// Archive members: listed by extension, unpacked into files under names the
// caller chose, within limits, whatever the archive claims.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <map>

#include "convert_test_util.h"
#include "foundation/coding.h"
#include "test_util.h"

namespace convert {

std::string CleanMemberName(std::string_view stored);

namespace {

struct Member {
  uint64_t size = 0;
  std::string file;
  std::string data;
};

std::map<std::string, Member> Parse(const std::string& output) {
  std::map<std::string, Member> members;
  std::string_view in = output;
  auto get = [&in](std::string* s) {
    const uint32_t n = foundation::DecodeFixed32(in.data());
    *s = std::string(in.substr(4, n));
    in.remove_prefix(4 + n);
  };
  while (in.size() >= 12) {
    Member m;
    const uint32_t flags = foundation::DecodeFixed32(in.data());
    m.size = foundation::DecodeFixed64(in.data() + 4);
    in.remove_prefix(12);
    std::string name;
    get(&name);
    get(&m.file);
    EXPECT_EQ(flags & 1, m.file.empty() ? 0u : 1u);
    if (!m.file.empty()) (void)platform::ReadFile(m.file, &m.data);
    members[name] = m;
  }
  EXPECT_TRUE(in.empty());
  return members;
}

std::string Options(const testutil::TempDir& dir, const std::string& extra = {}) {
  return "exts=.txt,.doc,.jpg,.zip,\nextract=.txt,.doc,\ndir=" + dir.path() +
         "\nprefix=f123\n" + extra;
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
    const auto members = Parse(r.output);
    std::vector<std::string> names;
    for (const auto& [name, m] : members) names.push_back(name);
    EXPECT_EQ(names, c.names);
    const Member& notes = members.at("notes.txt");
    EXPECT_EQ(notes.data, "Member text with the word ptarmigan.\n");
    EXPECT_EQ(notes.size, notes.data.size());
    EXPECT_TRUE(notes.file.starts_with(dir.path() + "f123_")) << notes.file;
    if (members.count("photo.jpg")) {
      EXPECT_TRUE(members.at("photo.jpg").file.empty());
    }
    if (members.count("sub/report.doc")) {
      EXPECT_EQ(members.at("sub/report.doc").data, FixtureBytes("word97.doc"));
    }
  }
}

TEST(ArchiveMembers, ArjThroughUnarWhenInstalled) {
  testutil::TempDir dir;
  const auto r = ConvertFile("archive", "members.arj", Options(dir));
  if (!r.ok) {
    // Without lsar and unar the archive has no reader; it says so.
    EXPECT_NE(r.message.find("no reader"), std::string::npos) << r.message;
    GTEST_SKIP() << "lsar/unar not installed";
  }
  const auto members = Parse(r.output);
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
  const auto members = Parse(r.output);
  ASSERT_EQ(members.count("etc/passwd_trick.txt"), 1u);
  ASSERT_EQ(members.count("absolute/path.txt"), 1u);
  EXPECT_EQ(members.at("etc/passwd_trick.txt").data, "escaping word snorkelwick\n");
  // Only our own numbered files were written, and only in our folder.
  std::vector<platform::DirEntry> written;
  ASSERT_TRUE(platform::ListDir(dir.path(), &written));
  for (const auto& e : written) EXPECT_TRUE(e.name.starts_with("f123_")) << e.name;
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
  const auto members = Parse(r.output);
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members.at("a.txt").data.size(), 600000u);
  EXPECT_TRUE(members.at("bomb.txt").file.empty());
  EXPECT_EQ(members.at("b.txt").data.size(), 600000u);
  EXPECT_TRUE(members.at("c.txt").file.empty());
  EXPECT_NE(r.message.find("bomb.txt"), std::string::npos) << r.message;
  std::vector<platform::DirEntry> written;
  ASSERT_TRUE(platform::ListDir(dir.path(), &written));
  EXPECT_EQ(written.size(), 2u);  // nothing half-written is left behind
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

// The list of what archives held: saved and loaded whole, a damaged file
// read as empty, archives the last full walk did not meet forgotten.

#include "collection/archive_member_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "test_util.h"

namespace collection {
namespace {

TEST(ArchiveMemberListTest, SavedListsComeBackAsTheyWere) {
  testutil::TempDir dir;
  const std::string file = dir.path() + "archive_members";
  // Names hold any byte an archive may hold, line breaks included.
  const std::vector<ListedMember> members = {
      {"a\nb.txt", 3}, {"\xEF\xF0\xE8\xEC\xE5\xF0.doc", 0}, {"sub/c.txt", uint64_t{5} << 32}};
  {
    ArchiveMemberList list(nullptr, file);
    list.Load();
    list.Remember("/d/x.zip", 100, -5, 7, members);
    list.Remember("/d/empty.zip", 10, 1, 7, {});
    list.Save();
  }
  ArchiveMemberList list(nullptr, file);
  list.Load();
  std::vector<ListedMember> got;
  ASSERT_TRUE(list.Find("/d/x.zip", 100, -5, 7, &got));
  ASSERT_EQ(got.size(), members.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, members[i].name);
    EXPECT_EQ(got[i].size, members[i].size);
  }
  EXPECT_TRUE(list.Find("/d/empty.zip", 10, 1, 7, &got));
  EXPECT_TRUE(got.empty());
  // Another size, date or extension list is another archive.
  EXPECT_FALSE(list.Find("/d/x.zip", 101, -5, 7, &got));
  EXPECT_FALSE(list.Find("/d/x.zip", 100, -4, 7, &got));
  EXPECT_FALSE(list.Find("/d/x.zip", 100, -5, 8, &got));
  EXPECT_FALSE(list.Find("/d/y.zip", 100, -5, 7, &got));

  // A full walk that meets only one of them forgets the other.
  list.BeginFullWalk();
  EXPECT_TRUE(list.Find("/d/x.zip", 100, -5, 7, &got));
  list.EndFullWalk();
  EXPECT_EQ(list.size(), 1u);
}

TEST(ArchiveMemberListTest, DamagedOrForeignFilesAreReadAsEmpty) {
  testutil::TempDir dir;
  const std::string file = dir.path() + "archive_members";
  {
    ArchiveMemberList list(nullptr, file);
    list.Remember("/d/x.zip", 100, 1, 7, {{"a.txt", 3}});
    list.Save();
  }
  std::string bytes;
  ASSERT_TRUE(platform::ReadFile(file, &bytes));
  for (const std::string& damaged :
       {bytes.substr(0, bytes.size() - 1), std::string("not a list"), std::string(),
        bytes.substr(0, 12) + std::string(bytes.size() - 12, '\xFF')}) {
    ASSERT_TRUE(platform::WriteFileAtomic(file, damaged));
    ArchiveMemberList list(nullptr, file);
    list.Load();
    EXPECT_EQ(list.size(), 0u);
  }
}

}  // namespace
}  // namespace collection

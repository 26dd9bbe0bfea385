// Opening an index whose files hold random bytes never crashes or reads outside
// a buffer: it opens (what it reads back is checked) or reports the index broken.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/index_files.h"
#include "test_util.h"

namespace engine {
namespace {

std::string RandomBytes(std::mt19937& rng, size_t max_size) {
  std::string bytes(rng() % (max_size + 1), '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

TEST(HostileFilesTest, RandomIndexFilesOpenOrAreReportedBroken) {
  std::mt19937 rng(1983);
  int opened = 0;
  int broken = 0;
  for (int round = 0; round < 150; ++round) {
    testutil::TempDir dir;
    {
      IndexFiles creator(dir.path(), nullptr, nullptr, nullptr);
      ASSERT_TRUE(creator.CreateHeader("1", "MAIN_INDEX", false));
    }
    // Damage one or more files; keep the header sound in most rounds so the
    // other files get looked at.
    const char* names[] = {"1_w", "1_c", "1_d", "1_b", "1_sd", "1_sdd", "1_u", "1_i", "1_w_r"};
    const int damaged = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < damaged; ++i) {
      const std::string name = names[rng() % (round % 5 == 0 ? 9 : 7)];
      const size_t unit = name == "1_d" ? 416 : name == "1_w" ? kWordRecordSize : 24;
      dir.Write(name, RandomBytes(rng, unit * (1 + rng() % 4) + rng() % 3));
    }
    TINDXMEMORY mem;
    TSearchDocsMemory docs;
    IndexFiles files(dir.path(), nullptr, &mem, &docs);
    const int32_t mode = 1 + static_cast<int32_t>(rng() % 3);
    files.set_realtime(rng() % 2 == 0);
    const IndexOpenResult result = files.OpenIndexByName("1", mode, true);
    ASSERT_NE(result, IndexOpenResult::kFailed) << "round " << round;
    if (result == IndexOpenResult::kBroken) {
      ++broken;
      EXPECT_FALSE(files.files_open());
      continue;
    }
    ++opened;
    ASSERT_TRUE(files.GetIds());
    for (int32_t id = -1; id <= files.last_doc_id() + 2; ++id) {
      TDocRecord r;
      std::string coords, data;
      if (files.ReadDocRecord(id, &r)) {
        EXPECT_EQ(r.id, id);
        EXPECT_TRUE(files.ReadViews(r, &coords, &data));
      }
    }
    for (int i = 0; i < 20; ++i) {
      const auto term = static_cast<int32_t>(rng());
      bool found = false;
      (void)FindWordInFile(*files.main_level(), term, rng() % 4, rng() % 2 == 0, &found);
      (void)docs.FindById(static_cast<int32_t>(rng() % 50));
      (void)docs.FindByKey(term);
    }
  }
  EXPECT_GT(opened, 10);
  EXPECT_GT(broken, 10);
}

}  // namespace
}  // namespace engine

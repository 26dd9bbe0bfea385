// Searching an index whose posting files were damaged after it was written:
// every query finishes with a result or none, and never reads outside what it
// has (the sanitizers watch the reads).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/coding.h"
#include "platform/files.h"
#include "search/search_exec.h"
#include "search_fixture.h"

namespace {

using searchtest::LocalNoon;
using searchtest::TestIndex;

std::string Words(int n) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "apple", "pie"};
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(kWords[(i * 7 + n) % 6]) + " ";
  return s;
}

TEST(DamagedIndexTest, DamagedPostingsGiveAResultOrNoneNeverACrash) {
  std::vector<searchtest::FileSpec> files;
  for (int i = 0; i < 12; ++i)
    files.push_back({"f" + std::to_string(i) + ".txt", Words(20 + i * 13), LocalNoon(2021, 1, 1 + i)});
  TestIndex index(files);
  const std::string folder = index.home() + "INDX/";
  std::vector<std::string> postings;
  for (const char* name : {"1_c", "1_c_j"})
    if (platform::FileExists(folder + name)) postings.push_back(folder + name);
  ASSERT_FALSE(postings.empty());
  std::vector<std::string> originals(postings.size());
  for (size_t i = 0; i < postings.size(); ++i)
    ASSERT_TRUE(platform::ReadFile(postings[i], &originals[i], 1 << 24));

  std::mt19937 rng(77);
  const char* const kQueries[] = {"alpha", "apple pie", "beta|delta", "gamma -pie", "\"apple pie\""};
  for (int round = 0; round < 32; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (size_t i = 0; i < postings.size(); ++i) {
      std::string bytes = originals[i];
      switch (round % 4) {
        case 0:  // random bytes of the same length
          for (char& c : bytes) c = static_cast<char>(rng());
          break;
        case 1:  // counts and ids changed here and there
          for (size_t k = 0; k < bytes.size(); k += 1 + rng() % 9) bytes[k] = static_cast<char>(rng());
          break;
        case 2:  // position counts raised past the end of their block
          for (size_t k = 0, entry = 0; k + 8 <= bytes.size(); ++entry) {
            const uint32_t n = foundation::DecodeFixed32(bytes.data() + k + 4);
            if (entry % 3 == 0)
              foundation::EncodeFixed32(bytes.data() + k + 4, n + 1 + rng() % 5000);
            k += 8 + 2 * uint64_t{n};
          }
          break;
        default:  // cut short, to an odd length too
          bytes.resize(bytes.size() * (rng() % 4) / 4 + rng() % 2);
          break;
      }
      ASSERT_TRUE(platform::WriteFileAtomic(postings[i], bytes));
    }
    index.Open();
    for (const char* query : kQueries) {
      const auto out = index.Search(query, round % 2 == 0 ? search::kSortByWeight : search::kSortNone);
      EXPECT_TRUE(out.code == search::kSearchResult || out.code == search::kSearchNoResult)
          << query << " gave " << out.code;
    }
  }
  for (size_t i = 0; i < postings.size(); ++i)
    ASSERT_TRUE(platform::WriteFileAtomic(postings[i], originals[i]));
  index.Open();
  EXPECT_EQ(index.Search("apple").code, search::kSearchResult);
}

}  // namespace

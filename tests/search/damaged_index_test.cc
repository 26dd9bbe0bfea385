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
    files.push_back(
        {"f" + std::to_string(i) + ".txt", Words(20 + i * 13), LocalNoon(2021, 1, 1 + i)});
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
  const char* const kQueries[] = {"alpha", "apple pie", "beta|delta", "gamma -pie",
                                  "\"apple pie\""};
  for (int round = 0; round < 32; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (size_t i = 0; i < postings.size(); ++i) {
      std::string bytes = originals[i];
      switch (round % 4) {
        case 0:  // random bytes of the same length
          for (char& c : bytes) c = static_cast<char>(rng());
          break;
        case 1:  // counts and ids changed here and there
          for (size_t k = 0; k < bytes.size(); k += 1 + rng() % 9)
            bytes[k] = static_cast<char>(rng());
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
      const auto out =
          index.Search(query, round % 2 == 0 ? search::kSortByWeight : search::kSortNone);
      EXPECT_TRUE(out.code == search::kSearchResult || out.code == search::kSearchNoResult)
          << query << " gave " << out.code;
    }
  }
  for (size_t i = 0; i < postings.size(); ++i)
    ASSERT_TRUE(platform::WriteFileAtomic(postings[i], originals[i]));
  index.Open();
  EXPECT_EQ(index.Search("apple").code, search::kSearchResult);
}

// Phrases read the stored text itself: records that claim more text than is
// stored, and stored chunks that are garbage or cut short, give a result or
// none, never a hang or a read outside what was read.
TEST(DamagedIndexTest, DamagedStoredTextGivesPhrasesAResultOrNone) {
  std::vector<searchtest::FileSpec> files;
  for (int i = 0; i < 10; ++i)
    files.push_back({"f" + std::to_string(i) + ".txt", Words(400 + i * 300) + "pie",
                     LocalNoon(2021, 1, 1 + i)});
  TestIndex index(files);
  const std::string folder = index.home() + "INDX/";
  std::string records;
  std::string views;
  ASSERT_TRUE(platform::ReadFile(folder + "1_d", &records, 1 << 24));
  ASSERT_TRUE(platform::ReadFile(folder + "1_b", &views, 1 << 24));
  std::mt19937 rng(5);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string r = records;
    std::string v = views;
    for (size_t at = 0; at + 416 <= r.size(); at += 416) {
      const uint32_t body = foundation::DecodeFixed32(r.data() + at + 24);
      if (round % 3 == 0) foundation::EncodeFixed32(r.data() + at + 24, body * (2 + rng() % 50));
    }
    if (round % 3 == 1) {
      for (size_t k = 0; k < v.size(); k += 1 + rng() % 40) v[k] = static_cast<char>(rng());
    } else if (round % 3 == 2) {
      v.resize(v.size() * (1 + rng() % 3) / 4);
    }
    ASSERT_TRUE(platform::WriteFileAtomic(folder + "1_d", r));
    ASSERT_TRUE(platform::WriteFileAtomic(folder + "1_b", v));
    index.Open();
    // "pie apple" is in no text: every stretch is read, up to the end.
    for (const char* query :
         {"\"apple pie\"", "\"pie apple\"", "\"pie alpha\" beta", "\"gamma delta\" | alpha"}) {
      const auto out = index.Search(query, search::kSortByWeight);
      EXPECT_TRUE(out.code == search::kSearchResult || out.code == search::kSearchNoResult)
          << query << " gave " << out.code;
    }
  }
  ASSERT_TRUE(platform::WriteFileAtomic(folder + "1_d", records));
  ASSERT_TRUE(platform::WriteFileAtomic(folder + "1_b", views));
  index.Open();
  EXPECT_EQ(index.Search("\"apple pie\"").code, search::kSearchResult);
}

}  // namespace

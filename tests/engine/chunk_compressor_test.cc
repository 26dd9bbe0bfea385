/*
 * Checks that ChunkCompressor turns a text and a plan of spans into one string of separate zlib
 * streams, with the offset at which each begins. The tests pass a job in with Start, collect
 * pointers to the results with Wait, and compare them byte for byte with each span compressed
 * alone. Start is given a bare pointer, so the texts here outlive their jobs. A second Start
 * without a Wait and a Discard without a job are covered too.
 */
#include "engine/chunk_compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace engine {
namespace {

// What one chunk looks like when compressed on its own at level 1.
std::string Deflate(const std::string& text, TChunkSpan span) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 1), Z_OK);
  // deflateBound gives room for the worst case, so the single Z_FINISH call below can reach the
  // end of the stream.
  std::string out(deflateBound(&z, span.length), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + span.offset));
  z.avail_in = span.length;
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Builds repeatable filler: the same size and seed give the same text, and the last word is cut to
// fit the size exactly.
std::string Text(size_t size, unsigned seed) {
  std::string s;
  while (s.size() < size) s += "word" + std::to_string(seed++ * 7919 % 1000) + ' ';
  s.resize(size);
  return s;
}

TEST(ChunkCompressorTest, StreamsMatchChunksCompressedOneByOneInlineAndInTheBackground) {
  ChunkCompressor compressor;
  struct Case {
    size_t size;
    std::vector<TChunkSpan> plan;
  };
  const std::vector<Case> cases = {
      {100, {{0, 100}}},                                  // small: inline
      {9000, {{0, 3000}, {3000, 3000}, {6000, 3000}}},    // inline, several chunks
      {70000, {{0, 3000}, {3000, 3000}, {6000, 64000}}},  // background
      {200000, {}},                                       // nothing to do
  };
  for (int round = 0; round < 2; ++round) {  // the worker is reused
    for (const Case& c : cases) {
      // The round is part of the seed, so a result left over from the first round would not match
      // in the second.
      const std::string text = Text(c.size, static_cast<unsigned>(c.size + round));
      compressor.Start(text.data(), static_cast<uint32_t>(text.size()), c.plan);
      const std::string* data = nullptr;
      const std::vector<uint32_t>* offsets = nullptr;
      ASSERT_TRUE(compressor.Wait(&data, &offsets));
      ASSERT_EQ(offsets->size(), c.plan.size());
      std::string expected;
      for (size_t k = 0; k < c.plan.size(); ++k) {
        // Each offset must equal the length of all streams before it, so the first is 0.
        EXPECT_EQ((*offsets)[k], expected.size()) << c.size << " chunk " << k;
        expected += Deflate(text, c.plan[k]);
      }
      EXPECT_EQ(*data, expected) << c.size;
    }
  }
}

TEST(ChunkCompressorTest, ANewJobWaitsForTheOneBeforeAndDiscardIsSafeWithoutAJob) {
  ChunkCompressor compressor;
  compressor.Discard();
  const std::string first = Text(100000, 1);
  const std::string second = Text(50000, 2);
  compressor.Start(first.data(), static_cast<uint32_t>(first.size()), {{0, 50000}, {50000, 50000}});
  // Started with no Wait for the first job; the result must hold the second text's two streams and
  // nothing of the first.
  compressor.Start(second.data(), static_cast<uint32_t>(second.size()),
                   {{0, 25000}, {25000, 25000}});
  const std::string* data = nullptr;
  const std::vector<uint32_t>* offsets = nullptr;
  ASSERT_TRUE(compressor.Wait(&data, &offsets));
  EXPECT_EQ(*data, Deflate(second, {0, 25000}) + Deflate(second, {25000, 25000}));
  compressor.Discard();
  compressor.Discard();
}

}  // namespace
}  // namespace engine

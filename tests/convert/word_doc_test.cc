// Word .doc text through the piece table, and the documents it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/ole_storage.h"
#include "convert_test_util.h"

namespace convert {
namespace {

// The file offset of the Word document header (it starts with A5EC and the
// format number of Word 97 and later).
size_t FibOffset(const std::string& file) {
  // The two signature bytes can also occur by chance inside other data. Streams start on sector
  // boundaries, so only a match at a multiple of 512 counts: one at 700 is passed over, one at
  // 1024 is taken. The search moves on by a single byte so that no match is skipped.
  for (size_t at = file.find("\xEC\xA5"); at != std::string::npos;
       at = file.find("\xEC\xA5", at + 1))
    if (at % 512 == 0) return at;
  return std::string::npos;
}

TEST(WordDoc, TextOfAWord97Document) {
  const auto r = ConvertFile("word", "word97.doc");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_NE(r.output.find("the zorbulent turbines & pumps."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Cyrillic: Привет мир."), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\r\n"), std::string::npos);  // paragraphs stay apart
  const auto bytes = ConvertBytes("word", FixtureBytes("word97.doc"));
  EXPECT_EQ(bytes.output, r.output);
}

TEST(WordDoc, LongDocumentInOrder) {
  const auto r = ConvertFile("word", "long.doc");
  ASSERT_TRUE(r.ok) << r.message;
  size_t last = 0;
  // Each word is searched from the start of the output and its position compared with the previous
  // one, so text in the wrong order fails as well as missing text.
  for (const char* word : {"word0000", "word0123", "word0399", "quillamorph"}) {
    const size_t at = r.output.find(word);
    ASSERT_NE(at, std::string::npos) << word;
    EXPECT_GE(at, last) << word;
    last = at;
  }
}

TEST(WordDoc, PackagesUnderWordsExtensionAreRead) {
  const auto r = ConvertFile("word", "letter.docx");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_NE(r.output.find("zorbulent"), std::string::npos);
}

TEST(WordDoc, FastSavedWord97IsReadAndEncryptedIsRefused) {
  const std::string original = FixtureBytes("word97.doc");
  const size_t fib = FibOffset(original);
  ASSERT_NE(fib, std::string::npos);
  const std::string plain = ConvertBytes("word", original).output;
  // Fast-saved (flag 0004 hex): the piece table gives the text in order.
  std::string fast = original;
  // The flags are a little-endian 16-bit field at 0A hex, so 0004 lies in this byte and 0100 in
  // the next. The bit is added with OR to leave the other flags alone.
  fast[fib + 0x0A] = static_cast<char>(fast[fib + 0x0A] | 0x04);
  const auto r = ConvertBytes("word", fast);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.output, plain);
  EXPECT_NE(r.output.find("zorbulent"), std::string::npos);
  // A fast-saved Word 6 file stores no plain text to read.
  std::string word6 = fast;
  // Changes the signature from A5EC to A5DC, the one Word 6 files carry, while the fast-saved flag
  // set above stays on.
  word6[fib] = '\xDC';
  const auto old = ConvertBytes("word", word6);
  EXPECT_FALSE(old.ok);
  EXPECT_NE(old.message.find("fast-saved"), std::string::npos) << old.message;
  // Encrypted (flag 0100 hex).
  std::string encrypted = original;
  encrypted[fib + 0x0B] = static_cast<char>(encrypted[fib + 0x0B] | 0x01);
  const auto locked = ConvertBytes("word", encrypted);
  EXPECT_FALSE(locked.ok);
  EXPECT_NE(locked.message.find("encrypted"), std::string::npos) << locked.message;
  EXPECT_TRUE(locked.output.empty());
}

// Damages a real document in place: the piece table is located through the header, found again in
// the raw file, and its offsets are overwritten there, so the rest of the file stays intact.
TEST(WordDoc, PieceTableOutsideTheStreamIsRefused) {
  const std::string original = FixtureBytes("word97.doc");
  // Find the piece table in the table stream, then the same bytes in the file.
  OleStorage ole;
  std::string message;
  ASSERT_TRUE(ole.Open(original, &message));
  std::string word, table;
  ASSERT_TRUE(ole.ReadStream("WordDocument", &word, 1 << 24, &message));
  // This header bit tells which of the two possible table streams belongs to the document.
  const bool table1 = (static_cast<uint8_t>(word[0x0B]) & 0x02) != 0;
  ASSERT_TRUE(ole.ReadStream(table1 ? "1Table" : "0Table", &table, 1 << 24, &message));
  // Copies the bytes because the offsets need not be aligned: 1A2 hex is not a multiple of four.
  auto u32 = [](const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
  };
  const uint32_t fc_clx = u32(word, 0x1A2);
  const uint32_t lcb_clx = u32(word, 0x1A6);
  const std::string clx = table.substr(fc_clx, lcb_clx);
  ASSERT_EQ(clx[0], 0x02) << "expected the piece table first";
  // This works only while the table lies in one unbroken run in the file, which the assertion
  // below checks.
  const size_t in_file = original.find(clx);
  ASSERT_NE(in_file, std::string::npos);
  // After a type byte and a 4-byte length come n + 1 character positions of 4 bytes and n entries
  // of 8, so the length is 12n + 4. A length of 28 means (28 - 4) / 12 = 2 pieces.
  const size_t pieces = (u32(clx, 1) - 4) / 12;
  for (uint32_t fc : {0x3FFFFFF0u, 0x7FFFFFF0u, 0x00FFFFFFu}) {
    std::string file = original;
    // Skips the 5 leading bytes and the positions, then 2 bytes into the first entry, where its
    // text offset starts. With one piece that is 5 + 8 + 2 = 15 bytes in.
    const size_t pcd_fc = in_file + 5 + 4 * (pieces + 1) + 2;
    std::memcpy(file.data() + pcd_fc, &fc, 4);
    const auto r = ConvertBytes("word", file);
    EXPECT_FALSE(r.ok) << std::hex << fc;
    EXPECT_NE(r.message.find("outside"), std::string::npos) << r.message;
  }
  // Character positions that run backwards.
  std::string file = original;
  const uint32_t huge = 0xFFFFFFF0u;
  // Overwrites the first character position, which now exceeds the one after it.
  std::memcpy(file.data() + in_file + 5, &huge, 4);
  EXPECT_FALSE(ConvertBytes("word", file).ok);
}

TEST(WordDoc, ForeignAndDamagedFilesFail) {
  // Keeps the start of a real compound file but cuts off the sectors that it refers to.
  std::string ole_header = FixtureBytes("word97.doc").substr(0, 1024);
  for (const std::string& bytes :
       {std::string(), std::string("plain text, not a document"), ole_header,
        std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(4096, '\xFF'),
        FixtureBytes("sheet97.xls")}) {
    // The last input is a workbook that the xls kind reads, so being a sound file of another kind
    // must not be enough. Each refusal also has to give a reason.
    const auto r = ConvertBytes("word", bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.message.empty());
  }
}

}  // namespace
}  // namespace convert

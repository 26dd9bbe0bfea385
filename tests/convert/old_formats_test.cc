// Word 6/95 documents and BIFF5 workbooks, written here as compound documents
// with the records and header fields those versions use.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "convert_test_util.h"
#include "foundation/coding.h"

namespace convert {
namespace {

// A compound document holding the given streams.
std::string OleFile(const std::vector<std::pair<std::string, std::string>>& streams) {
  gsf_init();
  GsfOutput* memory = gsf_output_memory_new();
  GsfOutfile* ole = gsf_outfile_msole_new(memory);
  for (const auto& [name, data] : streams) {
    GsfOutput* child = gsf_outfile_new_child(ole, name.c_str(), FALSE);
    gsf_output_write(child, data.size(), reinterpret_cast<const guint8*>(data.data()));
    gsf_output_close(child);
    g_object_unref(child);
  }
  // The children are closed first and the container last, because closing it completes the
  // compound document in memory. The size and the bytes are valid only after that.
  gsf_output_close(reinterpret_cast<GsfOutput*>(ole));
  const auto size = static_cast<size_t>(gsf_output_size(memory));
  std::string bytes(
      reinterpret_cast<const char*>(
          gsf_output_memory_get_bytes(reinterpret_cast<GsfOutputMemory*>(memory))),
      size);
  // The byte pointer belongs to the memory output, so the string above must have copied the data
  // before these references are dropped.
  g_object_unref(ole);
  g_object_unref(memory);
  return bytes;
}

// A Word 6 document stream: the header, then the text at 300 hex.
std::string Word6Stream(uint16_t language, uint16_t flags, const std::string& text) {
  std::string s(0x300, '\0');
  foundation::EncodeFixed16(s.data(), 0xA5DC);
  foundation::EncodeFixed16(s.data() + 2, 101);
  foundation::EncodeFixed16(s.data() + 6, language);
  foundation::EncodeFixed16(s.data() + 0x0A, flags);
  // The offsets at 18 and 1C hex bound the text, and 34 hex holds its length in characters, equal
  // to the byte count because each character takes one byte. For "abc" they are 300, 303 and 3
  // hex.
  foundation::EncodeFixed32(s.data() + 0x18, 0x300);
  foundation::EncodeFixed32(s.data() + 0x1C, 0x300 + static_cast<uint32_t>(text.size()));
  foundation::EncodeFixed32(s.data() + 0x34, static_cast<uint32_t>(text.size()));
  return s + text + std::string(512, '\0');
}

// The language in the header decides how the bytes are read: the Russian one turns CF F0 into
// Cyrillic letters, the English one turns E9 into é and 93 and 94 into curly quotes. The paragraph
// mark \r comes out as \r\n.
TEST(OldFormats, Word6PlainTextInTheDocumentsCodePage) {
  const auto russian = ConvertBytes(
      "word", OleFile({{"WordDocument", Word6Stream(0x0419, 0, "\xCF\xF0\xE8\xE2\xE5\xF2 old\r")}}));
  ASSERT_TRUE(russian.ok) << russian.message;
  EXPECT_EQ(russian.output, "Привет old\r\n");
  const auto english =
      ConvertBytes("word", OleFile({{"WordDocument", Word6Stream(0x0409, 0, "caf\xE9 \x93q\x94\r")}}));
  ASSERT_TRUE(english.ok) << english.message;
  EXPECT_EQ(english.output, "café “q”\r\n");
  // Fast-saved: the text is not stored in one piece.
  const auto fast = ConvertBytes("word", OleFile({{"WordDocument", Word6Stream(0x0409, 0x0004, "x")}}));
  EXPECT_FALSE(fast.ok);
  // Text that the header places beyond the stream.
  std::string beyond = Word6Stream(0x0409, 0, "abc");
  // Only the character count changes: it now claims 2147483647 characters in a stream of 768 + 3 +
  // 512 = 1283 bytes.
  foundation::EncodeFixed32(beyond.data() + 0x34, 0x7FFFFFFF);
  EXPECT_FALSE(ConvertBytes("word", OleFile({{"WordDocument", beyond}})).ok);
}

// Appends one record: type, body length, body. The length field has 16 bits, so a body must stay
// below 65536 bytes.
void Record(std::string* s, uint16_t type, const std::string& body) {
  foundation::PutFixed16(s, type);
  foundation::PutFixed16(s, static_cast<uint16_t>(body.size()));
  *s += body;
}

// The six bytes that start each cell record in this test; the caller appends the value. Rows and
// columns count from zero.
std::string Cell(uint16_t row, uint16_t col) {
  std::string c;
  foundation::PutFixed16(&c, row);
  foundation::PutFixed16(&c, col);
  foundation::PutFixed16(&c, 0x0F);
  return c;
}

TEST(OldFormats, Biff5WorkbookInItsCodePage) {
  std::string book;
  std::string bof;
  foundation::PutFixed16(&bof, 0x0500);
  foundation::PutFixed16(&bof, 0x0005);
  bof += std::string(4, '\0');
  Record(&book, 0x0809, bof);
  std::string cp;
  foundation::PutFixed16(&cp, 1251);
  Record(&book, 0x0042, cp);
  std::string label = Cell(0, 0);
  // The byte length of the text that follows; it must match the six bytes appended next.
  foundation::PutFixed16(&label, 6);
  label += "\xCF\xF0\xE8\xE2\xE5\xF2";
  Record(&book, 0x0204, label);
  std::string number = Cell(0, 1);
  foundation::PutDouble(&number, 1.5);
  Record(&book, 0x0203, number);
  std::string boolean = Cell(0, 2);
  // The explicit length keeps the zero byte, which would otherwise end the literal.
  boolean += std::string("\x01\x00", 2);
  Record(&book, 0x0205, boolean);
  std::string rk = Cell(0, 3);
  // An RK value keeps two flag bits at the bottom, and the flag 2 marks an integer in the upper 30
  // bits. Here (42 << 2) | 2 = 170, and 170 >> 2 gives 42 back.
  foundation::PutFixed32(&rk, (42u << 2) | 2u);
  Record(&book, 0x027E, rk);
  Record(&book, 0x000A, "");
  const auto r = ConvertBytes("xls", OleFile({{"Book", book}}));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.output, "Привет 1.5 True42 ");
}

}  // namespace
}  // namespace convert

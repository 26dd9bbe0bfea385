// Excel workbooks: cell values in record order, and workbooks that lie.
#include <gtest/gtest.h>

#include "convert_test_util.h"

namespace convert {
namespace {

// Finds the first BIFF8 BOF record by its type 0x0809, length 16 and version 0x0600, low bytes
// first. The explicit length 6 keeps the zero bytes in the pattern.
size_t FirstBof(const std::string& file) {
  return file.find(std::string("\x09\x08\x10\x00\x00\x06", 6));
}

TEST(XlsText, CellValuesInRecordOrder) {
  for (const char* file : {"sheet97.xls", "sheet.xlsx", "sheet.ods"}) {
    SCOPED_TRACE(file);
    const auto r = ConvertFile("xls", file);
    ASSERT_TRUE(r.ok) << r.message;
    size_t last = 0;
    // Each search starts at the previous hit, so a word found only earlier in the output fails. A
    // missing word leaves the position alone and the later words are still checked.
    for (const char* word : {"Name", "Amount", "limberwock", "1.5", "beta", "2", "Привет", "-3.25"}) {
      const size_t at = r.output.find(word, last);
      EXPECT_NE(at, std::string::npos) << word << " in " << r.output;
      if (at != std::string::npos) last = at;
    }
  }
  const auto r = ConvertFile("xls", "sheet97.xls");
  EXPECT_NE(r.output.find("limberwock 1.5 "), std::string::npos) << r.output;
}

TEST(XlsText, EncryptedWorkbookIsRefused) {
  std::string file = FixtureBytes("sheet97.xls");
  const size_t bof = FirstBof(file);
  ASSERT_NE(bof, std::string::npos);
  // The record after the first BOF becomes a FILEPASS record.
  file[bof + 20] = 0x2F;
  // A BOF takes 4 header bytes and 16 of data, so offsets 20 and 21 hold the next record's type,
  // low byte first: 0x002F.
  file[bof + 21] = 0x00;
  const auto r = ConvertBytes("xls", file);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Can not read, file is encrypted");
  EXPECT_TRUE(r.output.empty());
}

TEST(XlsText, RecordsClaimingHugeLengthsEndTheReading) {
  const std::string original = FixtureBytes("sheet97.xls");
  const size_t bof = FirstBof(original);
  ASSERT_NE(bof, std::string::npos);
  // Every record from the BOF on, one at a time, claims 65535 bytes.
  size_t pos = bof;
  int tried = 0;
  while (pos + 4 < original.size() && tried < 60) {
    // The casts stop bytes above 0x7F from turning negative. The length comes from the undamaged
    // copy, so the step lands on the next real record: length 16 moves pos by 20.
    const size_t len = static_cast<unsigned char>(original[pos + 2]) |
                       (static_cast<unsigned char>(original[pos + 3]) << 8);
    std::string file = original;
    file[pos + 2] = '\xFF';
    file[pos + 3] = '\xFF';
    const auto r = ConvertBytes("xls", file);
    EXPECT_LT(r.output.size(), 4096u);
    pos += 4 + len;
    ++tried;
  }
  // Without this, a walk that stopped after a few records would pass unnoticed.
  EXPECT_GT(tried, 10);
  for (const std::string& bytes : {std::string("not a workbook"), FixtureBytes("word97.doc"),
                                   original.substr(0, 2048)}) {
    const auto r = ConvertBytes("xls", bytes);
    EXPECT_FALSE(r.ok);
  }
  EXPECT_EQ(ConvertBytes("xls", FixtureBytes("word97.doc")).message,
            "File is not a Excel Workbook");
}

}  // namespace
}  // namespace convert

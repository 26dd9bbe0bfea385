// The office packages: text of documents, sheets and slides from their XML
// parts, and packages built to exhaust the reader.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "convert_test_util.h"

namespace convert {
namespace {

TEST(OfficeXml, TextOfEachKindOfPackage) {
  struct Case {
    const char* file;
    std::vector<const char*> words;  // in document order
  };
  const Case cases[] = {
      {"letter.docx", {"zorbulent turbines & pumps", "Привет мир"}},
      {"letter.odt", {"zorbulent turbines & pumps", "Привет мир"}},
      {"sheet.xlsx", {"Name", "limberwock", "1.5", "beta", "2", "Привет", "-3.25"}},
      {"sheet.ods", {"Name", "limberwock", "1.5", "beta", "2", "Привет", "-3.25"}},
      {"slides.pptx", {"frobnicating gizmo", "vexillary", "quindecagon"}},
      {"slides.odp", {"frobnicating gizmo", "vexillary", "quindecagon"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto r = ConvertFile("office", c.file);
    ASSERT_TRUE(r.ok) << r.message;
    size_t last = 0;
    for (const char* word : c.words) {
      const size_t at = r.output.find(word, last);
      EXPECT_NE(at, std::string::npos) << word << " in " << r.output;
      if (at != std::string::npos) last = at;
    }
  }
}

TEST(OfficeXml, FieldCodesAndDeletedTextAreNotText) {
  const std::string doc =
      "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>kept</w:t></w:r>"
      "<w:r><w:instrText>HYPERLINK hidden1</w:instrText></w:r>"
      "<w:r><w:delText>hidden2</w:delText></w:r><w:r><w:tab/><w:t>after</w:t></w:r></w:p>"
      "<w:p/><w:p><w:r><w:t xml:space=\"preserve\">next para</w:t></w:r></w:p></w:body></w:document>";
  const auto r = ConvertBytes("office", MakeZip({{"word/document.xml", doc}}));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.output, "kept\tafter\r\n\r\nnext para\r\n");
}

TEST(OfficeXml, InlineStringCellsAreSeparateWords) {
  // Programs that write workbooks without a shared string table put the text
  // in the cell itself.
  const std::string sheet =
      "<worksheet xmlns=\"s\"><sheetData><row r=\"1\">"
      "<c r=\"A1\" t=\"inlineStr\"><is><t>abc</t></is></c>"
      "<c r=\"B1\" t=\"inlineStr\"><is><r><t>de</t></r><r><t>f</t></r></is></c>"
      "<c r=\"C1\"><v>7</v></c><c r=\"D1\" t=\"inlineStr\"><is><t>ghi</t></is></c>"
      "</row></sheetData></worksheet>";
  const auto r = ConvertBytes("office", MakeZip({{"xl/worksheets/sheet1.xml", sheet}}));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.output, "abc def 7 ghi \r\n");
}

TEST(OfficeXml, HostilePackages) {
  // A part that unpacks to far more than any document holds.
  const auto bomb = ConvertBytes(
      "office", MakeZip({{"word/document.xml", std::string(70 << 20, ' ')}}));
  EXPECT_FALSE(bomb.ok);
  EXPECT_NE(bomb.message.find("unpacks to more than"), std::string::npos) << bomb.message;
  // Entities that would expand a billion times are not expanded.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]><d><p>&h;&h;&h;&h;</p></d>";
  const auto lol = ConvertBytes("office", MakeZip({{"content.xml", laughs}}));
  EXPECT_LT(lol.output.size(), 1000u);
  // An external entity is never fetched or read.
  const std::string xxe =
      "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<d><p>&x;</p></d>";
  const auto ext = ConvertBytes("office", MakeZip({{"content.xml", xxe}}));
  EXPECT_EQ(ext.output.find("root:"), std::string::npos);
  // Broken XML keeps the text before the fault; no zip at all fails.
  const auto broken =
      ConvertBytes("office", MakeZip({{"content.xml", "<d><p>before</p><p>unclosed"}}));
  EXPECT_NE(broken.output.find("before"), std::string::npos);
  EXPECT_FALSE(ConvertBytes("office", "PK\x03\x04 truncated").ok);
  EXPECT_FALSE(ConvertBytes("office", MakeZip({{"image.png", "x"}})).ok);
  // A damaged package for which the zip reader gives no error text (found by fuzzing).
  EXPECT_FALSE(ConvertFile("office", "found/office_no_error_text.zip").message.empty());
}

}  // namespace
}  // namespace convert

// Every text kind stops producing at the request's output limit and says so,
// so that a huge document cannot make a huge answer.

#include <gtest/gtest.h>

#include <string>

#include "convert_test_util.h"

namespace convert {
namespace {

TEST(OutputLimitTest, TextKindsStopAtTheLimitAndSaySo) {
  struct Case {
    const char* kind;
    const char* fixture;
    size_t markup;  // bytes the kind adds after the cut text
  };
  for (const Case& c : {Case{"word", "word97.doc", 0}, Case{"word", "letter.docx", 0},
                        Case{"xls", "sheet97.xls", 0}, Case{"xls", "sheet.xlsx", 0},
                        Case{"office", "slides.pptx", 0}, Case{"pdf", "doc.pdf", 16}}) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.fixture);
    const foundation::ConvertResponse whole = ConvertFile(c.kind, c.fixture);
    ASSERT_TRUE(whole.ok) << whole.message;
    EXPECT_EQ(whole.message.find("text cut"), std::string::npos) << whole.message;
    ASSERT_GT(whole.output.size(), 30u + c.markup);
    const foundation::ConvertResponse cut = ConvertFile(c.kind, c.fixture, "max_output=30\n");
    ASSERT_TRUE(cut.ok) << cut.message;
    EXPECT_LE(cut.output.size(), 30u + c.markup);
    EXPECT_NE(cut.message.find("text cut at 30 bytes"), std::string::npos) << cut.message;
    // What is kept is the beginning of the whole text.
    EXPECT_EQ(whole.output.substr(0, 20), cut.output.substr(0, 20));
  }
}

}  // namespace
}  // namespace convert

// PDF text: pages in order, written as HTML; locked and broken files fail.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "convert/convert_common.h"
#include "convert_test_util.h"

namespace convert {
namespace {

TEST(PdfText, PagesInOrderAsEscapedHtml) {
  const auto file = ConvertFile("pdf", "doc.pdf");
  ASSERT_TRUE(file.ok) << file.message;
  const std::string& html = file.output;
  const size_t first = html.find("plumbiferous");
  const size_t second = html.find("gallimaufry");
  ASSERT_NE(first, std::string::npos) << html;
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(html.find("kestrel &amp; &lt;friends&gt; fly"), std::string::npos) << html;
  // The same document from memory (an archive member or an attachment).
  const auto bytes = ConvertBytes("pdf", FixtureBytes("doc.pdf"));
  ASSERT_TRUE(bytes.ok);
  EXPECT_EQ(bytes.output, html);
}

TEST(PdfText, LockedBrokenAndForeignFilesFail) {
  const auto locked = ConvertFile("pdf", "encrypted.pdf");
  EXPECT_FALSE(locked.ok);
  EXPECT_NE(locked.message.find("encrypted"), std::string::npos) << locked.message;
  EXPECT_TRUE(locked.output.empty());
  for (const std::string& bytes : {FixtureBytes("broken.pdf"), std::string("%PDF-1.4\n"),
                                   std::string(), std::string(5000, '\xff')}) {
    const auto r = ConvertBytes("pdf", bytes);
    EXPECT_TRUE(!r.ok || r.output.find("plumbiferous") == std::string::npos);
  }
  EXPECT_FALSE(ConvertFile("pdf", "no-such-file.pdf").ok);
}

TEST(PdfText, OutputLimitCutsTheText) {
  const auto r = ConvertFile("pdf", "doc.pdf", "max_output=40\n");
  ASSERT_TRUE(r.ok);
  EXPECT_LE(r.output.size(), 40u + 20u);
  EXPECT_NE(r.message.find("text cut"), std::string::npos);
}

TEST(PdfText, CpuLimitEndsTheDocumentWithAnAnswer) {
  // The first signal of the CPU limit stops the reading between pages; the
  // converter answers with what it read instead of dying with nothing.
  ArmCpuLimitSignal();
  std::raise(SIGXCPU);
  const auto r = ConvertFile("pdf", "doc.pdf");
  EXPECT_TRUE(r.ok);
  EXPECT_NE(r.message.find("CPU limit"), std::string::npos) << r.message;
  EXPECT_EQ(r.output.find("gallimaufry"), std::string::npos);
  // The next document gets its whole allowance again.
  ArmCpuLimitSignal();
  EXPECT_FALSE(CpuTimeRunOut());
  EXPECT_NE(ConvertFile("pdf", "doc.pdf").output.find("gallimaufry"), std::string::npos);
  std::signal(SIGXCPU, SIG_DFL);

  // A reader that does not stop is ended by a later signal, as before.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ArmCpuLimitSignal();
    for (int i = 0; i < 3; ++i) std::raise(SIGXCPU);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXCPU);
}

}  // namespace
}  // namespace convert

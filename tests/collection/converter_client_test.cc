// The indexer's side of the converter program: documents go through one
// long-lived converter process, and a converter that crashes, hangs, spins or
// answers nonsense costs one document (logged, empty text), never the indexer.
#include "collection/converter_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "collection/converter_arch_spider.h"
#include "collection/doc_converters.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "test_util.h"

namespace collection {
namespace {

class ConverterClientTest : public ::testing::Test {
 protected:
  ConverterClientTest() : log_(dir_.path()) { log_.set_enabled(true); }

  std::string LogText() {
    std::string text;
    (void)platform::ReadFile(log_.file_name(), &text);
    return text;
  }

  testutil::TempDir dir_;
  foundation::TIndxLog log_;
};

TEST_F(ConverterClientTest, OneProcessServesManyDocuments) {
  ConverterClient client(&log_, {VARUDARA_FAKE_CONVERTER_PATH});
  std::string out;
  for (int i = 0; i < 20; ++i) {
    const std::string data = "document " + std::to_string(i) + std::string(i * 1000, 'x');
    ASSERT_TRUE(client.Convert("echo", "", data, "", &out));
    EXPECT_EQ(out, data);
  }
  EXPECT_EQ(client.processes_started(), 1u);
}

TEST_F(ConverterClientTest, OneProcessPerDocumentWhenAsked) {
  ConverterSettings settings{VARUDARA_FAKE_CONVERTER_PATH};
  settings.keep_alive = false;
  ConverterClient client(&log_, settings);
  std::string out;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.Convert("echo", "/a/b.pdf", "", "", &out));
  EXPECT_EQ(out, "/a/b.pdf");
  EXPECT_EQ(client.processes_started(), 3u);
}

TEST_F(ConverterClientTest, MisbehavingConverterCostsOneDocument) {
  struct Case {
    const char* kind;
    const char* logged;
  };
  const Case cases[] = {
      {"crash", "converter ended (signal 6)"},
      {"hang", "timed out"},
      {"spin", "signal 24"},  // the CPU limit ends it before the wall-clock time-out
      {"garbage", "answer is not a response"},
      {"short", "converter ended"},
      {"huge", "answer is not a response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ConverterSettings settings{VARUDARA_FAKE_CONVERTER_PATH};
    settings.cpu_seconds = 1;
    // A spinning converter must be ended by its CPU limit, well before this.
    settings.timeout_ms = std::string(c.kind) == "spin" ? 20000 : 1500;
    ConverterClient client(&log_, settings);
    std::string out = "stale";
    EXPECT_FALSE(client.Convert(c.kind, "", "data", "", &out, "/docs/bad.doc"));
    EXPECT_TRUE(out.empty());
    const std::string log = LogText();
    EXPECT_NE(log.find(std::string("kind=") + c.kind), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("filename=/docs/bad.doc"), std::string::npos);
    // The next document gets a fresh converter.
    ASSERT_TRUE(client.Convert("echo", "", "next", "", &out));
    EXPECT_EQ(out, "next");
    EXPECT_EQ(client.processes_started(), 2u);
  }
}

TEST_F(ConverterClientTest, AStopEndsAConversionUnderWay) {
  ConverterSettings settings{VARUDARA_FAKE_CONVERTER_PATH};
  settings.timeout_ms = 30000;
  ConverterClient client(&log_, settings);
  const int64_t start = platform::MonotonicMillis();
  auto stop = [start] { return platform::MonotonicMillis() - start > 300; };
  std::string out;
  ConvertFailure failure = ConvertFailure::kNone;
  EXPECT_FALSE(client.Convert("hang", "", "x", "", &out, "/d/slow.pdf", &failure, stop));
  EXPECT_LT(platform::MonotonicMillis() - start, 5000);
  EXPECT_NE(LogText().find("stopped with the indexing"), std::string::npos);
  EXPECT_FALSE(client.worker_running());
  // A stop that never comes changes nothing.
  ASSERT_TRUE(client.Convert("echo", "", "next", "", &out, "", nullptr, [] { return false; }));
  EXPECT_EQ(out, "next");
}

// Helper programs the converter started (the archivers of old formats) end
// with it when it is killed: they are in its process group.
TEST_F(ConverterClientTest, HelpersOfAKilledConverterEndWithIt) {
  ConverterSettings settings{VARUDARA_FAKE_CONVERTER_PATH};
  settings.timeout_ms = 30000;
  ConverterClient client(&log_, settings);
  const std::string pid_file = dir_.path() + "helper.pid";
  const int64_t start = platform::MonotonicMillis();
  auto stop = [start] { return platform::MonotonicMillis() - start > 500; };
  std::string out;
  EXPECT_FALSE(client.Convert("helper", "", pid_file, "", &out, "/d/a.arj", nullptr, stop));
  std::string pid;
  ASSERT_TRUE(platform::ReadFile(pid_file, &pid));
  pid.resize(pid.find('\n'));
  ASSERT_FALSE(pid.empty());
  // Gone, or a zombie waiting for whoever adopted it: not running.
  auto running = [&] {
    std::string stat;
    if (!platform::ReadFile("/proc/" + pid + "/stat", &stat)) return false;
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
  };
  for (int i = 0; i < 100 && running(); ++i) ::usleep(20000);
  EXPECT_FALSE(running());
}

TEST_F(ConverterClientTest, AStopEndsAnArchiveListingUnderWay) {
  foundation::TINDXCONF::Options options;
  options.program_dir = dir_.path();
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kLight, options);
  ConverterSettings settings{VARUDARA_FAKE_CONVERTER_PATH};
  settings.timeout_ms = 30000;
  ConverterClient client(&log_, settings);
  ConverterArchSpider arch(&conf, &client);
  const int64_t start = platform::MonotonicMillis();
  arch.set_stop([start] { return platform::MonotonicMillis() - start > 300; });
  TSpiderFile item;
  EXPECT_FALSE(arch.Start("/d/hang.zip", {{".txt", 1, 1}}, &item));
  EXPECT_LT(platform::MonotonicMillis() - start, 5000);
  // Not judged unreadable: it is listed again by the next run.
  EXPECT_FALSE(arch.unreadable());
  EXPECT_FALSE(client.worker_running());
}

// A workbook the converter refuses gets one log line, with the reason.
TEST_F(ConverterClientTest, AnEncryptedWorkbookIsLoggedOnce) {
  DocConverters converters(&log_, {VARUDARA_FAKE_CONVERTER_PATH});
  const std::string bytes = "encrypted workbook";
  std::string text = "stale";
  converters.ReadExcel("/d/locked.xls", &bytes, &text);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(converters.TakeFailure(), ConvertFailure::kEncrypted);
  const std::string log = LogText();
  size_t lines = 0;
  for (size_t at = log.find("locked.xls"); at != std::string::npos;
       at = log.find("locked.xls", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("Exception TINDXSpider.ReadXLSFile=/d/locked.xls Can not read, file is "
                     "encrypted"),
            std::string::npos)
      << log;
}

TEST_F(ConverterClientTest, AnswersLargerThanAskedForAreNotRead) {
  ConverterClient client(&log_, {VARUDARA_FAKE_CONVERTER_PATH});
  const std::string data(3 << 20, 'x');  // the fake converter echoes it
  std::string out = "stale";
  ConvertFailure failure = ConvertFailure::kNone;
  EXPECT_FALSE(client.Convert("echo", "", data, "max_output=1000\n", &out, "/d/a.pdf", &failure));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(failure, ConvertFailure::kPassing);
  EXPECT_NE(LogText().find("larger than asked for"), std::string::npos);
  // Within what the request allows (a megabyte for the frame around it).
  ASSERT_TRUE(client.Convert("echo", "", data, "max_output=3000000\n", &out));
  EXPECT_EQ(out.size(), data.size());
  EXPECT_EQ(MaxAnswerBytes(""), (uint64_t{65} << 20));
}

TEST_F(ConverterClientTest, MissingProgramGivesEmptyText) {
  ConverterClient none(&log_, {""});
  std::string out = "stale";
  EXPECT_FALSE(none.Convert("pdf", "/x.pdf", "", "", &out));
  EXPECT_TRUE(out.empty());
  ConverterClient wrong(&log_, {dir_.path() + "no-such-program"});
  EXPECT_FALSE(wrong.Convert("pdf", "/x.pdf", "", "", &out));
  EXPECT_NE(LogText().find("cannot start the converter"), std::string::npos);
}

TEST_F(ConverterClientTest, RealConverterRejectsUnknownKind) {
  ConverterClient client(&log_, {VARUDARA_CONVERT_PATH});
  std::string out;
  EXPECT_FALSE(client.Convert("no-such-kind", "", "x", "", &out, "/x.bin"));
  EXPECT_NE(LogText().find("unknown kind"), std::string::npos);
  // A failed conversion is an answer, not a broken converter: the process stays.
  EXPECT_FALSE(client.Convert("pdf", "", "not a pdf", "", &out, "/y.pdf"));
  EXPECT_EQ(client.processes_started(), 1u);
}

}  // namespace
}  // namespace collection

namespace collection {
namespace {

// A PDF whose page tree claims a million pages, all the same page object.
std::string MillionPagePdf() {
  std::string kids;
  kids.reserve(7000000);
  for (int i = 0; i < 1000000; ++i) kids += "3 0 R ";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto add = [&](const std::string& object) {
    offsets.push_back(pdf.size());
    pdf += object;
  };
  add("1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n");
  add("2 0 obj << /Type /Pages /Count 1000000 /Kids [" + kids + "] >> endobj\n");
  add("3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >> endobj\n");
  add("4 0 obj << /Length 38 >> stream\nBT /F1 12 Tf 10 10 Td (sesquipedal) Tj ET\nendstream endobj\n");
  const size_t xref = pdf.size();
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer << /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST_F(ConverterClientTest, HostilePdfEndsWithinItsLimits) {
  ConverterSettings settings{VARUDARA_CONVERT_PATH};
  settings.cpu_seconds = 3;
  settings.timeout_ms = 20000;
  ConverterClient client(&log_, settings);
  std::string out;
  const int64_t start = platform::MonotonicMillis();
  // Either the converter gives up on it or reads it within its limits; either
  // way the answer comes, and the next document is read.
  (void)client.Convert("pdf", "", MillionPagePdf(), "", &out, "/docs/million.pdf");
  EXPECT_LT(platform::MonotonicMillis() - start, 20000);
  EXPECT_LE(out.size(), size_t{64} << 20);
  std::string pdf;
  ASSERT_TRUE(platform::ReadFile(std::string(VARUDARA_FORMATS_DIR) + "/doc.pdf", &pdf));
  ASSERT_TRUE(client.Convert("pdf", "", pdf, "", &out, "/docs/doc.pdf"));
  EXPECT_NE(out.find("plumbiferous"), std::string::npos);
}

}  // namespace
}  // namespace collection

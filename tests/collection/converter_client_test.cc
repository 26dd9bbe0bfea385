// The indexer's side of the converter program: documents go through one
// long-lived converter process, and a converter that crashes, hangs, spins or
// answers nonsense costs one document (logged, empty text), never the indexer.
#include "collection/converter_client.h"

#include <gtest/gtest.h>

#include <string>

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

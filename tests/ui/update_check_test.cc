#include "ui/update_check.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <memory>

#include "platform/files.h"
#include "test_util.h"

namespace ui {
namespace {

TEST(VersionText, ComparesNumberByNumber) {
  const struct {
    const char* candidate;
    bool newer;
  } cases[] = {{"2.5.4.2", true},  {"2.5.4.1", false},        {"2.5.3.9", false},
               {"2.6", true},      {"2.5.4.1 beta", false},   {"3", true},
               {"", false},        {"2.5.4.1.7", false},      {" 2.5.4.3 ", true},
               {"2..6", false},    {"abc", false},            {"2.5.4.257", false},
               {"2.5.4.258", true}};
  for (const auto& c : cases) EXPECT_EQ(IsNewerVersion("2.5.4.1", c.candidate), c.newer) << c.candidate;
  // Parts wrap in 8 bits; a dot at the start of a number belongs to it.
  EXPECT_EQ(ParseVersionText("2.5.4.257"), (std::array<uint8_t, 4>{2, 5, 4, 1}));
  EXPECT_EQ(ParseVersionText("1.2 3.4"), (std::array<uint8_t, 4>{1, 2, 0, 0}));
  EXPECT_EQ(ParseVersionText("1..2"), (std::array<uint8_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(ParseVersionText("1.2.3.4.5"), (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

// An HTTP server on 127.0.0.1 that gives one answer to every request, or
// none at all (a server that never answers).
class AnswerServer {
 public:
  explicit AnswerServer(QByteArray body, bool silent = false, quint16 port = 0)
      : body_(std::move(body)), silent_(silent) {
    listening_ = server_.listen(QHostAddress::LocalHost, port);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
          request_ += s->readAll();
          if (silent_ || !request_.contains("\r\n\r\n")) return;
          s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
                   "Content-Length: " + QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
          s->disconnectFromHost();
        });
      }
    });
  }
  [[nodiscard]] bool listening() const { return listening_; }
  [[nodiscard]] quint16 port() const { return server_.serverPort(); }
  [[nodiscard]] QString url() const {
    return QStringLiteral("http://127.0.0.1:%1/dezoradi_duzudi.dad?lang=en").arg(port());
  }
  [[nodiscard]] const QByteArray& request() const { return request_; }

 private:
  QTcpServer server_;
  QByteArray body_;
  bool silent_;
  bool listening_ = false;
  QByteArray request_;
};

class UpdateTest : public ::testing::Test {
 protected:
  std::unique_ptr<TMyProgUpdate> Checker(const QString& url, int answer = kUpdateCancel) {
    TMyProgUpdate::Options o;
    o.query_url = url;
    o.whats_new_url = QStringLiteral("https://varudara.example.org/davidure_rodidoz.ovu");
    o.cache_file = cache_;
    o.timeout_ms = 400;
    auto c = std::make_unique<TMyProgUpdate>(o);
    c->ask = [this, answer](TMyProgUpdate& checker) {
      offers_ << checker.new_version();
      return answer;
    };
    c->open_url = [this](const QUrl& u) { opened_ << u.toString(); };
    return c;
  }

  // Starts a check and waits for its end.
  static void Check(TMyProgUpdate* c) {
    QSignalSpy finished(c, &TMyProgUpdate::checkFinished);
    ASSERT_EQ(c->StartCheck(), 0);
    ASSERT_TRUE(finished.wait(10000));
  }

  std::string Cache() const {
    std::string text;
    if (!platform::FileExists(cache_) || !platform::ReadFile(cache_, &text)) return "<none>";
    return text;
  }

  testutil::TempDir dir_;
  std::string cache_ = dir_.path() + "update";
  QStringList offers_;
  QStringList opened_;
};

TEST_F(UpdateTest, TheAnswerDecidesTheOfferAndTheCacheFile) {
  const std::string kOld = "2.5.5.0;https://varudara.example.org/old";
  const struct {
    const char* name;
    QByteArray body;
    bool cached_before;
    bool offered;
    std::string cache_after;  // "<same>": as it was before
  } cases[] = {
      {"newer", "2.5.4.2;https://dl.example.org/v2", false, true,
       "2.5.4.2;https://dl.example.org/v2"},
      {"same", "2.5.4.1;https://dl.example.org/v", true, false, "<none>"},
      {"older", "2.5.3.9;https://dl.example.org/v", true, false, "<none>"},
      {"minor", "2.6;https://dl.example.org/v26", false, true, "2.6;https://dl.example.org/v26"},
      {"same with a word", "2.5.4.1 final;https://dl.example.org/v", true, false, "<none>"},
      {"no separator", "2.9.9.9 https://dl.example.org/", true, false, "<same>"},
      {"garbage", QByteArray("\x00\xff\xfe;\x01\x02", 6), true, false, "<none>"},
      {"empty", "", false, false, "<none>"},
      {"empty with an offer kept", "", true, true, "<same>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offers_.clear();
    (void)platform::RemoveFile(cache_);
    if (c.cached_before) {
      ASSERT_TRUE(platform::WriteFileAtomic(cache_, kOld));
    }
    AnswerServer server(c.body);
    ASSERT_TRUE(server.listening());
    auto checker = Checker(server.url());
    Check(checker.get());
    EXPECT_TRUE(checker->done());
    EXPECT_EQ(checker->StartCheck(), 1);
    EXPECT_EQ(offers_.size(), c.offered ? 1 : 0);
    EXPECT_EQ(Cache(), c.cache_after == "<same>" ? kOld : c.cache_after);
    EXPECT_TRUE(server.request().startsWith("GET /dezoradi_duzudi.dad?lang=en "));
    EXPECT_TRUE(server.request().contains("User-Agent: ROZORE Varudara Beta"));
  }
}

TEST_F(UpdateTest, WithoutTheNetworkTheCacheStandsInAndTheRetryGoesOn) {
  // A port nobody listens on.
  quint16 port = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }
  const QString url = QStringLiteral("http://127.0.0.1:%1/dezoradi_duzudi.dad?lang=en").arg(port);
  ASSERT_TRUE(platform::WriteFileAtomic(cache_, "2.7;https://dl.example.org/v27"));
  auto checker = Checker(url);
  QSignalSpy finished(checker.get(), &TMyProgUpdate::checkFinished);
  checker->StartWithRetry(300);
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_FALSE(checker->done());
  EXPECT_TRUE(checker->retrying());
  EXPECT_EQ(offers_, QStringList{"2.7"});  // from the cache
  ASSERT_TRUE(finished.wait(10000));       // the retry offers it again
  EXPECT_EQ(offers_.size(), 2);

  // The server comes up: the next retry reaches it and the retries end.
  AnswerServer server("2.5.4.1;https://dl.example.org/v", false, port);
  ASSERT_TRUE(server.listening());
  for (int i = 0; i < 20 && !checker->done(); ++i) ASSERT_TRUE(finished.wait(10000));
  EXPECT_TRUE(checker->done());
  EXPECT_FALSE(checker->retrying());
  EXPECT_EQ(Cache(), "<none>");
}

TEST_F(UpdateTest, AServerThatNeverAnswersTimesOutAndIsTriedAgain) {
  AnswerServer server("", /*silent=*/true);
  ASSERT_TRUE(server.listening());
  auto checker = Checker(server.url());
  QSignalSpy finished(checker.get(), &TMyProgUpdate::checkFinished);
  checker->StartWithRetry(60000);
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_FALSE(checker->done());
  EXPECT_TRUE(checker->retrying());
  EXPECT_TRUE(offers_.isEmpty());
}

TEST_F(UpdateTest, DownloadOpensOnlyWebAddressesInTheBrowser) {
  const struct {
    QByteArray body;
    int answer;
    const char* opened;  // null: nothing
  } cases[] = {
      {"2.6;https://dl.example.org/v26 \r\n", kUpdateDownload, "https://dl.example.org/v26"},
      {"2.6;http://dl.example.org/v26", kUpdateDownload, nullptr},  // not encrypted
      {"2.6;file:///bin/sh", kUpdateDownload, nullptr},
      {"2.6;javascript:alert(1)", kUpdateDownload, nullptr},
      {"2.6;/usr/bin/xterm", kUpdateDownload, nullptr},
      {"2.6;https://dl.example.org/v26", kUpdateWhatsNew,
       "https://varudara.example.org/davidure_rodidoz.ovu"},
      {"2.6;https://dl.example.org/v26", kUpdateCancel, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.toStdString());
    opened_.clear();
    AnswerServer server(c.body);
    auto checker = Checker(server.url(), c.answer);
    Check(checker.get());
    EXPECT_EQ(opened_, c.opened ? QStringList{QString::fromLatin1(c.opened)} : QStringList{});
  }
}

// The server's version text is shown as plain digits and dots, never as markup.
TEST_F(UpdateTest, TheOfferedVersionIsPlainDigitsAndDots) {
  AnswerServer server("2.6.1<img src=x onerror=1> now;https://dl.example.org/v26");
  auto checker = Checker(server.url(), kUpdateCancel);
  Check(checker.get());
  EXPECT_EQ(offers_, QStringList{"2.6.1"});
  TMyUpdateProgDialog dialog(*checker);
  auto* label = dialog.findChild<QLabel*>("Label4");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "2.6.1");
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(UpdateTest, TheAddressComesFromConfTxt) {
  const std::string home = dir_.path();
  auto with_url = [&](const std::string& url) {
    EXPECT_TRUE(platform::WriteFileAtomic(home + "conf.txt",
                                          "[global]\nserver_ip=127.0.0.1\n[update]\nurl=" + url +
                                              "\n"));
    return TMyProgUpdate::FromConf(home);
  };
  TMyProgUpdate::Options o = with_url("http://127.0.0.1:8/upd/dezoradi_duzudi.dad");
  EXPECT_EQ(o.query_url, "http://127.0.0.1:8/upd/dezoradi_duzudi.dad?lang=en");
  EXPECT_EQ(o.whats_new_url, "http://127.0.0.1:8/upd/davidure_rodidoz.ovu");
  EXPECT_EQ(o.cache_file, home + "update");
  for (const char* none : {"", "ftp://example.org/x", "not a url"}) {
    o = with_url(none);
    EXPECT_TRUE(o.query_url.isEmpty()) << none;
    TMyProgUpdate checker(o);
    EXPECT_EQ(checker.StartCheck(), 1) << none;  // no check, no retry
    EXPECT_FALSE(checker.checking());
  }
}

}  // namespace
}  // namespace ui

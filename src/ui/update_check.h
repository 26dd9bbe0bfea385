#pragma once
// TMyProgUpdate: asks the update address whether a newer version of the
// program exists and offers it in TMyUpdateProgDialog. The address is
// "[update] url" of conf.txt (empty or missing: no check). The answer is a
// version text, ";" and the download address; the last answer that announced
// a newer version is kept in the file "update" of the data home and stands in
// while the network gives no answer. The offer is a desktop notification (the
// dialog, without taking the focus, where the desktop has no notification
// server). Nothing is ever downloaded: "Download" opens the address in the
// browser, and only an https address.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ui/desktop_notice.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QUrl;

namespace ui {

inline constexpr char kProductName[] = "ROZORE Varudara";
inline constexpr char kProductVersion[] = "2.5.4.1";
inline constexpr char kUpdateUserAgent[] = "ROZORE Varudara Beta";
inline constexpr int kUpdateRetryMs = 900000;  // timer 8

// Up to four numbers separated by "."; a space ends the numeric part; each
// number kept in 8 bits; what does not convert counts 0.
[[nodiscard]] std::array<uint8_t, 4> ParseVersionText(std::string_view text);
// False when `candidate` is empty or equal to `current` as text; else the
// first differing number decides.
[[nodiscard]] bool IsNewerVersion(std::string_view current, std::string_view candidate);

// Dialog results.
inline constexpr int kUpdateDownload = 102;
inline constexpr int kUpdateWhatsNew = 103;
inline constexpr int kUpdateCancel = 101;

class TMyProgUpdate;

class TMyUpdateProgDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TMyUpdateProgDialog(const TMyProgUpdate& checker, QWidget* parent = nullptr);
};

class TMyProgUpdate : public QObject {
  Q_OBJECT

 public:
  struct Options {
    QString product = QString::fromLatin1(kProductName);
    QString current_version = QString::fromLatin1(kProductVersion);
    QString query_url;       // with "lang=en" already in its query; empty: no check
    QString whats_new_url;
    std::string cache_file;
    int timeout_ms = 30000;
    std::string program_dir;  // for the localisation table of the dialog
  };

  // The options as the data home's conf.txt gives them.
  [[nodiscard]] static Options FromConf(const std::string& program_dir);

  explicit TMyProgUpdate(Options options, QObject* parent = nullptr);
  ~TMyProgUpdate() override;

  // 1 when a check already reached the network (or there is no address),
  // else 0 after starting a check if none is running.
  int StartCheck();
  // Checks now and again every `interval_ms` until a check reached the network.
  void StartWithRetry(int interval_ms = kUpdateRetryMs);
  [[nodiscard]] bool retrying() const;

  // The main thread's part: an answer fetched or read from the cache file.
  void HandleAnswer(const std::string& answer);

  [[nodiscard]] bool done() const { return done_; }
  [[nodiscard]] bool checking() const { return reply_ != nullptr; }
  [[nodiscard]] const QString& product() const { return options_.product; }
  [[nodiscard]] const QString& current_version() const { return options_.current_version; }
  [[nodiscard]] const QString& new_version() const { return new_version_; }
  [[nodiscard]] const QString& download_url() const { return download_url_; }
  [[nodiscard]] const std::string& last_answer() const { return last_answer_; }

  // Shows the offer and returns the dialog's result; tests replace it.
  std::function<int(TMyProgUpdate&)> ask;
  // Opens an address in the browser; tests replace it.
  std::function<void(const QUrl&)> open_url;

 signals:
  // A check ended, with or without an answer.
  void checkFinished();

 private:
  void Finished();
  void OpenIfWeb(const QString& address);
  void ShowDialog();
  void Answered(int result);
  DesktopNotices* notices_ = nullptr;

  Options options_;
  QNetworkAccessManager* network_ = nullptr;
  QNetworkReply* reply_ = nullptr;  // the check under way
  QTimer* retry_ = nullptr;
  bool done_ = false;
  bool showing_ = false;
  QString new_version_;
  QString download_url_;
  std::string last_answer_;
};

}  // namespace ui

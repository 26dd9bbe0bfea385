/*
 * Asks the configured address for a line of text, compares the version in it with the running one
 * and offers a newer one to the user. StartCheck sends the request, Finished takes the network's
 * answer or the cached one, HandleAnswer decides and shows a notice or the dialog, and Answered
 * opens the chosen address. done_ ends the retries, reply_ marks a request under way, and showing_
 * keeps a second offer from appearing over the first.
 */
#include "ui/update_check.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <charconv>

#include "platform/files.h"
#include "platform/ini_file.h"
#include "ui/lang_table.h"
#include "ui/my_lang.h"

namespace ui {
namespace {

// An answer is a line of text; anything longer is not one.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;

// Strips bytes up to 0x20 at both ends, so tabs and line ends go too. Without the cast, UTF-8
// bytes above 0x7F could compare as negative and be cut. The result points into the caller's text.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// A decimal integer with an optional sign; anything else is 0.
int32_t ToInt(std::string_view s) {
  s = TrimSpaces(s);
  // from_chars accepts a minus sign but no plus, so the plus is taken off here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text has to be used up: "4b" gives 0, not 4, and so does a number too large for 32
  // bits.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return value;
}

}  // namespace

std::array<uint8_t, 4> ParseVersionText(std::string_view text) {
  std::array<uint8_t, 4> parts{};
  text = TrimSpaces(text);
  size_t taken = 0;
  size_t start = 0;
  size_t stop = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') {
      stop = i;
      break;
    }
    // A dot directly at the start of a number belongs to that number.
    if (text[i] == '.' && i != start && taken < 4) {
      parts[taken++] = static_cast<uint8_t>(ToInt(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The last number has no dot after it, so the loop has not stored it. With four already taken, a
  // fifth is ignored.
  if (taken < 4 && start < stop)
    parts[taken] = static_cast<uint8_t>(ToInt(text.substr(start, stop - start)));
  return parts;
}

bool IsNewerVersion(std::string_view current, std::string_view candidate) {
  if (candidate.empty() || candidate == current) return false;
  const auto c = ParseVersionText(current);
  const auto n = ParseVersionText(candidate);
  for (size_t i = 0; i < 4; ++i) {
    if (c[i] < n[i]) return true;
    if (c[i] > n[i]) return false;
  }
  // Different texts can hold equal numbers, such as "2.5" and "2.5.0"; that is no newer version.
  return false;
}

// ---------------------------------------------------------------- dialog

TMyUpdateProgDialog::TMyUpdateProgDialog(const TMyProgUpdate& checker, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("MyUpdateProgDialog"));
  setWindowTitle(QString::fromUtf8("Обновление") + QStringLiteral(" ") + checker.product());
  // ShowDialog turns this off again before it shows the dialog.
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QHBoxLayout;
  auto* current_label = new QLabel(QString::fromUtf8("Текущая версия:"), this);
  current_label->setObjectName(QStringLiteral("Label1"));
  auto* current = new QLabel(checker.current_version(), this);
  current->setObjectName(QStringLiteral("Label2"));
  auto* new_label = new QLabel(QString::fromUtf8("Новая версия:"), this);
  new_label->setObjectName(QStringLiteral("Label3"));
  QFont bold = new_label->font();
  bold.setBold(true);
  new_label->setFont(bold);
  auto* version = new QLabel(checker.new_version(), this);
  // The server's text is never markup.
  current->setTextFormat(Qt::PlainText);
  version->setTextFormat(Qt::PlainText);
  version->setObjectName(QStringLiteral("Label4"));
  version->setFont(bold);
  for (QLabel* l : {current_label, current, new_label, version}) grid->addWidget(l);
  grid->addStretch(1);
  layout->addLayout(grid);
  auto* text = new QLabel(
      QString::fromUtf8("На данный момент доступна новая версия программы, которая \r\nвключает "
                        "новые возможности поиска информации, а также \r\nисправления ошибок "
                        "данной версии.\r\n\r\nРекоменуем Вам загрузить новую версию.")
          .replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
      this);
  text->setObjectName(QStringLiteral("Label5"));
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // Each button closes the dialog with its own result, which reaches Answered through the finished
  // signal.
  const struct {
    const char* name;
    const char* text;
    int result;
  } kButtons[] = {{"Button1", "Загрузить", kUpdateDownload},
                  {"Button2", "Что нового?", kUpdateWhatsNew},
                  {"Button3", "Отказаться", kUpdateCancel}};
  for (const auto& b : kButtons) {
    auto* button = new QPushButton(QString::fromUtf8(b.text), this);
    button->setObjectName(QString::fromLatin1(b.name));
    // The click comes after the constructor has returned and kButtons is gone, so the lambda holds
    // a copy of the number.
    const int result = b.result;
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
}

// ---------------------------------------------------------------- checker

TMyProgUpdate::Options TMyProgUpdate::FromConf(const std::string& program_dir) {
  // The early returns below leave query_url empty, which StartCheck takes as nothing to check.
  Options o;
  o.program_dir = program_dir;
  // The name is appended as it stands, so program_dir has to end with a separator.
  o.cache_file = program_dir + "update";
  platform::IniFile ini;
  if (!ini.Load(program_dir + "conf.txt")) return o;
  const QString base = QString::fromUtf8(TrimSpaces(ini.GetString("update", "url")));
  if (base.isEmpty()) return o;
  QUrl query(base);
  if (!query.isValid() || (query.scheme() != QLatin1String("http") &&
                           query.scheme() != QLatin1String("https"))) {
    return o;
  }
  QUrlQuery items(query);
  // An address that already names a language keeps it; otherwise a query "x=1" becomes
  // "x=1&lang=en".
  if (!items.hasQueryItem(QStringLiteral("lang"))) items.addQueryItem(QStringLiteral("lang"), QStringLiteral("en"));
  query.setQuery(items);
  o.query_url = query.toString();
  const QString whats_new = QString::fromUtf8(TrimSpaces(ini.GetString("update", "whats_new")));
  // Resolving a relative name replaces the last part of the path: /a/check leads to
  // /a/davidure_rodidoz.ovu.
  o.whats_new_url = whats_new.isEmpty()
                        ? QUrl(base).resolved(QUrl(QStringLiteral("davidure_rodidoz.ovu"))).toString()
                        : whats_new;
  return o;
}

TMyProgUpdate::TMyProgUpdate(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
  network_ = new QNetworkAccessManager(this);
  retry_ = new QTimer(this);
  // A tick during a running request gets 0 from StartCheck and starts nothing, so the timer goes
  // on until a check is done.
  connect(retry_, &QTimer::timeout, this, [this] {
    if (StartCheck() == 1) retry_->stop();
  });
}

TMyProgUpdate::~TMyProgUpdate() {
  if (reply_ != nullptr) {
    // abort() emits finished at once. Without disconnecting first, Finished would run on an object
    // that is being destroyed.
    reply_->disconnect(this);
    reply_->abort();
  }
}

int TMyProgUpdate::StartCheck() {
  if (done_ || options_.query_url.isEmpty()) return 1;
  // One request at a time; the running one will report through Finished.
  if (reply_) return 0;
  QNetworkRequest request{QUrl(options_.query_url)};
  request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kUpdateUserAgent));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                       QNetworkRequest::AlwaysNetwork);
  // Redirects are followed, but not from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  // A stalled transfer is aborted and ends in Finished like any other failure.
  request.setTransferTimeout(options_.timeout_ms);
  reply_ = network_->get(request);
  // Nothing is read before the end, so bytesAvailable is the size of the body so far. An oversized
  // body is aborted, which makes it an error, and Finished then falls back on the cache.
  connect(reply_, &QNetworkReply::readyRead, this, [this] {
    if (reply_ && reply_->bytesAvailable() > kMaxAnswerBytes) reply_->abort();
  });
  connect(reply_, &QNetworkReply::finished, this, &TMyProgUpdate::Finished);
  return 0;
}

void TMyProgUpdate::StartWithRetry(int interval_ms) {
  // With no address the timer is never started. Otherwise the first request is already out, and
  // the timer's first tick comes one interval later.
  if (StartCheck() == 1) return;
  retry_->start(interval_ms);
}

bool TMyProgUpdate::retrying() const { return retry_->isActive(); }

void TMyProgUpdate::Finished() {
  // reply_ is cleared before anything else, so a new check can start from here on. The reply is
  // deleted later because this runs inside its own signal.
  QNetworkReply* reply = reply_;
  if (reply == nullptr) return;
  reply_ = nullptr;
  reply->deleteLater();
  // The server answered (even with an error status): the check reached the
  // network and is not repeated. A refused connection, an unknown host or a
  // time-out is tried again at the next retry.
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) done_ = true;
  std::string answer;
  if (reply->error() == QNetworkReply::NoError) {
    const QByteArray body = reply->read(kMaxAnswerBytes);
    answer.assign(body.constData(), static_cast<size_t>(body.size()));
  }
  // Without an answer the last offer stands in; it does not count as a
  // check, so while offline it is offered again at every retry.
  if (!answer.empty()) {
    HandleAnswer(answer);
  } else if (platform::FileExists(options_.cache_file) &&
             platform::ReadFile(options_.cache_file, &answer, kMaxAnswerBytes)) {
    // HandleAnswer sets done_ for a cached text too, so the value from before the call is put
    // back; offline it stays false and the timer keeps running.
    const bool reached = done_;
    HandleAnswer(answer);
    done_ = reached;
  }
  if (done_) retry_->stop();
  emit checkFinished();
}

void TMyProgUpdate::HandleAnswer(const std::string& answer) {
  if (answer.empty()) return;
  // Set even for an answer without a semicolon: such a text ends the checks but gives no offer and
  // leaves the cache file alone.
  done_ = true;
  last_answer_ = answer;
  const size_t semicolon = answer.find(';');
  if (semicolon == std::string::npos) return;
  const std::string version = answer.substr(0, semicolon);
  // Shown: the digits and dots the version starts with, nothing the server
  // may have added.
  const std::string_view trimmed = TrimSpaces(version);
  // "2.6.0 beta" is shown as "2.6.0". If all characters fit, the search gives npos and the whole
  // text is kept.
  const size_t shown = trimmed.find_first_not_of("0123456789.");
  new_version_ = QString::fromLatin1(trimmed.substr(0, shown).data(),
                                     static_cast<qsizetype>(trimmed.substr(0, shown).size()));
  // The old offer goes first and is written again below only if this answer is newer. After the
  // user has updated, the stale offer therefore disappears.
  if (platform::FileExists(options_.cache_file)) (void)platform::RemoveFile(options_.cache_file);
  if (!IsNewerVersion(options_.current_version.toStdString(), version)) return;
  (void)platform::WriteFileAtomic(options_.cache_file, answer);
  const std::string_view address = TrimSpaces(std::string_view(answer).substr(semicolon + 1));
  // Stored before showing_ is tested, so an offer already on screen opens the latest address.
  download_url_ = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()));
  if (showing_) return;  // an offer is on screen already
  if (ask) {
    // ask may run its own event loop; the flag stops an answer arriving meanwhile from asking
    // again.
    showing_ = true;
    const int result = ask(*this);
    showing_ = false;
    Answered(result);
    return;
  }
  // A notification that takes no focus; where no notification server
  // answers, the dialog, shown without taking the focus either.
  showing_ = true;
  DesktopNotices::Notice n;
  n.title = QStringLiteral("%1 %2").arg(options_.product, new_version_);
  n.text = QStringLiteral("A new version of %1 is available.").arg(options_.product);
  // Key and label in turn; on_action receives the key.
  n.actions = QStringList{QStringLiteral("download"), QStringLiteral("Download"),
                          QStringLiteral("whats_new"), QStringLiteral("What's new?")};
  // The callbacks may outlive this object; the QPointer is null once it has been destroyed.
  QPointer<TMyProgUpdate> self(this);
  n.on_action = [self](const QString& key) {
    if (!self) return;
    self->showing_ = false;
    self->Answered(key == QLatin1String("download")    ? kUpdateDownload
                   : key == QLatin1String("whats_new") ? kUpdateWhatsNew
                                                       : kUpdateCancel);
  };
  n.fallback = [self] {
    if (self) self->ShowDialog();
  };
  if (notices_ == nullptr) notices_ = new DesktopNotices(this);
  notices_->Show(std::move(n));
}

void TMyProgUpdate::ShowDialog() {
  auto* dialog = new TMyUpdateProgDialog(*this);
  // show() returns at once and nothing here keeps the pointer, so the dialog deletes itself when
  // closed.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAttribute(Qt::WA_ShowWithoutActivating);
  dialog->setModal(false);
  // Translated before sizing, since the new texts change the width, and sized before moving, since
  // centring uses the final rectangle.
  const TmhQuickIni table = CurrentTable(options_.program_dir);
  TMyLang(table).Localise(dialog);
  dialog->adjustSize();
  if (const QScreen* s = QGuiApplication::primaryScreen())
    dialog->move(s->availableGeometry().center() - dialog->rect().center());
  // Closing with Escape also arrives here, with result 0: it clears showing_ and opens nothing.
  connect(dialog, &QDialog::finished, this, [this](int result) {
    showing_ = false;
    Answered(result);
  });
  dialog->show();
}

void TMyProgUpdate::Answered(int result) {
  if (result == kUpdateDownload) OpenIfWeb(download_url_);
  if (result == kUpdateWhatsNew) OpenIfWeb(options_.whats_new_url);
}

void TMyProgUpdate::OpenIfWeb(const QString& address) {
  // Strict parsing refuses a malformed address instead of repairing it into something else.
  const QUrl url(address, QUrl::StrictMode);
  // Only an encrypted web address: what it leads to is downloaded by the
  // user's browser from the server it names.
  if (!url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String("https")) return;
  if (open_url) {
    open_url(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

}  // namespace ui

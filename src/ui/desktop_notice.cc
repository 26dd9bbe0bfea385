/*
 * Sends each notice as an asynchronous D-Bus call and files its button handler under the id from
 * the server's reply. The handler stays until a button is pressed or the notification closes. The
 * fallback runs when the session bus is down or the call ends in an error, a timeout included.
 */
#include "ui/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace ui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Servers that support body markup read "<", ">" and "&" as markup.
QString EscapedBody(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

DesktopNotices::DesktopNotices(QObject* parent) : QObject(parent) {}

void DesktopNotices::Show(Notice notice) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    if (notice.fallback) notice.fallback();
    return;
  }
  // Subscribes once, at the first notice with buttons, and before the call goes out, so that an
  // early press is not missed.
  if (!listening_ && !notice.actions.isEmpty()) {
    listening_ = true;
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(OnClosed(uint, uint)));
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("varudara"));
  call << QStringLiteral("ROZORE Varudara") << uint(0) << QStringLiteral("varudara") << notice.title
       << EscapedBody(notice.text) << notice.actions << hints << int(-1);
  // The watcher is a child of this object and goes with it, so the callback cannot run on a
  // destroyed `this`.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, fallback = std::move(notice.fallback),
           on_action = std::move(notice.on_action)](QDBusPendingCallWatcher* w) {
            const QDBusPendingReply<uint> reply = *w;
            w->deleteLater();
            if (reply.isError()) {
              if (fallback) fallback();
              return;
            }
            if (on_action) waiting_[reply.value()] = on_action;
          });
}

void DesktopNotices::OnActionInvoked(uint id, const QString& key) {
  const auto it = waiting_.find(id);
  // The signals are broadcast, so ids of other programs' notifications arrive here too and are
  // ignored.
  if (it == waiting_.end()) return;
  // Copied and erased before it runs: the handler may show another notice, and a second press or
  // the close signal then finds nothing.
  const auto run = it->second;
  waiting_.erase(it);
  if (run) run(key);
}

void DesktopNotices::OnClosed(uint id, uint) { waiting_.erase(id); }

}  // namespace ui

#pragma once
// Notices for the user outside the window: a desktop notification over
// org.freedesktop.Notifications, sent without waiting for the bus; when no
// notification server answers, the tray icon's balloon stands in. A notice
// may carry buttons (actions); the one pressed comes back on the window's
// thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>

class QDBusPendingCallWatcher;

namespace ui {

class DesktopNotices : public QObject {
  Q_OBJECT

 public:
  explicit DesktopNotices(QObject* parent = nullptr);

  struct Notice {
    QString title;
    QString text;  // plain text (the server may show it as markup: escaped here)
    // Pairs of action key and button text.
    QStringList actions;
    // Called with the key of the button pressed.
    std::function<void(const QString& key)> on_action;
    // Called when no notification server took the notice.
    std::function<void()> fallback;
  };
  void Show(Notice notice);

 private slots:
  void OnActionInvoked(uint id, const QString& key);
  void OnClosed(uint id, uint reason);

 private:
  std::map<uint, std::function<void(const QString&)>> waiting_;
  bool listening_ = false;
};

}  // namespace ui

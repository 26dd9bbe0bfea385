/*
 * Picks one way of measuring idle time when constructed and uses it for each later query. The
 * constructor tries the X11 extension first, if built in and running under xcb, then probes the
 * D-Bus services through the same Query that IdleMilliseconds calls later. The method is not
 * changed after that, while the X11 connection is shared between callers under a mutex and the
 * window state is passed on through an atomic.
 */
#include "ui/idle_source.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <algorithm>
#include <cstdint>

#ifdef VARUDARA_HAVE_XSS
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace ui {

DesktopIdleSource::DesktopIdleSource(QObject* parent) : QObject(parent) {
  // The signal reports only changes, so the present state is read once here.
  active_.store(QGuiApplication::applicationState() == Qt::ApplicationActive);
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { active_.store(state == Qt::ApplicationActive); });
#ifdef VARUDARA_HAVE_XSS
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    // A connection of its own: the indexer thread asks, never Qt's.
    Display* d = XOpenDisplay(nullptr);
    int event_base = 0;
    int error_base = 0;
    if (d != nullptr && XScreenSaverQueryExtension(d, &event_base, &error_base) != 0) {
      display_ = d;
      method_ = Method::kX11;
      // With X11 settled, the D-Bus probes below are skipped.
      return;
    }
    if (d != nullptr) XCloseDisplay(d);
  }
#endif
  // Each probe is a real query that may block for up to 500 ms, so construction can take about a
  // second when neither service replies. The first one to answer is kept.
  for (Method m : {Method::kMutter, Method::kScreenSaver}) {
    if (Query(m).has_value()) {
      method_ = m;
      return;
    }
  }
}

DesktopIdleSource::~DesktopIdleSource() {
#ifdef VARUDARA_HAVE_XSS
  // Waits for a query that holds the connection to finish before closing it.
  std::lock_guard<std::mutex> guard(x11_mutex_);
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
  display_ = nullptr;
#endif
}

const char* DesktopIdleSource::method() const {
  switch (method_) {
    case Method::kX11: return "x11";
    case Method::kMutter: return "mutter";
    case Method::kScreenSaver: return "screensaver";
    case Method::kNone: break;
  }
  return "none";
}

std::optional<uint32_t> DesktopIdleSource::IdleMilliseconds() const { return Query(method_); }

std::optional<uint32_t> DesktopIdleSource::Query(Method m) const {
  switch (m) {
    case Method::kX11: {
#ifdef VARUDARA_HAVE_XSS
      std::lock_guard<std::mutex> guard(x11_mutex_);
      if (display_ == nullptr) return std::nullopt;
      auto* d = static_cast<Display*>(display_);
      XScreenSaverInfo* info = XScreenSaverAllocInfo();
      if (info == nullptr) return std::nullopt;
      std::optional<uint32_t> idle;
      // A failed query leaves the result empty; a 0 would claim that the user was active just now.
      // The info block is freed either way.
      if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info) != 0)
        idle = static_cast<uint32_t>(info->idle);
      XFree(info);
      return idle;
#else
      return std::nullopt;
#endif
    }
    case Method::kMutter: {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QStringLiteral("org.gnome.Mutter.IdleMonitor"),
          QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
          QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("GetIdletime"));
      QDBusReply<qulonglong> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 500);
      if (!reply.isValid()) return std::nullopt;
      // The reply has 64 bits. Capping it makes 5,000,000,000 ms read as 4,294,967,295, where a
      // plain cast would wrap to 705,032,704 and shorten the idle time.
      return static_cast<uint32_t>(std::min<qulonglong>(reply.value(), UINT32_MAX));
    }
    case Method::kScreenSaver: {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/ScreenSaver"),
          QStringLiteral("org.freedesktop.ScreenSaver"),
          QStringLiteral("GetSessionIdleTime"));
      QDBusReply<uint> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 500);
      // An error, a timeout or a reply of another type counts as unknown; in the constructor it
      // also rules this service out.
      if (!reply.isValid()) return std::nullopt;
      // Milliseconds, as the desktops that offer it (KDE's among them) answer.
      return static_cast<uint32_t>(reply.value());
    }
    case Method::kNone: break;
  }
  return std::nullopt;
}

}  // namespace ui

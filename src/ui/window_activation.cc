#include "ui/window_activation.h"

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "platform/shared_block.h"

#ifdef VARUDARA_HAVE_XSS
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace ui {
namespace {

#ifdef VARUDARA_HAVE_XSS
// Startup notification: the window carries the id, and a "remove" message
// to the root window tells the launcher the start is over. The message goes
// in client messages of 20 bytes (the first of type _BEGIN), ending with a
// NUL byte.
void SetStartupId(unsigned long window, const std::string& id) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, window, XInternAtom(d, "_NET_STARTUP_ID", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(id.data()), static_cast<int>(id.size()));
  const std::string message = "remove: ID=" + id;
  const Atom begin = XInternAtom(d, "_NET_STARTUP_INFO_BEGIN", False);
  const Atom more = XInternAtom(d, "_NET_STARTUP_INFO", False);
  const Window root = DefaultRootWindow(d);
  // A window of our own as the messages' sender, as startup-notification receivers expect.
  const Window sender = XCreateSimpleWindow(d, root, -100, -100, 1, 1, 0, 0, 0);
  const size_t total = message.size() + 1;  // with the closing NUL
  for (size_t at = 0; at < total; at += 20) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = sender;
    e.xclient.message_type = at == 0 ? begin : more;
    e.xclient.format = 8;
    const size_t n = std::min<size_t>(20, total - at);
    std::memset(e.xclient.data.b, 0, sizeof e.xclient.data.b);
    std::memcpy(e.xclient.data.b, message.c_str() + at, n);
    XSendEvent(d, root, False, PropertyChangeMask, &e);
  }
  XDestroyWindow(d, sender);
  XCloseDisplay(d);  // flushes
}
#endif

}  // namespace

std::string ActivationTokenFromEnvironment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && platform::IsActivationToken(value)) return value;
  }
  return std::string();
}

bool UseActivationToken(QWidget* window, const std::string& token) {
  if (window == nullptr || !platform::IsActivationToken(token)) return false;
  const QString platform_name = QGuiApplication::platformName();
  if (platform_name == QLatin1String("wayland")) {
    // Qt's Wayland activation request takes the token from here (and clears it).
    qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    return true;
  }
#ifdef VARUDARA_HAVE_XSS
  if (platform_name == QLatin1String("xcb")) {
    SetStartupId(static_cast<unsigned long>(window->winId()), token);
    return true;
  }
#endif
  return false;
}

}  // namespace ui

// varudara: the desktop program. One instance per executable name lives in the
// tray with the resident engine (live mode, real-time passes, the engine
// socket); a second start shows the first one's window ("stb": runs the
// browser toolbar's command there) and ends.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QNetworkProxyFactory>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_paths.h"
#include "platform/encoding.h"
#include "platform/shared_block.h"
#include "ui/engine_bridge.h"
#include "ui/idle_source.h"
#include "ui/index_transfer.h"
#include "ui/lang_table.h"
#include "ui/main_window.h"
#include "ui/resident_host.h"
#include "ui/toolbar_channel.h"
#include "ui/update_check.h"
#include "ui/window_activation.h"

namespace {

constexpr char kUsage[] =
    "Usage: varudara [--home DIR] [--log] [hide | stb]\n"
    "\n"
    "The desktop search program. It stays in the notification area and keeps\n"
    "the index current while it runs.\n"
    "  hide        start in the notification area without showing the window\n"
    "  stb         carry out the command a browser toolbar left for the program\n"
    "  --home DIR  the data folder (default $VARUDARA_HOME, else\n"
    "              $XDG_DATA_HOME/varudara/)\n"
    "  --log       write the diagnostic log into the data folder\n";

int g_signal_pipe[2] = {-1, -1};

void OnTerm(int) {
  const char c = 't';
  // Nothing to do when the pipe is full: one byte is enough.
  const ssize_t n = ::write(g_signal_pipe[1], &c, 1);
  (void)n;
}

// Options QApplication takes out of the command line itself, with a value.
bool IsQtOptionWithValue(const std::string& a) {
  static constexpr const char* kOptions[] = {
      "-platform",        "-platformpluginpath", "-platformtheme", "-plugin",
      "-qwindowgeometry", "-qwindowtitle",       "-qwindowicon",   "-display",
      "-style",           "-stylesheet",         "-name",          "-title",
      "-geometry"};
  for (const char* o : kOptions) {
    if (a == o || a == std::string("-") + o) return true;
  }
  return false;
}

bool HasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0') return true;
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string home;
  bool log_enabled = false;
  bool restored_session = false;
  if (const char* v = std::getenv("VARUDARA_LOG"); v != nullptr && std::strcmp(v, "1") == 0)
    log_enabled = true;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (a == "--log") {
      log_enabled = true;
    } else if (a == "-session" || a == "--session") {
      // Qt's own: a session manager restoring the program. Not an argument
      // of ours, and never the first one.
      restored_session = true;
      if (i + 1 < argc) ++i;
    } else if (IsQtOptionWithValue(a)) {
      if (i + 1 < argc) ++i;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      args.push_back(a);
    }
  }
  // Only the first argument counts, exactly as written.
  const std::string first = args.empty() ? std::string() : args[0];

  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "varudara: no display ($DISPLAY and $WAYLAND_DISPLAY are unset).\n"
                 "Run the resident engine without a window instead: varudara-cli watch\n");
    return 1;
  }

  const std::string block_name = platform::SingleInstance::BlockName(platform::ExecutablePath());
  platform::SingleInstance instance;
  pid_t other = 0;
  if (instance.AnotherRuns(block_name, 1, &other)) {
    // A session manager restarting the program while it already runs (from
    // the autostart entry): nothing to show.
    if (restored_session) return 0;
    // The desktop's token lets the running window take the focus for us.
    (void)platform::BroadcastMessage(first == "stb" ? ui::kMsgToolbarSearch : ui::kMsgChangeFocus,
                                     ::getpid(), ui::ActivationTokenFromEnvironment());
    return 0;
  }
  // SIGTERM from now on is kept until the window can carry it out (the
  // socket below tells others that this instance runs).
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
  }
  // Listening at once: a second start or a toolbar command while the index
  // opens waits in the socket's queue until the window takes it.
  const std::string socket_path = platform::MessageSocketPath(block_name);
  const int listen_fd = platform::ListenMessageSocket(socket_path);
  if (listen_fd < 0) std::fprintf(stderr, "varudara: cannot listen on %s\n", socket_path.c_str());
  int32_t command = ui::kCmdNone;
  std::string command_text;
  if (first == "stb") ui::TMsgGet().Read(&command, &command_text);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("varudara"));
  // Wayland compositors find the desktop entry, and with it the icon, by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("varudara"));
  QApplication::setQuitOnLastWindowClosed(false);
  if (!platform::InitDataHome(home)) {
    std::fprintf(stderr, "varudara: the data folder cannot be created\n");
    platform::CloseMessageSocket(listen_fd, socket_path);
    return 1;
  }
  const std::string data_home = platform::DataHome();

  ui::EngineBridge bridge;
  ui::DesktopIdleSource idle;
  ui::TForm1* window = nullptr;
  service::ResidentOptions options;
  options.home = data_home;
  options.log_enabled = log_enabled;
  options.idle = &idle;
  options.ui = &bridge;
  // A new index folder chosen in the options takes effect now, with the
  // transfer window on screen while the files are copied.
  ui::IndexTransferWindow transfer(data_home);
  options.move_progress = &transfer;
  // "varudara-cli stop" ends this program the way an external exit does.
  options.on_quit_request = [&window] {
    QMetaObject::invokeMethod(
        qApp,
        [&window] {
          if (window != nullptr) window->DefaultHandler(ui::kMsgExternalExit, 0);
        },
        Qt::QueuedConnection);
  };
  // The desktop's search (GNOME overview, KRunner) shows all results of its
  // words here, as the browser toolbar's search does.
  options.on_launch_search = [&window](const std::string& words) {
    const std::string internal = platform::Utf8ToCp1251Lossy(words);
    QMetaObject::invokeMethod(
        qApp,
        [&window, internal] {
          if (window != nullptr) window->ExecuteExternalCommand(false, ui::kCmdSearch, internal);
        },
        Qt::QueuedConnection);
    return true;
  };
  // The index is opened on a worker while the window's thread goes on: a
  // move to a new index folder may copy gigabytes, and its transfer window
  // (and any question of the engine) must stay alive meanwhile.
  std::unique_ptr<ui::ResidentHost> opened;
  {
    QEventLoop wait;
    std::thread opener([&opened, &options, &wait] {
      opened = std::make_unique<ui::ResidentHost>(std::move(options));
      QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    wait.exec();
    opener.join();
  }
  ui::ResidentHost& host = *opened;
  if (!host.ok()) {
    const std::string problem = host.problem();
    std::fprintf(stderr, "varudara: %s\n", problem.c_str());
    QMessageBox::critical(nullptr, QStringLiteral("ROZORE Varudara"),
                          QStringLiteral("ROZORE Varudara cannot start: ") +
                              QString::fromStdString(problem) + QStringLiteral("."));
    platform::CloseMessageSocket(listen_fd, socket_path);
    return 1;
  }

  ui::TForm1::Options window_options;
  window_options.program_dir = data_home;
  window_options.command = command;
  window_options.command_text = command == ui::kCmdSearch ? command_text : std::string();
  ui::TForm1 form(&host, window_options);
  window = &form;
  form.on_closed = [] { QCoreApplication::exit(0); };
  form.FollowEngine(&bridge);

  ui::SetLocalizationText(std::string(ui::BuiltInEnglishTable()));
  form.SetLocalization();
  // Once the message loop runs: the options window of command 4 is modal.
  QTimer::singleShot(0, &form, [&form, command, command_text] {
    form.ExecuteExternalCommand(true, command, command_text);
  });

  // The update check: at once, then every 15 minutes until one reached the
  // update address ("[update] url" in conf.txt; none: no check).
  QNetworkProxyFactory::setUseSystemConfiguration(true);
  ui::TMyProgUpdate updater(ui::TMyProgUpdate::FromConf(data_home));
  updater.StartWithRetry();

  // Messages of later starts and other programs, taken from the queue of
  // the socket that listens since the start.
  QSocketNotifier* messages = nullptr;
  if (listen_fd >= 0) {
    messages = new QSocketNotifier(listen_fd, QSocketNotifier::Read, &form);
    QObject::connect(messages, &QSocketNotifier::activated, &form, [listen_fd, &form] {
      std::string line;
      std::string name;
      std::string token;
      int64_t wparam = 0;
      while (platform::AcceptMessageLine(listen_fd, 200, &line)) {
        if (!platform::ParseMessageLine(line, &name, &wparam, &token)) continue;
        if (!token.empty()) (void)ui::UseActivationToken(&form, token);
        form.DefaultHandler(name, wparam);
      }
    });
  }

  // SIGTERM and the session's end: stop, save and end without a question.
  if (g_signal_pipe[0] >= 0) {
    auto* term = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &form);
    QObject::connect(term, &QSocketNotifier::activated, &form, [&form, &bridge] {
      char buf[16];
      while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
      }
      bridge.SetEnding();
      form.EndSession();
    });
  }
  // A session save asks for the data only; the session's end follows as a
  // quit of the application (or SIGTERM). The autostart entry starts the
  // program at the next login, not the session manager.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                   [&form](QSessionManager& manager) {
                     manager.setRestartHint(QSessionManager::RestartNever);
                     form.SaveCoords();
                   });
  QObject::connect(&app, &QGuiApplication::saveStateRequest, &form, [](QSessionManager& manager) {
    manager.setRestartHint(QSessionManager::RestartNever);
  });
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, [&form, &bridge] {
    bridge.SetEnding();
    form.EndSession();
  });

  (void)ui::RegisterAutoStart(platform::ExecutablePath(), data_home);

  if (first == "hide") {
    form.StartHidden();
  } else {
    form.show();
  }
  const int rc = QApplication::exec();
  bridge.SetEnding();
  delete messages;
  platform::CloseMessageSocket(listen_fd, socket_path);
  return rc;
}

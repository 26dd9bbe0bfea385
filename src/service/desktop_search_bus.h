#pragma once
// The desktop search on the session bus: GNOME Shell's search provider
// (org.gnome.Shell.SearchProvider2) and KDE's KRunner (org.kde.krunner1),
// served under one bus name while an instance runs. Nothing is installed for
// the bus to start the program: when none runs, the shells find no provider.
//
// libdbus-1, the bus's reference library, carries the messages: it is what
// the desktop program's Qt uses underneath, Debian ships it as a static
// archive too, so varudara-cli stays one static executable, and it spares us
// the wire format and authentication.
//
// One thread owns the connection and never waits for the index: searches go
// to a worker of their own, which hands the answer back; a search that is not
// done by its deadline is answered with no results, and one that waits behind
// a newer query of the same shell is answered empty at once. Opening an item
// runs on another worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/desktop_search.h"

namespace service {

inline constexpr char kDesktopSearchBusName[] = "org.rozore.varudara.SearchProvider";
inline constexpr char kGnomeProviderPath[] = "/org/rozore/varudara/SearchProvider";
inline constexpr char kKRunnerPath[] = "/org/rozore/varudara/KRunner";

struct DesktopSearchBusOptions {
  // The bus to serve on; empty: the session bus of this session
  // ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when it is there).
  // No bus is ever started for it.
  std::string address;
  std::string bus_name = kDesktopSearchBusName;
  // A search not answered by then gets no results.
  int deadline_ms = 1000;
  // The program's name in the desktop notification of a "launch search" that
  // no window can show.
  std::string notice_title = "ROZORE Varudara";
  std::string notice_text;
};

class DesktopSearchBus {
 public:
  // `search` is not owned and outlives this object.
  DesktopSearchBus(DesktopSearch* search, DesktopSearchBusOptions options);
  ~DesktopSearchBus();  // Stop()
  DesktopSearchBus(const DesktopSearchBus&) = delete;
  DesktopSearchBus& operator=(const DesktopSearchBus&) = delete;

  // Connects and asks for the bus name; false (with status()) when there is
  // no session bus. When another process holds the name, this one waits in
  // the bus's queue and takes over when it ends.
  [[nodiscard]] bool Start();
  // Releases the name and ends the threads; an answer under way is dropped.
  void Stop();
  // One line for the log and the console: served, waiting for the name, or why not.
  [[nodiscard]] std::string status() const;
  // The session bus address Start() would use; empty when there is none.
  [[nodiscard]] static std::string SessionBusAddress();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace service

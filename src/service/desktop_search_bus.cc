/*
 * Serves one DesktopSearch on the session bus to two kinds of caller, GNOME Shell's search
 * provider interface and KRunner's, through one private connection. While it runs, the bus thread
 * in Loop is the connection's user: Handle decodes a call there, QueueSearch parks a search in
 * pending and posts it to the searches worker, and opening items goes to a second worker, actions.
 * Workers hand results and messages back through done and outgoing, under done_mutex, and then
 * write to wake_fd so that FinishDone sends them. A search that outlasts its deadline is answered
 * empty by ExpirePending. Start sets up connection, handlers, bus name, descriptor and workers
 * before the thread, and Stop ends the thread before releasing the rest.
 */
#include "service/desktop_search_bus.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/child_process.h"

namespace service {
namespace {

// Handle compares the interface of a call with these two names, so they must stay equal to the
// ones spelled out in the introspection texts below.
constexpr char kGnomeInterface[] = "org.gnome.Shell.SearchProvider2";
constexpr char kKRunnerInterface[] = "org.kde.krunner1";
// One id ties three places together: ReplyActions offers it, Answer attaches it to items with a
// folder, and Handle accepts it in "Run".
constexpr char kOpenFolderAction[] = "open-folder";
// KRunner's "possible match" (Plasma 5), "low" category relevance (Plasma 6).
constexpr int kKRunnerMatchType = 30;

// The argument types promised here are the signatures that Handle checks for; change both
// together, or callers that trust the introspection get an invalid-arguments error.
constexpr char kGnomeIntrospection[] = DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE
    "<node>\n"
    " <interface name=\"org.gnome.Shell.SearchProvider2\">\n"
    "  <method name=\"GetInitialResultSet\">"
    "<arg type=\"as\" name=\"terms\" direction=\"in\"/>"
    "<arg type=\"as\" name=\"results\" direction=\"out\"/></method>\n"
    "  <method name=\"GetSubsearchResultSet\">"
    "<arg type=\"as\" name=\"previous_results\" direction=\"in\"/>"
    "<arg type=\"as\" name=\"terms\" direction=\"in\"/>"
    "<arg type=\"as\" name=\"results\" direction=\"out\"/></method>\n"
    "  <method name=\"GetResultMetas\">"
    "<arg type=\"as\" name=\"identifiers\" direction=\"in\"/>"
    "<arg type=\"aa{sv}\" name=\"metas\" direction=\"out\"/></method>\n"
    "  <method name=\"ActivateResult\">"
    "<arg type=\"s\" name=\"identifier\" direction=\"in\"/>"
    "<arg type=\"as\" name=\"terms\" direction=\"in\"/>"
    "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/></method>\n"
    "  <method name=\"LaunchSearch\">"
    "<arg type=\"as\" name=\"terms\" direction=\"in\"/>"
    "<arg type=\"u\" name=\"timestamp\" direction=\"in\"/></method>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Introspectable\">"
    "<method name=\"Introspect\"><arg type=\"s\" name=\"xml\" direction=\"out\"/></method>"
    "</interface>\n"
    "</node>\n";

constexpr char kKRunnerIntrospection[] = DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE
    "<node>\n"
    " <interface name=\"org.kde.krunner1\">\n"
    "  <method name=\"Actions\"><arg type=\"a(sss)\" name=\"matches\" "
    "direction=\"out\"/></method>\n"
    "  <method name=\"Match\"><arg type=\"s\" name=\"query\" direction=\"in\"/>"
    "<arg type=\"a(sssida{sv})\" name=\"matches\" direction=\"out\"/></method>\n"
    "  <method name=\"Run\"><arg type=\"s\" name=\"matchId\" direction=\"in\"/>"
    "<arg type=\"s\" name=\"actionId\" direction=\"in\"/></method>\n"
    "  <method name=\"Teardown\"/>\n"
    " </interface>\n"
    " <interface name=\"org.freedesktop.DBus.Introspectable\">"
    "<method name=\"Introspect\"><arg type=\"s\" name=\"xml\" direction=\"out\"/></method>"
    "</interface>\n"
    "</node>\n";

// A single worker thread with a queue.
class Worker {
 public:
  // Jobs run one at a time in the order posted, so two jobs of the same worker never overlap.
  Worker() : thread_([this] { Run(); }) {}
  // Waits for the job that is running, but drops the jobs still queued. Whatever a job was to
  // deliver must therefore be settled elsewhere, as Loop does for searches by answering what is
  // left in pending.
  ~Worker() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        // Checked before the queue is looked at, so a stop wins over waiting jobs.
        if (stop_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Run without the lock, so that Post does not block for the length of a search, and a job
      // may itself post.
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  // Declared last on purpose: members are initialised in this order, and the thread uses the
  // mutex, the condition variable, the queue and the flag as soon as it starts.
  std::thread thread_;
};

// The text must be valid UTF-8 already: callers pass either a constant or the result of Valid.
// libdbus wants the address of the char pointer, not the pointer itself, and copies the text into
// the message.
void AppendString(DBusMessageIter* iter, const std::string& text) {
  const char* p = text.c_str();
  dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &p);
}

// libdbus refuses strings that are not UTF-8 (and would end the process):
// everything sent goes through here.
std::string Valid(const std::string& text) {
  // The validation reads a C string and stops at the first zero byte, so a zero inside the text
  // has to be looked for separately.
  if (dbus_validate_utf8(text.c_str(), nullptr) && text.find('\0') == std::string::npos)
    return text;
  std::string out;
  for (const char c : text) out += static_cast<unsigned char>(c) < 0x80 && c != '\0' ? c : '?';
  return out;
}

// Adds one entry of an a{sv} dictionary whose value is a string. Containers nest as entry, then
// variant, and must be closed from the inside out; an iterator may not be used for appending while
// a container opened from it is still open.
void AppendVariantString(DBusMessageIter* dict, const char* key, const std::string& value) {
  DBusMessageIter entry;
  DBusMessageIter variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  AppendString(&entry, key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
  AppendString(&variant, Valid(value));
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// As AppendVariantString, with one level more: the variant's declared type "as" must match the
// array opened inside it. An empty list still gives a valid, empty array.
void AppendVariantStrings(DBusMessageIter* dict, const char* key,
                          const std::vector<std::string>& values) {
  DBusMessageIter entry;
  DBusMessageIter variant;
  DBusMessageIter array;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  AppendString(&entry, key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &array);
  for (const std::string& v : values) AppendString(&array, Valid(v));
  dbus_message_iter_close_container(&variant, &array);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// Reads an "as" argument at `iter`.
std::vector<std::string> ReadStrings(DBusMessageIter* iter) {
  std::vector<std::string> out;
  DBusMessageIter array;
  // Recursing leaves the caller's iterator on the array, so a caller that wants the next argument
  // has to advance it itself. The caller must have checked the signature first, as recursing is
  // only valid on a container.
  dbus_message_iter_recurse(iter, &array);
  while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
    const char* s = nullptr;
    dbus_message_iter_get_basic(&array, &s);
    // The pointer belongs to the message; the copy lets the strings outlive it and move to a
    // worker thread.
    out.emplace_back(s != nullptr ? s : "");
    dbus_message_iter_next(&array);
  }
  return out;
}

// The argument at `iter` must be a string, which Handle makes sure of by comparing the signature
// before it reads anything.
std::string ReadString(DBusMessageIter* iter) {
  const char* s = nullptr;
  dbus_message_iter_get_basic(iter, &s);
  return s != nullptr ? s : "";
}

}  // namespace

// State shared by the bus thread, the two workers and the callers of Start, Stop and status(). The
// workers' jobs keep a pointer to it, so it must outlive both of them; Stop destroys the workers
// before the rest goes.
struct DesktopSearchBus::Impl {
  enum class Shell { kGnome, kKRunner };
  // A search call that has not been answered yet. QueueSearch takes the reference on `call`;
  // whoever answers it (FinishDone, ExpirePending or the end of Loop) releases it and removes the
  // entry, so a call is answered once.
  struct Pending {
    DBusMessage* call = nullptr;  // referenced
    Shell shell = Shell::kGnome;
    int64_t deadline_ms = 0;
  };
  // A finished search on its way back to the bus thread. It carries the token rather than the
  // call, because the call may have expired and been released in the meantime.
  struct Done {
    uint64_t token = 0;
    std::vector<DesktopSearchItem> items;
  };

  DesktopSearch* search;
  DesktopSearchBusOptions options;
  DBusConnection* connection = nullptr;
  int wake_fd = -1;
  std::thread thread;
  // Set by Stop, read by the bus thread on each round and by a queued search just before it would
  // start.
  std::atomic<bool> stop{false};
  // Two workers, so that a long search does not hold up opening an item.
  std::unique_ptr<Worker> searches;
  std::unique_ptr<Worker> actions;

  // Bus thread only.
  std::map<uint64_t, Pending> pending;
  // Both shells draw from this one counter. It starts at 1, so the initial 0 of the newest-search
  // fields matches no search.
  uint64_t next_token = 1;

  // Guards both lists below. The bus thread swaps them out and works on its own copies, so the
  // lock is held briefly.
  std::mutex done_mutex;
  std::vector<Done> done;
  std::vector<DBusMessage*> outgoing;  // referenced, sent by the bus thread
  // The newest search of each shell: an older one still waiting is skipped.
  std::atomic<uint64_t> newest_gnome{0};
  std::atomic<uint64_t> newest_krunner{0};

  // The status is written by the bus thread and by Start and Stop, and may be read from another
  // thread.
  mutable std::mutex status_mutex;
  std::string status = "not started";

  void SetStatus(std::string text) {
    std::lock_guard<std::mutex> guard(status_mutex);
    status = std::move(text);
  }
  void Log(const std::string& line) const {
    if (search->options().log) search->options().log("[DESKTOP_SEARCH] " + line);
  }
  // Store the work (or the stop flag) first and wake afterwards: the thread looks at the lists
  // again after it has read the counter, so nothing stored before the write is missed.
  void Wake() const {
    const uint64_t one = 1;
    const ssize_t n = ::write(wake_fd, &one, sizeof one);
    (void)n;  // a full counter wakes the thread as well
  }

  // Takes over the caller's reference; the library holds its own until the message is written.
  // Sending merely queues it: the bytes leave in Loop's read_write or in its final flush. A null
  // message, from a failed allocation, is dropped here so that the reply helpers need no check.
  void Send(DBusMessage* message) {
    if (message == nullptr) return;
    dbus_connection_send(connection, message, nullptr);
    dbus_message_unref(message);
  }
  void ReplyEmpty(DBusMessage* call) { Send(dbus_message_new_method_return(call)); }
  void ReplyError(DBusMessage* call, const char* name, const std::string& text) {
    Send(dbus_message_new_error(call, name, text.c_str()));
  }

  DBusHandlerResult Handle(DBusMessage* message, Shell shell);
  void QueueSearch(DBusMessage* call, Shell shell, std::vector<std::string> terms);
  void Answer(const Pending& p, const std::vector<DesktopSearchItem>& items);
  void ReplyMetas(DBusMessage* call, const std::vector<std::string>& ids);
  void ReplyActions(DBusMessage* call);
  void LaunchSearch(std::vector<std::string> terms);
  void Notify(const std::string& words);
  void Loop();
  void FinishDone();
  void ExpirePending(int64_t now);
};

namespace {

// libdbus takes plain functions, so the object comes back through `data`, which is the Impl given
// at registration. The path a call arrived on decides the shell.
DBusHandlerResult HandleGnome(DBusConnection*, DBusMessage* message, void* data) {
  return static_cast<DesktopSearchBus::Impl*>(data)->Handle(message,
                                                            DesktopSearchBus::Impl::Shell::kGnome);
}
DBusHandlerResult HandleKRunner(DBusConnection*, DBusMessage* message, void* data) {
  return static_cast<DesktopSearchBus::Impl*>(data)->Handle(
      message, DesktopSearchBus::Impl::Shell::kKRunner);
}

// The bus tells the connection when it gets or loses the name.
DBusHandlerResult WatchName(DBusConnection*, DBusMessage* message, void* data) {
  auto* impl = static_cast<DesktopSearchBus::Impl*>(data);
  // The bus sends these two signals directly to the connection concerned, so no match rule is
  // needed to get them.
  const bool acquired = dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameAcquired");
  const bool lost = dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameLost");
  if (acquired || lost) {
    const char* name = nullptr;
    // The signal also comes for the connection's own unique name, which is why the name is
    // compared with the configured one.
    if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) &&
        name != nullptr && impl->options.bus_name == name) {
      impl->SetStatus(acquired ? "serving GNOME Shell and KRunner as " + impl->options.bus_name
                               : "another process serves the desktop search");
      impl->Log(acquired ? "now serving the desktop search" : "lost the desktop search's bus name");
    }
  }
  // A filter sees messages before the object paths do; reporting this one as handled would keep it
  // from anything registered after it.
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace

// Decodes one call on the bus thread. The pattern is the same throughout: compare the signature,
// copy the arguments, then reply or queue. "Not yet handled" leaves the answer to libdbus, which
// sends an unknown-method error for a call nobody takes.
DBusHandlerResult DesktopSearchBus::Impl::Handle(DBusMessage* message, Shell shell) {
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const char* member = dbus_message_get_member(message);
  if (member == nullptr) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const std::string method = member;
  const char* iface = dbus_message_get_interface(message);
  const std::string interface_name = iface != nullptr ? iface : "";
  // A D-Bus call may leave out its interface, so an empty one is accepted here and in the check
  // below.
  if (method == "Introspect" &&
      (interface_name.empty() || interface_name == DBUS_INTERFACE_INTROSPECTABLE)) {
    DBusMessage* reply = dbus_message_new_method_return(message);
    if (reply == nullptr) return DBUS_HANDLER_RESULT_NEED_MEMORY;
    const char* xml = shell == Shell::kGnome ? kGnomeIntrospection : kKRunnerIntrospection;
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID);
    Send(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  const char* own_interface = shell == Shell::kGnome ? kGnomeInterface : kKRunnerInterface;
  if (!interface_name.empty() && interface_name != own_interface)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const std::string signature = dbus_message_get_signature(message);
  DBusMessageIter args;
  // This fails for a call without arguments and leaves nothing to read. The signature checks below
  // keep the iterator from being used in that case.
  dbus_message_iter_init(message, &args);
  const auto wrong_arguments = [&](const char* expected) {
    ReplyError(message, DBUS_ERROR_INVALID_ARGS,
               method + " takes (" + expected + "), not (" + Valid(signature) + ")");
    // An error reply is an answer too, so the call counts as handled.
    return DBUS_HANDLER_RESULT_HANDLED;
  };
  if (shell == Shell::kGnome) {
    if (method == "GetInitialResultSet") {
      if (signature != "as") return wrong_arguments("as");
      QueueSearch(message, shell, ReadStrings(&args));
    } else if (method == "GetSubsearchResultSet") {
      // The results are the best few of the index: a narrower query is
      // searched again rather than filtered from them.
      if (signature != "asas") return wrong_arguments("asas");
      // Steps over the previous results, which are not read, to the terms.
      dbus_message_iter_next(&args);
      QueueSearch(message, shell, ReadStrings(&args));
    } else if (method == "GetResultMetas") {
      if (signature != "as") return wrong_arguments("as");
      // Answered at once on the bus thread, since it describes ids already handed out instead of
      // searching.
      ReplyMetas(message, ReadStrings(&args));
    } else if (method == "ActivateResult") {
      if (signature != "sasu") return wrong_arguments("sasu");
      std::string id = ReadString(&args);
      // The reply goes out before the item is opened, so the shell does not wait for a program to
      // start. A failure to open is therefore not reported back to it.
      ReplyEmpty(message);
      actions->Post([this, id = std::move(id)] { (void)search->Activate(id); });
    } else if (method == "LaunchSearch") {
      if (signature != "asu") return wrong_arguments("asu");
      std::vector<std::string> terms = ReadStrings(&args);
      ReplyEmpty(message);
      LaunchSearch(std::move(terms));
    } else {
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  if (method == "Match") {
    if (signature != "s") return wrong_arguments("s");
    // KRunner sends the whole line as one string, so it becomes a single term.
    QueueSearch(message, shell, {ReadString(&args)});
  } else if (method == "Actions") {
    if (!signature.empty()) return wrong_arguments("");
    ReplyActions(message);
  } else if (method == "Run") {
    if (signature != "ss") return wrong_arguments("ss");
    std::string id = ReadString(&args);
    dbus_message_iter_next(&args);
    const std::string action = ReadString(&args);
    ReplyEmpty(message);
    if (action.empty()) {
      actions->Post([this, id = std::move(id)] { (void)search->Activate(id); });
    } else if (action == kOpenFolderAction) {
      actions->Post([this, id = std::move(id)] { (void)search->OpenFolder(id); });
    } else {
      // The empty reply has already gone, so an unknown action is logged and nothing is opened.
      Log("KRunner asked for an action it was not offered");
    }
  } else if (method == "Teardown") {
    ReplyEmpty(message);
  } else {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  return DBUS_HANDLER_RESULT_HANDLED;
}

void DesktopSearchBus::Impl::QueueSearch(DBusMessage* call, Shell shell,
                                         std::vector<std::string> terms) {
  // Runs on the bus thread, which alone uses next_token and pending, so neither needs a lock.
  const uint64_t token = next_token++;
  // The library drops its own reference when the handler returns, while the reply is built later
  // from this message.
  dbus_message_ref(call);
  pending[token] = Pending{call, shell, platform::MonotonicMillis() + options.deadline_ms};
  std::atomic<uint64_t>& newest = shell == Shell::kGnome ? newest_gnome : newest_krunner;
  // Stored before the job is posted; otherwise the worker could compare against an older token and
  // skip the very search that is newest.
  newest.store(token);
  // Each job that runs delivers a Done, even when it skips the search, so a superseded call gets
  // an empty answer without waiting for its deadline. Typing "ca", "cat", "cats" in one shell
  // gives tokens 1, 2 and 3: if 2 and 3 arrive while 1 is running, job 2 finds 3 as the newest and
  // returns nothing, and job 3 searches. A search already running is not interrupted. `newest` may
  // be captured by reference because it is a member of this object.
  searches->Post([this, token, &newest, terms = std::move(terms)] {
    Done d;
    d.token = token;
    // The shell asked again meanwhile: the user typed on.
    if (newest.load() == token && !stop.load()) d.items = search->Search(terms);
    {
      std::lock_guard<std::mutex> guard(done_mutex);
      done.push_back(std::move(d));
    }
    Wake();
  });
}

// Builds the reply in the form its shell expects: GNOME gets bare ids and asks for the details
// with GetResultMetas, KRunner gets everything at once. It leaves p.call referenced; the caller
// releases it.
void DesktopSearchBus::Impl::Answer(const Pending& p, const std::vector<DesktopSearchItem>& items) {
  DBusMessage* reply = dbus_message_new_method_return(p.call);
  if (reply == nullptr) return;
  DBusMessageIter iter;
  DBusMessageIter array;
  dbus_message_iter_init_append(reply, &iter);
  if (p.shell == Shell::kGnome) {
    dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "s", &array);
    for (const DesktopSearchItem& item : items) AppendString(&array, Valid(item.id));
    dbus_message_iter_close_container(&iter, &array);
  } else {
    dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "(sssida{sv})", &array);
    double relevance = 1.0;
    for (const DesktopSearchItem& item : items) {
      DBusMessageIter entry;
      DBusMessageIter props;
      dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
      AppendString(&entry, Valid(item.id));
      AppendString(&entry, Valid(item.title));
      AppendString(&entry, Valid(item.icon));
      const dbus_int32_t type = kKRunnerMatchType;
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &type);
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_DOUBLE, &relevance);
      // The index's order is kept by falling relevance: 1.0, 0.95, 0.90 and so on. The steps end
      // once the value is no longer above 0.1, so it stays positive however many items there are.
      relevance = relevance > 0.1 ? relevance - 0.05 : relevance;
      dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "{sv}", &props);
      if (!item.description.empty()) AppendVariantString(&props, "subtext", item.description);
      AppendVariantString(&props, "category", options.notice_title);
      if (!item.uri.empty()) AppendVariantStrings(&props, "urls", {item.uri});
      // Sent even when empty, which states plainly that an item without a folder has no action.
      AppendVariantStrings(&props, "actions",
                           item.has_folder ? std::vector<std::string>{kOpenFolderAction}
                                           : std::vector<std::string>{});
      dbus_message_iter_close_container(&entry, &props);
      dbus_message_iter_close_container(&array, &entry);
    }
    dbus_message_iter_close_container(&iter, &array);
  }
  Send(reply);
}

void DesktopSearchBus::Impl::ReplyMetas(DBusMessage* call, const std::vector<std::string>& ids) {
  DBusMessage* reply = dbus_message_new_method_return(call);
  if (reply == nullptr) return;
  DBusMessageIter iter;
  DBusMessageIter array;
  dbus_message_iter_init_append(reply, &iter);
  dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "a{sv}", &array);
  // Ids that Describe does not know are left out, so the reply may be shorter than the request.
  // Each entry carries its own "id", so the shell need not match them by position.
  for (const DesktopSearchItem& item : search->Describe(ids)) {
    DBusMessageIter dict;
    dbus_message_iter_open_container(&array, DBUS_TYPE_ARRAY, "{sv}", &dict);
    AppendVariantString(&dict, "id", item.id);
    AppendVariantString(&dict, "name", item.title);
    AppendVariantString(&dict, "description", item.description);
    AppendVariantString(&dict, "gicon", item.icon);
    if (!item.uri.empty()) AppendVariantString(&dict, "clipboardText", item.uri);
    dbus_message_iter_close_container(&array, &dict);
  }
  dbus_message_iter_close_container(&iter, &array);
  Send(reply);
}

// The reply is fixed and covers all results; which of them really offer the action is said per
// item in Answer.
void DesktopSearchBus::Impl::ReplyActions(DBusMessage* call) {
  DBusMessage* reply = dbus_message_new_method_return(call);
  if (reply == nullptr) return;
  DBusMessageIter iter;
  DBusMessageIter array;
  DBusMessageIter entry;
  dbus_message_iter_init_append(reply, &iter);
  dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "(sss)", &array);
  dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
  AppendString(&entry, kOpenFolderAction);
  AppendString(&entry, "Open Containing Folder");
  AppendString(&entry, "document-open-folder");
  dbus_message_iter_close_container(&array, &entry);
  dbus_message_iter_close_container(&iter, &array);
  Send(reply);
}

void DesktopSearchBus::Impl::LaunchSearch(std::vector<std::string> terms) {
  // Runs on the actions worker, so showing the window does not block the bus thread. The terms are
  // joined by blanks only for the notification, when no window could be shown.
  actions->Post([this, terms = std::move(terms)] {
    if (search->LaunchSearch(terms)) return;
    std::string words;
    for (const std::string& t : terms) words += (words.empty() ? "" : " ") + t;
    Log("no window to show the search in");
    Notify(words);
  });
}

// Tells the user why no window came (a process without one, such as
// varudara-cli watch). No answer is awaited.
void DesktopSearchBus::Impl::Notify(const std::string& words) {
  if (options.notice_text.empty()) return;
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.Notifications",
                                                   "/org/freedesktop/Notifications",
                                                   "org.freedesktop.Notifications", "Notify");
  if (call == nullptr) return;
  // Nothing here would read the answer, so the service is told not to send one.
  dbus_message_set_no_reply(call, TRUE);
  dbus_message_set_auto_start(call, TRUE);
  DBusMessageIter iter;
  DBusMessageIter array;
  dbus_message_iter_init_append(call, &iter);
  // The arguments must follow the Notify signature susssasa{sv}i in order: program, replaced id,
  // icon, title, body, actions, hints, timeout.
  AppendString(&iter, "varudara");
  const dbus_uint32_t replaces = 0;
  dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &replaces);
  AppendString(&iter, "varudara");
  AppendString(&iter, Valid(options.notice_title));
  // Notification bodies may be read as markup.
  std::string shown;
  // The cut is made on the raw bytes, before escaping: 200 ampersands still become 1000 bytes.
  // Only the words are escaped, while notice_text goes in as it stands.
  for (const char c : words.substr(0, 200)) {
    if (c == '&')
      shown += "&amp;";
    else if (c == '<')
      shown += "&lt;";
    else if (c == '>')
      shown += "&gt;";
    else
      shown += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  std::string body = options.notice_text;
  // The search goes on behind the inserted text, so a "%s" typed by the user is not replaced in
  // turn, which would never end. With "No window for %s" and the words "%s", the match is at 14
  // and the next look starts at 16, where nothing is left.
  for (size_t at = body.find("%s"); at != std::string::npos;
       at = body.find("%s", at + shown.size()))
    body.replace(at, 2, shown);
  AppendString(&iter, Valid(body));
  // No actions and no hints, but both empty arrays must be present for the signature to match.
  dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "s", &array);
  dbus_message_iter_close_container(&iter, &array);
  dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &array);
  dbus_message_iter_close_container(&iter, &array);
  const dbus_int32_t timeout = -1;
  dbus_message_iter_append_basic(&iter, DBUS_TYPE_INT32, &timeout);
  // Sent by the bus thread, the connection's only user.
  {
    std::lock_guard<std::mutex> guard(done_mutex);
    outgoing.push_back(call);
  }
  Wake();
}

void DesktopSearchBus::Impl::FinishDone() {
  std::vector<Done> finished;
  std::vector<DBusMessage*> messages;
  {
    std::lock_guard<std::mutex> guard(done_mutex);
    // Taking both lists at once lets the workers go on adding while the replies are built.
    finished.swap(done);
    messages.swap(outgoing);
  }
  for (DBusMessage* m : messages) Send(m);
  for (const Done& d : finished) {
    // A result may come after ExpirePending has answered its call; its token is then gone from the
    // map and the items are dropped.
    const auto it = pending.find(d.token);
    if (it == pending.end()) continue;  // answered at its deadline
    Answer(it->second, d.items);
    dbus_message_unref(it->second.call);
    pending.erase(it);
  }
}

void DesktopSearchBus::Impl::ExpirePending(int64_t now) {
  for (auto it = pending.begin(); it != pending.end();) {
    // A deadline equal to `now` counts as passed. This fits Loop, which sleeps for exactly the
    // time left and then expects the entry to go.
    if (it->second.deadline_ms > now) {
      ++it;
      continue;
    }
    Log("a search took longer than " + std::to_string(options.deadline_ms) +
        " ms: answered without results");
    // The search itself goes on in its worker; this only frees the shell from waiting for it.
    Answer(it->second, {});
    dbus_message_unref(it->second.call);
    it = pending.erase(it);
  }
}

// Each round dispatches what has been read, sends finished work, expires late calls, and then
// sleeps until the socket, wake_fd or the nearest deadline calls. Dispatching comes first, so the
// calls it queues already count towards the timeout.
void DesktopSearchBus::Impl::Loop() {
  int fd = -1;
  if (!dbus_connection_get_unix_fd(connection, &fd)) fd = -1;
  while (!stop.load()) {
    while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    FinishDone();
    ExpirePending(platform::MonotonicMillis());
    if (!dbus_connection_get_is_connected(connection)) {
      Log("the session bus closed the connection");
      SetStatus("the session bus has gone");
      break;
    }
    // Stays -1, which waits without limit, when nothing is pending. Otherwise the shortest time
    // left wins: with 120 and 300 ms left the sleep is 120 ms, and a deadline already passed gives
    // 0.
    int timeout = -1;
    for (const auto& [token, p] : pending) {
      const int64_t left = p.deadline_ms - platform::MonotonicMillis();
      const int ms = left < 0 ? 0 : static_cast<int>(left);
      if (timeout < 0 || ms < timeout) timeout = ms;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // Asked for only when something waits to be written: a socket is writable nearly all the time,
    // and poll would return at once on every round.
    if (dbus_connection_has_messages_to_send(connection)) fds[0].events |= POLLOUT;
    // Messages the library has read already are dispatched without waiting.
    if (dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS) timeout = 0;
    const int rc = ::poll(fds, fd >= 0 ? 2 : 1, timeout);
    if (rc < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      // One read sets the counter back to zero, so several wakes become one round; FinishDone
      // takes everything that has gathered.
      const ssize_t n = ::read(wake_fd, &count, sizeof count);
      (void)n;
    }
    // Reads what has come and writes what waits, without blocking.
    if (!dbus_connection_read_write(connection, 0)) {
      SetStatus("the session bus has gone");
      break;
    }
  }
  // Callers that wait get an answer before the name goes.
  FinishDone();
  for (auto& [token, p] : pending) {
    Answer(p, {});
    dbus_message_unref(p.call);
  }
  pending.clear();
  // Sending only queued these last replies; the flush blocks until they are written, as no further
  // round will do it.
  dbus_connection_flush(connection);
}

DesktopSearchBus::DesktopSearchBus(DesktopSearch* search, DesktopSearchBusOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->search = search;
  impl_->options = std::move(options);
}

DesktopSearchBus::~DesktopSearchBus() { Stop(); }

// An empty result means there is no bus, and Start then fails. The address from the environment is
// used unchecked; the fallback needs an absolute runtime folder with a real socket named "bus" in
// it.
std::string DesktopSearchBus::SessionBusAddress() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != '\0') return a;
  // The per-user bus of a systemd session. Anything else would need a bus
  // started for us (autolaunch), which is never done.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/') {
    const std::string path = std::string(run) + "/bus";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
  }
  return {};
}

// Calling it again while a connection is held changes nothing and returns true. A step that fails
// after the connection is stored goes through Stop, which copes with a half-built state.
bool DesktopSearchBus::Start() {
  Impl& m = *impl_;
  if (m.connection != nullptr) return true;
  const std::string address = m.options.address.empty() ? SessionBusAddress() : m.options.address;
  if (address.empty()) {
    m.SetStatus("no session bus");
    return false;
  }
  DBusError error;
  dbus_error_init(&error);
  // A private connection belongs to this object alone, so Stop may close it; libdbus forbids
  // closing a shared one.
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
  // A connection opened by address has to introduce itself to the bus before it may do anything
  // else. If that fails, the connection exists already and must be closed and released here, since
  // it is not yet stored for Stop to find.
  if (c == nullptr || !dbus_bus_register(c, &error)) {
    m.SetStatus(std::string("the session bus cannot be reached: ") +
                (dbus_error_is_set(&error) ? error.message : "no reason given"));
    dbus_error_free(&error);
    if (c != nullptr) {
      dbus_connection_close(c);
      dbus_connection_unref(c);
    }
    return false;
  }
  // With this off, losing the bus ends Loop instead of the whole process.
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  m.connection = c;
  static const DBusObjectPathVTable kGnomeTable = {nullptr, HandleGnome, nullptr,
                                                   nullptr, nullptr,     nullptr};
  static const DBusObjectPathVTable kKRunnerTable = {nullptr, HandleKRunner, nullptr,
                                                     nullptr, nullptr,       nullptr};
  // The filter and both object paths are in place before the name is requested, so neither a
  // signal about the name nor an early call finds nobody listening.
  dbus_connection_add_filter(c, WatchName, &m, nullptr);
  if (!dbus_connection_register_object_path(c, kGnomeProviderPath, &kGnomeTable, &m) ||
      !dbus_connection_register_object_path(c, kKRunnerPath, &kKRunnerTable, &m)) {
    m.SetStatus("out of memory");
    Stop();
    return false;
  }
  // The bus's queue: another instance (another data folder) that holds the
  // name keeps it, and this one takes over when it ends.
  const int rc = dbus_bus_request_name(c, m.options.bus_name.c_str(), 0, &error);
  if (rc < 0) {
    m.SetStatus(std::string("the bus name cannot be had: ") + error.message);
    dbus_error_free(&error);
    Stop();
    return false;
  }
  // Set before the bus thread starts, so a NameAcquired or NameLost that it dispatches later has
  // the last word.
  m.SetStatus(rc == DBUS_REQUEST_NAME_REPLY_IN_QUEUE
                  ? "another process serves the desktop search; this one takes over when it ends"
                  : "serving GNOME Shell and KRunner as " + m.options.bus_name);
  m.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m.wake_fd < 0) {
    m.SetStatus("no event descriptor");
    Stop();
    return false;
  }
  // The workers must exist before the thread runs, because the first call it dispatches may post
  // to them.
  m.searches = std::make_unique<Worker>();
  m.actions = std::make_unique<Worker>();
  // Clears the flag that an earlier Stop left set, or Loop would end at once.
  m.stop = false;
  m.thread = std::thread([&m] { m.Loop(); });
  return true;
}

// May be called more than once, or after a Start that failed half-way: each part is released only
// if it is there.
void DesktopSearchBus::Stop() {
  Impl& m = *impl_;
  m.stop = true;
  if (m.thread.joinable()) {
    // The thread may be asleep without a timeout; the flag alone would not be noticed.
    m.Wake();
    m.thread.join();
  }
  // The searches and actions under way end before the connection goes.
  m.searches.reset();
  m.actions.reset();
  {
    std::lock_guard<std::mutex> guard(m.done_mutex);
    // The bus thread and both workers have ended, so nobody will send these any more and their
    // references are released here.
    for (DBusMessage* msg : m.outgoing) dbus_message_unref(msg);
    m.outgoing.clear();
    m.done.clear();
  }
  if (m.connection != nullptr) {
    dbus_connection_close(m.connection);
    dbus_connection_unref(m.connection);
    m.connection = nullptr;
    m.SetStatus("stopped");
  }
  // Closed after the workers have gone, because a job that was still finishing calls Wake on it.
  if (m.wake_fd >= 0) {
    ::close(m.wake_fd);
    m.wake_fd = -1;
  }
}

std::string DesktopSearchBus::status() const {
  // The lock is held while the text is copied, so the caller gets a string that a later change
  // does not touch.
  std::lock_guard<std::mutex> guard(impl_->status_mutex);
  return impl_->status;
}

}  // namespace service

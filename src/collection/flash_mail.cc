/*
 * Turns mail changes into keys for one report callback, and later reads the messages those keys
 * name. Connect installs the callback and then starts the sources; the monitors, the timer and the
 * queue reader thread all end in Report. ReadHeaderByKey, NextItem, ReadText and Stream share one
 * mail reader. Separate mutexes cover the connection, the callback and the mail reader with its
 * rescan flag. The key "oe" names a whole store rescan: ReadHeaderByKey gives its first message
 * and NextItem the following ones.
 */
#include "collection/flash_mail.h"

#include <charconv>
#include <exception>
#include <utility>

#include "foundation/categories.h"
#include "foundation/file_helpers.h"
#include "platform/files.h"

namespace collection {
namespace {

// The views point into the key given to SplitKey, so that key's characters must outlive this
// struct.
struct MailKey {
  std::string_view entry_id;
  std::string_view folder;
  int32_t number = 0;
};

// Cuts a key at its first two separators; parts that are absent stay empty or 0. Were the
// separator "|", "A|BC|7" would give entry id "A", folder "BC" and number 7, while "A" alone would
// give just the entry id.
MailKey SplitKey(std::string_view key) {
  MailKey out;
  const std::string_view sep = changes::kPlugSeparator;
  const size_t first = key.find(sep);
  out.entry_id = key.substr(0, first);
  if (first == std::string_view::npos) return out;
  const size_t second = key.find(sep, first + sep.size());
  out.folder = key.substr(first + sep.size(), second == std::string_view::npos
                                                  ? std::string_view::npos
                                                  : second - first - sep.size());
  if (second == std::string_view::npos) return out;
  const std::string_view number = key.substr(second + sep.size());
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The number counts only when the whole rest of the key parses: "7x", an empty rest or a value
  // too large for 32 bits leaves 0.
  if (ec == std::errc() && end == number.data() + number.size()) out.number = value;
  return out;
}

}  // namespace

TFlashMail::TFlashMail(const foundation::TINDXCONF* conf, std::string home, MailParseFn parse)
    : conf_(conf),
      log_(conf->log()),
      home_(foundation::IncludeTrailingSlash(home)),
      timers_(conf->log()),
      mail_(std::make_unique<TMail>(conf, home_, std::move(parse))) {}

TFlashMail::~TFlashMail() { Disconnect(); }

void TFlashMail::Log(std::string_view text) const { foundation::LogWrite(log_, text); }

// Disconnect clears the callback, so the new one is stored after it, and before the sources start
// so that their first change finds it.
void TFlashMail::Connect(bool local_enabled, bool store_enabled, ReportFn report) {
  Disconnect();
  {
    std::lock_guard<std::mutex> guard(report_mutex_);
    report_ = std::move(report);
  }
  if (local_enabled) ConnectToMapi();
  if (store_enabled) ConnectToOe();
}

void TFlashMail::ConnectToMapi() {
  if (!conf_->mapi_present()) return;
  try {
    auto queue = std::make_unique<changes::TPlugMsgGet>();
    // A queue that does not open is still kept; StartReaderThread tests is_open() and then starts
    // no thread.
    if (!queue->Open())
      Log("[MAIL] The plug-in queue cannot be opened: only the store monitor reports mail changes");
    bool stores = false;
    {
      std::lock_guard<std::mutex> guard(reader_mutex_);
      stores = mail_->local_store().LogOn();
    }
    if (!stores) {
      Log("[MAIL] No local mail store found: mail changes are found by updates");
      return;
    }
    auto monitor = std::make_unique<MailStoreMonitor>(
        log_, home_, [this](std::string_view key) { Report(key); });
    // Without its monitor the connection still stands for the queue; WatchedFolders then answers
    // -1.
    if (!monitor->Start()) monitor.reset();
    std::lock_guard<std::mutex> guard(connect_mutex_);
    queue_ = std::move(queue);
    local_monitor_ = std::move(monitor);
    mapi_connected_ = true;
  } catch (const std::exception& e) {
    Log(std::string("Exception TFlashMail.ConnectToMapi 5 ") + e.what());
    Disconnect();
  }
}

void TFlashMail::ConnectToOe() {
  std::string root = conf_->mail_store_root();
  if (root.empty()) return;
  root = foundation::IncludeTrailingSlash(root);
  if (!platform::DirExists(root)) return;
  std::unique_ptr<changes::TDirMon> monitor;
  try {
    monitor = std::make_unique<changes::TDirMon>(
        log_, [](std::string_view, std::vector<int32_t>* terms) { terms->clear(); });
    (void)monitor->SetFolder(root);
    monitor->set_subtree(true);
    // Whatever changed, one rescan 20 seconds after the first change: a
    // running timer is not started again.
    monitor->set_callback([this](changes::TDirMon&, int, std::string_view, std::string_view) {
      (void)timers_.Start(changes::kTimerMailCheck, rescan_delay_ms_, [this](int) {
        RescanRequest();
        return false;
      });
    });
    if (!monitor->Start()) {
      Log("Exception TFlashMail.ConnectToOe 1");
      monitor.reset();
    }
  } catch (const std::exception& e) {
    Log(std::string("Exception TFlashMail.ConnectToOe 1 ") + e.what());
    monitor.reset();
  }
  std::lock_guard<std::mutex> guard(connect_mutex_);
  store_monitor_ = std::move(monitor);
  store_connected_ = true;
}

// Safe to repeat: Connect and the destructor both call it. Sources are stopped before the mail
// reader, the queue and the callback they use are let go.
void TFlashMail::Disconnect() {
  timers_.Stop(changes::kTimerMailCheck);
  std::thread reader;
  std::unique_ptr<MailStoreMonitor> local_monitor;
  std::unique_ptr<changes::TDirMon> store_monitor;
  {
    // The threads and monitors are moved out under the lock but ended outside it: ReaderThread
    // takes this mutex before it returns, so joining while holding it would deadlock.
    std::lock_guard<std::mutex> guard(connect_mutex_);
    mapi_connected_ = false;
    store_connected_ = false;
    reader = std::move(reader_);
    local_monitor = std::move(local_monitor_);
    store_monitor = std::move(store_monitor_);
  }
  try {
    if (reader.joinable()) reader.join();
    local_monitor.reset();
  } catch (const std::exception& e) {
    Log(std::string("Exception TFlashMail.Disconnect 2 ") + e.what());
  }
  try {
    if (store_monitor) store_monitor->Stop();
    store_monitor.reset();
    // Stopped a second time because the folder monitor could arm the timer again between the first
    // stop and its own end.
    timers_.Stop(changes::kTimerMailCheck);
  } catch (const std::exception& e) {
    Log(std::string("Exception TFlashMail.Disconnect 3 ") + e.what());
  }
  {
    std::lock_guard<std::mutex> guard(reader_mutex_);
    rescan_ = false;
    mail_->Close();
  }
  {
    std::lock_guard<std::mutex> guard(connect_mutex_);
    // ReaderThread pops from the queue without a lock, so the queue may go only after that thread
    // was joined.
    queue_.reset();
  }
  std::lock_guard<std::mutex> guard(report_mutex_);
  report_ = nullptr;
}

// The callback runs with report_mutex_ held, so reports come one at a time. It must not call
// Connect, Disconnect or RescanRequest itself, as the mutex is not recursive.
void TFlashMail::Report(std::string_view key) {
  std::lock_guard<std::mutex> guard(report_mutex_);
  if (report_) report_(key);
}

void TFlashMail::RescanRequest() { Report("oe"); }

void TFlashMail::StartReaderThread() {
  std::thread finished;
  {
    std::lock_guard<std::mutex> guard(connect_mutex_);
    if (!mapi_connected_ || reader_running_ || queue_ == nullptr || !queue_->is_open()) return;
    // The last thread may have ended without being joined, and assigning over a joinable
    // std::thread terminates the program; it is moved out here and joined below.
    finished = std::move(reader_);
    reader_running_ = true;
    reader_ = std::thread([this] { ReaderThread(); });
  }
  if (finished.joinable()) finished.join();
}

void TFlashMail::ReaderThread() {
  for (;;) {
    std::string text;
    bool skipped = false;
    while (queue_->Pop(&text, &skipped)) {
      if (skipped) {
        Log("[MAIL] A plug-in message longer than its slot was passed over");
      } else if (!text.empty()) {
        Report(text);
      }
    }
    // A message queued after the last look but announced while this thread
    // still ran would wait for the next announcement: look once more.
    std::lock_guard<std::mutex> guard(connect_mutex_);
    // The count is checked and the flag cleared under the lock StartReaderThread takes, so an
    // announcement either finds this thread still looking or may start a new one.
    if (!mapi_connected_ || queue_->Count() == 0) {
      reader_running_ = false;
      return;
    }
  }
}

// Gives -1 when no monitor is ready, which differs from 0, a ready monitor with no folders.
int64_t TFlashMail::WatchedFolders() const {
  std::lock_guard<std::mutex> guard(connect_mutex_);
  if (!mapi_connected_ || local_monitor_ == nullptr || !local_monitor_->ready()) return -1;
  return static_cast<int64_t>(local_monitor_->folder_count());
}

bool TFlashMail::rescan_in_progress() const {
  std::lock_guard<std::mutex> guard(reader_mutex_);
  return rescan_;
}

bool TFlashMail::NextItem(TSpiderFile* item) {
  std::lock_guard<std::mutex> guard(reader_mutex_);
  try {
    if (mail_->Next(nullptr, item)) return true;
  } catch (const std::exception& e) {
    Log(std::string("Exception TFlashMail.NextItem ") + e.what());
  }
  // The end of the store and an exception both finish a rescan here, so a failing store is not
  // asked again and again.
  if (rescan_) {
    rescan_ = false;
    mail_->Close();
  }
  return false;
}

bool TFlashMail::ReadHeaderByKey(std::string_view key, TSpiderFile* item) {
  const MailKey k = SplitKey(key);
  std::lock_guard<std::mutex> guard(reader_mutex_);
  try {
    if (key == "oe") {
      if (!store_connected_) return false;
      // An "oe" key that arrives during a rescan takes the next message instead of starting over.
      if (rescan_) {
        if (mail_->Next(nullptr, item)) return true;
        rescan_ = false;
        mail_->Close();
        return false;
      }
      rescan_ = mail_->StartStore(nullptr, item);
      return rescan_;
    }
    if (!mapi_connected_ || k.entry_id.empty()) return false;
    // Opening a single message ends a rescan under way; the next "oe" starts the store from its
    // beginning.
    rescan_ = false;
    if (!mail_->OpenLocalById(k.entry_id, k.folder, item)) return false;
    item->MailNumber = k.number;
    return true;
  } catch (const std::exception& e) {
    Log(std::string("Exception TFlashMail.ReadHeaderByKey ") + e.what());
    return false;
  }
}

void TFlashMail::ReadText(TSpiderFile* item) {
  std::lock_guard<std::mutex> guard(reader_mutex_);
  mail_->ReadText(nullptr, item);
}

const std::string* TFlashMail::Stream() {
  std::lock_guard<std::mutex> guard(reader_mutex_);
  return mail_->Stream();
}

}  // namespace collection

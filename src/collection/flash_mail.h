#pragma once
// TFlashMail: the mail change source of real-time collection. While connected
// it learns of changed messages in three ways and reports each by its key:
// - the plug-in queue ("Rozore Plug Msg File"), read on a short-lived reader
//   thread whenever a mail client's plug-in announces messages;
// - the store monitor of the local mail stores (Maildir and mbox folders),
//   which reports the way a plug-in does;
// - a folder monitor on the ".dbx" store folder: any change there arms timer 1
//   (20 s, once), after which one rescan of the store ("oe") is reported.
// The indexer then reads what a key names through a mail reader of its own.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "changes/dir_mon.h"
#include "changes/plug_queue.h"
#include "changes/timers.h"
#include "collection/mail_source.h"
#include "collection/mail_store_monitor.h"
#include "collection/spider.h"
#include "foundation/indx_conf.h"

namespace collection {

// Delay of the store rescan after the first change in the ".dbx" store folder.
inline constexpr uint32_t kStoreRescanDelayMs = 20000;

class TFlashMail : public MailChangeSource {
 public:
  // `home` with a trailing "/"; `parse` as for TMail.
  TFlashMail(const foundation::TINDXCONF* conf, std::string home, MailParseFn parse);
  ~TFlashMail() override;
  TFlashMail(const TFlashMail&) = delete;
  TFlashMail& operator=(const TFlashMail&) = delete;

  void Connect(bool local_enabled, bool store_enabled, ReportFn report) override;
  void Disconnect() override;
  void StartReaderThread() override;
  bool NextItem(TSpiderFile* item) override;
  bool ReadHeaderByKey(std::string_view key, TSpiderFile* item) override;
  void ReadText(TSpiderFile* item) override;
  const std::string* Stream() override;
  [[nodiscard]] int64_t WatchedFolders() const override;

  // Reports a rescan of the ".dbx" store (what timer 1 does when it fires).
  void RescanRequest();

  [[nodiscard]] bool mapi_connected() const { return mapi_connected_.load(); }
  [[nodiscard]] bool store_connected() const { return store_connected_.load(); }
  [[nodiscard]] bool rescan_in_progress() const;
  [[nodiscard]] MailStoreMonitor* store_monitor() { return local_monitor_.get(); }
  // Tests: the delay of the store rescan.
  void set_rescan_delay_ms(uint32_t ms) { rescan_delay_ms_ = ms; }

 private:
  void Log(std::string_view text) const;
  void ConnectToMapi();
  void ConnectToOe();
  void Report(std::string_view key);
  void ReaderThread();

  const foundation::TINDXCONF* conf_;
  foundation::TIndxLog* log_;
  std::string home_;
  uint32_t rescan_delay_ms_ = kStoreRescanDelayMs;

  // Connection state; `connect_mutex_` orders Connect, Disconnect and the
  // reader thread's start and end.
  mutable std::mutex connect_mutex_;
  std::atomic<bool> mapi_connected_{false};
  std::atomic<bool> store_connected_{false};
  ReportFn report_;
  std::mutex report_mutex_;
  std::unique_ptr<MailStoreMonitor> local_monitor_;
  std::unique_ptr<changes::TDirMon> store_monitor_;
  changes::TMyTimers timers_;
  std::unique_ptr<changes::TPlugMsgGet> queue_;
  std::thread reader_;
  bool reader_running_ = false;  // guarded by connect_mutex_

  // The indexer's side: the message read last and a store rescan.
  mutable std::mutex reader_mutex_;
  std::unique_ptr<TMail> mail_;
  bool rescan_ = false;
};

}  // namespace collection

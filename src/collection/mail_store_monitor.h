#pragma once
// The store monitor of the local mail stores: it watches every Maildir folder
// (cur/ and new/) and the folders holding Thunderbird's mbox files, and
// reports each message that appeared, changed, moved or went away by its key
// (entry id, 01 02 hex, folder name, 01 02 hex, number), the way a mail
// client's plug-in reports one. The number is how many attachment items the
// engine deletes with the message.
//
// A Maildir message is one file, so its key follows from the event. An mbox
// holds many messages: the monitor keeps where each message of every mbox
// folder starts and what names it (read once at start). When the file
// changes, it reads only what the change can have touched: the header blocks
// of the messages it knows (a client rewrites status flags in place, and a
// deletion is such a flag) and, when the file grew, the new messages at its
// end; a file that shrank or was replaced (a compaction) is read through.
// It reports the messages that came and went. Messages are reported after a
// burst of events has settled.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "collection/mail_store.h"
#include "foundation/indx_log.h"
#include "platform/inotify.h"

namespace collection {

// The attachment items deleted with a changed message: the message parser
// gives at most 1000 attachments, and embedded messages are items too.
inline constexpr int32_t kMailChangeParts = 1024;

class MailStoreMonitor {
 public:
  using ReportFn = std::function<void(std::string_view key)>;

  // `home` with a trailing "/".
  MailStoreMonitor(foundation::TIndxLog* log, std::string home, ReportFn report);
  ~MailStoreMonitor();
  MailStoreMonitor(const MailStoreMonitor&) = delete;
  MailStoreMonitor& operator=(const MailStoreMonitor&) = delete;

  // Finds the stores and starts watching them; false when there is no store
  // or the system gives no change notification (logged).
  bool Start();
  void Stop();
  // True once every store folder is watched and every mbox has been read.
  [[nodiscard]] bool ready() const { return ready_.load(); }
  [[nodiscard]] bool WaitReady(int timeout_ms);
  [[nodiscard]] size_t folder_count() const { return folder_count_.load(); }
  // Messages of mbox folders read through, and header blocks read again in
  // place, since the start (for tests and benchmarks).
  [[nodiscard]] uint64_t mbox_messages_read() const { return mbox_messages_read_.load(); }
  [[nodiscard]] uint64_t mbox_headers_refreshed() const { return mbox_headers_refreshed_.load(); }

 private:
  enum class WatchKind {
    kMessages,  // cur/ or new/ of a Maildir folder
    kMbox,      // a folder holding mbox files
    kFolder,    // a Maildir folder itself: only new folders in it matter
  };
  struct Watch {
    std::string dir;  // internal, trailing "/"
    WatchKind kind = WatchKind::kMbox;
    MailStoreFolder folder;  // cur/ or new/: their folder
  };
  struct MboxState {
    MailStoreFolder folder;
    std::vector<std::string> names;  // sorted
    std::vector<TLocalMailStore::MboxMark> marks;
    bool marks_valid = false;  // the marks describe the file up to `end`
    uint64_t end = 0;
    platform::FolderId id;
  };
  // Reads an mbox through: its marks, end and names.
  bool ReadMbox(const std::string& path, MboxState* state);
  struct Batch;

  void Log(std::string_view text) const;
  void Run();
  // Watches the folders of the stores not yet watched; new mbox folders are
  // read (`announce`: their messages are reported as new).
  void WatchFolders(bool announce, Batch* batch);
  bool AddWatch(const std::string& dir, WatchKind kind, const MailStoreFolder& folder);
  void Collect(const std::vector<platform::FolderEvent>& events, Batch* batch);
  void Flush(Batch* batch);
  void Rescan(const std::string& mbox, Batch* batch);
  [[nodiscard]] std::string Key(const MailStoreFolder& folder, std::string_view unique) const;

  foundation::TIndxLog* log_;
  ReportFn report_;
  TLocalMailStore store_;
  std::unique_ptr<platform::FolderWatcher> watcher_;
  std::unordered_map<int, Watch> watches_;
  std::unordered_map<std::string, int> watched_dirs_;
  // The messages of each mbox folder, by its path.
  std::map<std::string, MboxState> mboxes_;
  std::atomic<size_t> folder_count_{0};
  std::atomic<uint64_t> mbox_messages_read_{0};
  std::atomic<uint64_t> mbox_headers_refreshed_{0};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  mutable std::mutex mutex_;
  std::condition_variable ready_cv_;
};

}  // namespace collection

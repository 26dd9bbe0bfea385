#pragma once
// The diagnostic log: time-stamped lines appended to "log_<n>.txt" in the data
// home by any thread. Off unless switched on; a write while off costs nothing.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace foundation {

// Categories callers pass to say which activity a line belongs to.
enum LogCategory : int {
  kLogGeneral = 0,
  kLogJoin = 2,
  kLogRunStart = 3,
  kLogFlush = 4,
  kLogWordDelete = 5,
  kLogSearch = 7,
  kLogInsert = 8,
};

class TIndxLog {
 public:
  // A file larger than this is left for the next number.
  static constexpr long long kMaxFileSize = 2560000;
  static constexpr const char* kSeparator =
      "[###################################################################]";

  // `folder` is where the log files go (the data home), with a trailing "/".
  explicit TIndxLog(std::string folder);
  TIndxLog(const TIndxLog&) = delete;
  TIndxLog& operator=(const TIndxLog&) = delete;

  [[nodiscard]] bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
  void set_enabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }

  // Appends "hh:nn:ss:zzz message". Failures lose the line and nothing else.
  void Write(std::string_view message, int category = kLogGeneral);

  [[nodiscard]] std::string file_name() const;
  [[nodiscard]] int file_number() const;

 private:
  std::string folder_;
  std::atomic<bool> enabled_{false};
  mutable std::mutex mutex_;
  int file_number_ = 0;
  bool first_write_pending_ = true;
};

// Writes through `log` when it is non-null and enabled.
inline void LogWrite(TIndxLog* log, std::string_view message, int category = kLogGeneral) {
  if (log != nullptr && log->enabled()) log->Write(message, category);
}

}  // namespace foundation

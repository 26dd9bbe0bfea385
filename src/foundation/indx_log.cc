#include "foundation/indx_log.h"

#include <cstdio>

#include "platform/files.h"

namespace foundation {
namespace {

std::string TimeStamp() {
  const platform::LocalTime now = platform::LocalNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", now.hour, now.minute, now.second,
                now.millisecond);
  return buf;
}

std::string LogFileName(const std::string& folder, int number) {
  return folder + "log_" + std::to_string(number) + ".txt";
}

}  // namespace

TIndxLog::TIndxLog(std::string folder) : folder_(std::move(folder)) {}

std::string TIndxLog::file_name() const {
  std::lock_guard lock(mutex_);
  return LogFileName(folder_, file_number_);
}

int TIndxLog::file_number() const {
  std::lock_guard lock(mutex_);
  return file_number_;
}

void TIndxLog::Write(std::string_view message, int /*category*/) {
  if (!enabled()) return;
  std::lock_guard lock(mutex_);
  try {
    std::string line = TimeStamp();
    line.push_back(' ');
    line.append(message);
    line.push_back('\n');
    const platform::FileInfo info = platform::GetFileInfo(LogFileName(folder_, file_number_));
    if (info.exists && static_cast<long long>(info.size) > kMaxFileSize) ++file_number_;
    std::string text;
    if (first_write_pending_) text.append(kSeparator).push_back('\n');
    text.append(line);
    // A file locked by another program loses the line; the separator then
    // goes with the next line that gets through.
    if (platform::AppendToFileUnlessLocked(LogFileName(folder_, file_number_), text))
      first_write_pending_ = false;
  } catch (...) {
    // The log never fails its caller: the line is lost.
  }
}

}  // namespace foundation

#include "platform/local_time.h"

#include <sys/time.h>

#include <ctime>

namespace platform {
namespace {

// 1 January 1970 in days since 30 December 1899.
constexpr double kUnixEpochDay = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

}  // namespace

double NowLocalDateTime() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  const time_t seconds = now.tv_sec;
  tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) {
    return kUnixEpochDay + static_cast<double>(seconds) / kSecondsPerDay;
  }
  // tm_gmtoff is the offset of local time from UTC, daylight saving included.
  const double local_seconds =
      static_cast<double>(seconds + local.tm_gmtoff) + static_cast<double>(now.tv_usec) / 1e6;
  return kUnixEpochDay + local_seconds / kSecondsPerDay;
}

}  // namespace platform

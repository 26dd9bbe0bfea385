#include "platform/local_time.h"

#include <sys/time.h>

#include <ctime>

namespace platform {

double NowLocalDateTime() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm local;
  const time_t seconds = tv.tv_sec;
  if (::localtime_r(&seconds, &local) == nullptr) return 0;
  // Days from 1899-12-30 to 1970-01-01 are 25569; tm_gmtoff moves UTC to local.
  const double local_seconds = static_cast<double>(seconds) + static_cast<double>(local.tm_gmtoff) +
                               static_cast<double>(tv.tv_usec) / 1e6;
  return 25569.0 + local_seconds / 86400.0;
}

}  // namespace platform

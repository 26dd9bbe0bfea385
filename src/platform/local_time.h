#pragma once
// Local wall-clock time as the index stores it: days since 30 December 1899,
// the time of day as the fraction.

namespace platform {

// The current local date-time in that form.
[[nodiscard]] double NowLocalDateTime();

}  // namespace platform

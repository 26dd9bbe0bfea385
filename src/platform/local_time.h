#pragma once
// The program's date-time values: days since 30 December 1899, local time,
// with the time of day as the fraction.

namespace platform {

[[nodiscard]] double NowLocalDateTime();

}  // namespace platform

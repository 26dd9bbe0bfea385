#pragma once
// The two ways the converter program runs: one conversion from a file to a
// file, or a worker that serves framed requests over a descriptor until its
// peer closes it. Both run under the same limits.

#include <cstdint>
#include <string>
#include <string_view>

namespace convert {

struct ConvertLimits {
  unsigned cpu_seconds = 30;                        // per document
  uint64_t memory_bytes = uint64_t{1024} << 20;     // address space of the process
  uint64_t file_bytes = uint64_t{512} << 20;        // any one file it writes
};

// Applies the limits to this process (the address space is left open in
// builds with AddressSanitizer, which reserves far more than it uses).
// Returns notes for the caller to report.
std::string ApplyProcessLimits(const ConvertLimits& limits);

// Converts `input` (a file) with `kind` and writes the output to `output`.
// 0 when done, 1 when the conversion failed (the reason goes to `message`).
int ConvertFileToFile(std::string_view kind, std::string_view input, std::string_view output,
                      const ConvertLimits& limits, std::string* message);

// Serves requests on `fd` until end of input: 0 at a clean end, 2 when the
// peer sent something that is not a request.
int ServeRequests(int fd, const ConvertLimits& limits);

}  // namespace convert

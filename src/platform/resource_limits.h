#pragma once
// Limits a process puts on itself before it parses untrusted input, and the
// blocking descriptor I/O of a helper process that serves requests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// No core files: a converter that dies on a hostile document leaves nothing.
void DisableCoreDumps();
// Caps the address space of this process; false when the system refuses.
[[nodiscard]] bool LimitAddressSpace(uint64_t bytes);
// Caps the size of every file this process writes.
[[nodiscard]] bool LimitFileSize(uint64_t bytes);
// Lets this process use `seconds` more CPU time from now on; past that the
// kernel ends it (SIGXCPU). May be called again to grant a fresh allowance.
[[nodiscard]] bool LimitCpuFromNow(unsigned seconds);
// The machine's physical memory in bytes; 0 when unknown.
[[nodiscard]] uint64_t PhysicalMemoryBytes();
// Whole CPU seconds this process has used so far.
[[nodiscard]] uint64_t CpuSecondsUsed();

// Blocking reads and writes of a whole buffer on a descriptor. ReadFully is
// false at end of input or on an error; a short read at the end is lost.
[[nodiscard]] bool ReadFully(int fd, size_t size, std::string* out);
[[nodiscard]] bool WriteFully(int fd, std::string_view data);

}  // namespace platform

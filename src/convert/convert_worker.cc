/*
 * Runs conversions under process limits, either one from file to file or a loop of framed requests
 * on a descriptor. Both paths end in RunConversion. ApplyProcessLimits has to run first:
 * ConvertFileToFile sets no limits itself, and ServeRequests renews only the CPU allowance.
 */
#include "convert/convert_worker.h"

#include <csignal>

#include "convert/convert_common.h"
#include "convert/convert_kinds.h"
#include "foundation/convert_protocol.h"
#include "platform/files.h"
#include "platform/resource_limits.h"

#if defined(__SANITIZE_ADDRESS__)
#define VARUDARA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARUDARA_ASAN 1
#endif
#endif

namespace convert {

// A refused limit does not stop the process but adds a note; an empty result means that the file
// size, memory and CPU limits were all accepted.
std::string ApplyProcessLimits(const ConvertLimits& limits) {
  std::string notes;
  platform::DisableCoreDumps();
  // A file past its limit fails to write instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!platform::LimitFileSize(limits.file_bytes)) notes += "file size limit refused; ";
#ifndef VARUDARA_ASAN
  if (!platform::LimitAddressSpace(limits.memory_bytes)) notes += "memory limit refused; ";
#else
  notes += "memory limit left open under AddressSanitizer; ";
#endif
  if (!platform::LimitCpuFromNow(limits.cpu_seconds)) notes += "CPU limit refused; ";
  ArmCpuLimitSignal();
  return notes;
}

int ConvertFileToFile(std::string_view kind, std::string_view input, std::string_view output,
                      const ConvertLimits& limits, std::string* message) {
  (void)limits;
  foundation::ConvertRequest request;
  request.kind = kind;
  request.path = input;
  foundation::ConvertResponse response;
  RunConversion(request, &response);
  *message = response.message;
  if (!response.ok) return 1;
  if (!platform::WriteFileAtomic(output, response.output)) {
    *message = "cannot write " + std::string(output);
    return 1;
  }
  return 0;
}

int ServeRequests(int fd, const ConvertLimits& limits) {
  std::string header;
  std::string body;
  for (;;) {
    // header.empty() below tells a peer that closed between two frames (0) from one that broke off
    // inside a header (2), so nothing of the last frame may remain.
    header.clear();
    if (!platform::ReadFully(fd, foundation::kFrameHeaderBytes, &header))
      return header.empty() ? 0 : 2;
    const auto size = foundation::DecodeFrameHeader(header, foundation::kRequestTag);
    if (!size) return 2;
    body.clear();
    if (!platform::ReadFully(fd, *size, &body)) return 2;
    foundation::ConvertRequest request;
    if (!foundation::DecodeRequestBody(body, &request)) return 2;
    // Swapping gives the memory of the frame back, where clear() would usually keep the capacity,
    // so the conversion has more of the address space.
    std::string().swap(body);
    // Every document gets the whole CPU allowance, however many came before.
    (void)platform::LimitCpuFromNow(limits.cpu_seconds);
    ArmCpuLimitSignal();
    foundation::ConvertResponse response;
    RunConversion(request, &response);
    // A failed conversion is answered like any other and the loop goes on; a broken frame or a
    // failed write ends it with 2.
    if (!platform::WriteFully(fd, foundation::EncodeResponse(response))) return 2;
  }
}

}  // namespace convert

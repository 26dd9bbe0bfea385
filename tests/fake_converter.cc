// Speaks the converter's protocol and misbehaves on request: the request's
// kind says how ("echo", "crash", "hang", "spin", "garbage", "short", "huge",
// "xls" of data holding "encrypted" is refused as an encrypted workbook,
// "helper": starts a helper program, writes its process id to the file named
// by the data and hangs; "archive" hangs for an archive named "hang...").
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/convert_protocol.h"
#include "platform/child_process.h"
#include "platform/resource_limits.h"

int main(int argc, char** argv) {
  int fd = 3;
  unsigned cpu = 30;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--worker") fd = std::atoi(argv[i + 1]);
    if (arg == "--cpu") cpu = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  for (;;) {
    std::string header;
    if (!platform::ReadFully(fd, foundation::kFrameHeaderBytes, &header)) return 0;
    const auto size = foundation::DecodeFrameHeader(header, foundation::kRequestTag);
    if (!size) return 2;
    std::string body;
    if (!platform::ReadFully(fd, *size, &body)) return 2;
    foundation::ConvertRequest request;
    if (!foundation::DecodeRequestBody(body, &request)) return 2;
    (void)platform::LimitCpuFromNow(cpu);
    foundation::ConvertResponse response;
    if (request.kind == "crash") {
      std::abort();
    } else if (request.kind == "hang" ||
               (request.kind == "archive" && request.path.find("/hang") != std::string::npos)) {
      for (;;) pause();
    } else if (request.kind == "helper") {
      platform::ChildProcess helper;
      if (!helper.Start("/bin/sleep", {"300"}, 1)) return 3;
      std::ofstream(request.data) << helper.pid() << "\n";
      for (;;) pause();
    } else if (request.kind == "spin") {
      volatile unsigned long n = 0;
      for (;;) n = n + 1;
    } else if (request.kind == "garbage") {
      (void)platform::WriteFully(fd, "HTTP/1.1 200 OK\r\n\r\nnot a frame at all");
      continue;
    } else if (request.kind == "short") {
      std::string frame = foundation::EncodeResponse({true, "", "cut short"});
      frame.resize(frame.size() - 3);
      (void)platform::WriteFully(fd, frame);
      return 0;
    } else if (request.kind == "huge") {
      std::string frame = "VCS1";
      frame.append("\xff\xff\xff\x7f");  // a body of 2 GB announced
      (void)platform::WriteFully(fd, frame);
      continue;
    }
    if (request.kind == "xls" && request.data.find("encrypted") != std::string::npos) {
      response.message = "Can not read, file is encrypted";
      if (!platform::WriteFully(fd, foundation::EncodeResponse(response))) return 2;
      continue;
    }
    response.ok = true;
    response.output = request.path.empty() ? request.data : request.path;
    if (!platform::WriteFully(fd, foundation::EncodeResponse(response))) return 2;
  }
}

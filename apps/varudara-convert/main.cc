// varudara-convert: reads documents whose formats need the parsing libraries
// that the indexer and the command-line tool keep out of their own process.
//
//   varudara-convert [LIMITS] KIND INPUT OUTPUT   one document, file to file
//   varudara-convert [LIMITS] --worker FD         framed requests on descriptor FD
//   LIMITS: --cpu SECONDS (per document), --memory MB (address space)
//
// Exit codes: 0 done, 1 the conversion failed, 2 bad usage or a broken request.

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_kinds.h"
#include "convert/convert_worker.h"

namespace {

void Usage(std::FILE* out) {
  std::fputs(
      "usage: varudara-convert [--cpu SECONDS] [--memory MB] KIND INPUT OUTPUT\n"
      "       varudara-convert [--cpu SECONDS] [--memory MB] --worker FD\n"
      "kinds:\n",
      out);
  for (const convert::ConverterKind& kind : convert::ConverterKinds())
    std::fprintf(out, "  %-10.*s %.*s\n", static_cast<int>(kind.name.size()), kind.name.data(),
                 static_cast<int>(kind.output.size()), kind.output.data());
}

bool ParseNumber(std::string_view text, uint64_t* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && *value > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  convert::ConvertLimits limits;
  int worker_fd = -1;
  std::vector<std::string_view> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    uint64_t value = 0;
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if ((arg == "--cpu" || arg == "--memory" || arg == "--worker") && i + 1 < args.size() &&
        ParseNumber(args[i + 1], &value)) {
      if (arg == "--cpu") limits.cpu_seconds = static_cast<unsigned>(value);
      if (arg == "--memory") limits.memory_bytes = value << 20;
      if (arg == "--worker") worker_fd = static_cast<int>(value);
      ++i;
      continue;
    }
    if (arg.starts_with("--")) {
      Usage(stderr);
      return 2;
    }
    rest.push_back(arg);
  }
  const std::string notes = convert::ApplyProcessLimits(limits);
  if (worker_fd >= 0 && rest.empty()) return convert::ServeRequests(worker_fd, limits);
  if (rest.size() != 3) {
    Usage(stderr);
    return 2;
  }
  if (!notes.empty()) std::fprintf(stderr, "varudara-convert: %s\n", notes.c_str());
  const std::string input(rest[1]);
  const std::string output(rest[2]);
  if (convert::FindConverterKind(rest[0]) == nullptr) {
    std::fprintf(stderr, "varudara-convert: unknown kind \"%.*s\"\n",
                 static_cast<int>(rest[0].size()), rest[0].data());
    return 2;
  }
  std::string message;
  const int rc = convert::ConvertFileToFile(rest[0], input, output, limits, &message);
  if (!message.empty()) std::fprintf(stderr, "varudara-convert: %s\n", message.c_str());
  return rc;
}

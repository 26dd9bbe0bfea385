#include "instance.h"

#include <cstdio>

#include "cli_common.h"
#include "service/engine_socket.h"

namespace cli {

std::optional<int> ForwardToInstance(const Context& context, std::string_view command,
                                     const std::vector<std::string>& args, int timeout_ms) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(command);
  argv.insert(argv.end(), args.begin(), args.end());
  std::string why;
  const std::optional<service::CommandReply> reply = service::CallEngine(
      service::EngineSocketPath(IndexFolderOf(context.home)), argv, timeout_ms, &why);
  if (!reply) {
    if (!why.empty())
      std::fprintf(stderr, "varudara-cli: the running instance did not answer: %s\n", why.c_str());
    return std::nullopt;
  }
  std::fwrite(reply->out.data(), 1, reply->out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(reply->err.data(), 1, reply->err.size(), stderr);
  std::fflush(stderr);
  return reply->exit_code;
}

}  // namespace cli

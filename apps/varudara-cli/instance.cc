/*
 * Hands a command to the process answering on the engine socket of this data home's index, and
 * copies the output it sends to this process's stdout and stderr as it arrives. The result keeps
 * two cases apart: a value is the instance's exit code, no value means that there was no reply.
 * After an answered stop, the second part polls the index lock until it can be taken. Both parts
 * find the instance through the index folder derived from context.home, so caller and instance
 * must use the same data home.
 */
#include "instance.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "cli_common.h"
#include "platform/files.h"
#include "platform/index_lock.h"
#include "service/engine_socket.h"

namespace cli {

std::optional<int> ForwardToInstance(const Context& context, std::string_view command,
                                     const std::vector<std::string>& args,
                                     const ForwardOptions& options) {
  // The command name goes first, as in a command line: "stop" without arguments is sent as the
  // single element "stop".
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back(command);
  argv.insert(argv.end(), args.begin(), args.end());
  service::CallOptions call;
  call.timeout_ms = options.timeout_ms;
  call.start_wait_ms = kInstanceStartWaitMs;
  // Written by length, since a string_view need not end in a zero byte. Flushing every piece keeps
  // stdout and stderr close to the order in which the instance produced them.
  call.on_output = [](service::OutputStream stream, std::string_view bytes) {
    FILE* to = stream == service::OutputStream::kErr ? stderr : stdout;
    std::fwrite(bytes.data(), 1, bytes.size(), to);
    std::fflush(to);
  };
  // An owned copy, because %s needs a terminated string. The callbacks hold it by reference, so it
  // has to live until CallEngine returns.
  const std::string name(command);
  call.on_starting = [&name] {
    std::fprintf(stderr,
                 "varudara-cli %s: the running instance is starting; waiting for it (at most "
                 "%d s)...\n",
                 name.c_str(), kInstanceStartWaitMs / 1000);
    std::fflush(stderr);
  };
  bool stop_asked = false;
  if (options.stop_on_signal) {
    // The answer stays true once a signal was seen, and the message is printed only on that first
    // occasion, however often this is asked.
    call.stop_requested = [&] {
      if (stop_asked || platform::StopSignalCount() == 0) return stop_asked;
      stop_asked = true;
      if (options.stop_message != nullptr) {
        std::fprintf(stderr, "varudara-cli %s: %s\n", name.c_str(), options.stop_message);
        std::fflush(stderr);
      }
      return true;
    };
  }
  std::string why;
  const std::optional<service::CommandReply> reply =
      service::CallEngine(service::EngineSocketPath(IndexFolderOf(context.home)), argv, call, &why);
  if (!why.empty())
    std::fprintf(stderr, "varudara-cli: the running instance did not answer: %s\n", why.c_str());
  if (!reply) return std::nullopt;
  return reply->exit_code;
}

// Leaves stop_on_signal off, so callers of this form do not pass Ctrl-C on to the instance.
std::optional<int> ForwardToInstance(const Context& context, std::string_view command,
                                     const std::vector<std::string>& args, int timeout_ms) {
  ForwardOptions options;
  options.timeout_ms = timeout_ms;
  return ForwardToInstance(context, command, args, options);
}

// The lock is tried before the time is checked, so even a limit of 0 gets one attempt. Further
// attempts follow every 50 ms, and a single message appears once the wait exceeds two seconds. The
// steady clock keeps the limit right when the system time is changed.
bool WaitForIndexRelease(const Context& context, int limit_ms) {
  const std::string folder = IndexFolderOf(context.home);
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(limit_ms);
  bool told = false;
  for (;;) {
    // The lock is only tried, and let go at once: the instance that held it
    // is gone once it can be taken.
    if (!platform::DirExists(folder)) return true;
    {
      platform::ExclusiveFileLock probe;
      if (probe.TryAcquire(folder + "lock")) return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    if (!told && now - start > std::chrono::seconds(2)) {
      told = true;
      std::fprintf(stderr,
                   "varudara-cli stop: waiting for the running instance to save its changes and "
                   "release the index...\n");
      std::fflush(stderr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace cli

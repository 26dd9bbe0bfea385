#pragma once
// Handing a command to the running instance that holds the index (the
// resident engine), when there is one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace cli {

// How long a forwarded command may take before the tool gives up on the
// instance (a search of the live index, not a whole update).
inline constexpr int kInstanceTimeoutMs = 60000;

// How long a command waits for an instance that is still starting (it holds
// the index but does not answer yet) before it gives up on it.
inline constexpr int kInstanceStartWaitMs = 120000;

struct ForwardOptions {
  // The longest silence of the instance; negative: no limit.
  int timeout_ms = kInstanceTimeoutMs;
  // Ctrl-C and SIGTERM (counted by platform::InstallStopSignals, which the
  // caller installed) ask the instance to stop the command.
  bool stop_on_signal = false;
  // Says on standard error what a stop request does; null: nothing said.
  const char* stop_message = nullptr;
};

// Sends `command` with `args` to the instance answering for this data home's
// index. When it answers, passes its output and messages on as they come and
// returns its exit code; nullopt when no instance answers (the caller does
// the work itself). An instance that is starting is waited for, with a
// message.
[[nodiscard]] std::optional<int> ForwardToInstance(const Context& context, std::string_view command,
                                                   const std::vector<std::string>& args,
                                                   const ForwardOptions& options);
[[nodiscard]] std::optional<int> ForwardToInstance(const Context& context, std::string_view command,
                                                   const std::vector<std::string>& args,
                                                   int timeout_ms = kInstanceTimeoutMs);

// After `stop` was answered: waits until the instance has released the index
// (its lock in the index folder is free), at most `limit_ms`; whether it did.
[[nodiscard]] bool WaitForIndexRelease(const Context& context, int limit_ms);

}  // namespace cli

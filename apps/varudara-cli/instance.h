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

// Sends `command` with `args` to the instance answering for this data home's
// index. When it answers, prints its output and messages and returns its exit
// code; nullopt when no instance answers (the caller does the work itself).
// `timeout_ms` < 0 waits without a limit.
[[nodiscard]] std::optional<int> ForwardToInstance(const Context& context, std::string_view command,
                                                   const std::vector<std::string>& args,
                                                   int timeout_ms = kInstanceTimeoutMs);

}  // namespace cli

#pragma once
// The command-line tool's command table. Each command lives in its own
// cmd_<name>.cc and registers itself with VARUDARA_CLI_COMMAND.

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitNothingFound = 3,
  kExitIndexInUse = 4,
};

struct Context {
  std::string home;        // data home with trailing "/" (internal encoding)
  bool log_enabled = false;
};

struct Command {
  const char* name;
  const char* summary;  // one line for the tool's --help
  const char* help;     // full text for "<command> --help"
  int (*run)(Context& context, const std::vector<std::string>& args);
};

const std::vector<Command>& Commands();

class Registrar {
 public:
  explicit Registrar(const Command& command);
};

// Prints to stderr and returns kExitUsage.
int UsageError(const char* command, const std::string& message);

}  // namespace cli

#define VARUDARA_CLI_COMMAND(ident, ...) \
  static const ::cli::Registrar ident##_registrar(::cli::Command{__VA_ARGS__})

// varudara-cli: drives the search engine without a display.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "language/utf8.h"
#include "platform/app_paths.h"
#include "platform/files.h"

namespace cli {
namespace {

// The vector is created on first use. Registrars in different source files may run before main in
// any order, and a plain global vector might not be constructed yet when the first of them adds
// its command.
std::vector<Command>& MutableCommands() {
  static std::vector<Command> commands;
  return commands;
}

void PrintToolHelp(FILE* out) {
  std::fprintf(out,
               "Usage: varudara-cli [--home DIR] [--log] COMMAND [ARGS...]\n"
               "\n"
               "ROZORE Varudara desktop search, from the command line.\n"
               "\n"
               "Global options:\n"
               "  --home DIR   data folder (settings, logs, index); default $VARUDARA_HOME,\n"
               "               else $XDG_DATA_HOME/varudara, else ~/.local/share/varudara\n"
               "  --log        write the diagnostic log (log_N.txt in the data folder)\n"
               "  --help       this text; COMMAND --help describes a command\n"
               "\n"
               "Commands:\n");
  // Sorts a copy, since the table's own order follows the order of registration. The names are
  // char pointers, so strcmp is needed to compare their text and not their addresses.
  std::vector<Command> sorted = Commands();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const Command& c : sorted) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
  std::fprintf(out,
               "\nExit codes: 0 success, 1 failure, 2 bad usage or input, 3 nothing found,\n"
               "4 index in use by another process.\n");
}

}  // namespace

const std::vector<Command>& Commands() { return MutableCommands(); }

Registrar::Registrar(const Command& command) { MutableCommands().push_back(command); }

// Returns the usage status so that a command can report and leave in one statement: return
// UsageError(...).
int UsageError(const char* command, const std::string& message) {
  std::fprintf(stderr, "varudara-cli %s: %s\n", command, message.c_str());
  std::fprintf(stderr, "Try 'varudara-cli %s --help'.\n", command);
  return kExitUsage;
}

}  // namespace cli

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string home;
  bool log = platform::GetEnv("VARUDARA_LOG") == "1";
  size_t i = 0;
  // Global options are read only up to the first word without a dash, where i then stays as the
  // index of the command. In "--log search --x", i ends at 1 and --x is left to the command.
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      cli::PrintToolHelp(stdout);
      return cli::kExitOk;
    } else if (a == "--log") {
      log = true;
    } else if (a == "--home" || a.rfind("--home=", 0) == 0) {
      if (a == "--home") {
        if (i + 1 >= args.size()) {
          std::fprintf(stderr, "varudara-cli: --home needs a folder\n");
          return cli::kExitUsage;
        }
        home = args[++i];
      } else {
        // "--home=" is seven characters long, so "--home=/data" gives "/data".
        home = a.substr(7);
      }
      // An empty folder is refused in both spellings, because further down an empty home means
      // that the option was not given.
      if (home.empty()) {
        std::fprintf(stderr, "varudara-cli: --home needs a folder\n");
        return cli::kExitUsage;
      }
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "varudara-cli: unknown option '%s'\nTry 'varudara-cli --help'.\n",
                   a.c_str());
      return cli::kExitUsage;
    } else {
      break;
    }
  }
  // A missing command is an error, so the help goes to stderr with the usage status, unlike
  // --help, which prints to stdout and succeeds.
  if (i >= args.size()) {
    cli::PrintToolHelp(stderr);
    return cli::kExitUsage;
  }
  const std::string name = args[i];
  const std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
  for (const cli::Command& command : cli::Commands()) {
    if (name != command.name) continue;
    // Help is looked for before the data folder is set up, so it works even where that folder
    // cannot be used. The scan ends at "--": "search -- --help" passes --help on as an ordinary
    // argument.
    for (const std::string& a : rest) {
      if (a == "--") break;
      if (a == "--help" || a == "-h") {
        std::fputs(command.help, stdout);
        return cli::kExitOk;
      }
    }
    if (!platform::InitDataHome(home)) {
      std::fprintf(stderr, "varudara-cli: cannot use the data folder '%s'\n",
                   language::Utf8Display(home.empty() ? platform::DataHome() : home).c_str());
      return cli::kExitFailure;
    }
    cli::Context context;
    // Taken from the platform layer and not from the option, so that it also holds the default
    // folder when --home was not given.
    context.home = platform::DataHome();
    context.log_enabled = log;
    return command.run(context, rest);
  }
  std::fprintf(stderr, "varudara-cli: unknown command '%s'\nTry 'varudara-cli --help'.\n",
               name.c_str());
  return cli::kExitUsage;
}

#pragma once
// The read-only commands (search, show, stats) as functions, so that the
// command-line tool runs them over the index files and a running instance
// runs them over its live index, with the same output and exit codes. Each
// writes its output to `out` and its messages to `err`.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "search/search_exec.h"
#include "service/engine_socket.h"

namespace service {

// Exit codes of the commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNothingFound = 3;

// Opens the index a command reads, once its arguments have been checked.
// Returns null and sets `problem` (UTF-8) when there is no usable index.
using IndexSource = std::function<search::TSearchIndex*(std::string* problem)>;

// varudara-cli search ARGS...
int RunSearchCommand(const IndexSource& index, const std::vector<std::string>& args, FILE* out,
                     FILE* err);
int RunSearchCommand(search::TSearchIndex* index, const std::vector<std::string>& args, FILE* out,
                     FILE* err);
// varudara-cli show ARGS...
int RunShowCommand(const IndexSource& index, const std::vector<std::string>& args, FILE* out,
                   FILE* err);
int RunShowCommand(search::TSearchIndex* index, const std::vector<std::string>& args, FILE* out,
                   FILE* err);
// varudara-cli stats ARGS... over the files in `index_folder` (internal
// encoding, trailing "/"). `live_lines` (label, value), given by a running
// instance, follow the file figures: in a "Live:" block of the text, as the
// "live" object of --json.
int RunStatsCommand(const std::string& index_folder, const std::vector<std::string>& args,
                    FILE* out, FILE* err,
                    const std::vector<std::pair<std::string, std::string>>& live_lines = {});

// Runs search, show or stats as named by argv[0] over `index` (whose folder
// stats reads), writing to `out` and `err` as it goes (a search prints each
// row as it is read, so all the results of a large search are never held);
// its exit code, nullopt for any other command.
[[nodiscard]] std::optional<int> RunReadOnlyCommand(
    search::TSearchIndex* index, const std::vector<std::string>& argv, FILE* out, FILE* err,
    const std::vector<std::pair<std::string, std::string>>& live_lines = {});
// The same with the output collected.
[[nodiscard]] std::optional<CommandReply> RunReadOnlyCommand(
    search::TSearchIndex* index, const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& live_lines = {});

// Runs `command` with streams that collect what it writes.
[[nodiscard]] CommandReply CaptureCommand(const std::function<int(FILE* out, FILE* err)>& command);

// The search arguments with the folders of --folder and --in-folder made
// absolute against the current folder, for a process that runs elsewhere.
// Anything the search would refuse is left as it is, so the refusal reads the same.
[[nodiscard]] std::vector<std::string> AbsoluteSearchFolders(const std::vector<std::string>& args);

// Prints "varudara-cli COMMAND: MESSAGE" and the hint to --help to `err`;
// returns kExitUsage.
int UsageError(FILE* err, const char* command, const std::string& message);

// A JSON string of UTF-8 text; a byte that is not valid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string JsonString(std::string_view utf8);
// A JSON string of Windows-1251 text.
[[nodiscard]] std::string JsonText(std::string_view cp1251);
// The member `"key":"name"` for a name or path (the system's bytes): shown
// with U+FFFD for bytes that are not UTF-8, and then followed by the member
// `"key_bytes":"..."` that holds the exact bytes in the %XX form.
[[nodiscard]] std::string JsonNameMember(std::string_view key, std::string_view name);

}  // namespace service

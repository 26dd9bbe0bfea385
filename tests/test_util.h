#pragma once
// Helpers shared by the tests: temporary folders and running varudara-cli.

#include <string>
#include <vector>

namespace testutil {

// A fresh folder under $TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Path with a trailing "/".
  const std::string& path() const { return path_; }
  // Writes a file below the folder, creating parent folders; returns its path.
  std::string Write(const std::string& relative, const std::string& content) const;
  std::string Read(const std::string& relative) const;

 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs the built varudara-cli with `args`, feeding `input` on standard input.
// The command-line tool the tests run: $VARUDARA_TEST_CLI when set (to run the
// same tests against another build of it), else the one built beside them.
[[nodiscard]] std::string CliPath();

RunResult RunCli(const std::vector<std::string>& args, const std::string& input = {});
// Starts the command-line tool with `args` in the background, its output and
// messages appended to `output_file`; the child's process id (-1 on failure).
[[nodiscard]] int StartCli(const std::vector<std::string>& args, const std::string& output_file);
// A home folder of the command-line tool ("home/" in a temporary folder) and
// the folder "docs/" beside it: write the documents with dir.Write("docs/..."),
// then Index() adds the folder and indexes it.
class IndexedDocs {
 public:
  IndexedDocs();
  TempDir dir;
  const std::string home = dir.path() + "home/";
  // "folders add" then "update": the first run that failed, else the update.
  [[nodiscard]] RunResult Index() const;
  // Runs the tool on this home.
  RunResult Cli(std::vector<std::string> args) const;
};

// Runs any program.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& input = {});

}  // namespace testutil

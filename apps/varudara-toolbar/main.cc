// varudara-toolbar: hands a command to the desktop program the way a browser
// toolbar does. It writes the toolbar block and starts the program with "stb":
// a running instance carries the command out, otherwise the new instance does
// at its start.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "service/toolbar_block.h"

namespace {

constexpr char kUsage[] =
    "Usage: varudara-toolbar [--home DIR] [--no-start] COMMAND [TEXT...]\n"
    "\n"
    "Hands a command to the desktop program varudara, starting it when it does\n"
    "not run yet. COMMAND is a number or its name:\n"
    "  1 search TEXT   search for the words of TEXT\n"
    "  2 stop          stop indexing (or pause automatic indexing)\n"
    "  3 update        update the index\n"
    "  4 options       open the options window\n"
    "  5 quit          quit the program (it asks first)\n"
    "  6 rebuild       rebuild the index (it asks first)\n"
    "  --home DIR      the data folder the program is started with\n"
    "  --no-start      only write the command; the next \"varudara stb\" runs it\n"
    "TEXT is at most 1024 bytes in the program's character set.\n";

// The code is the position in kNames plus one, so the order of the names is fixed by the numbers
// in the usage text. "update" and "3" both give 3; "Update" or "03" matches nothing and gives 0,
// which stands for unknown.
int CommandCode(const std::string& word) {
  static const char* const kNames[] = {"search", "stop", "update", "options", "quit", "rebuild"};
  for (int i = 0; i < 6; ++i) {
    if (word == kNames[i] || word == std::to_string(i + 1)) return i + 1;
  }
  return 0;
}

// The desktop program beside this one (or beside it in the build tree), else
// the one on the PATH.
std::string ProgramPath() {
  char self[4096];
  // readlink does not terminate what it writes, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string folder(self, static_cast<size_t>(n));
    // Keeps the final slash, so "/opt/x/varudara-toolbar" becomes "/opt/x/" and a relative name
    // can be appended directly.
    folder = folder.substr(0, folder.rfind('/') + 1);
    for (const char* relative : {"varudara", "../varudara/varudara"}) {
      const std::string path = folder + relative;
      if (::access(path.c_str(), X_OK) == 0) return path;
    }
  }
  // Without a slash in the name, execvp searches the PATH for it.
  return "varudara";
}

}  // namespace

// Everything that can be refused is checked before WriteToolbarCommand, so a rejected call leaves
// the block as it was. The block is written before the program starts, because "stb" makes that
// program read it.
int main(int argc, char** argv) {
  std::string home;
  bool start = true;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // The options count only before the command: in "search --no-start" the second word is text to
    // search for. --help is the exception and is recognised at any position.
    if (a == "--home" && i + 1 < argc && rest.empty()) {
      home = argv[++i];
    } else if (a == "--no-start" && rest.empty()) {
      start = false;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const int command = CommandCode(rest[0]);
  if (command == 0) {
    std::fprintf(stderr, "varudara-toolbar: unknown command \"%s\"\n", rest[0].c_str());
    return 2;
  }
  std::string words;
  // Joins the words with single spaces: the arguments search, red and car give "red car".
  for (size_t i = 1; i < rest.size(); ++i) words += (i > 1 ? " " : "") + rest[i];
  // Only search depends on its text; the other commands are accepted without any.
  if (command == service::kCmdSearch && words.empty()) {
    std::fputs("varudara-toolbar: search needs the words to search for\n", stderr);
    return 2;
  }
  std::string text;
  // Converted before the length is checked, because the limit counts bytes of the program's
  // character set. 600 Cyrillic letters take 1200 bytes in UTF-8 but 600 here, and so fit within
  // 1024.
  if (!platform::Utf8ToCp1251(words, &text)) {
    std::fputs("varudara-toolbar: the text has characters the program cannot search for\n",
               stderr);
    return 2;
  }
  if (text.size() > service::kToolbarTextMax) {
    std::fprintf(stderr, "varudara-toolbar: the text is longer than %zu bytes\n",
                 service::kToolbarTextMax);
    return 2;
  }
  if (!service::WriteToolbarCommand(command, text)) {
    std::fputs("varudara-toolbar: the toolbar block cannot be written\n", stderr);
    return 1;
  }
  if (!start) return 0;
  const std::string program = ProgramPath();
  // execvp wants pointers to writable characters and a null pointer at the end. The array only
  // borrows from program, home_flag, home and stb, so those strings must stay alive and unchanged
  // until the call. With a data folder the result is: program, --home, DIR, stb.
  std::vector<char*> args;
  args.push_back(const_cast<char*>(program.c_str()));
  std::string home_flag = "--home";
  if (!home.empty()) {
    args.push_back(home_flag.data());
    args.push_back(home.data());
  }
  std::string stb = "stb";
  args.push_back(stb.data());
  args.push_back(nullptr);
  ::execvp(program.c_str(), args.data());
  // Reached only when execvp failed, since on success the desktop program replaces this process.
  // The command then remains in the block.
  std::fprintf(stderr, "varudara-toolbar: cannot start %s: %s\n", program.c_str(),
               std::strerror(errno));
  return 1;
}

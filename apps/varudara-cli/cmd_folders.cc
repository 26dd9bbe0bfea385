// "folders": lists, adds and removes the indexed folders.

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "foundation/file_helpers.h"
#include "foundation/indx_conf.h"
#include "foundation/name_case.h"
#include "instance.h"
#include "language/utf8.h"
#include "platform/app_paths.h"
#include "platform/files.h"

namespace cli {
namespace {

constexpr const char* kHelp =
    "Usage: varudara-cli folders\n"
    "       varudara-cli folders add FOLDER...\n"
    "       varudara-cli folders remove FOLDER...\n"
    "\n"
    "Lists the folders that are indexed, or adds and removes folders and saves\n"
    "the settings (conf.txt in the data folder). A folder to add must exist and\n"
    "lie on a local disk; if any folder is refused, nothing is changed. A running\n"
    "instance (watch, or the desktop program) follows the change at once.\n";

std::string Show(const std::string& name) { return language::Utf8Display(name); }

// The absolute, normalised spelling of a folder given on the command line.
bool ToFolder(const std::string& arg, std::string* folder) {
  const std::string& internal = arg;
  // Refused before the name is made absolute; *folder is left untouched and the callers return
  // kExitUsage.
  if (internal.empty()) {
    std::fprintf(stderr, "varudara-cli folders: an empty folder name\n");
    return false;
  }
  *folder = foundation::IncludeTrailingSlash(
      foundation::LexicallyNormalPath(platform::MakeAbsolutePath(internal)));
  // In the working folder /home/u the argument "docs/../music" has now become "/home/u/music/".
  // The trailing "/" matters to the callers: Remove compares whole strings, and Add looks for
  // parent folders by prefix.
  return true;
}

int List(const foundation::TINDXCONF& conf) {
  if (conf.file_dirs().empty()) {
    std::printf("No folders are indexed.\n");
    return kExitOk;
  }
  for (const std::string& folder : conf.file_dirs()) std::printf("%s\n", Show(folder).c_str());
  return kExitOk;
}

// A running instance holds the settings it started with: it is told to read
// the saved file again (nothing happens when none runs).
void TellInstance(const Context& context) { (void)ForwardToInstance(context, "reload", {}, 10000); }

// Works in two passes. The first checks the arguments and returns at the first bad one while conf
// is still untouched; the second adds the collected folders, saves once and tells the running
// instance. Keep new checks in the first pass, or a refusal could come after some folders were
// added.
int Add(const Context& context, foundation::TINDXCONF& conf, const std::vector<std::string>& args) {
  std::vector<std::string> folders;
  for (const std::string& arg : args) {
    std::string folder;
    if (!ToFolder(arg, &folder)) return kExitUsage;
    // Asked without the trailing "/", which would make a plain file look missing.
    const platform::FileInfo info =
        platform::GetFileInfo(folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder);
    if (!info.exists) {
      std::fprintf(stderr, "varudara-cli folders: '%s' does not exist\n", arg.c_str());
      return kExitUsage;
    }
    if (!info.is_dir) {
      std::fprintf(stderr, "varudara-cli folders: '%s' is not a folder\n", arg.c_str());
      return kExitUsage;
    }
    // Checked before anything is added, because conf.txt could not hold such a name and the folder
    // would not survive a save and reload.
    if (!foundation::TINDXCONF::IsStorableFolder(folder)) {
      std::fprintf(stderr,
                   "varudara-cli folders: '%s' cannot be stored in the settings (a name longer "
                   "than 255 characters, or one holding '=' or a line break)\n",
                   arg.c_str());
      return kExitUsage;
    }
    if (!platform::IsOnFixedDrive(folder)) {
      std::fprintf(stderr,
                   "varudara-cli folders: '%s' is not on a local disk (network and removable "
                   "drives are not indexed)\n",
                   arg.c_str());
      return kExitUsage;
    }
    folders.push_back(folder);
  }
  conf.ProhibitFileDirs_BUild();
  int added = 0;
  for (const std::string& folder : folders) {
    // A folder that is already listed is reported but is no error. It is not counted either, so a
    // call that names only listed folders writes nothing, tells no instance and still returns
    // kExitOk.
    if (!conf.AddFileDir(folder)) {
      std::printf("Already indexed: %s\n", Show(folder).c_str());
      continue;
    }
    ++added;
    std::printf("Added: %s\n", Show(folder).c_str());
    // Only a hint, as the folder has been added by now. The list therefore holds the folder
    // itself, and the strict size test keeps it from matching itself.
    for (const std::string& outer : conf.file_dirs()) {
      // For "/data/music/" and the outer folder "/data/" the first 6 characters agree, so the note
      // is printed. "/database/" does not match, because its sixth character is "b" and not "/".
      if (outer.size() < folder.size() && folder.compare(0, outer.size(), outer) == 0) {
        std::fprintf(stderr,
                     "varudara-cli folders: note: %s lies in %s; it is walked as part of %s "
                     "unless that walk skips it\n",
                     Show(folder).c_str(), Show(outer).c_str(), Show(outer).c_str());
        // One enclosing folder is enough for the note; further ones would only repeat it.
        break;
      }
    }
    // The test is made on the lower-case form of the name. It only warns: the folder stays in the
    // list and is saved with the others.
    if (conf.IsProhibitedDir(foundation::NameLower(folder)))
      std::fprintf(stderr,
                   "varudara-cli folders: note: %s lies in a system or program folder and is "
                   "never indexed\n",
                   Show(folder).c_str());
  }
  // Saving comes before TellInstance, because the instance is told to read the file again and
  // would otherwise find the old settings.
  if (added > 0 && !conf.SaveToFile()) {
    std::fprintf(stderr, "varudara-cli folders: cannot save %s\n", Show(conf.conf_file()).c_str());
    return kExitFailure;
  }
  if (added > 0) TellInstance(context);
  return kExitOk;
}

// Like Add, it first checks the arguments and only then changes conf, so one unknown folder leaves
// the list as it was. It does not ask whether the folder exists on disk, so a folder that has
// since been deleted or unmounted can still be taken off the list.
int Remove(const Context& context, foundation::TINDXCONF& conf,
           const std::vector<std::string>& args) {
  std::vector<std::string> folders;
  for (const std::string& arg : args) {
    std::string folder;
    if (!ToFolder(arg, &folder)) return kExitUsage;
    bool listed = false;
    // The whole string must match, upper and lower case included. ToFolder has already evened out
    // relative paths, ".." and a missing trailing "/".
    for (const std::string& existing : conf.file_dirs()) listed = listed || existing == folder;
    if (!listed) {
      std::fprintf(stderr, "varudara-cli folders: '%s' is not among the indexed folders\n",
                   arg.c_str());
      return kExitUsage;
    }
    folders.push_back(folder);
  }
  for (const std::string& folder : folders) {
    // A folder given twice passes the check above twice, since nothing is removed there; the
    // result of RemoveFileDir decides whether a line is printed for it.
    if (conf.RemoveFileDir(folder)) std::printf("Removed: %s\n", Show(folder).c_str());
  }
  if (!conf.SaveToFile()) {
    std::fprintf(stderr, "varudara-cli folders: cannot save %s\n", Show(conf.conf_file()).c_str());
    return kExitFailure;
  }
  TellInstance(context);
  return kExitOk;
}

// Loads the settings first, then picks the action from args[0]; no arguments at all mean "list".
// Add and Remove change this one conf object and save it themselves.
int RunFolders(Context& context, const std::vector<std::string>& args) {
  foundation::TINDXCONF::Options options;
  options.program_dir = context.home;
  options.log_enabled = context.log_enabled;
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kFull, options);
  (void)conf.LoadFromFile(false, false, false);
  if (args.empty() || args[0] == "list") {
    if (args.size() > 1) return UsageError("folders", "'list' takes no folders");
    return List(conf);
  }
  std::vector<std::string> paths;
  bool options_done = false;
  // Starts at 1 because args[0] is the action, which is checked only after the loop: an unknown
  // action with a bad option is reported for the option.
  for (size_t i = 1; i < args.size(); ++i) {
    if (!options_done && args[i] == "--") {
      options_done = true;
      continue;
    }
    // After "--" a folder name may begin with "-". A lone "-" is one character long and so counts
    // as a folder name even without it.
    if (!options_done && args[i].size() > 1 && args[i][0] == '-')
      return UsageError("folders", "unknown option '" + args[i] + "'");
    paths.push_back(args[i]);
  }
  if (args[0] == "add" || args[0] == "remove") {
    if (paths.empty()) return UsageError("folders", "'" + args[0] + "' needs at least one folder");
    return args[0] == "add" ? Add(context, conf, paths) : Remove(context, conf, paths);
  }
  return UsageError("folders", "unknown action '" + args[0] + "' (use add or remove)");
}

}  // namespace

VARUDARA_CLI_COMMAND(folders, "folders", "list, add or remove the indexed folders", kHelp,
                     RunFolders);

}  // namespace cli

/*
 * Works out the program's folders from the command line, the environment and the place of the
 * executable. InitDataHome settles the data home, creates it and fills it from the resource
 * folder; DataHome hands out the stored path, or resolves one itself when none is stored yet.
 */
#include "platform/app_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

std::mutex g_home_mutex;
std::string g_home;

std::string ResolveHome(std::string_view cli_home) {
  if (!cli_home.empty()) return WithTrailingSlash(cli_home);
  const std::string env_home = GetEnv("VARUDARA_HOME");
  if (!env_home.empty()) return WithTrailingSlash(env_home);
  const std::string xdg = GetEnv("XDG_DATA_HOME");
  // Only an absolute value counts, as the XDG specification asks; a relative one falls through to
  // the home folder.
  if (!xdg.empty() && xdg[0] == '/') return WithTrailingSlash(xdg) + "varudara/";
  return HomeFolder() + ".local/share/varudara/";
}

std::string MakeAbsolute(std::string path) {
  if (!path.empty() && path[0] != '/') {
    char cwd[PATH_MAX];
    // When getcwd fails the path is returned still relative.
    if (::getcwd(cwd, sizeof cwd) != nullptr) path = WithTrailingSlash(cwd) + path;
  }
  return path;
}

}  // namespace

std::string MakeAbsolutePath(std::string_view path) { return MakeAbsolute(std::string(path)); }

std::string WithTrailingSlash(std::string_view path) {
  std::string result(path);
  if (!result.empty() && result.back() != '/') result.push_back('/');
  return result;
}

bool InitDataHome(std::string_view cli_home) {
  std::string home = MakeAbsolute(ResolveHome(cli_home));
  if (home.empty() || home == "/") return false;
  if (!MakeDirs(home)) return false;
  {
    std::lock_guard lock(g_home_mutex);
    g_home = home;
  }
  // The copy is a best effort: without a resource folder, or when copying fails, the result is
  // still true. Files already in the data home keep their content.
  const std::string resources = ResourceFolder();
  // The language folder belongs in the index folder, which may live elsewhere:
  // the engine copies it there when the index folder has none.
  if (!resources.empty()) (void)CopyMissingFiles(resources, home, {"ISPELL"});
  return true;
}

const std::string& DataHome() {
  std::lock_guard lock(g_home_mutex);
  if (g_home.empty()) g_home = MakeAbsolute(ResolveHome({}));
  return g_home;
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the length must come from its result.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ResourceFolder() {
  const std::string exe = ExecutablePath();
  if (!exe.empty()) {
    const std::string exe_dir = exe.substr(0, exe.find_last_of('/') + 1);
    // The first candidate holding an ISPELL folder wins. For /opt/v/bin/x the second one is
    // /opt/v/bin/../share/varudara/.
    for (const char* relative : {"data/", "../share/varudara/", "../../data/", "../../../data/"}) {
      const std::string candidate = exe_dir + relative;
      if (DirExists(candidate + "ISPELL")) return candidate;
    }
  }
  const std::string source_data = std::string(VARUDARA_SOURCE_DIR) + "/data/";
  if (DirExists(source_data)) return source_data;
  return {};
}

bool CopyMissingFiles(std::string_view from, std::string_view to,
                      const std::vector<std::string>& skip) {
  std::vector<DirEntry> entries;
  if (!ListDir(from, &entries)) return false;
  const std::string src = WithTrailingSlash(from);
  const std::string dst = WithTrailingSlash(to);
  if (!MakeDirs(dst)) return false;
  bool ok = true;
  for (const DirEntry& entry : entries) {
    if (std::find(skip.begin(), skip.end(), entry.name) != skip.end()) continue;
    if (entry.is_dir) {
      // skip is not handed down, so it applies to this level only. The call stands before "&& ok"
      // so that one failure does not keep the remaining entries from being copied.
      ok = CopyMissingFiles(src + entry.name, dst + entry.name) && ok;
    } else if (!GetFileInfo(dst + entry.name).exists) {
      ok = CopyFile(src + entry.name, dst + entry.name) && ok;
    }
  }
  return ok;
}

std::string RuntimeFolder() {
  std::string base = GetEnv("XDG_RUNTIME_DIR");
  std::string folder;
  if (!base.empty() && base[0] == '/') {
    folder = WithTrailingSlash(base) + "varudara/";
  } else {
    folder = "/tmp/varudara-" + std::to_string(::getuid()) + "/";
  }
  // With a trailing slash lstat would follow a symbolic link, so the slash is taken off for the
  // system calls.
  const std::string sys = folder.substr(0, folder.size() - 1);
  if (::mkdir(sys.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // EEXIST says only that the name is taken, perhaps by a file, a link or another user's folder,
  // so type and owner are checked here.
  struct stat st;
  if (::lstat(sys.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  // 0077 covers the rights of group and others: an existing folder of mode 0755 is narrowed to
  // 0700.
  if ((st.st_mode & 0077) != 0 && ::chmod(sys.c_str(), 0700) != 0) return {};
  return folder;
}

}  // namespace platform

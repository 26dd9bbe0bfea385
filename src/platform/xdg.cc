/*
 * The user's folders, the mounted file systems and the mail program are looked up here from
 * environment variables and text files. Parsing is mostly kept apart from reading: the parsers
 * work on text they are given, and thin callers fetch it with a size limit. Folders carry a
 * trailing slash, so names can be appended directly and prefix comparisons stop at a whole path
 * component. Unreadable sources lead to an empty result or a default, not to an error.
 */
#include "platform/xdg.h"

#include <unistd.h>

#include "platform/app_paths.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace platform {
namespace {

constexpr uint64_t kMaxSettingsFile = 1024 * 1024;

std::string FromEnvOr(const char* variable, const char* relative_default) {
  const std::string value = GetEnv(variable);
  // Only absolute values count: "/tmp/c" gives "/tmp/c/", while "c" is ignored like an unset
  // variable and the default below the home folder is used.
  if (!value.empty() && value[0] == '/') return WithTrailingSlash(value);
  return HomeFolder() + relative_default;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Undoes the octal escapes (\040 for a space, \011, \012, \134) of the mounts table.
std::string UnescapeMountField(std::string_view field) {
  const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
        is_octal(field[i + 2]) && is_octal(field[i + 3])) {
      // "\040" gives 0*64 + 4*8 + 0 = 32, a space. The output is not scanned again, so "\134040"
      // ends as a backslash followed by "040".
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

std::string XdgConfigHome() { return FromEnvOr("XDG_CONFIG_HOME", ".config/"); }
std::string XdgCacheHome() { return FromEnvOr("XDG_CACHE_HOME", ".cache/"); }
std::string XdgDataHome() { return FromEnvOr("XDG_DATA_HOME", ".local/share/"); }
std::string XdgStateHome() { return FromEnvOr("XDG_STATE_HOME", ".local/state/"); }

std::string ParseXdgUserDir(std::string_view text, std::string_view name, std::string_view home) {
  std::string result;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    // For a last line without a newline this passes the end of the text and stops the loop.
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != name) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    std::string folder;
    if (value.substr(0, 5) == "$HOME") {
      std::string_view rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      // `home` has to end in a slash, as the leading ones of `rest` are gone: "$HOME/Music" with
      // "/home/u/" gives "/home/u/Music".
      folder = std::string(home) + std::string(rest);
    } else if (!value.empty() && value.front() == '/') {
      folder = std::string(value);
    } else {
      continue;  // relative paths are not allowed in this file
    }
    result = WithTrailingSlash(folder);  // the last assignment wins
  }
  // By the convention of this file, an entry that points at the home folder itself means the
  // folder is switched off, so it is reported like a missing one.
  if (result == WithTrailingSlash(home)) return {};
  return result;
}

std::string XdgUserDir(std::string_view name) {
  std::string text;
  if (!ReadFile(XdgConfigHome() + "user-dirs.dirs", &text, kMaxSettingsFile)) return {};
  return ParseXdgUserDir(text, name, HomeFolder());
}

std::vector<MountEntry> ParseMounts(std::string_view text) {
  std::vector<MountEntry> mounts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t first_space = line.find(' ');
    if (first_space == std::string_view::npos) continue;
    std::string_view rest = line.substr(first_space + 1);
    const size_t second_space = rest.find(' ');
    // Fields are split before unescaping, since a decoded name may contain spaces: "/dev/sda1
    // /mnt/my\040disk ext4 rw 0 0" gives the root "/mnt/my disk/" and the type "ext4". A line that
    // ends after the folder gets an empty type.
    const std::string sys_root = UnescapeMountField(rest.substr(0, second_space));
    if (sys_root.empty() || sys_root[0] != '/') continue;
    std::string type;
    if (second_space != std::string_view::npos) {
      const std::string_view after = rest.substr(second_space + 1);
      type = UnescapeMountField(after.substr(0, after.find(' ')));
    }
    mounts.push_back(MountEntry{WithTrailingSlash(sys_root), std::move(type)});
  }
  return mounts;
}

std::vector<MountEntry> Mounts() {
  std::string text;
  if (!ReadFile("/proc/self/mounts", &text, 16 * 1024 * 1024)) return {};
  return ParseMounts(text);
}

std::string MountTypeFor(std::string_view path, const std::vector<MountEntry>& mounts) {
  const std::string folder = WithTrailingSlash(path);
  const MountEntry* best = nullptr;
  for (const MountEntry& entry : mounts) {
    // The slash at the end of both sides keeps "/mnt/ab/" from matching the root "/mnt/a/". The
    // comparison is purely textual, so links in the path must be resolved beforehand.
    if (folder.compare(0, entry.root.size(), entry.root) != 0) continue;
    // The longest root wins: "/home/" beats "/" for "/home/u/". On equal length the later entry is
    // taken, because a later mount on the same folder hides the earlier one.
    if (best == nullptr || entry.root.size() >= best->root.size()) best = &entry;
  }
  return best == nullptr ? std::string() : best->type;
}

std::vector<std::string> ParseMountRoots(std::string_view text) {
  std::vector<std::string> roots;
  for (MountEntry& entry : ParseMounts(text)) {
    bool seen = false;
    // A folder mounted over appears more than once in the table; its first position is kept.
    for (const std::string& r : roots) seen = seen || r == entry.root;
    if (!seen) roots.push_back(std::move(entry.root));
  }
  return roots;
}

std::vector<std::string> MountRoots() {
  std::string text;
  if (!ReadFile("/proc/self/mounts", &text, 16 * 1024 * 1024)) return {"/"};
  return ParseMountRoots(text);
}

std::string DefaultMailtoHandler() {
  // The order of this list is the precedence, as the first file that yields a handler ends the
  // search.
  std::vector<std::string> files = {XdgConfigHome() + "mimeapps.list",
                                    XdgDataHome() + "applications/mimeapps.list"};
  std::string config_dirs = GetEnv("XDG_CONFIG_DIRS");
  if (config_dirs.empty()) config_dirs = "/etc/xdg";
  size_t pos = 0;
  while (pos <= config_dirs.size()) {
    size_t end = config_dirs.find(':', pos);
    if (end == std::string::npos) end = config_dirs.size();
    const std::string dir = config_dirs.substr(pos, end - pos);
    // Empty and relative pieces are skipped: "/a::b:/c" adds only the files in "/a/" and "/c/".
    if (!dir.empty() && dir[0] == '/') files.push_back(WithTrailingSlash(dir) + "mimeapps.list");
    pos = end + 1;
  }
  files.push_back("/usr/share/applications/mimeapps.list");
  for (const std::string& file : files) {
    IniFile ini(IniText::kForeign);
    if (!ini.Load(file)) continue;
    const std::string value = ini.GetString("Default Applications", "x-scheme-handler/mailto");
    // The value can be a list: "mail.desktop;other.desktop;" yields "mail.desktop". If the first
    // item is empty, the next file is tried.
    const std::string first(Trim(std::string_view(value).substr(0, value.find(';'))));
    if (!first.empty()) return first;
  }
  return {};
}

unsigned UserId() { return static_cast<unsigned>(::getuid()); }

}  // namespace platform

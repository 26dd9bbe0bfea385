/*
 * Finds the profile folders of mail programs and browsers by looking in fixed places for plain,
 * Snap and Flatpak installations. Thunderbird and Firefox share one lookup, which reads
 * profiles.ini or else lists the subfolders; the Chromium family is found by folder name alone.
 * Paths are joined by plain concatenation, so the home and base folders passed in must end with
 * "/", as the resulting paths do. A place that does not exist adds nothing.
 */
#include "collection/app_profiles.h"

#include <algorithm>

#include "foundation/file_helpers.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/xdg.h"

namespace collection {
namespace {

std::vector<platform::DirEntry> Folders(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDir(dir, &entries)) return {};
  // Symbolic links are left out even when they lead to a folder.
  std::erase_if(entries, [](const platform::DirEntry& e) { return e.is_symlink || !e.is_dir; });
  std::sort(
      entries.begin(), entries.end(),
      [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

std::vector<std::string> MozillaProfiles(const std::string& base, foundation::TIndxLog* /*log*/) {
  std::vector<std::string> profiles;
  if (!platform::DirExists(base)) return profiles;
  platform::IniFile ini(platform::IniText::kForeign);
  // Once loaded, profiles.ini is the whole answer: subfolders it does not name are not added, even
  // when it yields no profile.
  if (ini.Load(base + "profiles.ini")) {
    for (const std::string& section : ini.SectionNames()) {
      if (section.rfind("Profile", 0) != 0) continue;
      std::string path = ini.GetString(section, "Path");
      if (path.empty()) continue;
      // A missing IsRelative counts as relative; only "0" makes the path absolute. With base
      // "/home/u/.mozilla/firefox/", the path "ab.default" becomes
      // "/home/u/.mozilla/firefox/ab.default/".
      const bool relative = ini.GetString(section, "IsRelative", "1") != "0";
      path = foundation::IncludeTrailingSlash(relative ? base + path : path);
      // Compared in the final form, so a relative and an absolute entry for the same folder give
      // one profile.
      if (std::find(profiles.begin(), profiles.end(), path) == profiles.end())
        profiles.push_back(path);
    }
  } else {
    // Here every real subfolder counts as a profile, whatever it contains.
    for (const platform::DirEntry& e : Folders(base)) profiles.push_back(base + e.name + "/");
  }
  return profiles;
}

std::vector<std::string> ThunderbirdProfiles(const std::string& home, foundation::TIndxLog* log) {
  std::vector<std::string> all;
  for (const std::string& base :
       {home + ".thunderbird/", home + "snap/thunderbird/common/.thunderbird/",
        home + ".var/app/org.mozilla.Thunderbird/.thunderbird/"})
    for (std::string& p : MozillaProfiles(base, log)) all.push_back(std::move(p));
  return all;
}

std::vector<std::string> FirefoxProfiles(const std::string& home, foundation::TIndxLog* log) {
  std::vector<std::string> all;
  for (const std::string& base :
       {home + ".mozilla/firefox/", home + "snap/firefox/common/.mozilla/firefox/",
        home + ".var/app/org.mozilla.firefox/.mozilla/firefox/"})
    for (std::string& p : MozillaProfiles(base, log)) all.push_back(std::move(p));
  return all;
}

std::vector<BrowserProfile> ChromiumProfiles(const std::string& home) {
  std::vector<BrowserProfile> out;
  // Plain installations are looked up under the configuration folder, not under `home`, which only
  // places the Snap and Flatpak ones.
  const std::string config = platform::XdgConfigHome();
  const std::string snap = home + "snap/";
  const std::string flatpak = home + ".var/app/";
  struct Browser {
    std::string base;
    const char* name;
  };
  const Browser browsers[] = {
      {config + "chromium/", "Chromium"},
      {snap + "chromium/common/chromium/", "Chromium (Snap)"},
      {flatpak + "org.chromium.Chromium/config/chromium/", "Chromium (Flatpak)"},
      {config + "google-chrome/", "Google Chrome"},
      {flatpak + "com.google.Chrome/config/google-chrome/", "Google Chrome (Flatpak)"},
      {config + "BraveSoftware/Brave-Browser/", "Brave"},
      {snap + "brave/current/.config/BraveSoftware/Brave-Browser/", "Brave (Snap)"},
      {flatpak + "com.brave.Browser/config/BraveSoftware/Brave-Browser/", "Brave (Flatpak)"},
      {config + "vivaldi/", "Vivaldi"},
      {flatpak + "com.vivaldi.Vivaldi/config/vivaldi/", "Vivaldi (Flatpak)"},
      {config + "microsoft-edge/", "Microsoft Edge"},
      {flatpak + "com.microsoft.Edge/config/microsoft-edge/", "Microsoft Edge (Flatpak)"},
  };
  for (const Browser& b : browsers) {
    for (const platform::DirEntry& e : Folders(b.base)) {
      // The space in the prefix matters: "Profile 1" is taken, "Profiles" is not.
      if (e.name != "Default" && e.name.rfind("Profile ", 0) != 0) continue;
      out.push_back({b.name, e.name, b.base + e.name + "/"});
    }
  }
  return out;
}

}  // namespace collection

#pragma once
// Where the mail client and the browsers keep their users' data: the profile
// folders that a Mozilla "profiles.ini" lists, and the profile folders of the
// Chromium family.

#include <string>
#include <vector>

#include "foundation/indx_log.h"

namespace collection {

// The profile folders (trailing "/") listed by `base` + "profiles.ini"; when
// there is no such file, the subfolders of `base`. None when `base` is missing.
[[nodiscard]] std::vector<std::string> MozillaProfiles(const std::string& base,
                                                       foundation::TIndxLog* log);
// Thunderbird profiles of the user: the usual, snap and flatpak places.
[[nodiscard]] std::vector<std::string> ThunderbirdProfiles(const std::string& home,
                                                           foundation::TIndxLog* log);
[[nodiscard]] std::vector<std::string> FirefoxProfiles(const std::string& home,
                                                       foundation::TIndxLog* log);

struct BrowserProfile {
  std::string browser;  // "Chromium", "Google Chrome", "Chromium (Snap)", ...
  std::string name;     // the profile folder's name ("Default", "Profile 1")
  std::string path;     // with a trailing "/"
};
// Profiles (folders "Default" and "Profile N") of the browsers built on
// Chromium: Chromium, Google Chrome, Brave, Vivaldi and Microsoft Edge, as
// installed by the distribution, as a Snap or as a Flatpak under `home`
// (with a trailing "/"). A browser installed twice is told apart by how.
[[nodiscard]] std::vector<BrowserProfile> ChromiumProfiles(const std::string& home);

}  // namespace collection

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
  std::string browser;  // "Chromium", "Google Chrome"
  std::string name;     // the profile folder's name ("Default", "Profile 1")
  std::string path;     // with a trailing "/"
};
// Chromium and Google Chrome profiles (folders "Default" and "Profile N").
[[nodiscard]] std::vector<BrowserProfile> ChromiumProfiles();

}  // namespace collection

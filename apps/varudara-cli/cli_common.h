#pragma once
// Small helpers shared by the commands.

#include <cstdio>
#include <string>

#include "platform/app_paths.h"
#include "platform/encoding.h"
#include "platform/ini_file.h"
#include "service/commands.h"

namespace cli {

// The index folder named by conf.txt ("global" section, indx_dir), else the
// default below the data home. Read without loading the whole configuration,
// and chosen as the configuration chooses it (which ignores a folder that is
// not a full path), so that readers find the index the writer keeps.
inline std::string IndexFolderOf(const std::string& home) {
  platform::IniFile conf;
  if (conf.Load(home + "conf.txt")) {
    const std::string dir = conf.GetString("global", "indx_dir");
    if (!dir.empty() && dir[0] == '/') return platform::WithTrailingSlash(dir);
  }
  return home + "INDX/";
}

using service::JsonString;

}  // namespace cli

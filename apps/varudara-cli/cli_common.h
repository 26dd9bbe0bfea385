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
// default below the data home. Read without loading the whole configuration.
inline std::string IndexFolderOf(const std::string& home) {
  platform::IniFile conf;
  if (conf.Load(home + "conf.txt")) {
    const std::string dir = conf.GetString("global", "indx_dir");
    if (!dir.empty()) return platform::WithTrailingSlash(dir[0] == '/' ? dir : home + dir);
  }
  return home + "INDX/";
}

using service::JsonString;

}  // namespace cli

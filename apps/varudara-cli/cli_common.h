#pragma once
// Small helpers shared by the commands.

#include <cstdio>
#include <string>

#include "platform/app_paths.h"
#include "platform/encoding.h"
#include "platform/ini_file.h"
#include "service/commands.h"
#include "service/engine_socket.h"

namespace cli {

// The index folder named by conf.txt ("global" section, indx_dir), else the
// default below the data home, chosen as the configuration chooses it (which
// ignores a folder that is not a full path), so that readers find the index
// the writer keeps.
inline std::string IndexFolderOf(const std::string& home) {
  return service::IndexFolderOfHome(home);
}

using service::JsonString;

}  // namespace cli

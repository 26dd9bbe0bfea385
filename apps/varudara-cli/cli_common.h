#pragma once
// Small helpers shared by the commands.

#include <cstdio>
#include <string>

#include "platform/app_paths.h"
#include "platform/encoding.h"
#include "platform/ini_file.h"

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

// A JSON string of an internal (Windows-1251) text.
inline std::string JsonString(const std::string& cp1251) {
  std::string out = "\"";
  for (char ch : platform::Cp1251ToUtf8(cp1251)) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(ch));
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace cli

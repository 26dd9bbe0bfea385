#pragma once
// The index as the read-only commands (search, show) see it: the index folder
// named by conf.txt, a diagnostic log when asked for, and the index loaded
// without writing anything.
#include <cstdio>
#include <memory>
#include <string>

#include "cli.h"
#include "foundation/indx_log.h"
#include "platform/app_paths.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "search/search_exec.h"

namespace cli {

inline std::string IndexFolderOf(const std::string& home) {
  platform::IniFile conf;
  if (conf.Load(home + "conf.txt")) {
    const std::string dir = conf.GetString("global", "indx_dir");
    if (!dir.empty()) return platform::WithTrailingSlash(dir[0] == '/' ? dir : home + dir);
  }
  return home + "INDX/";
}

class IndexHandle {
 public:
  explicit IndexHandle(const Context& context) : log_(context.home) {
    log_.set_enabled(context.log_enabled);
    index_ = std::make_unique<search::TReadOnlyIndex>(IndexFolderOf(context.home), &log_);
  }
  [[nodiscard]] bool ok() const { return index_->CanSearch(); }
  [[nodiscard]] std::string problem() const { return platform::Cp1251ToUtf8(index_->problem()); }
  search::TReadOnlyIndex* get() { return index_.get(); }

 private:
  foundation::TIndxLog log_;
  std::unique_ptr<search::TReadOnlyIndex> index_;
};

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

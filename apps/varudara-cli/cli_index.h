#pragma once
// The index as the read-only commands (search, show) see it: the index folder
// named by conf.txt, a diagnostic log when asked for, and the index loaded
// without writing anything.
#include <cstdio>
#include <memory>
#include <string>

#include "cli.h"
#include "cli_common.h"
#include "foundation/indx_log.h"
#include "language/utf8.h"
#include "platform/app_paths.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "search/search_exec.h"

namespace cli {

class IndexHandle {
 public:
  explicit IndexHandle(const Context& context) : log_(context.home) {
    log_.set_enabled(context.log_enabled);
    index_ = std::make_unique<search::TReadOnlyIndex>(IndexFolderOf(context.home), &log_);
  }
  [[nodiscard]] bool ok() const { return index_->CanSearch(); }
  [[nodiscard]] std::string problem() const { return language::Utf8Display(index_->problem()); }
  search::TReadOnlyIndex* get() { return index_.get(); }

 private:
  foundation::TIndxLog log_;
  std::unique_ptr<search::TReadOnlyIndex> index_;
};


}  // namespace cli

#pragma once
// Reports the move of the index folder on standard error, for commands that
// open the index with a configuration load that may move it.

#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/indx_conf.h"
#include "language/utf8.h"

namespace cli {

class ConsoleMoveProgress : public foundation::IndexMoveProgress {
 public:
  void Begin(int file_count) override {
    total_ = file_count;
    done_ = 0;
    std::fprintf(stderr, "Moving the index (%d files)...\n", file_count);
  }
  void Step(std::string_view file_name) override {
    ++done_;
    std::fprintf(stderr, "  [%d/%d] %s\n", done_, total_, language::Utf8Display(file_name).c_str());
  }
  void End(bool moved) override {
    std::fprintf(stderr, moved ? "The index was moved.\n"
                               : "The index could not be moved; it stays where it was.\n");
  }

 private:
  int total_ = 0;
  int done_ = 0;
};

}  // namespace cli

// The word cutter and the normaliser on arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "word_cut_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem =
      language::CheckWordCut(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "word cut: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}

// Query parser and criteria translation on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "search/query_check.h"

// CheckQueryParse judges the input itself and gives its reason in problem; the abort turns a false
// answer into a crash that libFuzzer reports with its input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string problem;
  if (!search::CheckQueryParse(input, &problem)) {
    std::fprintf(stderr, "query check failed: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}

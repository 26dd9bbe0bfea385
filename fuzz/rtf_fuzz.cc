// Feeds arbitrary bytes to the RTF reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collection/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static collection::RtfReader reader;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text;
  (void)reader.ReadStream(input, "fuzz.rtf", nullptr, &text);
  // Every construct of the format is at least as long as the text it gives.
  if (text.size() > size) std::abort();
  return 0;
}

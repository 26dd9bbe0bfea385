// Feeds arbitrary bytes to the HTML reader (charset conversion and tag removal).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collection/html_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static collection::HtmlReader reader;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string text;
  (void)reader.ReadStream(input, "fuzz.html", nullptr, &text);
  // Neither the charset conversion nor the tag pass ever lengthens the text.
  if (text.size() > size) std::abort();
  return 0;
}

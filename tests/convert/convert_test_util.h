#pragma once
// Running one conversion in the test process, on a checked-in fixture or bytes.

#include <string>
#include <string_view>

#include "convert/convert_kinds.h"
#include "platform/files.h"

namespace convert {

inline std::string FixturePath(std::string_view name) {
  return std::string(VARUDARA_FORMATS_DIR) + "/" + std::string(name);
}

inline std::string FixtureBytes(std::string_view name) {
  std::string bytes;
  (void)platform::ReadFile(FixturePath(name), &bytes);
  return bytes;
}

inline foundation::ConvertResponse ConvertFile(std::string_view kind, std::string_view name,
                                               std::string options = {}) {
  foundation::ConvertRequest request{std::string(kind), FixturePath(name), std::move(options), {}};
  foundation::ConvertResponse response;
  RunConversion(request, &response);
  return response;
}

inline foundation::ConvertResponse ConvertBytes(std::string_view kind, std::string bytes,
                                                std::string options = {}) {
  foundation::ConvertRequest request{std::string(kind), {}, std::move(options), std::move(bytes)};
  foundation::ConvertResponse response;
  RunConversion(request, &response);
  return response;
}

}  // namespace convert

/*
 * Runs the converter inside the test process and hands back its response. ConvertFile passes the
 * path of a fixture, while ConvertBytes leaves the path empty and passes the content itself; both
 * end in RunConversion, so a test can compare the two routes. FixtureBytes and MakeZip supply
 * content for the second route, which lets a test build or alter a document in memory.
 */
#pragma once
// Running one conversion in the test process, on a checked-in fixture or bytes.

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A zip in memory with the given (name, content) members, deflated.
inline std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& parts) {
  // The buffer is sized up front because it cannot grow during writing. Names count twice, since a
  // zip stores each in the member's header and again in the central directory. A 17-byte name with
  // 6400 bytes of content adds 34 + 6400 + 100 + 256 = 6790 bytes.
  size_t capacity = 1 << 16;  // deflate grows incompressible data slightly
  for (const auto& part : parts)
    capacity += part.first.size() * 2 + part.second.size() + part.second.size() / 64 + 256;
  std::string out(capacity, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& [name, content] : parts) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing writes the central directory, so used is final only after this call.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

}  // namespace convert

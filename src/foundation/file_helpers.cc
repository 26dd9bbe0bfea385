#include "foundation/file_helpers.h"

#include <exception>
#include <vector>

#include "foundation/cp1251_case.h"
#include "platform/files.h"

namespace foundation {

bool MyLoadFromFile(TIndxLog* log, std::string_view file_name, std::string* stream,
                    uint64_t max_size) {
  try {
    std::string data;
    if (!file_name.empty() && platform::ReadFile(file_name, &data, max_size)) {
      *stream = std::move(data);
      return true;
    }
  } catch (const std::exception&) {
    // Falls through to the log line: the stream is left as it was.
  }
  LogWrite(log, "Exception MyLoadFromFile filename=" + std::string(file_name));
  return false;
}

bool ReadFileToString(TIndxLog* log, std::string_view file_name, std::string* result,
                      uint64_t max_size) {
  std::string stream;
  if (!MyLoadFromFile(log, file_name, &stream, max_size)) {
    LogWrite(log, "Exception ReadFileToString filename=" + std::string(file_name));
    return false;
  }
  *result = std::move(stream);
  return true;
}

std::string ExtractFileExtLower(std::string_view file_name) {
  const size_t dot = file_name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  const size_t slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos && slash > dot) return {};
  return Cp1251Lower(file_name.substr(dot));
}

std::string IncludeTrailingSlash(std::string_view path) {
  std::string result(path);
  if (!result.empty() && result.back() != '/') result.push_back('/');
  return result;
}

FileAttrs GetFileAttrs(std::string_view path) {
  FileAttrs attrs;
  if (path.empty()) return attrs;
  const platform::FileInfo info = platform::GetFileInfo(path);
  attrs.is_folder = info.exists && info.is_dir;
  attrs.is_encrypted = info.is_encrypted;
  return attrs;
}

std::string LexicallyNormalPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  std::vector<std::string_view> parts;
  size_t pos = 1;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = "/";
  for (std::string_view part : parts) out.append(part).push_back('/');
  if (path.back() != '/' && out.size() > 1) out.pop_back();
  return out;
}

std::string ExpandLongPath(std::string_view path) { return std::string(path); }

}  // namespace foundation

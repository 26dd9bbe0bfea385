/*
 * Loads whole files with logged failures, works out how folder paths relate, and escapes fields
 * for line-per-entry text files. The loaders read into a local string and move it to the caller's
 * after success, which is why a failed load changes nothing there. Folder matching is plain text
 * comparison and depends on the trailing slash that IncludeTrailingSlash adds. UnescapeLineField
 * accepts just the four escapes that AppendLineEscaped produces, so the two must change together.
 */
#include "foundation/file_helpers.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "foundation/name_case.h"
#include "platform/files.h"

namespace foundation {

bool MyLoadFromFile(TIndxLog* log, std::string_view file_name, std::string* stream,
                    uint64_t max_size) {
  try {
    std::string data;
    // An empty name ends like a failed read: a log line and false.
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
  // A failed load leaves two log lines, the one from MyLoadFromFile first.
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
  // "/a.b/readme" has its last dot at 2 and its last slash at 4, so the dot belongs to a folder
  // and there is no extension.
  if (slash != std::string_view::npos && slash > dot) return {};
  return NameLower(file_name.substr(dot));
}

std::string IncludeTrailingSlash(std::string_view path) {
  std::string result(path);
  if (!result.empty() && result.back() != '/') result.push_back('/');
  return result;
}

std::vector<std::string> OuterFolders(const std::vector<std::string>& folders,
                                      const std::function<bool(std::string_view)>& skipped) {
  std::vector<std::string> listed;
  for (const std::string& f : folders) {
    // The slash makes "/a" and "/a/" one entry and keeps "/a/" from matching "/ab/" as a prefix
    // below.
    std::string dir = IncludeTrailingSlash(f);
    if (!dir.empty() && std::find(listed.begin(), listed.end(), dir) == listed.end())
      listed.push_back(std::move(dir));
  }
  // Whether the walk of `outer` reaches `inner`, which lies below it.
  auto reaches = [&](const std::string& outer, const std::string& inner) {
    // With outer "/u/" and inner "/u/docs/x/" the loop starts at 3 and asks `skipped` about
    // "/u/docs/", then about "/u/docs/x/".
    size_t at = outer.size();
    while (at < inner.size()) {
      const size_t end = inner.find('/', at);
      if (end == std::string::npos || end == at) return false;
      if (inner[at] == '.') return false;
      if (skipped && skipped(std::string_view(inner).substr(0, end + 1))) return false;
      at = end + 1;
    }
    return true;
  };
  std::vector<std::string> out;
  for (const std::string& dir : listed) {
    bool inside = false;
    // Compares with the whole list, not with `out`, so an outer folder counts even when it comes
    // later in the order.
    for (const std::string& other : listed) {
      if (other.size() < dir.size() && dir.compare(0, other.size(), other) == 0 &&
          reaches(other, dir)) {
        inside = true;
        break;
      }
    }
    if (!inside) out.push_back(dir);
  }
  return out;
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
  // "/a/./b/../c/" keeps a, drops the dot, pushes and pops b, then keeps c: the result is "/a/c/".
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
  // The loop above ends on a slash; it stays if the input had one or if the result is the root
  // itself, as for "/a/..".
  if (path.back() != '/' && out.size() > 1) out.pop_back();
  return out;
}

std::string ExpandLongPath(std::string_view path) { return std::string(path); }

void AppendLineEscaped(std::string* out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\':
        *out += "\\\\";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      default:
        out->push_back(c);
    }
  }
}

bool UnescapeLineField(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
      continue;
    }
    // A backslash at the very end has no partner and is refused; `out` then holds the part decoded
    // so far.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        out->push_back('\\');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      default:
        return false;
    }
  }
  return true;
}


}  // namespace foundation

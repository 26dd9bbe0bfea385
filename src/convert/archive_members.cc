// Members of an archive, listed and unpacked in one pass. ZIP, GZIP (and the
// other compressors libarchive knows), TAR, CAB and LHA/LZH are read with
// libarchive; ARJ, ARC and ZOO with lsar and unar when they are installed.
//
// Options: "exts" and "extract" are comma lists of lower-case extensions:
// members whose extension is in "exts" are listed, and those also in
// "extract" are unpacked into files "dir" + "prefix" + "_" + number (names the
// caller chose; a member's own name never becomes a path). "name" is the
// archive's file name, for a bare compressed file. Members larger than
// "max_member" bytes, and any beyond "max_total" unpacked bytes, are listed
// without data.
//
// Output (binary): per member u32 flags (1: unpacked), u64 size, then the
// length-prefixed UTF-8 member name and internal path of the unpacked file.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_common.h"
#include "foundation/coding.h"
#include "platform/child_process.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/resource_limits.h"

namespace convert {
namespace {

constexpr uint64_t kDefaultMaxMember = uint64_t{128} << 20;
constexpr uint64_t kDefaultMaxTotal = uint64_t{512} << 20;
constexpr size_t kMaxMembers = 1000000;

struct Settings {
  std::string exts;
  std::string extract;
  std::string dir;
  std::string prefix;
  std::string name;
  uint64_t max_member = kDefaultMaxMember;
  uint64_t max_total = kDefaultMaxTotal;
};

uint64_t NumberOption(const foundation::ConvertRequest& request, std::string_view key,
                      uint64_t fallback) {
  if (auto value = foundation::FindOption(request.options, key)) {
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    if (ec == std::errc() && end == value->data() + value->size()) return n;
  }
  return fallback;
}

std::string TextOption(const foundation::ConvertRequest& request, std::string_view key) {
  auto value = foundation::FindOption(request.options, key);
  return value ? std::string(*value) : std::string();
}

std::string LowerExtension(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool InList(std::string_view list, std::string_view ext) {
  if (ext.empty()) return false;
  size_t at = 0;
  while (at <= list.size()) {
    const size_t comma = list.find(',', at);
    const std::string_view item = list.substr(at, comma == std::string_view::npos ? list.npos
                                                                                   : comma - at);
    if (item == ext) return true;
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return false;
}

}  // namespace

// A member's stored name as a relative path inside the archive: "\" becomes
// "/", and empty, "." and ".." steps and a leading "/" are dropped, so that no
// name can point outside the archive. Empty when nothing is left.
std::string CleanMemberName(std::string_view stored) {
  std::string out;
  std::string step;
  auto flush = [&] {
    if (!step.empty() && step != "." && step != "..") {
      if (!out.empty()) out.push_back('/');
      out += step;
    }
    step.clear();
  };
  for (char c : stored) {
    if (c == '/' || c == '\\') {
      flush();
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      step.push_back(c);
    }
  }
  flush();
  return out;
}

namespace {

class MemberWriter {
 public:
  MemberWriter(const Settings& settings, std::string* out, std::string* notes)
      : settings_(settings), out_(out), notes_(notes) {}

  [[nodiscard]] bool Wanted(std::string_view name) const {
    return InList(settings_.exts, LowerExtension(name));
  }
  [[nodiscard]] bool WantsData(std::string_view name, uint64_t size_hint) {
    if (!InList(settings_.extract, LowerExtension(name)) || settings_.dir.empty()) return false;
    if (size_hint > settings_.max_member || written_ + size_hint > settings_.max_total) {
      Note("member " + std::string(name) + " too large to unpack");
      return false;
    }
    return true;
  }
  // A fresh file for the next member's data; -1 when it cannot be made.
  int OpenFile(std::string* path) {
    *path = settings_.dir + settings_.prefix + "_" + std::to_string(count_);
    return ::open(platform::SysPath(*path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  // Checks one more piece of data against the limits; false: stop unpacking it.
  [[nodiscard]] bool Grow(std::string_view name, uint64_t member_bytes, size_t piece) {
    if (member_bytes + piece > settings_.max_member ||
        written_ + member_bytes + piece > settings_.max_total) {
      Note("member " + std::string(name) + " unpacks to more than the limit");
      return false;
    }
    return true;
  }
  void Add(std::string_view name, uint64_t size, const std::string& file, uint64_t written) {
    written_ += written;
    foundation::PutFixed32(out_, file.empty() ? 0 : 1);
    foundation::PutFixed64(out_, size);
    foundation::PutFixed32(out_, static_cast<uint32_t>(name.size()));
    out_->append(name);
    foundation::PutFixed32(out_, static_cast<uint32_t>(file.size()));
    out_->append(file);
    ++count_;
  }
  void Note(const std::string& text) {
    if (notes_->size() < 2000) *notes_ += text + "; ";
  }
  [[nodiscard]] size_t count() const { return count_; }

 private:
  const Settings& settings_;
  std::string* out_;
  std::string* notes_;
  uint64_t written_ = 0;
  size_t count_ = 0;
};

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// 1: read; 0: libarchive does not know the format; -1: a known format that failed.
int ReadWithLibarchive(const foundation::ConvertRequest& request, const Settings& settings,
                       MemberWriter* writer, std::string* message) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_filter_all(a.get());
  // The archive types of the program; others (RAR, 7-Zip, ISO images and the
  // like) yield no members and are indexed by name.
  archive_read_support_format_zip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_cab(a.get());
  archive_read_support_format_lha(a.get());
  archive_read_support_format_empty(a.get());
  // A bare compressed file (.gz) is one member named after the archive.
  archive_read_support_format_raw(a.get());
  const int opened =
      request.path.empty()
          ? archive_read_open_memory(a.get(), request.data.data(), request.data.size())
          : archive_read_open_filename(a.get(), platform::SysPath(request.path).c_str(), 65536);
  if (opened != ARCHIVE_OK) {
    *message = archive_error_string(a.get()) != nullptr ? archive_error_string(a.get())
                                                        : "unknown archive type";
    return 0;
  }
  archive_entry* entry = nullptr;
  std::vector<char> buffer(1 << 16);
  bool first = true;
  for (;;) {
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc == ARCHIVE_FATAL || (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)) {
      const char* why = archive_error_string(a.get());
      if (first) {
        *message = why != nullptr ? why : "unreadable archive";
        return 0;
      }
      writer->Note(std::string("archive broken after some members: ") + (why ? why : ""));
      break;
    }
    const bool raw = archive_format(a.get()) == ARCHIVE_FORMAT_RAW;
    if (first && raw && archive_filter_count(a.get()) <= 1) {
      *message = "unknown archive type";
      return 0;  // not compressed either: not an archive at all
    }
    first = false;
    if (writer->count() >= kMaxMembers) {
      writer->Note("too many members");
      break;
    }
    if (!raw && archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string name;
    if (raw) {
      std::string base = settings.name.substr(settings.name.find_last_of('/') + 1);
      const std::string ext = LowerExtension(base);
      if (ext == ".gz" || ext == ".z" || ext == ".bz2" || ext == ".xz")
        base.resize(base.size() - ext.size());
      name = CleanMemberName(base.empty() ? "data" : base);
    } else {
      const char* utf8 = archive_entry_pathname_utf8(entry);
      const char* stored = utf8 != nullptr ? utf8 : archive_entry_pathname(entry);
      if (stored == nullptr) continue;
      name = CleanMemberName(stored);
      if (name != stored) writer->Note("member name " + std::string(stored) + " read as " + name);
    }
    if (name.empty() || !writer->Wanted(name)) continue;
    const bool sized = archive_entry_size_is_set(entry) != 0;
    const uint64_t size = sized && archive_entry_size(entry) > 0
                              ? static_cast<uint64_t>(archive_entry_size(entry))
                              : 0;
    std::string file;
    uint64_t written = 0;
    if (writer->WantsData(name, size)) {
      const int fd = writer->OpenFile(&file);
      bool ok = fd >= 0;
      for (;;) {
        if (!ok) break;
        const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
          const char* why = archive_error_string(a.get());
          writer->Note("cannot unpack " + name + ": " + (why ? why : ""));
          ok = false;
          break;
        }
        if (!writer->Grow(name, written, static_cast<size_t>(n)) ||
            !platform::WriteFully(fd, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
          ok = false;
          break;
        }
        written += static_cast<uint64_t>(n);
      }
      if (fd >= 0) ::close(fd);
      if (!ok || written == 0) {
        if (!file.empty()) (void)platform::RemoveFile(file);
        file.clear();
      }
    }
    writer->Add(name, file.empty() ? size : written, file, written);
  }
  return 1;
}

// --- lsar / unar -----------------------------------------------------------

std::string FindOnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Runs a program and collects its standard output, at most `max` bytes.
bool RunForOutput(const std::string& program, const std::vector<std::string>& args, size_t max,
                  std::string* out) {
  platform::ChildProcess child;
  if (!child.Start(program, args, 1)) return false;
  const int64_t deadline = platform::MonotonicMillis() + 60000;
  out->clear();
  for (;;) {
    const size_t before = out->size();
    if (!child.ReadExact(65536, out, deadline)) {
      if (child.error() != "closed") return false;
      break;
    }
    if (out->size() > max || out->size() == before) return false;
  }
  child.Stop(5000);
  return child.end_state() == "exit 0";
}

// The string value that follows `key` in a JSON object text, with escapes undone.
bool JsonString(std::string_view object, std::string_view key, std::string* value) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  size_t at = object.find(quoted);
  if (at == std::string_view::npos) return false;
  at = object.find('"', object.find(':', at + quoted.size()));
  if (at == std::string_view::npos) return false;
  value->clear();
  for (size_t i = at + 1; i < object.size(); ++i) {
    char c = object[i];
    if (c == '"') return true;
    if (c != '\\') {
      value->push_back(c);
      continue;
    }
    if (++i >= object.size()) return false;
    c = object[i];
    if (c == 'u' && i + 4 < object.size()) {
      unsigned cp = 0;
      std::from_chars(object.data() + i + 1, object.data() + i + 5, cp, 16);
      AppendUtf8(value, cp);
      i += 4;
    } else {
      value->push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
    }
  }
  return false;
}

bool JsonNumber(std::string_view object, std::string_view key, uint64_t* value) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  size_t at = object.find(quoted);
  if (at == std::string_view::npos) return false;
  at = object.find(':', at + quoted.size());
  if (at == std::string_view::npos) return false;
  while (++at < object.size() && object[at] == ' ') {
  }
  return std::from_chars(object.data() + at, object.data() + object.size(), *value).ec ==
         std::errc();
}

bool ReadWithUnar(const foundation::ConvertRequest& request, MemberWriter* writer,
                  std::string* message) {
  const std::string lsar = FindOnPath("lsar");
  const std::string unar = FindOnPath("unar");
  if (lsar.empty() || unar.empty() || request.path.empty()) return false;
  const std::string archive = platform::SysPath(request.path);
  std::string json;
  if (!RunForOutput(lsar, {"-j", "--", archive}, 64 << 20, &json) ||
      json.find("\"lsarContents\"") == std::string::npos) {
    *message += "; lsar cannot list it";
    return false;
  }
  // lsar knows many formats; it stands in for the three libarchive lacks.
  std::string format;
  (void)JsonString(json, "lsarFormatName", &format);
  for (char& c : format)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!format.starts_with("ARJ") && !format.starts_with("ARC") && !format.starts_with("ZOO")) {
    *message += "; an archive of type " + format + " is not read";
    return false;
  }
  // Each member is one object inside "lsarContents"; their fields hold no braces
  // outside strings.
  size_t at = json.find('[', json.find("\"lsarContents\""));
  int depth = 0;
  bool in_string = false;
  size_t start = 0;
  for (size_t i = at + 1; at != std::string::npos && i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' && depth++ == 0) start = i;
    else if (c == '}' && --depth == 0) {
      const std::string_view object(json.data() + start, i + 1 - start);
      std::string stored;
      uint64_t index = 0;
      uint64_t size = 0;
      uint64_t is_dir = 0;
      (void)JsonNumber(object, "XADIsDirectory", &is_dir);
      if (is_dir != 0 || !JsonString(object, "XADFileName", &stored) ||
          !JsonNumber(object, "XADIndex", &index))
        continue;
      (void)JsonNumber(object, "XADFileSize", &size);
      const std::string name = CleanMemberName(stored);
      if (name.empty() || !writer->Wanted(name)) continue;
      std::string file;
      uint64_t written = 0;
      std::string data;
      if (writer->WantsData(name, size) &&
          RunForOutput(unar, {"-q", "-o", "-", "-i", "--", archive, std::to_string(index)},
                       static_cast<size_t>(kDefaultMaxMember), &data) &&
          !data.empty()) {
        const int fd = writer->OpenFile(&file);
        if (fd >= 0 && platform::WriteFully(fd, data)) {
          written = data.size();
        } else {
          if (!file.empty()) (void)platform::RemoveFile(file);
          file.clear();
        }
        if (fd >= 0) ::close(fd);
      }
      writer->Add(name, size, file, written);
    } else if (c == ']' && depth == 0) {
      break;
    }
  }
  return true;
}

}  // namespace

bool ConvertArchive(const foundation::ConvertRequest& request,
                    foundation::ConvertResponse* response) {
  Settings settings;
  settings.exts = TextOption(request, "exts");
  settings.extract = TextOption(request, "extract");
  settings.dir = TextOption(request, "dir");
  settings.prefix = TextOption(request, "prefix");
  settings.name = TextOption(request, "name");
  if (settings.name.empty()) settings.name = request.path;
  settings.max_member = NumberOption(request, "max_member", kDefaultMaxMember);
  settings.max_total = NumberOption(request, "max_total", kDefaultMaxTotal);
  if (settings.prefix.empty() || settings.prefix.find('/') != std::string::npos)
    settings.prefix = "member";
  std::string notes;
  MemberWriter writer(settings, &response->output, &notes);
  std::string why;
  const int read = ReadWithLibarchive(request, settings, &writer, &why);
  if (read == 0 && !ReadWithUnar(request, &writer, &why)) {
    response->message = "no reader for this archive: " + why;
    return false;
  }
  response->message = notes;
  return true;
}

}  // namespace convert

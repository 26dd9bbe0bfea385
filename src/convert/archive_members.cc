// Members of an archive, listed and unpacked in one pass. ZIP, GZIP (and the
// other compressors libarchive knows), TAR, CAB and LHA/LZH are read with
// libarchive; ARJ, ARC and ZOO with lsar and unar when they are installed.
//
// Options: "exts" and "extract" are comma lists of lower-case extensions:
// members whose extension is in "exts" are listed, and those also in
// "extract" are unpacked, one after another, into the file "pack": a file the
// caller made and holds open (it is never created here, and a member's own
// name never becomes a path). "name" is the archive's file name, for a bare
// compressed file. Members larger than "max_member" bytes, and any beyond
// "max_total" unpacked bytes, are listed without data. A member whose
// extension is in "nest" (the archive types) is also opened as an archive of
// its own, kMaxArchiveDepth archives deep: its members are listed as
// "inner.zip/member", and everything nested counts against the one archive's
// limits (its bytes, held in memory while it is read, against "max_total").
//
// Output (binary): per member u32 flags (1: unpacked), u64 size, u64 offset
// and u64 length of its data in the pack, then the length-prefixed UTF-8
// member name.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_common.h"
#include "foundation/coding.h"
#include "platform/charset.h"
#include "platform/child_process.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/resource_limits.h"

namespace convert {
namespace {

constexpr uint64_t kDefaultMaxMember = uint64_t{128} << 20;
constexpr uint64_t kDefaultMaxTotal = uint64_t{512} << 20;
constexpr size_t kMaxMembers = 1000000;
// Archives inside one another, the outermost counted.
constexpr int kMaxArchiveDepth = 5;

struct Settings {
  std::string exts;
  std::string extract;
  std::string nest;
  std::string pack;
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

// A stored member name as UTF-8. Names flagged as UTF-8 and the UTF-8 names of
// archivers on Linux are taken as they are; other names are in the OEM code
// page of the DOS and Windows archivers that wrote them, 866 for Cyrillic.
// Cyrillic in code page 866 can pass for UTF-8 (it uses only the bytes 80-AF
// and E0-F1, so "\xE0\xA0\xAA" is one valid character), which real UTF-8
// names made of letters rarely do: such a name is read as code page 866.
std::string StoredNameToUtf8(std::string_view stored) {
  bool oem_letters_only = true;
  bool high = false;
  for (char ch : stored) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) continue;
    high = true;
    if (!(c <= 0xAF || (c >= 0xE0 && c <= 0xF1))) oem_letters_only = false;
  }
  if (!high) return std::string(stored);
  if (platform::IsValidUtf8(stored) && !oem_letters_only) return std::string(stored);
  std::string out;
  if (platform::CharsetToUtf8("CP866", stored, &out)) return out;
  // No converter for the code page: keep what is valid.
  out = std::string(stored);
  MakeValidUtf8(&out);
  return out;
}

namespace {

class MemberWriter {
 public:
  MemberWriter(const Settings& settings, std::string* out, std::string* notes)
      : settings_(settings), out_(out), notes_(notes) {
    if (settings_.pack.empty()) return;
    // The caller's own file: an existing regular file, never a link.
    fd_ = ::open(settings_.pack.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) Note("cannot open the member pack; members are listed without data");
  }
  ~MemberWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemberWriter(const MemberWriter&) = delete;
  MemberWriter& operator=(const MemberWriter&) = delete;

  [[nodiscard]] bool Wanted(std::string_view name) const {
    return InList(settings_.exts, LowerExtension(name));
  }
  [[nodiscard]] bool WantsData(std::string_view name, uint64_t size_hint) {
    if (!InList(settings_.extract, LowerExtension(name)) || fd_ < 0) return false;
    if (size_hint > settings_.max_member || written_ + size_hint > settings_.max_total) {
      Note("member " + std::string(name) + " too large to unpack");
      return false;
    }
    return true;
  }
  // Appends one piece of the current member's data, within the limits;
  // false: stop unpacking it (Drop then gives its room back).
  [[nodiscard]] bool Write(std::string_view name, std::string_view piece) {
    if (member_bytes_ + piece.size() > settings_.max_member ||
        written_ + member_bytes_ + piece.size() > settings_.max_total) {
      Note("member " + std::string(name) + " unpacks to more than the limit");
      return false;
    }
    if (!platform::WriteFully(fd_, piece)) {
      Note("cannot write the data of " + std::string(name));
      return false;
    }
    member_bytes_ += piece.size();
    return true;
  }
  // Forgets what was written of the current member.
  void Drop() {
    if (member_bytes_ > 0 && (::ftruncate(fd_, static_cast<off_t>(written_)) != 0 ||
                              ::lseek(fd_, static_cast<off_t>(written_), SEEK_SET) < 0)) {
      // The pack can no longer be trusted past this point.
      ::close(fd_);
      fd_ = -1;
    }
    member_bytes_ = 0;
  }
  // Lists the member, with the data written since the last Add.
  void Add(std::string_view name, uint64_t size) {
    const uint64_t length = member_bytes_;
    foundation::PutFixed32(out_, length > 0 ? 1 : 0);
    foundation::PutFixed64(out_, length > 0 ? length : size);
    foundation::PutFixed64(out_, length > 0 ? written_ : 0);
    foundation::PutFixed64(out_, length);
    foundation::PutFixed32(out_, static_cast<uint32_t>(name.size()));
    out_->append(name);
    written_ += length;
    member_bytes_ = 0;
    ++count_;
  }
  void Note(const std::string& text) {
    if (notes_->size() < 2000) *notes_ += text + "; ";
  }
  [[nodiscard]] size_t count() const { return count_; }

  // Whether a member is an archive to open in turn at this depth.
  [[nodiscard]] bool Nests(std::string_view name, int depth) const {
    return depth + 1 < kMaxArchiveDepth && InList(settings_.nest, LowerExtension(name));
  }
  // Whether a nested archive of `bytes` may be held in memory: no larger
  // than a member may be, and within what the whole archive may unpack.
  [[nodiscard]] bool NestedFits(uint64_t bytes) const {
    return bytes <= settings_.max_member && written_ + nested_ + bytes <= settings_.max_total;
  }
  // Takes `bytes` more of a nested archive read into memory from that room.
  [[nodiscard]] bool TakeNested(uint64_t bytes) {
    if (!NestedFits(bytes)) return false;
    nested_ += bytes;
    return true;
  }

 private:
  const Settings& settings_;
  std::string* out_;
  std::string* notes_;
  int fd_ = -1;
  uint64_t written_ = 0;       // bytes of the members listed so far
  uint64_t member_bytes_ = 0;  // of the member being unpacked
  uint64_t nested_ = 0;        // bytes of nested archives read into memory
  size_t count_ = 0;
};

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

int ReadWithLibarchive(const foundation::ConvertRequest& request, const Settings& settings,
                       MemberWriter* writer, std::string* message, std::string_view prefix,
                       int depth);

// The current member of `a`, an archive itself, read into memory within the
// limits and its members listed below its name.
void ReadNested(archive* a, const foundation::ConvertRequest& request, const Settings& settings,
                MemberWriter* writer, const std::string& name, uint64_t size_hint, int depth) {
  if (!writer->NestedFits(size_hint)) {
    writer->Note("archive " + name + " too large to open inside the archive");
    return;
  }
  foundation::ConvertRequest inner{request.kind, {}, {}, {}};
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0 || !writer->TakeNested(static_cast<uint64_t>(n))) {
      writer->Note("cannot open the archive " + name + " inside the archive");
      return;
    }
    inner.data.append(buffer.data(), static_cast<size_t>(n));
  }
  Settings nested = settings;
  nested.name = name;
  std::string why;
  if (ReadWithLibarchive(inner, nested, writer, &why, name + "/", depth + 1) == 0)
    writer->Note("archive " + name + " inside the archive not read: " + why);
}

// 1: read; 0: libarchive does not know the format; -1: a known format that failed.
int ReadWithLibarchive(const foundation::ConvertRequest& request, const Settings& settings,
                       MemberWriter* writer, std::string* message, std::string_view prefix,
                       int depth) {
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
          : archive_read_open_filename(a.get(), request.path.c_str(), 65536);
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
      // In a UTF-8 locale (see ConvertArchive) the name is UTF-8 when the
      // archive says so, else the bytes as stored.
      const char* stored = archive_entry_pathname(entry);
      if (stored == nullptr) stored = archive_entry_pathname_utf8(entry);
      if (stored == nullptr) continue;
      const std::string decoded = StoredNameToUtf8(stored);
      name = CleanMemberName(decoded);
      if (name != decoded) writer->Note("member name " + decoded + " read as " + name);
    }
    if (name.empty()) continue;
    if (!prefix.empty()) name = std::string(prefix) + name;
    const bool sized = archive_entry_size_is_set(entry) != 0;
    const uint64_t size = sized && archive_entry_size(entry) > 0
                              ? static_cast<uint64_t>(archive_entry_size(entry))
                              : 0;
    if (!raw && writer->Nests(name, depth)) {
      // Listed by its name, then read as an archive in its own right.
      if (writer->Wanted(name)) writer->Add(name, size);
      ReadNested(a.get(), request, settings, writer, name, size, depth);
      continue;
    }
    if (!writer->Wanted(name)) continue;
    if (writer->WantsData(name, size)) {
      bool ok = true;
      for (;;) {
        const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
          const char* why = archive_error_string(a.get());
          writer->Note("cannot unpack " + name + ": " + (why ? why : ""));
          ok = false;
          break;
        }
        if (!writer->Write(name, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
          ok = false;
          break;
        }
      }
      if (!ok) writer->Drop();
    }
    writer->Add(name, size);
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
  const std::string& archive = request.path;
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
      std::string data;
      if (writer->WantsData(name, size) &&
          RunForOutput(unar, {"-q", "-o", "-", "-i", "--", archive, std::to_string(index)},
                       static_cast<size_t>(kDefaultMaxMember), &data) &&
          !data.empty() && !writer->Write(name, data))
        writer->Drop();
      writer->Add(name, size);
    } else if (c == ']' && depth == 0) {
      break;
    }
  }
  return true;
}

}  // namespace

bool ConvertArchive(const foundation::ConvertRequest& request,
                    foundation::ConvertResponse* response) {
  // libarchive turns names flagged as UTF-8 into the locale's charset; in the
  // C locale Cyrillic cannot be written and such a name is lost.
  static const bool utf8_locale = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  (void)utf8_locale;
  Settings settings;
  settings.exts = TextOption(request, "exts");
  settings.extract = TextOption(request, "extract");
  settings.nest = TextOption(request, "nest");
  settings.pack = TextOption(request, "pack");
  settings.name = TextOption(request, "name");
  if (settings.name.empty()) settings.name = request.path;
  settings.max_member = NumberOption(request, "max_member", kDefaultMaxMember);
  settings.max_total = NumberOption(request, "max_total", kDefaultMaxTotal);
  std::string notes;
  MemberWriter writer(settings, &response->output, &notes);
  std::string why;
  const int read = ReadWithLibarchive(request, settings, &writer, &why, {}, 0);
  if (read == 0 && !ReadWithUnar(request, &writer, &why)) {
    response->message = "no reader for this archive: " + why;
    return false;
  }
  response->message = notes;
  return true;
}

}  // namespace convert

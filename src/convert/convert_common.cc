/*
 * Bounds a conversion's input, output and CPU time, and turns text into UTF-8 or HTML. The CPU
 * part is one process-wide counter: the signal handler raises it and CpuTimeRunOut polls it, so
 * polling code can stop early. The other functions keep no state between calls.
 */
#include "convert/convert_common.h"

#include <atomic>
#include <charconv>
#include <csignal>

#include "platform/encoding.h"
#include "platform/files.h"

namespace convert {
namespace {

std::atomic<int> g_cpu_signals{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnCpuLimit(int) {
  // fetch_add returns the old count, so the third signal passes the test; with the default action
  // restored, raising it again ends the process.
  if (g_cpu_signals.fetch_add(1) + 1 >= 3) {
    std::signal(SIGXCPU, SIG_DFL);
    std::raise(SIGXCPU);
  }
}

}  // namespace

void ArmCpuLimitSignal() {
  g_cpu_signals.store(0);
  struct sigaction action {};
  action.sa_handler = OnCpuLimit;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  (void)sigaction(SIGXCPU, &action, nullptr);
}

bool CpuTimeRunOut() { return g_cpu_signals.load() > 0; }

// `bytes` ends up viewing either the request's own data or `storage`, so both must outlive it
// unchanged.
bool LoadInput(const foundation::ConvertRequest& request, std::string* storage,
               std::string_view* bytes, std::string* message) {
  if (request.path.empty()) {
    *bytes = request.data;
    return true;
  }
  const platform::FileInfo info = platform::GetFileInfo(request.path);
  if (!info.exists || info.is_dir) {
    *message = "cannot open " + request.path;
    return false;
  }
  if (info.size > kMaxInputBytes) {
    *message = "too large: " + std::to_string(info.size) + " bytes";
    return false;
  }
  if (!platform::ReadFile(request.path, storage, kMaxInputBytes)) {
    *message = "cannot read " + request.path;
    return false;
  }
  *bytes = *storage;
  return true;
}

size_t MaxOutput(const foundation::ConvertRequest& request) {
  if (auto value = foundation::FindOption(request.options, "max_output")) {
    size_t n = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    // The whole value must be a positive number: "10k", "0" or an overflowing one gives the
    // default.
    if (ec == std::errc() && end == value->data() + value->size() && n > 0) return n;
  }
  return kDefaultMaxOutput;
}

void AppendUtf8(std::string* out, char32_t cp) { platform::AppendUtf8(cp, out); }

// `count` is in 16-bit units, not bytes. A surrogate pair takes two: D83D DE00 gives 0x10000 +
// 0xF400 + 0x200 = 0x1F600. An unpaired surrogate is passed on as it is.
void AppendUtf16Le(std::string* out, const unsigned char* units, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char32_t u = units[2 * i] | (char32_t{units[2 * i + 1]} << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      const char32_t low = units[2 * i + 2] | (char32_t{units[2 * i + 3]} << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    AppendUtf8(out, u);
  }
}

void AppendHtmlEscaped(std::string* out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out->append("&amp;");
        break;
      case '<':
        out->append("&lt;");
        break;
      case '>':
        out->append("&gt;");
        break;
      default:
        out->push_back(c);
    }
  }
}

void MakeValidUtf8(std::string* text) {
  std::string& s = *text;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
    }
    bool ok = len != 0 && i + len <= s.size();
    char32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // `min` rejects overlong forms, code points written in more bytes than they need.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      i += len;
    } else {
      s[i] = '?';
      ++i;
    }
  }
}

}  // namespace convert

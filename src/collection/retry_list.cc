/*
 * Keeps the documents to be read again in a map guarded by one mutex and stores them as a
 * tab-separated text file. Load fills the map at the start, Failed and Read record how readings
 * went, Due answers from the map, and Save writes it back. dirty_ links them: a change sets it,
 * and Save touches the file only while it is set.
 */
#include "collection/retry_list.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "foundation/file_helpers.h"
#include "platform/files.h"

namespace collection {
namespace {

constexpr std::string_view kMagic = "VRETRY1";
// A list this long is a sign of something other than passing failures.
constexpr size_t kMaxEntries = 1000000;
// 183 days are 15,811,200 seconds, measured from an entry's next due time.
constexpr int64_t kForgetSeconds = int64_t{183} * 24 * 3600;

template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  // The number must fill the whole field: "12" is taken, "12x" and an empty field are refused.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The last field takes the rest of the line, further tabs included: "a\tb\tc" split into at most
// two gives "a" and "b\tc".
std::vector<std::string_view> SplitTabs(std::string_view line, size_t max_fields) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < max_fields) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

}  // namespace

TRetryList::TRetryList(foundation::TIndxLog* log, std::string file)
    : log_(log), file_(std::move(file)) {}

// The first failure makes the document due at once, the second after an hour, the third after
// four. At the fourth, kMaxTries stops it in Due, whatever the waiting time.
int64_t TRetryList::BackOffSeconds(int tries) {
  if (tries <= 1) return 0;  // the next run
  if (tries == 2) return 3600;
  return 4 * 3600;
}

void TRetryList::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  dirty_ = false;
  if (file_.empty() || !platform::FileExists(file_)) return;
  std::string text;
  if (!platform::ReadFile(file_, &text, uint64_t{256} << 20)) {
    foundation::LogWrite(log_, "[RETRY] Cannot read " + file_);
    return;
  }
  const int64_t now_s = platform::NowUnixNanos() / 1000000000;
  std::string_view rest = text;
  size_t line_no = 0;
  size_t bad = 0;
  std::string key;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line_no++ == 0) {
      if (line != kMagic) {
        // dirty_ is still false here, so a file of another kind is not overwritten until an entry
        // changes.
        foundation::LogWrite(log_, "[RETRY] Not a list of documents to retry, ignored: " + file_);
        return;
      }
      continue;
    }
    if (line.empty()) continue;
    // reason, tries, next time, date, key
    const std::vector<std::string_view> f = SplitTabs(line, 5);
    Entry e;
    int reason = 0;
    // Lines beyond kMaxEntries count as damaged too. The key comes last and is unescaped, so it
    // must not be empty afterwards.
    if (f.size() != 5 || !ParseNumber(f[0], &reason) || (reason != 1 && reason != 2) ||
        !ParseNumber(f[1], &e.tries) || e.tries < 0 || !ParseNumber(f[2], &e.next_s) ||
        !ParseNumber(f[3], &e.date) || !foundation::UnescapeLineField(f[4], &key) || key.empty() || entries_.size() >= kMaxEntries) {
      ++bad;
      continue;
    }
    e.reason = static_cast<RetryReason>(reason);
    // A document not asked about for half a year is most likely gone.
    if (now_s - e.next_s > kForgetSeconds) {
      dirty_ = true;
      continue;
    }
    entries_[key] = e;
  }
  if (bad > 0) {
    foundation::LogWrite(
        log_, "[RETRY] " + std::to_string(bad) + " damaged lines passed over in " + file_);
    // Makes the next Save write the list without the damaged lines.
    dirty_ = true;
  }
}

void TRetryList::Save(bool drop_read) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drop_read) std::erase_if(entries_, [](const auto& entry) { return entry.second.read; });
  if (!dirty_ || file_.empty()) return;
  if (entries_.empty()) {
    // An empty list is stored as no file. If the removal fails, dirty_ stays set and the next Save
    // tries again.
    if (!platform::FileExists(file_) || platform::RemoveFile(file_)) dirty_ = false;
    return;
  }
  std::string text(kMagic);
  text.push_back('\n');
  char number[64];
  for (const auto& [key, e] : entries_) {
    if (e.read) continue;  // read: nothing to retry after a restart
    // Seventeen significant digits bring a double back exactly. Due compares dates with !=, so a
    // rounded date would make an unchanged document look changed after a restart.
    std::snprintf(number, sizeof number, "%d\t%d\t%lld\t%.17g\t", static_cast<int>(e.reason),
                  e.tries, static_cast<long long>(e.next_s), e.date);
    text += number;
    foundation::AppendLineEscaped(&text, key);
    text.push_back('\n');
  }
  if (platform::WriteFileAtomic(file_, text))
    dirty_ = false;
  else
    foundation::LogWrite(log_, "[RETRY] Cannot write " + file_);
}

void TRetryList::Failed(std::string_view key, double date, RetryReason reason, int64_t now_s) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(std::string(key));
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxEntries) return;
    it = entries_.emplace(std::string(key), Entry{}).first;
  }
  Entry& e = it->second;
  e.read = false;
  // A changed document starts counting again.
  if (e.date != date) e.tries = 0;
  e.date = date;
  e.reason = reason;
  if (reason == RetryReason::kFailed) ++e.tries;
  e.next_s = now_s + BackOffSeconds(e.tries);
  dirty_ = true;
  if (reason == RetryReason::kFailed && e.tries >= kMaxTries)
    foundation::LogWrite(log_, "[RETRY] Given up after " + std::to_string(e.tries) +
                                   " readings, kept as read: " + std::string(key));
}

bool TRetryList::DueNow(std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return false;
  it->second.tries = 0;
  it->second.next_s = 0;
  dirty_ = true;
  return true;
}

void TRetryList::Read(std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(std::string(key));
  if (it == entries_.end() || it->second.read) return;
  // The entry is marked rather than erased, because Due must keep answering true until a Save
  // drops it.
  it->second.read = true;
  dirty_ = true;
}

bool TRetryList::Due(std::string_view key, double date, int64_t now_s,
                     bool converter_available) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.empty()) return false;
  const auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return false;
  const Entry& e = it->second;
  if (e.date != date) return false;  // changed: read anyway
  if (e.read) return true;
  // Neither the tries nor the waiting time matter here; a converter becoming available is enough.
  if (e.reason == RetryReason::kNoConverter) return converter_available;
  return e.tries < kMaxTries && now_s >= e.next_s;
}

size_t TRetryList::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace collection

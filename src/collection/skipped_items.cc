#include "collection/skipped_items.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "collection/retry_list.h"
#include "foundation/file_helpers.h"
#include "platform/files.h"

namespace collection {

namespace {

constexpr size_t kMaxListBytes = 64u << 20;

bool ParseInt64(std::string_view text, int64_t* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

template <typename OnLine>
void ForEachLine(std::string_view text, OnLine&& on_line) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    on_line(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
}

}  // namespace

bool ParseNotIndexedLine(std::string_view line, std::string* path, std::string* reason,
                         int64_t* when_s, TNotIndexedMarks* marks) {
  *when_s = 0;
  if (marks != nullptr) *marks = {};
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos || tab + 1 >= line.size()) return false;
  std::string_view rest = line.substr(tab + 1);
  const size_t tab2 = rest.find('\t');
  if (tab2 != std::string_view::npos) {
    std::string_view when = rest.substr(tab2 + 1);
    const size_t tab3 = when.find('\t');
    if (tab3 != std::string_view::npos) {
      for (const char c : when.substr(tab3 + 1)) {
        if (marks == nullptr) break;
        if (c == 'n') marks->name_only = true;
        if (c == 'd') marks->due = true;
      }
      when = when.substr(0, tab3);
    }
    if (!ParseInt64(when, when_s) || *when_s < 0) return false;
    rest = rest.substr(0, tab2);
  }
  return foundation::UnescapeLineField(rest, path) &&
         foundation::UnescapeLineField(line.substr(0, tab), reason) && !path->empty();
}

void AppendNotIndexedLine(std::string* out, std::string_view path, std::string_view reason,
                          int64_t when_s, TNotIndexedMarks marks) {
  foundation::AppendLineEscaped(out, reason);
  *out += '\t';
  foundation::AppendLineEscaped(out, path);
  *out += '\t';
  *out += std::to_string(std::max<int64_t>(when_s, 0));
  if (marks.name_only || marks.due) {
    *out += '\t';
    if (marks.name_only) *out += 'n';
    if (marks.due) *out += 'd';
  }
  *out += '\n';
}

bool MarkSkippedDue(const std::string& index_folder, const std::vector<std::string>& paths,
                    foundation::TIndxLog* log, std::vector<std::string>* listed) {
  listed->clear();
  const std::set<std::string> wanted(paths.begin(), paths.end());
  std::set<std::string> found;
  bool ok = true;
  const std::string not_indexed = index_folder + "not_indexed";
  std::string text;
  if (platform::FileExists(not_indexed) && platform::ReadFile(not_indexed, &text, kMaxListBytes)) {
    std::string rewritten;
    bool changed = false;
    ForEachLine(text, [&](std::string_view line) {
      if (line.empty()) return;
      std::string path;
      std::string reason;
      int64_t when_s = 0;
      TNotIndexedMarks marks;
      if (!ParseNotIndexedLine(line, &path, &reason, &when_s, &marks) || !wanted.count(path)) {
        // Kept as it was, damaged or not: this is not the place to judge it.
        rewritten.append(line).push_back('\n');
        return;
      }
      found.insert(path);
      changed = changed || !marks.due;
      marks.due = true;
      AppendNotIndexedLine(&rewritten, path, reason, when_s, marks);
    });
    if (changed && !platform::WriteFileAtomic(not_indexed, rewritten)) {
      foundation::LogWrite(log, "[SKIPPED] " + not_indexed + " cannot be written");
      ok = false;
    }
  }
  const std::string retry_file = index_folder + "retry.txt";
  if (platform::FileExists(retry_file)) {
    TRetryList retry(log, retry_file);
    retry.Load();
    bool changed = false;
    for (const std::string& path : wanted) {
      if (retry.DueNow(path)) {
        found.insert(path);
        changed = true;
      }
    }
    if (changed) retry.Save(/*drop_read=*/false);
  }
  for (const std::string& path : paths)
    if (found.count(path) && std::find(listed->begin(), listed->end(), path) == listed->end())
      listed->push_back(path);
  return ok;
}

std::vector<TSkippedItem> ReadSkippedItems(const std::string& index_folder,
                                           foundation::TIndxLog* log) {
  std::map<std::string, TSkippedItem> items;
  std::string text;
  size_t bad = 0;
  const std::string not_indexed = index_folder + "not_indexed";
  if (platform::FileExists(not_indexed) && platform::ReadFile(not_indexed, &text, kMaxListBytes)) {
    ForEachLine(text, [&](std::string_view line) {
      if (line.empty()) return;
      TSkippedItem item;
      TNotIndexedMarks marks;
      if (!ParseNotIndexedLine(line, &item.path, &item.reason, &item.last_tried_s, &marks)) {
        ++bad;
        return;
      }
      item.name_only = marks.name_only;
      item.due = marks.due;
      items[item.path] = item;
    });
  }
  const std::string retry = index_folder + "retry.txt";
  text.clear();
  if (platform::FileExists(retry) && platform::ReadFile(retry, &text, kMaxListBytes)) {
    bool first = true;
    bool known = false;
    ForEachLine(text, [&](std::string_view line) {
      if (first) {
        first = false;
        known = line == "VRETRY1";
        return;
      }
      if (!known || line.empty()) return;
      // reason, tries, next time, date, key
      std::vector<std::string_view> f;
      size_t at = 0;
      while (f.size() < 4) {
        const size_t tab = line.find('\t', at);
        if (tab == std::string_view::npos) break;
        f.push_back(line.substr(at, tab - at));
        at = tab + 1;
      }
      f.push_back(line.substr(std::min(at, line.size())));
      int64_t reason = 0;
      int64_t tries = 0;
      int64_t next = 0;
      TSkippedItem item;
      if (f.size() != 5 || !ParseInt64(f[0], &reason) || !ParseInt64(f[1], &tries) ||
          !ParseInt64(f[2], &next) || tries < 0 || tries > 1000 ||
          !foundation::UnescapeLineField(f[4], &item.path) || item.path.empty()) {
        ++bad;
        return;
      }
      item.name_only = true;
      if (reason == 2) {
        item.reason = "no converter program was available";
        item.last_tried_s = next;  // due again as soon as one is: tried then
      } else {
        item.reason = "the converter failed or timed out (" + std::to_string(tries) +
                      (tries == 1 ? " try" : " tries") +
                      (tries >= TRetryList::kMaxTries ? ", not tried again until it changes)"
                                                      : ")");
        item.last_tried_s =
            std::max<int64_t>(0, next - TRetryList::BackOffSeconds(static_cast<int>(tries)));
      }
      auto it = items.find(item.path);
      if (it == items.end() || it->second.last_tried_s <= item.last_tried_s)
        items[item.path] = item;
    });
  }
  if (bad > 0) {
    foundation::LogWrite(log, "[SKIPPED] " + std::to_string(bad) +
                                  " damaged lines passed over in " + index_folder);
  }
  std::vector<TSkippedItem> out;
  out.reserve(items.size());
  for (auto& [path, item] : items) out.push_back(std::move(item));
  return out;
}

}  // namespace collection

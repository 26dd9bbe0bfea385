/*
 * Supplies the indexer with the bookmarks and visited pages of Firefox and the Chromium browsers,
 * one item for each successful Start or Next call. TBookmarks::Start reads the bookmarks of the
 * profiles it finds into one list and makes their paths unique, and Next then walks that list.
 * THistory::Start just lists the databases; THistory::Next opens a temporary copy of one at a time
 * and streams its rows, using seen_ to drop addresses already given. Both Start methods begin with
 * Close, so a source can be run again. Browser text is converted from UTF-8 to Windows-1251 on its
 * way into an item.
 */
#include "collection/browser_sources.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <unordered_map>

#include "collection/app_profiles.h"
#include "collection/json_value.h"
#include "foundation/categories.h"
#include "foundation/file_helpers.h"
#include "platform/dir_stream.h"
#include "platform/encoding.h"
#include "platform/files.h"

namespace collection {
namespace {

constexpr uint64_t kMaxBookmarksFileBytes = 64 * 1024 * 1024;
// For Firefox this caps the rows read from one database, folders and tags included. For Chromium
// it caps the shared output list, which already holds what earlier profiles added.
constexpr size_t kMaxBookmarks = 500000;
// Bounds the climb through Firefox parents, so a loop of folders in a damaged database ends, and
// the recursion into Chromium folders.
constexpr int kMaxFolderDepth = 64;
// FileName is at most 255 characters.
constexpr size_t kMaxVirtualPath = 255;

// A folder or title as one step of a virtual path: no "/" inside it.
std::string PathStep(std::string_view utf8) {
  std::string step = platform::Utf8ToCp1251Lossy(utf8);
  for (char& c : step)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = ' ';
  // Trimming follows the replacement, so a title made of slashes or control characters comes back
  // empty and the callers use the address instead.
  const size_t a = step.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return step.substr(a, step.find_last_not_of(' ') - a + 1);
}

// Joins steps into a virtual path no longer than FileName may be; the title
// is cut first.
std::string VirtualPath(const std::vector<std::string>& folders, std::string title) {
  std::string path;
  for (const std::string& f : folders) path += f + "/";
  // Keeps at least 8 bytes for the title. With 300 bytes of folders and a title of 20, the folders
  // are cut to 247 and the title to 8, which gives 255.
  if (path.size() >= kMaxVirtualPath - 8) path.resize(kMaxVirtualPath - 8);
  if (path.size() + title.size() > kMaxVirtualPath) title.resize(kMaxVirtualPath - path.size());
  return path + title;
}

// Two bookmarks with one path get " (2)", " (3)"... in the order read.
void MakePathsUnique(std::vector<Bookmark>* bookmarks) {
  std::unordered_map<std::string, int> count;
  for (Bookmark& b : *bookmarks) {
    // Counted under the path as read, before a suffix or a cut changes it.
    const int n = ++count[b.path];
    if (n > 1) {
      const std::string suffix = " (" + std::to_string(n) + ")";
      // The suffix must survive the length limit, so the path gives way: a 255-byte path is cut to
      // 251 before the four bytes of " (2)" are added.
      if (b.path.size() + suffix.size() > kMaxVirtualPath)
        b.path.resize(kMaxVirtualPath - suffix.size());
      b.path += suffix;
    }
  }
}

// Keeps out script, file and browser-internal addresses. Searching backwards from position 0 tests
// the start of the string alone, and case matters.
bool IsWebAddress(std::string_view url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// The 64-bit FNV-1a hash: the byte is mixed in before the multiplication. THistory remembers these
// 8-byte values instead of whole addresses.
uint64_t Fnv(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Visits keep their date to two seconds, as the history always has.
double TwoSecondPrecision(double date) {
  // Dates count in days, so two seconds are 2/86400 of one. Rounding goes down: 10:00:03 becomes
  // 10:00:02. Zero, which stands for no date, passes unchanged.
  const double two = 2.0 / 86400.0;
  return date <= 0 ? date : std::floor(date / two + 1e-9) * two;
}

// A decimal number without a sign. A character that is not a digit, or a value too large, gives 0,
// which the date conversion then treats as no date.
int64_t ParseInt(std::string_view text) {
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    // Tested before the multiplication, so that v * 10 + 9 still fits in 64 bits.
    if (v > (INT64_MAX - 9) / 10) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

double UnixMicrosToLocal(int64_t micros) {
  // The upper bound keeps the multiplication to nanoseconds below from overflowing; out of range
  // means no date.
  if (micros <= 0 || micros > INT64_MAX / 1000) return 0;
  return platform::UnixNanosToLocalDateTime(micros * 1000);
}

double ChromiumTimeToLocal(int64_t micros_since_1601) {
  // Between 1601 and 1970 lie 11644473600 seconds. A value one second past that,
  // 11644473601000000, becomes 1000000 microseconds of Unix time.
  constexpr int64_t kUnixEpochMicros = 11644473600LL * 1000000;
  if (micros_since_1601 <= kUnixEpochMicros) return 0;
  return UnixMicrosToLocal(micros_since_1601 - kUnixEpochMicros);
}

// Works in two passes: the rows are loaded first and the paths built afterwards, because a
// folder's row can come later than the rows of its contents. False is returned before anything is
// added to the output.
bool ReadFirefoxBookmarks(SqliteDb* db, std::string_view browser, std::vector<Bookmark>* out) {
  struct Row {
    int64_t parent = 0;
    int64_t type = 0;
    std::string title;
    std::string guid;
    std::string url;
    int64_t modified = 0;
  };
  std::unordered_map<int64_t, Row> rows;
  // The hash map has no useful order; this list keeps the query's order, on which the numbering of
  // equal paths depends.
  std::vector<int64_t> order;
  SqliteQuery q(db,
                "SELECT b.id, b.parent, b.type, b.title, b.guid, p.url, b.lastModified, b.dateAdded "
                "FROM moz_bookmarks b LEFT JOIN moz_places p ON p.id = b.fk "
                "ORDER BY b.parent, b.position, b.id");
  if (!q.ok()) return false;
  while (q.Step() && rows.size() < kMaxBookmarks) {
    Row r;
    const int64_t id = q.Int(0);
    r.parent = q.Int(1);
    r.type = q.Int(2);
    r.title = q.Text(3);
    r.guid = q.Text(4);
    r.url = q.Text(5);
    // The date of the last change, or the date added when there is none.
    r.modified = q.IsNull(6) ? q.Int(7) : q.Int(6);
    rows[id] = std::move(r);
    order.push_back(id);
  }
  // Firefox marks its built-in folders with fixed guids. They get fixed English names here,
  // whatever title the database holds; another guid gives an empty name and the stored title is
  // used.
  auto root_name = [](const std::string& guid) -> std::string {
    if (guid == "menu________") return "Bookmarks Menu";
    if (guid == "toolbar_____") return "Bookmarks Toolbar";
    if (guid == "unfiled_____") return "Other Bookmarks";
    if (guid == "mobile______") return "Mobile Bookmarks";
    return {};
  };
  for (int64_t id : order) {
    const Row& r = rows[id];
    // Type 1 is a bookmark; folders and separators have other types and serve at most as steps of
    // a path.
    if (r.type != 1 || !IsWebAddress(r.url)) continue;
    std::vector<std::string> folders;
    bool tags = false;
    int64_t parent = r.parent;
    // Climbs from the bookmark to the root, so the folder names are gathered innermost first. A
    // missing parent ends the climb and the path begins at the last folder found.
    for (int depth = 0; depth < kMaxFolderDepth; ++depth) {
      auto it = rows.find(parent);
      if (it == rows.end() || it->second.guid == "root________") break;
      // Firefox stores a tag as a folder under this root with an entry for each tagged page.
      // Without this test a tagged bookmark would appear again for each of its tags.
      if (it->second.guid == "tags________") {
        tags = true;  // a tag, not a bookmark of its own
        break;
      }
      std::string name = root_name(it->second.guid);
      folders.push_back(name.empty() ? PathStep(it->second.title) : name);
      if (it->second.parent == parent) break;
      parent = it->second.parent;
    }
    if (tags) continue;
    // The browser goes in last because the list is still innermost first; reversing it gives, for
    // instance, "Firefox/Bookmarks Menu/News/".
    folders.push_back(std::string(browser));
    std::reverse(folders.begin(), folders.end());
    Bookmark b;
    std::string title = PathStep(r.title);
    b.url = platform::Utf8ToCp1251Lossy(r.url);
    b.path = VirtualPath(folders, title.empty() ? PathStep(r.url) : title);
    b.date = UnixMicrosToLocal(r.modified);
    out->push_back(std::move(b));
  }
  return true;
}

// Walks the tree depth first. Failure is reported through the error text before any bookmark is
// added.
bool ReadChromiumBookmarks(std::string_view json, std::string_view browser,
                           std::vector<Bookmark>* out, std::string* error) {
  JsonValue doc;
  if (!ParseJson(json, &doc, error)) return false;
  const JsonValue* roots = doc.Get("roots");
  if (roots == nullptr || roots->type != JsonValue::kObject) {
    *error = "no bookmark roots";
    return false;
  }
  // The path of the folder being walked, shared by the recursive calls; each folder adds its name
  // before its children and removes it after them.
  std::vector<std::string> folders{std::string(browser)};
  std::function<void(const JsonValue&, int)> walk = [&](const JsonValue& node, int depth) {
    // Values under the roots that are not objects are passed over here.
    if (node.type != JsonValue::kObject || out->size() >= kMaxBookmarks || depth > kMaxFolderDepth)
      return;
    const std::string type = node.String("type");
    if (type == "url") {
      const std::string url = node.String("url");
      if (!IsWebAddress(url)) return;
      Bookmark b;
      std::string title = PathStep(node.String("name"));
      b.url = platform::Utf8ToCp1251Lossy(url);
      b.path = VirtualPath(folders, title.empty() ? PathStep(url) : title);
      // The file keeps this time as a string of decimal digits, in microseconds since 1601.
      b.date = ChromiumTimeToLocal(ParseInt(node.String("date_added")));
      out->push_back(std::move(b));
      return;
    }
    // A folder is recognised by its array of children, not by its type.
    const JsonValue* children = node.Get("children");
    if (children == nullptr || children->type != JsonValue::kArray) return;
    folders.push_back(PathStep(node.String("name")));
    for (const JsonValue& child : children->items) walk(child, depth + 1);
    folders.pop_back();
  };
  for (const JsonValue& root : roots->items) walk(root, 0);
  return true;
}

// ---------------------------------------------------------------- favorites

TBookmarks::TBookmarks(const foundation::TINDXCONF* conf, std::string home)
    : conf_(conf), home_(foundation::IncludeTrailingSlash(home)) {}

bool TBookmarks::Start(SpiderThread* thread, TSpiderFile* item) {
  Close();
  foundation::TIndxLog* log = conf_->log();
  bool any_source = false;
  try {
    const std::vector<std::string> firefox = FirefoxProfiles(home_, log);
    for (const std::string& profile : firefox) {
      const std::string places = profile + "places.sqlite";
      if (!platform::FileExists(places)) continue;
      // Set before reading, so a file that exists but fails is logged as unreadable and not also
      // as absent.
      any_source = true;
      std::string browser = "Firefox";
      // With several profiles the folder name tells them apart. The profile path ends in "/",
      // which is removed first: "x/ab.default/" gives "Firefox ab.default".
      if (firefox.size() > 1) {
        std::string_view p = profile;
        p.remove_suffix(1);
        browser += " " + std::string(p.substr(p.find_last_of('/') + 1));
      }
      // Declared before the database, so the database object is destroyed first and the copy after
      // it.
      TempDbCopy copy;
      SqliteDb db(log);
      if (!copy.Make(places, conf_->NewTempFileName() + ".sqlite")) {
        foundation::LogWrite(log, "[FAVORITES] Cannot copy " + places);
        continue;
      }
      if (!db.Open(copy.path()) || !ReadFirefoxBookmarks(&db, browser, &bookmarks_))
        foundation::LogWrite(log, "[FAVORITES] Cannot read the bookmarks of " + places);
    }
    const std::vector<BrowserProfile> chromium = ChromiumProfiles(home_);
    for (const BrowserProfile& p : chromium) {
      const std::string file = p.path + "Bookmarks";
      if (!platform::FileExists(file)) continue;
      any_source = true;
      std::string text, error;
      // Counts the browser's profiles whether or not they have a Bookmarks file.
      const size_t same_browser = static_cast<size_t>(std::count_if(
          chromium.begin(), chromium.end(),
          [&](const BrowserProfile& o) { return o.browser == p.browser; }));
      const std::string browser = same_browser > 1 ? p.browser + " " + p.name : p.browser;
      if (!platform::ReadFile(file, &text, kMaxBookmarksFileBytes) ||
          !ReadChromiumBookmarks(text, browser, &bookmarks_, &error))
        foundation::LogWrite(log, "[FAVORITES] Cannot read the bookmarks of " + file + " " + error);
    }
  } catch (const std::exception& e) {
    // Bookmarks read before the exception stay in the list and are still handed out below.
    foundation::LogWrite(log, std::string("Exception TBookmarks.Start ") + e.what());
  }
  if (!any_source)
    foundation::LogWrite(
        log, "[FAVORITES] No browser bookmarks found (Firefox and the browsers built on Chromium)");
  // Has to wait until the browsers are all read, since equal paths can come from different
  // sources.
  MakePathsUnique(&bookmarks_);
  return Next(thread, item);
}

bool TBookmarks::Next(SpiderThread*, TSpiderFile* item) {
  if (next_ >= bookmarks_.size()) return false;
  const Bookmark& b = bookmarks_[next_++];
  item->Clear();
  item->FileName = b.path;
  item->Url = b.url;
  item->Date = b.date;
  item->Group = foundation::kGroupFavorites;
  item->FormatId = foundation::kFormatFavorites;
  return true;
}

void TBookmarks::ReadText(SpiderThread*, TSpiderFile* item) {
  item->Body.clear();
  item->BodyRead = 1;
}

void TBookmarks::Close() {
  bookmarks_.clear();
  next_ = 0;
}

// ---------------------------------------------------------------- history

THistory::THistory(const foundation::TINDXCONF* conf, std::string home)
    : conf_(conf), home_(foundation::IncludeTrailingSlash(home)) {}

bool THistory::Start(SpiderThread* thread, TSpiderFile* item) {
  Close();
  try {
    for (const std::string& profile : FirefoxProfiles(home_, conf_->log()))
      if (platform::FileExists(profile + "places.sqlite"))
        databases_.push_back({profile + "places.sqlite", true});
    for (const BrowserProfile& p : ChromiumProfiles(home_))
      if (platform::FileExists(p.path + "History")) databases_.push_back({p.path + "History", false});
  } catch (const std::exception& e) {
    foundation::LogWrite(conf_->log(), std::string("Exception THistory.Start ") + e.what());
  }
  if (databases_.empty()) {
    foundation::LogWrite(
        conf_->log(),
        "[HISTORY] No browser history found (Firefox and the browsers built on Chromium)");
    return false;
  }
  return Next(thread, item);
}

bool THistory::OpenDatabase(size_t index) {
  // Released in order of dependence: the query uses the connection, and the connection uses the
  // copied file. If copying or opening then fails, query_ stays null and Next moves on.
  query_.reset();
  db_.reset();
  copy_.Remove();
  const Database& d = databases_[index];
  if (!copy_.Make(d.path, conf_->NewTempFileName() + ".sqlite")) {
    foundation::LogWrite(conf_->log(), "[HISTORY] Cannot copy " + d.path);
    return false;
  }
  db_ = std::make_unique<SqliteDb>(conf_->log());
  if (!db_->Open(copy_.path())) return false;
  firefox_ = d.firefox;
  // Grouping by page gives one row with its latest visit. The inner join leaves out pages without
  // a visit, such as a bookmark that was never opened.
  query_ = std::make_unique<SqliteQuery>(
      db_.get(), d.firefox ? "SELECT p.url, p.title, MAX(v.visit_date) FROM moz_historyvisits v "
                             "JOIN moz_places p ON p.id = v.place_id GROUP BY p.id ORDER BY p.id"
                           : "SELECT u.url, u.title, MAX(v.visit_time) FROM visits v "
                             "JOIN urls u ON u.id = v.url GROUP BY u.id ORDER BY u.id");
  if (!query_->ok()) {
    foundation::LogWrite(conf_->log(), "[HISTORY] Cannot read the history of " + d.path);
    return false;
  }
  return true;
}

bool THistory::Next(SpiderThread* thread, TSpiderFile* item) {
  try {
    for (;;) {
      if (query_ != nullptr && query_->Step()) {
        const std::string url = query_->Text(0);
        // The insertion comes last, so that rejected addresses do not enter the set. The first
        // database holding an address supplies its title and date, and Firefox databases are
        // listed first.
        if (!IsWebAddress(url) || url.size() > 2048 || !seen_.insert(Fnv(url)).second) continue;
        item->Clear();
        item->Url = platform::Utf8ToCp1251Lossy(url);
        std::string title = platform::Utf8ToCp1251Lossy(query_->Text(1));
        for (char& c : title)
          if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        item->PageTitle = title.empty() ? item->Url : title;
        const int64_t when = query_->Int(2);
        // The two browsers count from different years, so the conversion follows the database now
        // open.
        item->Date = TwoSecondPrecision(firefox_ ? UnixMicrosToLocal(when) : ChromiumTimeToLocal(when));
        item->Group = foundation::kGroupHistory;
        item->FormatId = foundation::kFormatHistory;
        return true;
      }
      // Frees the last temporary copy as soon as the rows end, without waiting for Close.
      if (database_ >= databases_.size()) {
        query_.reset();
        db_.reset();
        copy_.Remove();
        return false;
      }
      // A stop request is looked at between databases, before the cost of the next copy. The index
      // advances before the attempt, so a failing database is not tried twice.
      if (thread != nullptr && thread->MustStop()) return false;
      (void)OpenDatabase(database_++);
    }
  } catch (const std::exception& e) {
    foundation::LogWrite(conf_->log(), std::string("Exception THistory.Next ") + e.what());
    return false;
  }
}

void THistory::ReadText(SpiderThread*, TSpiderFile* item) {
  // There is no page cache to read: the page is indexed by its address and title.
  item->Body.clear();
  item->BodyRead = 1;
}

void THistory::Close() {
  query_.reset();
  db_.reset();
  copy_.Remove();
  databases_.clear();
  database_ = 0;
  // Without this a second run would skip the addresses given in the first.
  seen_.clear();
}

}  // namespace collection

/*
 * Answers searches typed into a desktop shell. Search() checks the words, runs them over the index
 * and turns the first rows into items, each remembered under its record id. Describe(), Activate()
 * and OpenFolder() work only on ids still remembered, so an item has to come out of a search
 * before it can be opened. Paths, links and the message and contact files written for opening all
 * reach the launcher through OpenTarget(). One mutex guards the search connections and another the
 * remembered items; the two are never held together.
 */
#include "service/desktop_search.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "collection/stored_mail.h"
#include "engine/index_records.h"
#include "foundation/indx_log.h"
#include "language/utf8.h"
#include "platform/child_process.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "search/criteria.h"
#include "search/search_exec.h"
#include "search/search_thread.h"

namespace service {
namespace {

constexpr char kOpener[] = "xdg-open";
// Search terms are few words; more than this many is not typing.
constexpr size_t kMaxTerms = 64;

// One line of UTF-8 text, trimmed; bytes that are not UTF-8 shown as U+FFFD.
std::string Utf8Line(const std::string& utf8) {
  // Bytes below 0x20 are never part of a multi-byte UTF-8 character, so the loop can replace them
  // one at a time. Line breaks and tabs become spaces here, which the mail headers and the contact
  // card rely on.
  std::string text = language::Utf8Display(utf8);
  for (char& ch : text)
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  const size_t first = text.find_first_not_of(' ');
  // Blank text gives an empty string, which callers test for to pick a fallback.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "a.tar.gz" gives "gz". A dot in a folder name does not count: "dir.d/readme" gives an empty
// string.
std::string LowerExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = name.substr(dot + 1);
  for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return ext;
}

std::string FileIcon(const std::string& name) {
  static const std::map<std::string, std::string> kIcons = {
      {"pdf", "application-pdf"},
      {"doc", "x-office-document"},
      {"docx", "x-office-document"},
      {"odt", "x-office-document"},
      {"rtf", "x-office-document"},
      {"xls", "x-office-spreadsheet"},
      {"xlsx", "x-office-spreadsheet"},
      {"ods", "x-office-spreadsheet"},
      {"ppt", "x-office-presentation"},
      {"pptx", "x-office-presentation"},
      {"odp", "x-office-presentation"},
      {"htm", "text-html"},
      {"html", "text-html"},
      {"xml", "text-html"},
      {"url", "text-html"},
      {"zip", "package-x-generic"},
      {"rar", "package-x-generic"},
      {"7z", "package-x-generic"},
      {"tar", "package-x-generic"},
      {"gz", "package-x-generic"},
  };
  const auto it = kIcons.find(LowerExtension(name));
  return it != kIcons.end() ? it->second : "text-x-generic";
}

std::string FileUri(const std::string& utf8_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : utf8_path) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[u >> 4];
      uri += kHex[u & 15];
    }
  }
  return uri;
}

// The console as the results grid, holding the first rows only.
class TopRows : public search::TResultsConsumer {
 public:
  explicit TopRows(int32_t limit) : limit_(limit) {}
  void ShowMessage(const std::string&) override {}
  void SetupColumns(int32_t, int, int32_t count, const std::vector<int>&) override {
    rows_ = count;
  }
  void ShowResultCount(int32_t) override {}
  void SetTopAndCurrentRow(int32_t) override {}
  void ResetRows() override {}
  // Rows count from 1. With a limit of 5, VisibleRowCount() is 4, so rows 1 to 5 are asked for.
  int32_t TopRow() override { return 1; }
  int32_t CurrentRow() override { return 0; }
  int32_t RowCount() override { return rows_; }
  // Rows TopRow() to TopRow() + this are read.
  int32_t VisibleRowCount() override { return limit_ - 1; }
  // Rows are taken strictly in order, so every number from 1 up to next_row_ has been dealt with.
  bool HasRow(int32_t row) override { return row < next_row_; }
  bool HasCitation(int32_t row) override { return row < next_row_; }
  bool ShowsCitations() override { return false; }
  void AddRow(int32_t row, const search::TResultRow& data) override {
    // Repeated or out-of-order rows are ignored, and so is a row that comes while the last code
    // given to SearchFinished() is not kSearchResult.
    if (row != next_row_ || code_ != search::kSearchResult) return;
    if (static_cast<int32_t>(rows.size()) >= limit_) return;
    // Moves on before the record is looked at: an unreadable row is passed over, and the row after
    // it is still accepted.
    ++next_row_;
    // A row whose record could not be read comes with kind 0.
    if (data.view.record.kind != 0) rows.push_back(data.view);
  }
  void SetCitation(int32_t, const search::TCellRecStr&) override {}
  void SearchFinished(int code) override { code_ = code; }

  int code_ = 0;
  std::vector<search::TDocView> rows;

 private:
  int32_t limit_;
  int32_t rows_ = 0;
  int32_t next_row_ = 1;
};

}  // namespace

bool SystemItemLauncher::Start(const std::string& program, const std::vector<std::string>& args) {
  return platform::StartDetached(program, args);
}

// The numbers index the grid's display fields: 1 title or subject, 3 folder, 4 file name, 7 sender
// or mail address, 17 company. The title is field 1 unless the kind puts something better in its
// place, with the record's own name as the last resort.
DesktopSearchItem DescribeRecord(const search::TDocView& view,
                                 const search::ArchiveExtensionTest& is_archive) {
  const engine::TDocRecord& r = view.record;
  const search::TDisplayFields f = search::FormatResultRow(view);
  DesktopSearchItem item;
  item.id = std::to_string(r.id);
  item.title = Utf8Line(f[1]);
  switch (r.kind) {
    case 1:
    case 3:
    case 4:
    case 5: {
      // The path skips Utf8Line(), because the URI must carry its exact bytes and not a cleaned-up
      // display form.
      const std::string path = search::ItemInfo(view, 1, is_archive).text;
      item.description = Utf8Line(f[3]);
      item.uri = FileUri(path);
      // Set for these four kinds only; OpenFolder() refuses an item without it.
      item.has_folder = true;
      // Sound, video and picture kinds are tested first, so only a kind 1 record in an archive
      // gets the package icon.
      item.icon = r.kind == 3         ? "audio-x-generic"
                  : r.kind == 4       ? "video-x-generic"
                  : r.kind == 5       ? "image-x-generic"
                  : r.in_archive == 1 ? "package-x-generic"
                                      : FileIcon(r.name);
      // A file is known by its name (the shells' own file searches show it
      // so); the grid's title column may hold the text's first words.
      if (!f[4].empty()) item.title = Utf8Line(f[4]);
      break;
    }
    case 2: {
      // "Sender  [address]" — folder
      std::string from = Utf8Line(f[7]);
      const std::string folder = Utf8Line(f[3]);
      // The dash appears only when both parts are there; otherwise the one that is present stands
      // alone.
      item.description = from.empty() ? folder : folder.empty() ? from : from + " — " + folder;
      item.icon = "mail-read";
      if (item.title.empty()) item.title = "(no subject)";
      break;
    }
    case 6:
    case 7:
      item.uri = Utf8Line(platform::Cp1251ToUtf8(r.name));
      item.description = item.uri;
      item.icon = r.kind == 6 ? "user-bookmarks" : "text-html";
      if (item.title.empty()) item.title = item.uri;
      break;
    case 8: {
      const std::string mail = Utf8Line(f[7]);
      const std::string company = Utf8Line(f[17]);
      item.description = mail.empty() ? company : company.empty() ? mail : mail + " — " + company;
      item.icon = "x-office-address-book";
      break;
    }
    default:
      item.icon = "text-x-generic";
      break;
  }
  // Names that are paths are already in the system's bytes; other names are Windows-1251 and need
  // converting first.
  if (item.title.empty())
    item.title =
        Utf8Line(engine::RecordNameIsPath(r.kind) ? r.name : platform::Cp1251ToUtf8(r.name));
  return item;
}

// Joins the terms with single spaces and converts them to Windows-1251. On refusal it returns
// false with the reason in `why`; the conversion into `internal` comes last, after the other
// checks have passed.
bool DesktopQueryText(const std::vector<std::string>& terms, const DesktopSearchOptions& options,
                      std::string* internal, std::string* why) {
  if (terms.size() > kMaxTerms) {
    *why = std::to_string(terms.size()) + " words are more than " + std::to_string(kMaxTerms);
    return false;
  }
  std::string utf8;
  for (const std::string& t : terms) {
    if (t.empty()) continue;
    if (!utf8.empty()) utf8 += ' ';
    utf8 += t;
    // Checked after each term, so joining stops at the first one that passes the limit. A text of
    // exactly max_query_bytes is accepted.
    if (utf8.size() > options.max_query_bytes) {
      *why = "the words are longer than " + std::to_string(options.max_query_bytes) + " bytes";
      return false;
    }
  }
  // Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) and spaces are left out.
  // "да" is four bytes but counts as 2, and "a b" also counts as 2.
  size_t chars = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != ' ') ++chars;
  if (chars < options.min_query_chars) {
    *why = "too short";
    return false;
  }
  if (!platform::IsValidUtf8(utf8) || !platform::Utf8ToCp1251(utf8, internal)) {
    *why = "the words have characters this program cannot search";
    return false;
  }
  return true;
}

// "annual rep" becomes "annual (rep | rep*)". Only the last word is examined and rewritten; what
// stands before it is kept as typed.
std::string DesktopPrefixQuery(const std::string& internal) {
  // The shells search as the user types: the last word is most likely cut
  // short. It is searched as itself or as the start of a longer word, so a
  // document with the whole word ranks first (it matches both).
  constexpr size_t kMinPrefixChars = 3;
  const size_t space = internal.find_last_of(' ');
  const size_t start = space == std::string::npos ? 0 : space + 1;
  const std::string_view last = std::string_view(internal).substr(start);
  // Windows-1251 has one byte per character, so size() counts letters. "re" is too short to widen,
  // and after a trailing space the last word is empty, so the text is returned unchanged.
  if (last.size() < kMinPrefixChars) return internal;
  for (const char c : last) {
    const auto u = static_cast<unsigned char>(c);
    // Letters and digits only: a quote, a star, an operator or any other mark
    // means the user writes the query language and gets what it says.
    if (u < 0x80 && !std::isalnum(u)) return internal;
  }
  std::string text = internal.substr(0, start);
  text.append("(").append(last).append(" | ").append(last).append("*)");
  return text;
}

DesktopSearch::DesktopSearch(search::TSearchIndex* index, ItemLauncher* launcher,
                             DesktopSearchOptions options)
    : index_(index), launcher_(launcher), options_(std::move(options)) {
  // A limit of zero would make TopRows refuse every row. This comes before the next check, so that
  // both limits end up at least 1.
  if (options_.max_results == 0) options_.max_results = 1;
  // With 10 results and only 5 remembered ids, Remember() would drop the first 5 items of an
  // answer before the caller could use them.
  if (options_.remembered_ids < options_.max_results)
    options_.remembered_ids = options_.max_results;
}

DesktopSearch::~DesktopSearch() = default;

void DesktopSearch::Log(const std::string& line) const {
  if (options_.log) options_.log("[DESKTOP_SEARCH] " + line);
}

// Refused words, an index that cannot be searched and a search without hits all give an empty
// list.
std::vector<DesktopSearchItem> DesktopSearch::Search(const std::vector<std::string>& terms) {
  std::string text;
  std::string why;
  if (!DesktopQueryText(terms, options_, &text, &why)) {
    // The text must match the reason DesktopQueryText() sets. Short input is normal while someone
    // is still typing, so it is not logged.
    if (why != "too short") Log("not searched: " + why);
    return {};
  }
  search::TSearchFields fields;
  fields.free_text = DesktopPrefixQuery(text);
  search::TSearchCriterias criterias{};
  const int count = search::PackSearchCriterias(fields, &criterias);
  const auto limit = static_cast<int32_t>(options_.max_results);
  TopRows rows(limit);
  {
    // Held for the whole search, since the connections are shared with other searches and with
    // OpenMail(). It is released before the items are described and remembered.
    std::lock_guard<std::mutex> guard(search_mutex_);
    if (!index_->CanSearch()) return {};
    // Made by the first search that finds the index ready, then kept for later ones.
    if (!connections_) {
      connections_ = std::make_unique<search::TSearchConnections>(index_);
      // Only the first rows are read: the rest need no order.
      connections_->set_sorted_row_limit(static_cast<uint32_t>(limit));
    }
    search::TSearchThreads threads(connections_.get(), &rows);
    threads.set_run_inline(true);
    search::THTMLVisualSC display;
    display.citations = false;
    threads.StartSearch(criterias, count, search::TDateFilter{}, display, 0, false,
                        search::kSortByWeight, false, "");
    // `rows` is read only after this returns. `threads` is destroyed before `rows`, which it
    // points to.
    threads.WaitAll();
  }
  std::vector<DesktopSearchItem> items;
  for (const search::TDocView& view : rows.rows) {
    DesktopSearchItem item = DescribeRecord(view, options_.is_archive);
    // Remembered before the list is returned, so the caller can use every id it receives at once.
    Remember(view.record, item);
    items.push_back(std::move(item));
  }
  return items;
}

// Keeps issued_ and issued_order_ holding the same ids, oldest first. With room for three and the
// order a, b, c, issuing a again gives b, c, a; a new d then pushes out b.
void DesktopSearch::Remember(const engine::TDocRecord& record, const DesktopSearchItem& item) {
  std::lock_guard<std::mutex> guard(issued_mutex_);
  auto [it, added] = issued_.insert_or_assign(item.id, Issued{record, item});
  (void)it;
  if (!added) {
    // The old position has to go first. Left in, the id would stand in the queue twice, and
    // dropping the older entry would erase the item just issued.
    issued_order_.erase(std::find(issued_order_.begin(), issued_order_.end(), item.id));
  }
  issued_order_.push_back(item.id);
  while (issued_order_.size() > options_.remembered_ids) {
    issued_.erase(issued_order_.front());
    issued_order_.pop_front();
  }
}

// Hands out a copy, so callers can work without the lock even if a search drops the entry
// meanwhile. `out` is untouched when the id is unknown.
bool DesktopSearch::Lookup(const std::string& id, Issued* out) const {
  std::lock_guard<std::mutex> guard(issued_mutex_);
  const auto it = issued_.find(id);
  if (it == issued_.end()) return false;
  *out = it->second;
  return true;
}

// Unknown or forgotten ids are skipped, so the result can be shorter than `ids` and positions need
// not match.
std::vector<DesktopSearchItem> DesktopSearch::Describe(const std::vector<std::string>& ids) const {
  std::vector<DesktopSearchItem> items;
  for (const std::string& id : ids) {
    Issued issued;
    if (Lookup(id, &issued)) items.push_back(issued.item);
  }
  return items;
}

bool DesktopSearch::Activate(const std::string& id) {
  Issued issued;
  if (!Lookup(id, &issued)) {
    // Printable: the id comes from another program.
    Log("asked to open an item it did not offer: " + Utf8Line(id.substr(0, 64)));
    return false;
  }
  const bool ok = Open(issued);
  if (!ok) Log("could not open " + issued.item.title);
  return ok;
}

bool DesktopSearch::OpenFolder(const std::string& id) {
  Issued issued;
  if (!Lookup(id, &issued) || !issued.item.has_folder) {
    Log("asked to show the folder of an item it did not offer: " + Utf8Line(id.substr(0, 64)));
    return false;
  }
  search::TDocView view;
  view.record = issued.record;
  const std::string path = search::ItemInfo(view, 1, options_.is_archive).text;
  // Keeps the slash: "/docs/a.pdf" opens "/docs/", and a file in the root folder opens "/".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  return OpenTarget(path.substr(0, slash + 1));
}

// Passes the words on as typed, in UTF-8: there is no minimum length and no prefix form here.
// Returns false when no launch_search callback is set.
bool DesktopSearch::LaunchSearch(const std::vector<std::string>& terms) {
  std::string words;
  for (const std::string& t : terms) {
    if (t.empty()) continue;
    if (!words.empty()) words += ' ';
    words += t;
  }
  if (words.size() > options_.max_query_bytes || !platform::IsValidUtf8(words)) {
    Log("asked to show a search that is too long or not text");
    return false;
  }
  return options_.launch_search && options_.launch_search(words);
}

bool DesktopSearch::OpenTarget(const std::string& target) {
  // One operand of the opener, never an option of it.
  if (target.empty() || target[0] == '-') return false;
  return launcher_->Start(kOpener, {target});
}

bool DesktopSearch::Open(const Issued& issued) {
  const engine::TDocRecord& r = issued.record;
  search::TDocView view;
  view.record = r;
  switch (r.kind) {
    case 1:
    case 3:
    case 4:
    case 5: {
      const std::string path = search::ItemInfo(view, 1, options_.is_archive).text;
      // Only absolute paths are opened.
      if (path.empty() || path[0] != '/') return false;
      // The record may be older than the disk, so a deleted file is noticed and logged here,
      // before the opener is started.
      if (!platform::FileExists(path)) {
        Log("the file is no longer there: " + path);
        return false;
      }
      return OpenTarget(path);
    }
    case 6:
    case 7:
      // Link text is Windows-1251 and is converted for the opener, while the file paths above are
      // passed on as they are.
      return OpenTarget(platform::Cp1251ToUtf8(search::ItemInfo(view, 2).text));
    case 2:
      return OpenMail(r);
    case 8:
      return OpenContact(r);
    default:
      return false;
  }
}

bool DesktopSearch::OpenMail(const engine::TDocRecord& record) {
  if (options_.runtime_dir.empty()) return false;
  search::TDocView view;
  view.record = record;
  // runtime_dir must end with "/", as the name is simply appended. The name is fixed, so each
  // opened message replaces the previous one.
  const std::string file = options_.runtime_dir + "cl.eml";
  // The message as it is in its mail folder, opened by the system's mail
  // reader; when it cannot be read there, the message rebuilt from the index.
  const search::TItemInfo id = search::ItemInfo(view, 4);
  if (!id.text.empty() && !options_.user_home.empty()) {
    collection::StoredMail stored(index_->log(), options_.user_home, nullptr);
    std::string bytes;
    // Once the stored message has been read, its result is final: a failed write or launch does
    // not fall back to the index.
    if (stored.ReadMessage(id.text, &bytes))
      return platform::WriteFileAtomic(file, bytes) && OpenTarget(file);
  }
  std::string body;
  {
    std::lock_guard<std::mutex> guard(search_mutex_);
    if (connections_) {
      search::TIndx_Search* c =
          connections_->New_Search_Get_Connection_By_Id(connections_->current_id(), false);
      // Partly read text is dropped. The message is then still written, with its headers and an
      // empty body.
      if (c != nullptr && !search::ReadDocumentText(c, record, &body)) body.clear();
    }
  }
  const search::TDisplayFields f = search::FormatResultRow(view);
  // Utf8Line() removes line breaks, so a value cannot start a header of its own. Square brackets
  // become angle ones, turning the index's "Name [address]" into the mail form "Name <address>".
  const auto header = [](const char* name, const std::string& utf8) {
    std::string value = Utf8Line(utf8);
    std::replace(value.begin(), value.end(), '[', '<');
    std::replace(value.begin(), value.end(), ']', '>');
    return std::string(name) + ": " + value + "\r\n";
  };
  std::string eml =
      header("From", f[7]) + header("To", f[8]) + header("Subject", f[1]) + header("Date", f[6]);
  // The empty line at the end closes the headers. The charset named here is why the Windows-1251
  // body is converted to UTF-8 below.
  eml +=
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n";
  eml += platform::Cp1251ToUtf8(body);
  return platform::WriteFileAtomic(file, eml) && OpenTarget(file);
}

bool DesktopSearch::OpenContact(const engine::TDocRecord& record) {
  if (options_.runtime_dir.empty()) return false;
  search::TDocView view;
  view.record = record;
  const search::TDisplayFields f = search::FormatResultRow(view);
  // Commas and semicolons separate values in a vCard and the backslash escapes them, so "Smith;
  // Co" is written as "Smith\; Co".
  const auto escaped = [](const std::string& utf8) {
    std::string out;
    for (const char c : Utf8Line(utf8)) {
      if (c == '\\' || c == ',' || c == ';') out += '\\';
      out += c;
    }
    return out;
  };
  std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  const std::string name = escaped(f[1]);
  // vCard 3.0 requires both FN and N. N has five parts; the whole name goes into the first, and
  // the four semicolons leave the others empty.
  card += "FN:" + name + "\r\nN:" + name + ";;;;\r\n";
  // Leaves out a property whose field is empty.
  const auto line = [&](const char* property, int field) {
    const std::string value = escaped(f[static_cast<size_t>(field)]);
    if (!value.empty()) card += std::string(property) + ":" + value + "\r\n";
  };
  line("EMAIL;TYPE=INTERNET", 7);
  line("ORG", 17);
  line("TEL;TYPE=WORK", 18);
  line("TEL;TYPE=HOME", 19);
  line("TEL;TYPE=CELL", 20);
  card += "END:VCARD\r\n";
  const std::string file = options_.runtime_dir + "contact.vcf";
  return platform::WriteFileAtomic(file, card) && OpenTarget(file);
}

}  // namespace service

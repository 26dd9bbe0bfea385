// varudara-cli search: runs a search through the same search thread and result
// delivery the window uses, and prints the rows in rank order. The index is
// opened read-only, so this is safe while another process indexes.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_index.h"
#include "foundation/file_helpers.h"
#include "platform/app_paths.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/process_heap.h"
#include "search/criteria.h"
#include "search/query_parser.h"
#include "search/result_docs.h"
#include "search/search_exec.h"
#include "search/search_thread.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "Usage: varudara-cli search [options] [QUERY...]\n"
    "\n"
    "Searches the index and prints the results in rank order: rank, document id,\n"
    "weight, name and description (with --citations also the matching text, the\n"
    "query words marked [like this]). Words mean AND, '|' means OR, '-' excludes a\n"
    "word, parentheses group.\n"
    "\n"
    "Options:\n"
    "  --category N        1 documents, 2 mail, 3 music, 4 video, 5 pictures,\n"
    "                      6 favorites, 7 history, 8 contacts, 9 archive members\n"
    "  --name TEXT         file name words\n"
    "  --folder PATH       in the folder or its subfolders\n"
    "  --in-folder PATH    directly in the folder\n"
    "  --size CLASS        1 <=10 KB, 2 <=50 KB, 3 <=100 KB, 4 <=500 KB, 5 <=1 MB, 6 more\n"
    "  --format ID         document format id\n"
    "  --from DATE, --to DATE   YYYY-MM-DD\n"
    "  --subject, --sender, --recipient TEXT      mail fields\n"
    "  --importance high|normal|low\n"
    "  --artist, --album, --genre, --title TEXT   music tags\n"
    "  --contact-name, --company TEXT             contacts\n"
    "  --sort weight|date  order of the results (default weight)\n"
    "  --limit N           rows to print (default 20, 0 = all)\n"
    "  --citations         print the matching text of each result\n"
    "  --json              one JSON object per line\n"
    "\n"
    "Exit status: 0 results, 3 nothing found, 2 a query that does not parse or a\n"
    "bad option, 1 no readable index.\n";

// The console as the results grid: every delivered row is kept for printing.
class ConsoleResults : public search::TResultsConsumer {
 public:
  ConsoleResults(int32_t limit, bool citations) : limit_(limit), citations_(citations) {}
  void ShowMessage(const std::string& text) override { message_ = text; }
  void SetupColumns(int32_t, int, int32_t rows, const std::vector<int>&) override { rows_ = rows; }
  void ShowResultCount(int32_t count) override { count_ = count; }
  void SetTopAndCurrentRow(int32_t) override {}
  void ResetRows() override { delivered_.clear(); }
  int32_t TopRow() override { return 1; }
  int32_t CurrentRow() override { return 0; }
  int32_t RowCount() override { return rows_; }
  int32_t VisibleRowCount() override { return limit_ == 0 ? rows_ : limit_ - 1; }
  bool HasRow(int32_t row) override { return delivered_.count(row) != 0; }
  bool HasCitation(int32_t row) override {
    auto it = delivered_.find(row);
    return it != delivered_.end() && it->second.cells.size() > it->second.columns.size();
  }
  bool ShowsCitations() override { return citations_; }
  void AddRow(int32_t row, const search::TResultRow& data) override { delivered_[row] = data; }
  void SetCitation(int32_t, const search::TCellRecStr&) override {}
  void SearchFinished(int code) override { code_ = code; }

  int code_ = 0;
  int32_t count_ = 0;
  std::string message_;
  std::map<int32_t, search::TResultRow> delivered_;

 private:
  int32_t limit_;
  bool citations_;
  int32_t rows_ = 0;
};

std::string Marked(const search::TCellRecStr& cell) {
  std::string out;
  size_t at = 0;
  for (const search::THighlightSpan& s : cell.spans) {
    if (s.length == 0 || s.start < 1) continue;
    const size_t begin = static_cast<size_t>(s.start - 1);
    if (begin < at || begin + s.length > cell.text.size()) continue;
    out.append(cell.text, at, begin - at);
    out += '[';
    out.append(cell.text, begin, s.length);
    out += ']';
    at = begin + s.length;
  }
  out.append(cell.text, std::min(at, cell.text.size()), std::string::npos);
  return out;
}

struct Options {
  search::TSearchFields fields;
  std::string in_folder;
  std::string query;
  search::TDateFilter dates;
  int32_t sort = search::kSortByWeight;
  int32_t limit = 20;
  bool citations = false;
  bool json = false;
};

bool ParseDate(const std::string& text, double* date) {
  int y = 0;
  int m = 0;
  int d = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  *date = search::EncodeDate(y, m, d);
  int yy = 0;
  int mm = 0;
  int dd = 0;
  search::DecodeDate(*date, &yy, &mm, &dd);
  return yy == y && mm == m && dd == d;
}

bool ParseNumber(const std::string& text, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

int ParseOptions(const std::vector<std::string>& args, Options* o) {
  auto internal = [](const std::string& utf8, std::string* out) {
    if (platform::Utf8ToCp1251(utf8, out)) return true;
    std::fprintf(stderr, "varudara-cli search: '%s' has characters this program cannot search\n",
                 utf8.c_str());
    return false;
  };
  bool have_from = false;
  bool have_to = false;
  double from = 0;
  double to = 0;
  const std::map<std::string, std::string search::TSearchFields::*> text_fields = {
      {"--name", &search::TSearchFields::file_name},
      {"--subject", &search::TSearchFields::subject},
      {"--sender", &search::TSearchFields::sender},
      {"--recipient", &search::TSearchFields::recipient},
      {"--artist", &search::TSearchFields::artist},
      {"--album", &search::TSearchFields::album},
      {"--genre", &search::TSearchFields::genre},
      {"--title", &search::TSearchFields::audio_title},
      {"--contact-name", &search::TSearchFields::contact_name},
      {"--company", &search::TSearchFields::company},
  };
  std::vector<std::string> words;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_ended && a == "--") {
      options_ended = true;
      continue;
    }
    if (options_ended) {
      std::string word;
      if (!internal(a, &word)) return kExitUsage;
      words.push_back(word);
      continue;
    }
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        UsageError("search", a + " needs a value");
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--citations") {
      o->citations = true;
    } else if (a == "--json") {
      o->json = true;
    } else if (auto it = text_fields.find(a); it != text_fields.end()) {
      if (!value(&v) || !internal(v, &(o->fields.*(it->second)))) return kExitUsage;
    } else if (a == "--category" || a == "--size" || a == "--format" || a == "--limit") {
      if (!value(&v)) return kExitUsage;
      int n = 0;
      const bool ok = a == "--category" ? ParseNumber(v, 1, 9, &o->fields.category)
                      : a == "--size"   ? ParseNumber(v, 1, 6, &o->fields.size_class)
                      : a == "--format" ? ParseNumber(v, 1, 99, &o->fields.format)
                                        : ParseNumber(v, 0, 1 << 30, &n);
      if (!ok) return UsageError("search", "bad value '" + v + "' for " + a);
      if (a == "--limit") o->limit = n;
    } else if (a == "--importance") {
      if (!value(&v)) return kExitUsage;
      if (v == "high" || v == "2") {
        o->fields.importance = 2;
      } else if (v == "normal" || v == "1") {
        o->fields.importance = 1;
      } else if (v == "low" || v == "0") {
        o->fields.importance = 0;
      } else {
        return UsageError("search", "--importance is high, normal or low");
      }
    } else if (a == "--folder" || a == "--in-folder") {
      if (!value(&v)) return kExitUsage;
      std::string folder;
      if (!internal(v, &folder)) return kExitUsage;
      if (folder.empty()) return UsageError("search", a + " needs a folder");
      folder = foundation::IncludeTrailingSlash(
          foundation::LexicallyNormalPath(platform::MakeAbsolutePath(folder)));
      (a == "--folder" ? o->fields.folder : o->in_folder) = folder;
    } else if (a == "--from" || a == "--to") {
      if (!value(&v)) return kExitUsage;
      double date = 0;
      if (!ParseDate(v, &date)) return UsageError("search", "bad date '" + v + "' (YYYY-MM-DD)");
      if (a == "--from") {
        from = date;
        have_from = true;
      } else {
        to = date + search::kDayEnd;
        have_to = true;
      }
    } else if (a == "--sort") {
      if (!value(&v)) return kExitUsage;
      if (v == "weight") {
        o->sort = search::kSortByWeight;
      } else if (v == "date") {
        o->sort = search::kSortByDate;
      } else {
        return UsageError("search", "--sort is weight or date");
      }
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      return UsageError("search", "unknown option '" + a + "'");
    } else {
      std::string word;
      if (!internal(a, &word)) return kExitUsage;
      words.push_back(word);
    }
  }
  for (size_t i = 0; i < words.size(); ++i) o->query += (i ? " " : "") + words[i];
  o->fields.free_text = o->query;
  if (have_from || have_to) {
    o->dates.from = have_from ? from : 1.0;
    o->dates.to = have_to ? to : 2958465.0;  // 31 December 9999
    o->dates.active = 1;
  }
  return kExitOk;
}

// Why a query text does not parse: the parser tells its log, so it is run
// once more against a log in a private scratch folder.
std::string ParseProblem(const std::string& text, const language::TISPELL& ispell) {
  const std::string folder =
      platform::RuntimeFolder() + "search-" + std::to_string(platform::ProcessId()) + "/";
  if (!platform::MakeDirs(folder)) return {};
  std::string reason;
  {
    foundation::TIndxLog log(folder);
    log.set_enabled(true);
    search::TQueryWordList words;
    auto tree = search::QParser(text, ispell, &words, &log);
    if (tree && words.empty()) reason = "the query holds no words";
    std::string content;
    if (platform::ReadFile(log.file_name(), &content, 1 << 20)) {
      const std::string marker = "Parse failed at ";
      const size_t at = content.find(marker);
      if (at != std::string::npos) {
        const size_t end = content.find('\n', at);
        reason = content.substr(at + marker.size(),
                                end == std::string::npos ? end : end - at - marker.size());
      }
    }
    (void)platform::RemoveFile(log.file_name());
  }
  (void)platform::RemoveDir(folder);
  return reason;
}

std::string IsoDate(double date) {
  std::string s = search::FormatDocDate(date);  // dd-mm-yyyy hh:mm:ss
  if (s.size() != 19) return {};
  return s.substr(6, 4) + "-" + s.substr(3, 2) + "-" + s.substr(0, 2) + "T" + s.substr(11);
}

std::string Utf8(const std::string& cp1251) { return platform::Cp1251ToUtf8(cp1251); }

std::string OneLine(std::string text) {
  for (char& ch : text)
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  return text;
}

int RunSearch(Context& context, const std::vector<std::string>& args) {
  Options o;
  if (const int rc = ParseOptions(args, &o); rc != kExitOk) return rc;
  // The process touches a few megabytes once: let them be few large pages.
  (void)platform::PrepareShortProcessHeap(8u << 20);

  IndexHandle index(context);
  if (!index.ok()) {
    std::fprintf(stderr, "varudara-cli search: %s\n", index.problem().c_str());
    return kExitFailure;
  }
  search::TSearchCriterias criterias{};
  int count = search::PackSearchCriterias(o.fields, &criterias);
  if (!o.in_folder.empty() && count < static_cast<int>(search::kMaxCriterias)) {
    criterias[static_cast<size_t>(count++)] = search::TSearchCriteria{o.in_folder, 1};
  }

  search::TSearchConnections connections(index.get());
  // Only the printed rows need to be in order.
  if (o.limit > 0) connections.set_sorted_row_limit(static_cast<uint32_t>(o.limit));
  ConsoleResults results(o.limit, o.citations);
  {
    search::TSearchThreads threads(&connections, &results);
    search::THTMLVisualSC display;
    display.citations = o.citations;
    threads.StartSearch(criterias, count, o.dates, display, 0, false, o.sort, false, "");
    threads.WaitAll();
  }
  if (results.code_ == search::kSearchNothingToSearch) {
    const search::TCriteriaQuery query = search::CriteriaToQuery(criterias, count);
    std::string reason = ParseProblem(query.text, *index.get()->ispell());
    if (reason.empty()) reason = "the query does not parse";
    std::fprintf(stderr, "varudara-cli search: %s\n", Utf8(reason).c_str());
    return kExitUsage;
  }
  if (results.code_ == search::kSearchNoConnection) {
    std::fprintf(stderr, "varudara-cli search: the index cannot be read\n");
    return kExitFailure;
  }
  if (results.code_ != search::kSearchResult || results.delivered_.empty()) {
    if (!o.json) std::fprintf(stderr, "Nothing found.\n");
    return kExitNothingFound;
  }
  int32_t printed = 0;
  for (const auto& [row, data] : results.delivered_) {
    if (o.limit != 0 && printed >= o.limit) break;
    ++printed;
    const engine::TDocRecord& r = data.view.record;
    search::TCellRecStr citation;
    if (o.citations && data.cells.size() > data.columns.size()) citation = data.cells.back();
    int32_t weight = 0;
    {
      // The weight lives in the result row, not in the record.
      search::TIndx_Search* c =
          connections.New_Search_Get_Connection_By_Id(connections.current_id(), false);
      if (c != nullptr) {
        std::lock_guard<std::recursive_mutex> guard(c->lock());
        if (static_cast<uint32_t>(row - 1) < c->result().count())
          weight = c->result().entry(static_cast<uint32_t>(row - 1)).weight;
      }
    }
    const search::TDisplayFields fields = search::FormatResultRow(data.view);
    const std::string title = fields[1].empty() ? r.name : fields[1];
    if (o.json) {
      std::printf(
          "{\"id\":%d,\"weight\":%d,\"kind\":%d,\"name\":%s,\"description\":%s,\"date\":%s,"
          "\"size_kb\":%u,\"citation\":%s}\n",
          r.id, weight, r.kind, JsonString(r.name).c_str(),
          JsonString(OneLine(r.description)).c_str(), JsonString(IsoDate(r.date)).c_str(),
          static_cast<unsigned>(r.size_kb), JsonString(citation.text).c_str());
    } else {
      std::printf("%d\t%d\t%d\t%s\t%s\n", printed, r.id, weight, Utf8(OneLine(r.name)).c_str(),
                  Utf8(OneLine(title)).c_str());
      if (o.citations && !citation.text.empty())
        std::printf("\t%s\n", Utf8(OneLine(Marked(citation))).c_str());
    }
  }
  return kExitOk;
}

}  // namespace

VARUDARA_CLI_COMMAND(search, "search", "search the index and print the results", kHelp, RunSearch);

}  // namespace cli

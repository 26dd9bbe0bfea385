/*
 * Runs the read-only console commands search, show and stats, writing results to one stream,
 * messages to another, and returning an exit code. A search turns its arguments into criteria,
 * runs them through the search threads with a consumer that prints rows as they come, and then
 * reports from the outcome that consumer recorded. Show reads one document, and stats reads the
 * index files directly without opening the index for searching. The overloads at the end let a
 * process that already holds an index run the same commands, with the output captured in memory if
 * wanted.
 */
#include "service/commands.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/index_files.h"
#include "engine/index_records.h"
#include "foundation/civil_date.h"
#include "foundation/file_helpers.h"
#include "foundation/indx_log.h"
#include "foundation/name_case.h"
#include "language/utf8.h"
#include "platform/app_paths.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "search/criteria.h"
#include "search/query_parser.h"
#include "search/result_docs.h"
#include "search/search_exec.h"
#include "search/search_thread.h"

namespace service {

// Returns the exit code so that a caller can report and leave in one statement.
int UsageError(FILE* err, const char* command, const std::string& message) {
  std::fprintf(err, "varudara-cli %s: %s\n", command, message.c_str());
  std::fprintf(err, "Try 'varudara-cli %s --help'.\n", command);
  return kExitUsage;
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char ch : language::Utf8Display(utf8)) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(ch));
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string JsonText(std::string_view cp1251) { return JsonString(platform::Cp1251ToUtf8(cp1251)); }

// A name that is not valid UTF-8 cannot be given exactly as JSON text, so a second member carries
// its escaped bytes: key "name" then yields both "name" and "name_bytes".
std::string JsonNameMember(std::string_view key, std::string_view name) {
  std::string out = "\"" + std::string(key) + "\":" + JsonString(name);
  if (!language::IsValidUtf8Text(name))
    out += ",\"" + std::string(key) + "_bytes\":" + JsonString(language::EscapeBytes(name));
  return out;
}

// ------------------------------------------------------------------ search

namespace {

// The console as the results grid: rows are printed as the search delivers
// them, in order, and none is kept (a search may match millions).
class ConsoleResults : public search::TResultsConsumer {
 public:
  using PrintRow = std::function<void(int32_t row, const search::TResultRow& data)>;
  ConsoleResults(int32_t limit, bool citations, PrintRow print)
      : limit_(limit), citations_(citations), print_(std::move(print)) {}
  void ShowMessage(const std::string& text) override { message_ = text; }
  void SetupColumns(int32_t, int, int32_t rows, const std::vector<int>&) override { rows_ = rows; }
  void ShowResultCount(int32_t count) override { count_ = count; }
  void SetTopAndCurrentRow(int32_t) override {}
  void ResetRows() override {}
  int32_t TopRow() override { return 1; }
  int32_t CurrentRow() override { return 0; }
  int32_t RowCount() override { return rows_; }
  // A limit of 0 means no limit, so the whole result counts as visible; a limit of 20 answers 19.
  // AddRow checks the limit for itself whatever is answered here.
  int32_t VisibleRowCount() override { return limit_ == 0 ? rows_ : limit_ - 1; }
  // A printed row counts as present although it is not kept, which tells the search that it need
  // not be delivered again.
  bool HasRow(int32_t row) override { return row < next_row_; }
  // A printed row's citation went with it.
  bool HasCitation(int32_t row) override { return row < next_row_; }
  bool ShowsCitations() override { return citations_; }
  // Rows are taken strictly in turn and only while the recorded outcome is a result. After rows 1
  // and 2, next_row_ is 3, so a repeated 2 or an early 4 is ignored and nothing is printed twice
  // or out of order.
  void AddRow(int32_t row, const search::TResultRow& data) override {
    if (row != next_row_ || code_ != search::kSearchResult) return;
    if (limit_ != 0 && printed_ >= limit_) return;
    ++next_row_;
    // Counted before the call, so the callback gets a number that starts at 1 and equals the row's
    // place in the result.
    ++printed_;
    print_(printed_, data);
  }
  void SetCitation(int32_t, const search::TCellRecStr&) override {}
  void SearchFinished(int code) override { code_ = code; }
  void QueryNotes(const search::TQueryNotes& notes) override { notes_ = notes; }

  int code_ = 0;
  search::TQueryNotes notes_;
  int32_t count_ = 0;
  int32_t printed_ = 0;
  std::string message_;

 private:
  int32_t limit_;
  bool citations_;
  PrintRow print_;
  int32_t rows_ = 0;
  int32_t next_row_ = 1;
};

// Puts each highlighted span in square brackets. Starts count from 1: in "see the cat" a span with
// start 9 and length 3 covers bytes 8 to 11 and gives "see the [cat]".
std::string Marked(const search::TCellRecStr& cell) {
  std::string out;
  size_t at = 0;
  // Spans count characters of the UTF-8 text.
  for (const search::THighlightSpan& s : cell.spans) {
    if (s.length == 0 || s.start < 1) continue;
    const size_t begin = language::Utf8ByteOffset(cell.text, static_cast<size_t>(s.start - 1));
    const size_t end =
        language::Utf8ByteOffset(cell.text, static_cast<size_t>(s.start - 1) + s.length);
    // A span that begins before the end of the last one, runs past the text or covers nothing is
    // left out; otherwise text would be repeated or the copy would go out of range.
    if (begin < at || end > cell.text.size() || end == begin) continue;
    out.append(cell.text, at, begin - at);
    out += '[';
    out.append(cell.text, begin, end - begin);
    out += ']';
    at = end;
  }
  out.append(cell.text, std::min(at, cell.text.size()), std::string::npos);
  return out;
}

// What the command line asks for. The query and the text fields are in Windows-1251, while the
// folders keep the bytes they were given in. A limit of 0 prints every row.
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
  // The extra %c catches anything after the day: "2024-05-01x" fills four items instead of three
  // and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  *date = search::EncodeDate(y, m, d);
  int yy = 0;
  int mm = 0;
  int dd = 0;
  search::DecodeDate(*date, &yy, &mm, &dd);
  // Decoding the date again and comparing refuses days the calendar lacks, such as 30 February,
  // which pass the range checks above. By then `date` has been written, so a caller may use it
  // only after true.
  return yy == y && mm == m && dd == d;
}

// Accepts a decimal number only if it takes up the whole text and lies within lo and hi; `out` is
// left alone otherwise. A value too large for strtol comes back as the largest long and fails the
// upper bound.
bool ParseNumber(const std::string& text, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Fills `o` from the arguments, or prints what is wrong and returns kExitUsage. Words outside
// options may stand anywhere between them and together make the query.
int ParseOptions(const std::vector<std::string>& args, Options* o, FILE* err) {
  auto internal = [err](const std::string& utf8, std::string* out) {
    if (platform::Utf8ToCp1251(utf8, out)) return true;
    std::fprintf(err, "varudara-cli search: '%s' has characters this program cannot search\n",
                 utf8.c_str());
    return false;
  };
  bool have_from = false;
  bool have_to = false;
  double from = 0;
  double to = 0;
  // Maps an option to the field it fills, so one branch below serves them all. An option added
  // here must also be listed in TakesValue, or AbsoluteSearchFolders would not know that an
  // argument follows it.
  const std::map<std::string, std::string search::TSearchFields::*> text_fields = {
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
    // Only the first "--" ends the options; anything after it is a query word, even one that
    // begins with two dashes or a second "--".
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
    // Takes the next argument whatever it looks like and moves the loop past it: "--subject
    // --json" looks for the subject "--json" and does not switch JSON on.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        UsageError(err, "search", a + " needs a value");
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
    } else if (a == "--name") {
      // Name words are made as the indexer makes them from a name: characters
      // outside Windows-1251 separate words.
      if (!value(&v)) return kExitUsage;
      o->fields.file_name = foundation::NameWordsText(v);
    } else if (auto it = text_fields.find(a); it != text_fields.end()) {
      if (!value(&v) || !internal(v, &(o->fields.*(it->second)))) return kExitUsage;
    } else if (a == "--category" || a == "--size" || a == "--format" || a == "--limit") {
      if (!value(&v)) return kExitUsage;
      int n = 0;
      // Category, size and format are written straight into their fields; `n` is filled for
      // --limit alone, which also accepts 0.
      const bool ok = a == "--category" ? ParseNumber(v, 1, 9, &o->fields.category)
                      : a == "--size"   ? ParseNumber(v, 1, 6, &o->fields.size_class)
                      : a == "--format" ? ParseNumber(v, 1, 99, &o->fields.format)
                                        : ParseNumber(v, 0, 1 << 30, &n);
      if (!ok) return UsageError(err, "search", "bad value '" + v + "' for " + a);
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
        return UsageError(err, "search", "--importance is high, normal or low");
      }
    } else if (a == "--folder" || a == "--in-folder") {
      if (!value(&v)) return kExitUsage;
      std::string folder = v;
      if (folder.empty()) return UsageError(err, "search", a + " needs a folder");
      // A relative folder is resolved against the current directory of the process that parses it.
      // Callers that pass arguments on to another process therefore run AbsoluteSearchFolders
      // first.
      folder = foundation::IncludeTrailingSlash(
          foundation::LexicallyNormalPath(platform::MakeAbsolutePath(folder)));
      (a == "--folder" ? o->fields.folder : o->in_folder) = folder;
    } else if (a == "--from" || a == "--to") {
      if (!value(&v)) return kExitUsage;
      double date = 0;
      if (!ParseDate(v, &date))
        return UsageError(err, "search", "bad date '" + v + "' (YYYY-MM-DD)");
      if (a == "--from") {
        from = date;
        have_from = true;
      } else {
        // The end date counts to the end of its day, so that --from and --to with the same date
        // cover that whole day.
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
        return UsageError(err, "search", "--sort is weight or date");
      }
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      // An option needs two dashes and a name, so an argument such as "-x" goes on to the query
      // words.
      return UsageError(err, "search", "unknown option '" + a + "'");
    } else {
      std::string word;
      if (!internal(a, &word)) return kExitUsage;
      words.push_back(word);
    }
  }
  for (size_t i = 0; i < words.size(); ++i) o->query += (i ? " " : "") + words[i];
  o->fields.free_text = o->query;
  if (have_from || have_to) {
    // A side not given is left open: 1.0 is 31 December 1899, the day after the day numbers start.
    // With neither option the filter stays inactive.
    o->dates.from = have_from ? from : 1.0;
    o->dates.to = have_to ? to : 2958465.0;  // 31 December 9999
    o->dates.active = 1;
  }
  return kExitOk;
}

// Why a query text does not parse: the parser tells its log, so it is run
// once more against a log in a private scratch folder.
std::string ParseProblem(const std::string& text, const language::TISPELL& ispell) {
  // Searches of a running instance may fail to parse at the same time.
  static std::atomic<uint32_t> serial{0};
  // The process id and a serial number keep the folder apart from those of other processes and of
  // other calls in this one, as in "search-4242-1/".
  const std::string folder = platform::RuntimeFolder() + "search-" +
                             std::to_string(platform::ProcessId()) + "-" +
                             std::to_string(serial.fetch_add(1) + 1) + "/";
  // Without a folder there is no reason to give; the caller falls back to a general message on an
  // empty string.
  if (!platform::MakeDirs(folder)) return {};
  std::string reason;
  {
    // The log exists only inside this block, so it is gone, and its file removed, before the
    // folder itself is.
    foundation::TIndxLog log(folder);
    log.set_enabled(true);
    search::TQueryWordList words;
    auto tree = search::QParser(text, ispell, &words, &log);
    if (tree && words.empty()) reason = "the query holds no words";
    std::string content;
    if (platform::ReadFile(log.file_name(), &content, 1 << 20)) {
      // This text has to match what the parser writes to its log. Whatever follows it up to the
      // end of the line becomes the reason and replaces one set above; without the marker that one
      // stays.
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

// The notes of a query for the console: suggestions and cut prefixes.
void PrintNotes(const search::TQueryNotes& notes, FILE* err) {
  for (const search::TWordSuggestion& s : notes.suggestions) {
    std::string line = "No document holds \"" + s.word + "\".";
    if (!s.suggestions.empty()) {
      line += " Did you mean ";
      for (size_t k = 0; k < s.suggestions.size(); ++k) {
        // The last suggestion is joined with "or" and the earlier ones with commas: "a", "b" or
        // "c".
        if (k > 0) line += k + 1 == s.suggestions.size() ? " or " : ", ";
        line += "\"" + s.suggestions[k] + "\"";
      }
      line += "?";
    }
    std::fprintf(err, "%s\n", platform::Cp1251ToUtf8(line).c_str());
  }
  for (const search::TQueryPrefix& p : notes.prefixes) {
    // The console mentions a prefix only when words were left out; NotesJson lists the others too.
    if (!p.cut) continue;
    std::fprintf(err,
                 "The prefix \"%s*\" stands for more than %zu words; only the first %zu (in "
                 "alphabetical order) were searched.\n",
                 platform::Cp1251ToUtf8(p.prefix).c_str(), search::kMaxPrefixTerms,
                 search::kMaxPrefixTerms);
  }
}

// The notes as one JSON object: {"notes":{"suggestions":[...],"prefixes":[...]}}.
std::string NotesJson(const search::TQueryNotes& notes) {
  std::string out = "{\"notes\":{\"suggestions\":[";
  for (size_t i = 0; i < notes.suggestions.size(); ++i) {
    const search::TWordSuggestion& s = notes.suggestions[i];
    if (i > 0) out += ',';
    out += "{\"word\":" + JsonText(s.word) + ",\"kind\":" + std::to_string(s.criterion_kind) +
           ",\"suggestions\":[";
    for (size_t k = 0; k < s.suggestions.size(); ++k) {
      if (k > 0) out += ',';
      out += JsonText(s.suggestions[k]);
    }
    out += "]}";
  }
  out += "],\"prefixes\":[";
  for (size_t i = 0; i < notes.prefixes.size(); ++i) {
    const search::TQueryPrefix& p = notes.prefixes[i];
    if (i > 0) out += ',';
    out += "{\"prefix\":" + JsonText(p.prefix) + ",\"kind\":" + std::to_string(p.criterion_kind) +
           ",\"words\":" + std::to_string(p.words_matched) +
           ",\"terms\":" + std::to_string(p.terms) + ",\"cut\":" + (p.cut ? "true" : "false") + "}";
  }
  out += "]}}";
  return out;
}

std::string IsoDate(double date) {
  std::string s = search::FormatDocDate(date);  // dd-mm-yyyy hh:mm:ss
  // Any other length is not a full date and time, and gives an empty string. "05-03-2021 14:07:09"
  // is cut at fixed places into "2021-03-05T14:07:09".
  if (s.size() != 19) return {};
  return s.substr(6, 4) + "-" + s.substr(3, 2) + "-" + s.substr(0, 2) + "T" + s.substr(11);
}

std::string Utf8(const std::string& cp1251) { return platform::Cp1251ToUtf8(cp1251); }

// A record's name as shown: a path is the system's bytes, other names text.
std::string ShownName(const engine::TDocRecord& r) {
  return engine::RecordNameIsPath(r.kind) ? language::Utf8Display(r.name) : Utf8(r.name);
}
std::string NameMember(const engine::TDocRecord& r) {
  return engine::RecordNameIsPath(r.kind) ? JsonNameMember("name", r.name)
                                          : "\"name\":" + JsonText(r.name);
}
// A favorite's description is its file's path.
std::string DescriptionMember(const engine::TDocRecord& r, const std::string& description) {
  return r.kind == 6 ? JsonNameMember("description", description)
                     : "\"description\":" + JsonText(description);
}
// Replaces tabs, line feeds and other control characters by spaces, so a name or citation cannot
// break the one-line, tab-separated form of a row. UTF-8 text stays intact, since the bytes of its
// longer characters are all above 0x7F.
std::string OneLine(std::string text) {
  for (char& ch : text)
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  return text;
}

}  // namespace

// The arguments are parsed before the index is opened, so a usage error needs no index. Rows are
// printed while the search runs; notes, failure messages and the exit code follow once it is done.
int RunSearchCommand(const IndexSource& open_index, const std::vector<std::string>& args, FILE* out,
                     FILE* err) {
  Options o;
  if (const int rc = ParseOptions(args, &o, err); rc != kExitOk) return rc;
  std::string problem;
  search::TSearchIndex* index = open_index(&problem);
  if (index == nullptr) {
    std::fprintf(err, "varudara-cli search: %s\n", problem.c_str());
    return kExitFailure;
  }
  search::TSearchCriterias criterias{};
  int count = search::PackSearchCriterias(o.fields, &criterias);
  // The --in-folder folder goes behind the packed criteria as one more of them, and only while the
  // array has room.
  if (!o.in_folder.empty() && count < static_cast<int>(search::kMaxCriterias)) {
    criterias[static_cast<size_t>(count++)] = search::TSearchCriteria{o.in_folder, 1};
  }

  search::TSearchConnections connections(index);
  // Only the printed rows need to be in order.
  if (o.limit > 0) connections.set_sorted_row_limit(static_cast<uint32_t>(o.limit));
  const auto print_row = [&](int32_t printed, const search::TResultRow& data) {
    // Printing starts at row 1 and leaves no gaps, so the printed number is also the row's place
    // in the result, and row - 1 its entry below.
    const int32_t row = printed;
    const engine::TDocRecord& r = data.view.record;
    search::TCellRecStr citation;
    // The citation is the extra cell behind those of the columns; with no more cells than columns
    // there is none, and the string stays empty.
    if (o.citations && data.cells.size() > data.columns.size()) citation = data.cells.back();
    int32_t weight = 0;
    {
      // The weight lives in the result row, not in the record.
      search::TIndx_Search* c =
          connections.New_Search_Get_Connection_By_Id(connections.current_id(), false);
      if (c != nullptr) {
        // The result belongs to the connection, so it is read under the connection's lock. If the
        // connection or the entry is not there, the weight is printed as 0.
        std::lock_guard<std::recursive_mutex> guard(c->lock());
        if (static_cast<uint32_t>(row - 1) < c->result().count())
          weight = c->result().entry(static_cast<uint32_t>(row - 1)).weight;
      }
    }
    const search::TDisplayFields fields = search::FormatResultRow(data.view);
    // A document without a title of its own is shown by its name. Only the text form has this
    // column.
    const std::string title = fields[1].empty() ? ShownName(r) : fields[1];
    // Each row is a JSON object on a line of its own, so the output can be read line by line;
    // there is no enclosing array.
    if (o.json) {
      std::fprintf(out,
                   "{\"id\":%d,\"weight\":%d,\"kind\":%d,%s,%s,\"date\":%s,"
                   "\"size_kb\":%u,\"citation\":%s}\n",
                   r.id, weight, r.kind, NameMember(r).c_str(),
                   DescriptionMember(r, OneLine(r.description)).c_str(),
                   JsonString(IsoDate(r.date)).c_str(), static_cast<unsigned>(r.size_kb),
                   JsonString(citation.text).c_str());
    } else {
      // The columns are the row number, document id, weight, name and title. A citation follows on
      // its own line, which begins with a tab.
      std::fprintf(out, "%d\t%d\t%d\t%s\t%s\n", printed, r.id, weight,
                   OneLine(ShownName(r)).c_str(), OneLine(title).c_str());
      if (o.citations && !citation.text.empty())
        std::fprintf(out, "\t%s\n", OneLine(Marked(citation)).c_str());
    }
  };
  // The callback refers to the options, the connections and the stream, so all of them must
  // outlive this object.
  ConsoleResults results(o.limit, o.citations, print_row);
  {
    // The block ends the threads object before the outcome is read from `results`, which it uses,
    // along with the connections, during the search.
    search::TSearchThreads threads(&connections, &results);
    // Nothing else happens meanwhile: no thread of its own for the search.
    threads.set_run_inline(true);
    search::THTMLVisualSC display;
    display.citations = o.citations;
    threads.StartSearch(criterias, count, o.dates, display, 0, false, o.sort, false, "");
    // After this the rows are already out; what is left to report is in code_, notes_ and
    // printed_.
    threads.WaitAll();
  }
  const search::TQueryNotes& notes = results.notes_;
  PrintNotes(notes, err);
  // With --json the notes are also an object on the output stream, after the rows; a reader tells
  // it apart by its "notes" member.
  if (o.json && (!notes.suggestions.empty() || !notes.prefixes.empty()))
    std::fprintf(out, "%s\n", NotesJson(notes).c_str());
  if (results.code_ == search::kSearchNothingToSearch) {
    // The query is rebuilt from the criteria, so a problem in a field such as --subject is found
    // as well as one in the free words. The search's own note comes first, then the reason from a
    // second parse, then a fixed text.
    const search::TCriteriaQuery query = search::CriteriaToQuery(criterias, count);
    std::string reason = notes.problem;
    if (reason.empty()) reason = ParseProblem(query.text, *index->ispell());
    if (reason.empty()) reason = "the query does not parse";
    std::fprintf(err, "varudara-cli search: %s\n", Utf8(reason).c_str());
    return kExitUsage;
  }
  if (results.code_ == search::kSearchNoConnection) {
    std::fprintf(err, "varudara-cli search: the index cannot be read\n");
    return kExitFailure;
  }
  // An empty result has an exit code of its own, so a script can tell it from a failure. With
  // --json no message is printed, only the code tells.
  if (results.code_ != search::kSearchResult || results.printed_ == 0) {
    if (!o.json) std::fprintf(err, "Nothing found.\n");
    return kExitNothingFound;
  }
  return kExitOk;
}

// ------------------------------------------------------------------ show

namespace {

// The bytes 1 to 4 inside a value are shown as '|'. This is done before the conversion to UTF-8,
// while each character of such text is still one byte.
std::string Printable(const std::string& value, bool is_path) {
  std::string text = value;
  for (char& ch : text)
    if (ch >= '\x01' && ch <= '\x04') ch = '|';
  return is_path ? language::Utf8Display(text) : platform::Cp1251ToUtf8(text);
}

}  // namespace

// Takes exactly one document id, with --json before or after it, and prints the document's record
// followed by its stored text.
int RunShowCommand(const IndexSource& open_index, const std::vector<std::string>& args, FILE* out,
                   FILE* err) {
  bool json = false;
  long id = 0;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
      continue;
    }
    char* end = nullptr;
    const long v = std::strtol(a.c_str(), &end, 10);
    // An id of 0 is refused, so 0 can mean "not given yet", and a second number is refused because
    // `id` is already set. The upper bound is the largest int32_t, which makes the cast further
    // down exact.
    if (a.empty() || *end != '\0' || v <= 0 || v > 0x7FFFFFFF || id != 0)
      return UsageError(err, "show", "expects one document id");
    id = v;
  }
  if (id == 0) return UsageError(err, "show", "expects one document id");
  std::string problem;
  search::TSearchIndex* index = open_index(&problem);
  if (index == nullptr) {
    std::fprintf(err, "varudara-cli show: %s\n", problem.c_str());
    return kExitFailure;
  }
  search::TSearchConnections connections(index);
  search::TIndx_Search* c = connections.GetOrCreateConnection("", "", nullptr);
  search::TDocView view;
  // An index that does not open and an id it does not hold end the same way, with the message and
  // kExitNothingFound.
  if (c == nullptr || !c->is_open() ||
      !search::New_Search_READDOCHEADER(c, static_cast<int32_t>(id), &view)) {
    std::fprintf(err, "varudara-cli show: no document %ld\n", id);
    return kExitNothingFound;
  }
  std::string text;
  // Text that cannot be read does not hold back the rest: the record is still printed, and the
  // exit code then reports the failure.
  const bool have_text = search::ReadDocumentText(c, view.record, &text);
  if (!have_text) std::fprintf(err, "varudara-cli show: the stored text cannot be read\n");
  const engine::TDocRecord& r = view.record;
  // Both forms of the output use this date as it is, day first, unlike the rows of search --json,
  // which go through IsoDate.
  const std::string date = search::FormatDocDate(r.date);
  if (json) {
    std::fprintf(out,
                 "{\"id\":%d,\"kind\":%d,\"date\":%s,\"size_kb\":%u,%s,%s,"
                 "\"body_length\":%d,\"text\":%s}\n",
                 r.id, r.kind, JsonString(date).c_str(), static_cast<unsigned>(r.size_kb),
                 NameMember(r).c_str(), DescriptionMember(r, r.description).c_str(), r.body_length,
                 JsonText(text).c_str());
  } else {
    std::fprintf(out, "Id:          %d\nKind:        %d\nDate:        %s\nSize:        %u KB\n",
                 r.id, r.kind, date.c_str(), static_cast<unsigned>(r.size_kb));
    std::fprintf(out, "Name:        %s\nDescription: %s\nText length: %d\n\n",
                 Printable(r.name, engine::RecordNameIsPath(r.kind)).c_str(),
                 Printable(r.description, r.kind == 6).c_str(), r.body_length);
    std::fprintf(out, "%s\n", platform::Cp1251ToUtf8(text).c_str());
  }
  return have_text ? kExitOk : kExitFailure;
}

// ------------------------------------------------------------------ stats

namespace {

// Date-time (days since 30 December 1899, local) as "YYYY-MM-DD hh:mm:ss".
std::string FormatDate(double days) {
  // Written as a negated range so that a NaN is caught too. Zero, the value of a date never set,
  // gives "never"; 2958466 is the day after 31 December 9999, the last with a four-digit year.
  if (!(days > 0 && days < 2958466)) return "never";
  const foundation::CivilDateTime t = foundation::DecodeCivilDateTime(days);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                static_cast<long long>(t.year), static_cast<long long>(t.month),
                static_cast<long long>(t.day), static_cast<long long>(t.hour),
                static_cast<long long>(t.minute), static_cast<long long>(t.second));
  return buf;
}

}  // namespace

// Works from the files in the folder alone, so an index that cannot be searched can still be
// described if its header decodes. The live lines are label and value pairs from the caller, added
// at the end when there are any.
int RunStatsCommand(const std::string& index_folder, const std::vector<std::string>& args,
                    FILE* out, FILE* err,
                    const std::vector<std::pair<std::string, std::string>>& live_lines) {
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else {
      return UsageError(err, "stats", "unknown argument '" + a + "'");
    }
  }
  const std::string& folder = index_folder;
  const engine::TINDX_FILE_INFO paths = engine::TINDX_FILE_INFO::Make(folder, "1");
  std::string bytes;
  engine::TIndxHeader header;
  std::string why;
  if (!platform::FileExists(paths.header) || !platform::ReadFile(paths.header, &bytes, 1 << 16) ||
      engine::DecodeHeader(bytes, &header, &why) != engine::HeaderDecode::kOk) {
    // `why` is filled by the decoder, so a header that is missing or cannot be read gives the
    // message without a reason.
    std::fprintf(err, "varudara-cli stats: no readable index in %s%s%s\n",
                 language::Utf8Display(folder).c_str(), why.empty() ? "" : ": ", why.c_str());
    return kExitFailure;
  }
  auto size_of = [](const std::string& path) { return platform::GetFileInfo(path).size; };
  // The counts come from file sizes, without reading a record. A deleted document takes four
  // bytes, so a file of 40 bytes means 10 of them; the division drops an incomplete record at the
  // end.
  const uint64_t documents = size_of(paths.docs) / engine::kDocRecordSize;
  const uint64_t searchable = size_of(paths.search_docs) / engine::kSearchDocRecordSize;
  const uint64_t deleted = size_of(paths.deleted_docs) / 4;
  // The labels are both the keys of the JSON object and the first column of the text form, and
  // both keep the order of this list. Changing a label changes the JSON that readers rely on.
  std::vector<std::pair<std::string, std::string>> files = {{"header", paths.header},
                                                            {"words", paths.words},
                                                            {"postings", paths.postings},
                                                            {"words_join", paths.words_join},
                                                            {"postings_join", paths.postings_join}};
  // The lower dictionary levels present.
  for (int k = 2; k <= engine::kMaxLevel; ++k) {
    if (!platform::FileExists(paths.LevelWords(k))) continue;
    files.emplace_back("words_level" + std::to_string(k), paths.LevelWords(k));
    files.emplace_back("postings_level" + std::to_string(k), paths.LevelPostings(k));
  }
  files.insert(files.end(), {{"documents", paths.docs},
                             {"views", paths.views},
                             {"search_documents", paths.search_docs},
                             {"deleted_documents", paths.deleted_docs}});
  if (json) {
    std::fprintf(out, "{%s,\"name\":%s,\"version\":%d,",
                 JsonNameMember("index_folder", folder).c_str(), JsonText(header.name).c_str(),
                 header.version);
    // An index of an older version still gets its figures shown; this member appears only then and
    // says why a rebuild is needed.
    if (header.version < engine::kFirstReadableVersion) {
      std::fprintf(out, "\"rebuild_needed\":%s,",
                   JsonString(engine::OldVersionReason(header.version)).c_str());
    }
    std::fprintf(out, "\"last_rebuild\":%s,\"last_update\":%s,\"interrupted\":%s,",
                 JsonString(FormatDate(header.last_rebuild_date)).c_str(),
                 JsonString(FormatDate(header.last_update_date)).c_str(),
                 header.interrupted ? "true" : "false");
    std::fprintf(out,
                 "\"total_text_length\":%lld,\"reference_flush_time\":%.6g,\"flush_count\":%d,",
                 static_cast<long long>(header.total_text_length), header.reference_flush_time,
                 header.flush_count);
    std::fprintf(out, "\"join_count\":%d,\"join_sum\":%d,\"join_step\":%d,\"first_join\":%d,",
                 header.join_count, header.join_sum, header.join_step, header.first_join);
    std::fprintf(
        out, "\"documents\":%llu,\"searchable_documents\":%llu,\"deleted_documents\":%llu,",
        static_cast<unsigned long long>(documents), static_cast<unsigned long long>(searchable),
        static_cast<unsigned long long>(deleted));
    std::fprintf(out, "\"files\":{");
    for (size_t i = 0; i < files.size(); ++i) {
      std::fprintf(out, "%s\"%s\":%llu", i ? "," : "", files[i].first.c_str(),
                   static_cast<unsigned long long>(size_of(files[i].second)));
    }
    std::fprintf(out, "}");
    // The "live" member is left out altogether when the caller gave no lines, so its absence
    // differs from an empty object.
    if (!live_lines.empty()) {
      std::fprintf(out, ",\"live\":{");
      for (size_t i = 0; i < live_lines.size(); ++i) {
        std::fprintf(out, "%s%s:%s", i ? "," : "", JsonString(live_lines[i].first).c_str(),
                     JsonString(live_lines[i].second).c_str());
      }
      std::fprintf(out, "}");
    }
    std::fprintf(out, "}\n");
    return kExitOk;
  }
  std::fprintf(out, "Index folder:        %s\n", language::Utf8Display(folder).c_str());
  std::fprintf(out, "Format version:      %d\n", header.version);
  if (header.version < engine::kFirstReadableVersion) {
    std::fprintf(out, "Rebuild needed:      %s\n",
                 engine::OldVersionReason(header.version).c_str());
  }
  std::fprintf(out, "Last rebuild:        %s\n", FormatDate(header.last_rebuild_date).c_str());
  std::fprintf(out, "Last update:         %s\n", FormatDate(header.last_update_date).c_str());
  std::fprintf(out, "Last run:            %s\n", header.interrupted ? "interrupted" : "completed");
  std::fprintf(out, "Total text length:   %lld\n",
               static_cast<long long>(header.total_text_length));
  std::fprintf(out, "Flushes:             %d (reference flush time %.3f s)\n", header.flush_count,
               header.reference_flush_time);
  std::fprintf(out, "Joins:               count %d, sum %d, step %d, first at flush %d\n",
               header.join_count, header.join_sum, header.join_step, header.first_join);
  std::fprintf(out, "Documents:           %llu stored, %llu searchable, %llu deleted\n",
               static_cast<unsigned long long>(documents),
               static_cast<unsigned long long>(searchable),
               static_cast<unsigned long long>(deleted));
  std::fprintf(out, "Files:\n");
  for (const auto& [label, path] : files) {
    // Only the part behind the folder is printed, which relies on each path beginning with the
    // folder's own text.
    std::fprintf(out, "  %-18s %12llu  %s\n", label.c_str(),
                 static_cast<unsigned long long>(size_of(path)),
                 language::Utf8Display(path.substr(folder.size())).c_str());
  }
  if (!live_lines.empty()) {
    std::fprintf(out, "Live:\n");
    for (const auto& [label, value] : live_lines) {
      std::fprintf(out, "  %-18s %s\n", language::Utf8Display(label).c_str(),
                   language::Utf8Display(value).c_str());
    }
  }
  return kExitOk;
}

// ------------------------------------------------------------------ shared

namespace {

// Wraps an index that is already open as a source. Whether it can search is asked when a command
// calls the source, not here; a null index gives the same message. The pointer is only borrowed,
// so the index must outlive the source.
IndexSource FixedIndex(search::TSearchIndex* index) {
  return [index](std::string* problem) -> search::TSearchIndex* {
    if (index != nullptr && index->CanSearch()) return index;
    *problem = "the index cannot be read";
    return nullptr;
  };
}

// The search options that take the next argument as their value.
bool TakesValue(const std::string& option) {
  // This list has to agree with the options for which ParseOptions reads a value. In "--subject
  // --folder docs" the word "--folder" is the subject; without "--subject" here it would be taken
  // for an option and "docs" rewritten as a path.
  static const char* const kOptions[] = {
      "--name",     "--subject",   "--sender", "--recipient",    "--artist",
      "--album",    "--genre",     "--title",  "--contact-name", "--company",
      "--category", "--size",      "--format", "--limit",        "--importance",
      "--folder",   "--in-folder", "--from",   "--to",           "--sort"};
  for (const char* o : kOptions)
    if (option == o) return true;
  return false;
}

}  // namespace

int RunSearchCommand(search::TSearchIndex* index, const std::vector<std::string>& args, FILE* out,
                     FILE* err) {
  return RunSearchCommand(FixedIndex(index), args, out, err);
}

int RunShowCommand(search::TSearchIndex* index, const std::vector<std::string>& args, FILE* out,
                   FILE* err) {
  return RunShowCommand(FixedIndex(index), args, out, err);
}

// Runs the command named by argv[0]. No value means that the name is not one of these commands and
// nothing was printed, so the caller can try it elsewhere.
std::optional<int> RunReadOnlyCommand(
    search::TSearchIndex* index, const std::vector<std::string>& argv, FILE* out, FILE* err,
    const std::vector<std::pair<std::string, std::string>>& live_lines) {
  if (argv.empty()) return std::nullopt;
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  int exit_code = 0;
  if (argv[0] == "search") {
    exit_code = RunSearchCommand(index, args, out, err);
  } else if (argv[0] == "show") {
    exit_code = RunShowCommand(index, args, out, err);
  } else if (argv[0] == "stats") {
    // Stats needs only the folder. Without an index the folder is empty, and the command itself
    // reports whether it finds a header.
    const std::string folder = index != nullptr ? index->index_folder() : std::string();
    exit_code = RunStatsCommand(folder, args, out, err, live_lines);
  } else {
    return std::nullopt;
  }
  // Both streams are flushed before the code is returned, so the output is complete by the time
  // the caller acts on it.
  std::fflush(out);
  std::fflush(err);
  return exit_code;
}

std::optional<CommandReply> RunReadOnlyCommand(
    search::TSearchIndex* index, const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& live_lines) {
  // The name is checked before anything is captured, so the inner call always gets a command it
  // knows, and value_or only unwraps its code.
  if (argv.empty() || (argv[0] != "search" && argv[0] != "show" && argv[0] != "stats"))
    return std::nullopt;
  return CaptureCommand([&](FILE* out, FILE* err) {
    return RunReadOnlyCommand(index, argv, out, err, live_lines).value_or(kExitUsage);
  });
}

// Runs a command on two streams that write to memory and returns their contents with the exit
// code. The command must leave the streams open, since they are closed here.
CommandReply CaptureCommand(const std::function<int(FILE* out, FILE* err)>& command) {
  CommandReply reply;
  char* out_buf = nullptr;
  size_t out_size = 0;
  char* err_buf = nullptr;
  size_t err_size = 0;
  FILE* out = ::open_memstream(&out_buf, &out_size);
  FILE* err = out != nullptr ? ::open_memstream(&err_buf, &err_size) : nullptr;
  if (out == nullptr || err == nullptr) {
    // Reached with `out` open when only the second stream failed. It is closed first, as the
    // stream uses the buffer until then, and the buffer is freed afterwards.
    if (out != nullptr) std::fclose(out);
    std::free(out_buf);
    reply.exit_code = kExitFailure;
    reply.err = "varudara-cli: out of memory\n";
    return reply;
  }
  reply.exit_code = command(out, err);
  // open_memstream sets the buffer pointers and sizes for certain only on a flush or close, so the
  // streams are closed before the contents are copied. The buffers then belong to this function,
  // which frees them.
  std::fclose(out);
  std::fclose(err);
  reply.out.assign(out_buf, out_size);
  reply.err.assign(err_buf, err_size);
  std::free(out_buf);
  std::free(err_buf);
  return reply;
}

// Makes the folder values absolute and leaves the other arguments as they are, so that a process
// with another current directory reads them alike. In /home/user, "--folder docs" becomes
// "--folder /home/user/docs".
std::vector<std::string> AbsoluteSearchFolders(const std::vector<std::string>& args) {
  std::vector<std::string> result = args;
  for (size_t i = 0; i < result.size(); ++i) {
    const std::string& a = result[i];
    // What follows "--" are query words, so a "--folder" among them is text to search for and must
    // not change the next word.
    if (a == "--") break;
    if (!TakesValue(a)) continue;
    if (i + 1 >= result.size()) break;
    // Steps over the value of any option that has one, so that a value is never looked at as an
    // option itself.
    std::string& value = result[++i];
    if (a != "--folder" && a != "--in-folder") continue;
    // An empty value stays empty, so that ParseOptions can still refuse it; made absolute here, it
    // would no longer look empty.
    if (value.empty() || value[0] == '/') continue;
    value = platform::MakeAbsolutePath(value);
  }
  return result;
}

}  // namespace service

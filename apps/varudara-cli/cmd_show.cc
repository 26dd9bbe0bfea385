// varudara-cli show: one document's record and its whole stored text.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_index.h"
#include "platform/encoding.h"
#include "search/result_docs.h"
#include "search/search_exec.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "Usage: varudara-cli show ID [--json]\n"
    "\n"
    "Prints the record of document ID (kind, date, size, name, description) and\n"
    "its stored text. The index is only read.\n"
    "\n"
    "Exit status: 0 shown, 3 no such document, 2 bad arguments, 1 no readable index.\n";

std::string Printable(const std::string& cp1251) {
  std::string text = cp1251;
  for (char& ch : text)
    if (ch >= '\x01' && ch <= '\x04') ch = '|';
  return platform::Cp1251ToUtf8(text);
}

int RunShow(Context& context, const std::vector<std::string>& args) {
  bool json = false;
  long id = 0;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
      continue;
    }
    char* end = nullptr;
    const long v = std::strtol(a.c_str(), &end, 10);
    if (a.empty() || *end != '\0' || v <= 0 || v > 0x7FFFFFFF || id != 0)
      return UsageError("show", "expects one document id");
    id = v;
  }
  if (id == 0) return UsageError("show", "expects one document id");
  IndexHandle index(context);
  if (!index.ok()) {
    std::fprintf(stderr, "varudara-cli show: %s\n", index.problem().c_str());
    return kExitFailure;
  }
  search::TSearchConnections connections(index.get());
  search::TIndx_Search* c = connections.GetOrCreateConnection("", "", nullptr);
  search::TDocView view;
  if (c == nullptr || !c->is_open() ||
      !search::New_Search_READDOCHEADER(c, static_cast<int32_t>(id), &view)) {
    std::fprintf(stderr, "varudara-cli show: no document %ld\n", id);
    return kExitNothingFound;
  }
  std::string text;
  const bool have_text = search::ReadDocumentText(c, view.record, &text);
  if (!have_text) std::fprintf(stderr, "varudara-cli show: the stored text cannot be read\n");
  const engine::TDocRecord& r = view.record;
  const std::string date = search::FormatDocDate(r.date);
  if (json) {
    std::printf(
        "{\"id\":%d,\"kind\":%d,\"date\":%s,\"size_kb\":%u,\"name\":%s,\"description\":%s,"
        "\"body_length\":%d,\"text\":%s}\n",
        r.id, r.kind, JsonString(date).c_str(), static_cast<unsigned>(r.size_kb),
        JsonString(r.name).c_str(), JsonString(r.description).c_str(), r.body_length,
        JsonString(text).c_str());
  } else {
    std::printf("Id:          %d\nKind:        %d\nDate:        %s\nSize:        %u KB\n", r.id,
                r.kind, date.c_str(), static_cast<unsigned>(r.size_kb));
    std::printf("Name:        %s\nDescription: %s\nText length: %d\n\n", Printable(r.name).c_str(),
                Printable(r.description).c_str(), r.body_length);
    std::printf("%s\n", platform::Cp1251ToUtf8(text).c_str());
  }
  return have_text ? kExitOk : kExitFailure;
}

}  // namespace

VARUDARA_CLI_COMMAND(show, "show", "print a document's record and stored text", kHelp, RunShow);

}  // namespace cli

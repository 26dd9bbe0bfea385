// varudara-cli stats: the header, the document counts and the size of every
// index file. Reads only: safe while another process indexes.

#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_common.h"
#include "foundation/civil_date.h"
#include "engine/index_files.h"
#include "engine/index_records.h"
#include "platform/app_paths.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace cli {
namespace {

constexpr char kHelp[] =
    "Usage: varudara-cli stats [--json]\n"
    "\n"
    "Shows the index header (dates, total text length, flush and join counters), the\n"
    "number of documents and deleted documents and the size of every index file.\n"
    "The index is only read.\n";

// Date-time (days since 30 December 1899, local) as "YYYY-MM-DD hh:mm:ss".
std::string FormatDate(double days) {
  if (!(days > 0 && days < 2958466)) return "never";
  const foundation::CivilDateTime t = foundation::DecodeCivilDateTime(days);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                static_cast<long long>(t.year), static_cast<long long>(t.month),
                static_cast<long long>(t.day), static_cast<long long>(t.hour),
                static_cast<long long>(t.minute), static_cast<long long>(t.second));
  return buf;
}

int RunStats(Context& context, const std::vector<std::string>& args) {
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else {
      return UsageError("stats", "unknown argument '" + a + "'");
    }
  }
  const std::string folder = IndexFolderOf(context.home);
  const engine::TINDX_FILE_INFO paths = engine::TINDX_FILE_INFO::Make(folder, "1");
  std::string bytes;
  engine::TIndxHeader header;
  std::string why;
  if (!platform::FileExists(paths.header) || !platform::ReadFile(paths.header, &bytes, 1 << 16) ||
      engine::DecodeHeader(bytes, &header, &why) != engine::HeaderDecode::kOk) {
    std::fprintf(stderr, "varudara-cli stats: no readable index in %s%s%s\n",
                 platform::Cp1251ToUtf8(folder).c_str(), why.empty() ? "" : ": ", why.c_str());
    return kExitFailure;
  }
  auto size_of = [](const std::string& path) { return platform::GetFileInfo(path).size; };
  const uint64_t documents = size_of(paths.docs) / engine::kDocRecordSize;
  const uint64_t searchable = size_of(paths.search_docs) / engine::kSearchDocRecordSize;
  const uint64_t deleted = size_of(paths.deleted_docs) / 4;
  const std::vector<std::pair<const char*, const std::string*>> files = {
      {"header", &paths.header},
      {"words", &paths.words},
      {"postings", &paths.postings},
      {"words_join", &paths.words_join},
      {"postings_join", &paths.postings_join},
      {"documents", &paths.docs},
      {"views", &paths.views},
      {"search_documents", &paths.search_docs},
      {"deleted_documents", &paths.deleted_docs}};
  if (json) {
    std::printf("{\"index_folder\":%s,\"name\":%s,\"version\":%d,", JsonString(folder).c_str(),
                JsonString(header.name).c_str(), header.version);
    std::printf("\"last_rebuild\":%s,\"last_update\":%s,\"interrupted\":%s,",
                JsonString(FormatDate(header.last_rebuild_date)).c_str(),
                JsonString(FormatDate(header.last_update_date)).c_str(),
                header.interrupted ? "true" : "false");
    std::printf("\"total_text_length\":%d,\"reference_flush_time\":%.6g,\"flush_count\":%d,",
                header.total_text_length, header.reference_flush_time, header.flush_count);
    std::printf("\"join_count\":%d,\"join_sum\":%d,\"join_step\":%d,\"first_join\":%d,",
                header.join_count, header.join_sum, header.join_step, header.first_join);
    std::printf("\"documents\":%llu,\"searchable_documents\":%llu,\"deleted_documents\":%llu,",
                static_cast<unsigned long long>(documents),
                static_cast<unsigned long long>(searchable),
                static_cast<unsigned long long>(deleted));
    std::printf("\"files\":{");
    for (size_t i = 0; i < files.size(); ++i) {
      std::printf("%s\"%s\":%llu", i ? "," : "", files[i].first,
                  static_cast<unsigned long long>(size_of(*files[i].second)));
    }
    std::printf("}}\n");
    return kExitOk;
  }
  std::printf("Index folder:        %s\n", platform::Cp1251ToUtf8(folder).c_str());
  std::printf("Last rebuild:        %s\n", FormatDate(header.last_rebuild_date).c_str());
  std::printf("Last update:         %s\n", FormatDate(header.last_update_date).c_str());
  std::printf("Last run:            %s\n", header.interrupted ? "interrupted" : "completed");
  std::printf("Total text length:   %d\n", header.total_text_length);
  std::printf("Flushes:             %d (reference flush time %.3f s)\n", header.flush_count,
              header.reference_flush_time);
  std::printf("Joins:               count %d, sum %d, step %d, first at flush %d\n",
              header.join_count, header.join_sum, header.join_step, header.first_join);
  std::printf("Documents:           %llu stored, %llu searchable, %llu deleted\n",
              static_cast<unsigned long long>(documents),
              static_cast<unsigned long long>(searchable),
              static_cast<unsigned long long>(deleted));
  std::printf("Files:\n");
  for (const auto& [label, path] : files) {
    std::printf("  %-18s %12llu  %s\n", label, static_cast<unsigned long long>(size_of(*path)),
                platform::Cp1251ToUtf8(path->substr(folder.size())).c_str());
  }
  return kExitOk;
}

}  // namespace

VARUDARA_CLI_COMMAND(stats, "stats", "show the index header, document counts and file sizes", kHelp,
                     RunStats);

}  // namespace cli

// Cost per name of what the walker and the indexer do with file names:
// the lower-case extension (every entry), the folder term's fold key (every
// folder entered), the Windows-1251 text of the name words (every indexed
// file); beside the conversion to Windows-1251 that every entry went
// through before names were kept as the system's bytes. Names per second for
// ASCII, Cyrillic and CJK names.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/cp1251_case.h"
#include "foundation/file_helpers.h"
#include "foundation/name_case.h"
#include "platform/encoding.h"

namespace {

std::vector<std::string> Names(int script) {
  // "report", "отчёт", "報告書" with a number and an extension.
  const char* stems[] = {"Quarterly report ", "\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 ",
                         "\xE5\xA0\xB1\xE5\x91\x8A\xE6\x9B\xB8 "};
  const char* exts[] = {".TXT", ".html", ".Doc", ".pdf"};
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i)
    names.push_back(std::string(stems[script]) + std::to_string(i) + exts[i % 4]);
  return names;
}

const char* ScriptLabel(int script) {
  static const char* labels[] = {"ascii", "cyrillic", "cjk"};
  return labels[script];
}

void BM_Before_ConvertEntryAndLowerExtension(benchmark::State& state) {
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  std::string internal;
  for (auto _ : state) {
    for (const std::string& name : names) {
      if (platform::Utf8ToCp1251(name, &internal)) {
        const size_t dot = internal.find_last_of('.');
        benchmark::DoNotOptimize(foundation::Cp1251Lower(internal.substr(dot)));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
  state.SetLabel(ScriptLabel(static_cast<int>(state.range(0))));
}

void BM_LowerExtension(benchmark::State& state) {
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& name : names)
      benchmark::DoNotOptimize(foundation::ExtractFileExtLower(name));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
  state.SetLabel(ScriptLabel(static_cast<int>(state.range(0))));
}

void BM_FolderFoldKey(benchmark::State& state) {
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& name : names) benchmark::DoNotOptimize(foundation::NameFoldKey(name));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
  state.SetLabel(ScriptLabel(static_cast<int>(state.range(0))));
}

void BM_NameWordsText(benchmark::State& state) {
  const std::vector<std::string> names = Names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& name : names) benchmark::DoNotOptimize(foundation::NameWordsText(name));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
  state.SetLabel(ScriptLabel(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_Before_ConvertEntryAndLowerExtension)->DenseRange(0, 1);
BENCHMARK(BM_LowerExtension)->DenseRange(0, 2);
BENCHMARK(BM_FolderFoldKey)->DenseRange(0, 2);
BENCHMARK(BM_NameWordsText)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();

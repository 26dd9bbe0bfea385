// Look-ups the walker makes for every file it meets: the extension table and
// the prohibited-folder test.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/categories.h"
#include "foundation/cp1251_case.h"
#include "foundation/indx_conf.h"

namespace {

// Built on the first call and shared by both benchmarks, which call it ahead of their timed loops
// so that set-up is not measured. The object is never deleted, so no destructor runs at exit.
foundation::TINDXCONF& Conf() {
  static foundation::TINDXCONF* conf = [] {
    auto* c = new foundation::TINDXCONF(foundation::TINDXCONF::Kind::kLight);
    for (const foundation::SourceFormatInfo& row : foundation::kSourceFormats)
      (void)c->SetSourceFormat(row.group, row.format_id, std::nullopt);
    c->FormatFilter_Build();
    c->ProhibitFileDirs_BUild();
    return c;
  }();
  return *conf;
}

void BM_GetFileFormat(benchmark::State& state) {
  // Upper-case and lower-case extensions, a name with none and one with two dots, so that the
  // average covers different look-ups.
  const std::vector<std::string> names = {
      "/home/u/docs/Report 2024.DOC", "/home/u/src/main.cpp", "/home/u/music/track01.mp3",
      "/home/u/photos/IMG_0001.JPG",  "/home/u/notes",        "/home/u/build/object.o",
      "/home/u/archive.tar.gz",       "/home/u/trace.log"};
  const foundation::TINDXCONF& conf = Conf();
  size_t i = 0;
  for (auto _ : state) {
    int format = 0, group = 0;
    // The index wraps round the eight names: passes 0 and 8 both ask for "Report 2024.DOC".
    benchmark::DoNotOptimize(conf.GetFileFormat(names[i++ % names.size()], false, &format, &group));
  }
}
BENCHMARK(BM_GetFileFormat);

void BM_IsProhibitedDir(benchmark::State& state) {
  const std::vector<std::string> folders = {"/home/u/documents/projects/varudara/src/",
                                            "/home/u/.cache/thumbnails/large/", "/usr/share/doc/",
                                            "/home/u/"};
  const foundation::TINDXCONF& conf = Conf();
  size_t i = 0;
  for (auto _ : state) {
    // Lower-casing is inside the timed loop, so the reported time is that of Cp1251Lower and
    // IsProhibitedDir together.
    const std::string lower = foundation::Cp1251Lower(folders[i++ % folders.size()]);
    benchmark::DoNotOptimize(conf.IsProhibitedDir(lower));
  }
  // Reported beside the time, since the list's length may differ between set-ups.
  state.counters["entries"] = static_cast<double>(conf.prohibited_dirs().size());
}
BENCHMARK(BM_IsProhibitedDir);

}  // namespace

BENCHMARK_MAIN();

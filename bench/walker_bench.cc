// Speed of the directory walker over a generated tree of 20 000 files in
// 220 folders (half of them with an enabled extension), with and without a
// rights table. Reports files yielded per second and entries examined per
// second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "collection/dirs_spider.h"
#include "collection/sec_dirs.h"
#include "foundation/categories.h"
#include "foundation/indx_conf.h"

namespace {

// 20 x 10 x 100 gives 20 000 files; BM_WalkTree uses the product for its check and its rate, so
// the generated tree and these numbers must agree.
constexpr int kTopFolders = 20;
constexpr int kSubFolders = 10;
constexpr int kFilesPerFolder = 100;
constexpr int kTotalFiles = kTopFolders * kSubFolders * kFilesPerFolder;

// Answers the walker's questions at once and drops its log and status text, so the time measured
// is that of the walk alone.
class NeverStop : public collection::SpiderThread {
 public:
  bool PauseAndCheckStop() override { return false; }
  bool MustStop() override { return false; }
  void SpiderLog(std::string_view) override {}
  void ShowStatusPath(std::string_view) override {}
};

// The same tree on every run: names and extensions follow the file number.
class Tree {
 public:
  Tree() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/varudara-walker-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    root_ = std::string(pattern) + "/";
    const char* exts[] = {".txt", ".html", ".bin", ".dat", ".txt", ".jpg", ".htm", ".md"};
    int n = 0;
    for (int t = 0; t < kTopFolders; ++t) {
      for (int s = 0; s < kSubFolders; ++s) {
        const std::string folder =
            root_ + "top" + std::to_string(t) + "/sub" + std::to_string(s) + "/";
        std::filesystem::create_directories(folder);
        // n runs on across folders, so file names are unique in the whole tree. As 100 % 8 is 4,
        // the second folder starts at the fifth extension.
        for (int f = 0; f < kFilesPerFolder; ++f, ++n)
          std::ofstream(folder + "file" + std::to_string(n) + exts[n % 8]) << n;
      }
    }
  }
  ~Tree() {
    // The error_code form does not throw for a failed removal, which in a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

const Tree& SharedTree() {
  // Built on the first call and removed at exit, so both runs walk the same files and the building
  // stays outside the timed loop.
  static const Tree tree;
  return tree;
}

void BM_WalkTree(benchmark::State& state) {
  const Tree& tree = SharedTree();
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kLight);
  (void)conf.SetSourceFormat(foundation::kGroupDocuments, foundation::kFormatPlainText,
                             std::nullopt);
  (void)conf.SetSourceFormat(foundation::kGroupDocuments, foundation::kFormatHtml, std::nullopt);
  conf.FormatFilter_Build();
  (void)conf.AddFileDir(tree.root());
  // The walker gets this table in both runs; with argument 0 it is merely left unbuilt.
  collection::TSecDirs rights;
  if (state.range(0) != 0)
    rights.Build({{1, {}}, {5, {tree.root() + "top3/"}}, {6, {tree.root() + "top7/sub2/"}}});
  NeverStop thread;
  collection::TINDXDirsSpider walker(&conf);
  int64_t files = 0;
  for (auto _ : state) {
    collection::TSpiderFile item;
    // Dirs_Start already yields the first file, so it is counted before Dirs_Next is asked for
    // another.
    bool more = walker.Dirs_Start(&thread, nullptr, 0, &item, &rights, nullptr);
    while (more) {
      ++files;
      benchmark::DoNotOptimize(walker.folder_terms().size() + walker.user_list().size());
      more = walker.Dirs_Next(&item);
    }
  }
  // Each pass must yield 20 000 / 2 = 10 000 files. Any other total marks the run as failed, so
  // that no rate is taken from a wrong walk.
  if (files != static_cast<int64_t>(state.iterations()) * kTotalFiles / 2)
    state.SkipWithError("the walk did not yield every enabled file");
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
  // Counts the files of the tree whether yielded or not: 20 000 a pass, twice the number behind
  // files/s.
  state.counters["entries/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kTotalFiles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkTree)->Arg(0)->Arg(1)->ArgName("rights")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

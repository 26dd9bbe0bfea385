// Throughput of the readers of the converter program: each kind in process on
// a small document, and documents per second through the converter program,
// one process per document against one worker process for all of them (1000
// distinct small PDF and .doc files).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "collection/audio_reader.h"
#include "collection/converter_client.h"
#include "convert/convert_kinds.h"
#include "foundation/convert_protocol.h"
#include "platform/files.h"

namespace {

std::string Fixture(const std::string& name) {
  std::string bytes;
  (void)platform::ReadFile(std::string(VARUDARA_FORMATS_DIR) + "/" + name, &bytes);
  return bytes;
}

void InProcess(benchmark::State& state, const char* kind, const char* file, std::string options) {
  foundation::ConvertRequest request{kind, {}, std::move(options), Fixture(file)};
  foundation::ConvertResponse response;
  for (auto _ : state) {
    convert::RunConversion(request, &response);
    if (!response.ok) state.SkipWithError(response.message.c_str());
    benchmark::DoNotOptimize(response.output.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.data.size()));
}

const std::string& TempDir() {
  static const std::string dir = [] {
    std::string d = "/tmp/varudara-convert-bench-" + std::to_string(platform::ProcessId()) + "/";
    (void)platform::MakeDirs(d);
    return d;
  }();
  return dir;
}

void BM_Pdf(benchmark::State& s) { InProcess(s, "pdf", "doc.pdf", ""); }
void BM_WordDoc(benchmark::State& s) { InProcess(s, "word", "word97.doc", ""); }
void BM_WordDocLong(benchmark::State& s) { InProcess(s, "word", "long.doc", ""); }
void BM_Xls(benchmark::State& s) { InProcess(s, "xls", "sheet97.xls", ""); }
void BM_Docx(benchmark::State& s) { InProcess(s, "office", "letter.docx", ""); }
void BM_Xlsx(benchmark::State& s) { InProcess(s, "office", "sheet.xlsx", ""); }
void BM_Odt(benchmark::State& s) { InProcess(s, "office", "letter.odt", ""); }
void BM_Wma(benchmark::State& s) { InProcess(s, "wma", "tagged.wma", ""); }
void BM_ZipMembers(benchmark::State& s) {
  // The converter appends members to the pack the caller made: an empty one
  // each time keeps every iteration alike.
  const std::string pack = TempDir() + "pack";
  foundation::ConvertRequest request{
      "archive",
      {},
      "exts=.txt,.doc,.jpg,\nextract=.txt,.doc,\npack=" + pack + "\n",
      Fixture("members.zip")};
  foundation::ConvertResponse response;
  for (auto _ : s) {
    if (!platform::WriteFileAtomic(pack, "")) s.SkipWithError("cannot make the pack");
    convert::RunConversion(request, &response);
    if (!response.ok) s.SkipWithError(response.message.c_str());
    benchmark::DoNotOptimize(response.output.data());
  }
  s.SetItemsProcessed(s.iterations());
}
BENCHMARK(BM_Pdf);
BENCHMARK(BM_WordDoc);
BENCHMARK(BM_WordDocLong);
BENCHMARK(BM_Xls);
BENCHMARK(BM_Docx);
BENCHMARK(BM_Xlsx);
BENCHMARK(BM_Odt);
BENCHMARK(BM_Wma);
BENCHMARK(BM_ZipMembers);

void BM_Mp3Tags(benchmark::State& state) {
  const std::string path = std::string(VARUDARA_FORMATS_DIR) + "/tagged.mp3";
  collection::TSpiderFile item;
  for (auto _ : state) {
    (void)collection::ReadAudioFile(&item, path, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(item.Duration);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mp3Tags);

// 1000 distinct copies of a fixture on disk.
std::vector<std::string> Copies(const char* fixture, const char* ext) {
  std::vector<std::string> paths;
  const std::string bytes = Fixture(fixture);
  for (int i = 0; i < 1000; ++i) {
    const std::string path = TempDir() + "doc" + std::to_string(i) + ext;
    if (!platform::FileExists(path)) (void)platform::WriteFileAtomic(path, bytes);
    paths.push_back(path);
  }
  return paths;
}

// state.range(0): 1 keeps one worker for all documents, 0 starts one per document.
void ThroughConverter(benchmark::State& state, const char* kind, const char* fixture,
                      const char* ext) {
  const std::vector<std::string> paths = Copies(fixture, ext);
  collection::ConverterSettings settings{VARUDARA_CONVERT_PATH};
  settings.keep_alive = state.range(0) != 0;
  collection::ConverterClient client(nullptr, settings);
  std::string out;
  size_t next = 0;
  for (auto _ : state) {
    if (!client.Convert(kind, paths[next], {}, {}, &out)) state.SkipWithError("conversion failed");
    next = (next + 1) % paths.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["processes"] = static_cast<double>(client.processes_started());
}
void BM_PdfThroughConverter(benchmark::State& s) { ThroughConverter(s, "pdf", "doc.pdf", ".pdf"); }
void BM_DocThroughConverter(benchmark::State& s) {
  ThroughConverter(s, "word", "word97.doc", ".doc");
}
BENCHMARK(BM_PdfThroughConverter)->Arg(0)->Arg(1)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocThroughConverter)->Arg(0)->Arg(1)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// A document handed over as bytes (an archive member, an attachment) on its
// way to the converter: state.range(0) 0 builds one frame holding a copy of
// the bytes, as requests were sent before, 1 the head alone, the bytes being
// written from the caller's buffer. 16 MB, the largest member text read.
void BM_RequestOfDocumentBytes(benchmark::State& state) {
  const std::string member(16 << 20, 'm');
  for (auto _ : state) {
    if (state.range(0) == 0) {
      foundation::ConvertRequest request{"word", {}, "max_output=8388608\n", {}};
      request.data = member;
      std::string frame = foundation::EncodeRequest(request);
      benchmark::DoNotOptimize(frame.data());
    } else {
      std::string head =
          foundation::EncodeRequestHead("word", {}, "max_output=8388608\n", member.size());
      benchmark::DoNotOptimize(head.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(member.size()));
}
BENCHMARK(BM_RequestOfDocumentBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same member through the converter program, which refuses it (not a
// Word file) once it has read it: the whole request path, end to end.
void BM_DocumentBytesThroughConverter(benchmark::State& state) {
  const std::string member(16 << 20, 'm');
  collection::ConverterClient client(nullptr, {VARUDARA_CONVERT_PATH});
  std::string out;
  for (auto _ : state) (void)client.Convert("word", {}, member, {}, &out, "/d/a.zip/m.doc");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(member.size()));
}
BENCHMARK(BM_DocumentBytesThroughConverter)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

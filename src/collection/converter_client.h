#pragma once
// The indexer's side of the converter program (varudara-convert): documents
// whose formats need third-party parsing libraries are read in that separate
// process, under a CPU and a memory limit, so that a hostile document can
// crash or hang nothing but the converter. One converter process serves many
// documents; after a failure the next document starts a fresh one.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/indx_log.h"
#include "platform/child_process.h"

namespace collection {

struct ConverterSettings {
  std::string program;  // path of varudara-convert; empty: none installed
  unsigned cpu_seconds = 30;   // CPU time per document
  unsigned memory_mb = 1024;   // address space of the converter process
  int timeout_ms = 0;          // wall-clock time per document; 0: twice the CPU time + 5 s
  bool keep_alive = true;      // false: a fresh process for every document
};

// Why a conversion gave no output.
enum class ConvertFailure {
  kNone,
  kDocument,     // the converter read the document and refused it
  kEncrypted,    // ... because it is encrypted
  kTooBig,       // ... because it is larger than the converter reads
  kPassing,      // a time-out, a crash, the memory limit, a broken answer
  kNoConverter,  // no converter program is installed or it cannot start
};

// The largest answer the client reads for a request with these options: the
// output the request allows ("max_output", else the converter's default of
// 64 MB) and a megabyte for the rest.
[[nodiscard]] uint64_t MaxAnswerBytes(std::string_view options);

class ConverterClient {
 public:
  ConverterClient(foundation::TIndxLog* log, ConverterSettings settings);
  ~ConverterClient();
  ConverterClient(const ConverterClient&) = delete;
  ConverterClient& operator=(const ConverterClient&) = delete;

  // Converts one document with `kind`: the file at `path`, or
  // `data` when `path` is empty. True with the kind's output; false with an
  // empty output when the program is missing, the document cannot be
  // converted, or the converter crashes, runs out of time or answers with
  // something that is not an answer. Every failure is logged with the name;
  // `failure`, when given, says which kind it was. While it waits for the
  // answer, `stop` (when given) is asked a few times a second; true ends the
  // converter process and the conversion.
  [[nodiscard]] bool Convert(std::string_view kind, std::string_view path, std::string_view data,
                             std::string_view options, std::string* output,
                             std::string_view name = {}, ConvertFailure* failure = nullptr,
                             const std::function<bool()>& stop = {});

  [[nodiscard]] bool available() const { return !settings_.program.empty(); }
  // Whether a document the converter refuses on its merits (encrypted,
  // damaged) gets the client's log line; a caller that logs its own line with
  // the reason (last_refusal) turns it off around its call.
  void set_log_refusals(bool on) { log_refusals_ = on; }
  [[nodiscard]] const std::string& last_refusal() const { return last_refusal_; }
  // Ends the converter process (it is started again on demand).
  void Shutdown();

  // Whether a converter process is running now.
  [[nodiscard]] bool worker_running();

  // Counters for the curious (tests, benchmarks).
  [[nodiscard]] uint64_t processes_started() const { return processes_started_; }

 private:
  bool EnsureWorker();
  // Reads `size` bytes of the answer until `deadline`, or until `stop` says so.
  bool ReadAnswer(size_t size, std::string* out, int64_t deadline,
                  const std::function<bool()>& stop, bool* stopped);
  void Fail(std::string_view kind, std::string_view name, std::string_view why);

  foundation::TIndxLog* log_;
  ConverterSettings settings_;
  std::mutex mutex_;
  platform::ChildProcess child_;
  bool missing_logged_ = false;
  bool log_refusals_ = true;
  std::string last_refusal_;
  uint64_t processes_started_ = 0;
  std::string frame_;
};

}  // namespace collection

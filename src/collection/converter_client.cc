/*
 * Runs conversions through one child process, a request and its answer at a time. Convert starts
 * the process if none is running, writes the request, then reads a fixed-size header and the body
 * whose size it gives, all under one deadline. An exchange that breaks off kills the process,
 * because leftover bytes of its answer would be taken for the next one. The mutex guards the
 * process and the frame buffer.
 */
#include "collection/converter_client.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "foundation/convert_protocol.h"
#include "platform/files.h"

namespace collection {

// A limit counts only if the whole value is a number above 0: "1000" gives 1000 + 1048576 =
// 1049576 bytes, while "12x" or "0" falls back to the default, 68157440 bytes in all.
uint64_t MaxAnswerBytes(std::string_view options) {
  // The converter's own default when the request sets no limit, and room for
  // the message and the frame around the output.
  uint64_t max_output = uint64_t{64} << 20;
  if (const auto value = foundation::FindOption(options, "max_output")) {
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    if (ec == std::errc() && end == value->data() + value->size() && n > 0) max_output = n;
  }
  return max_output + (uint64_t{1} << 20);
}

ConverterClient::ConverterClient(foundation::TIndxLog* log, ConverterSettings settings)
    : log_(log), settings_(std::move(settings)) {
  // The default of 30 CPU seconds gives 30 * 2000 + 5000 = 65000 ms.
  if (settings_.timeout_ms <= 0)
    settings_.timeout_ms = static_cast<int>(settings_.cpu_seconds) * 2000 + 5000;
}

ConverterClient::~ConverterClient() { Shutdown(); }

// Waits for the mutex, so a conversion under way in another thread finishes first.
void ConverterClient::Shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (child_.running()) child_.Stop(2000);
}

bool ConverterClient::worker_running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return child_.running();
}

// Appends to `out` and keeps what earlier slices brought: of 1000 bytes with 300 already in, the
// next slice asks for 700. `stopped` is set only when `stop` ended the wait, which lets the caller
// tell that from a time-out.
bool ConverterClient::ReadAnswer(size_t size, std::string* out, int64_t deadline,
                                 const std::function<bool()>& stop, bool* stopped) {
  const size_t start = out->size();
  for (;;) {
    // In slices, so that a stop of the indexing need not wait for the answer.
    const int64_t slice = stop ? std::min(deadline, platform::MonotonicMillis() + 200) : deadline;
    if (child_.ReadExact(size - (out->size() - start), out, slice)) return true;
    // A time-out before the deadline is just the end of a slice; other errors end the read.
    if (child_.error() != "timeout" || platform::MonotonicMillis() >= deadline) return false;
    if (stop()) {
      *stopped = true;
      return false;
    }
  }
}

void ConverterClient::Fail(std::string_view kind, std::string_view name, std::string_view why) {
  foundation::LogWrite(log_, "Exception TConverter.Convert kind=" + std::string(kind) + " " +
                                 std::string(why) + " filename=" + std::string(name));
}

// The caller holds mutex_. A process that is still running is used again, so the limits are passed
// once per process, not per document.
bool ConverterClient::EnsureWorker() {
  if (child_.running()) return true;
  const std::vector<std::string> args = {
      "--cpu", std::to_string(settings_.cpu_seconds), "--memory",
      std::to_string(settings_.memory_mb), "--worker", "3"};
  // The converter and the helper programs it starts form one process group,
  // ended together when the converter is killed.
  child_.set_own_group(true);
  if (!child_.Start(settings_.program, args, 3)) {
    foundation::LogWrite(log_, "Exception TConverter.Start " + child_.error() +
                                   " program=" + settings_.program);
    return false;
  }
  ++processes_started_;
  return true;
}

bool ConverterClient::Convert(std::string_view kind, std::string_view path, std::string_view data,
                              std::string_view options, std::string* output, std::string_view name,
                              ConvertFailure* failure, const std::function<bool()>& stop) {
  output->clear();
  last_refusal_.clear();
  // The name serves the log lines only; the converter is given the path.
  if (name.empty()) name = path;
  ConvertFailure ignored;
  if (failure == nullptr) failure = &ignored;
  *failure = ConvertFailure::kNone;
  if (settings_.program.empty()) {
    *failure = ConvertFailure::kNoConverter;
    // Logged once per client, or each document would repeat it.
    if (!missing_logged_) {
      foundation::LogWrite(log_, "[CONVERT] No converter program: Word, PDF, spreadsheet and "
                                 "archive contents are not read");
      missing_logged_ = true;
    }
    return false;
  }
  // Held for the whole exchange, so that requests from several threads cannot mix their bytes in
  // the stream.
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    if (!EnsureWorker()) {
      *failure = ConvertFailure::kNoConverter;
      Fail(kind, name, "cannot start the converter");
      return false;
    }
    // The document's bytes go to the converter from the caller's buffer, not
    // through a copy in one frame.
    if (!path.empty()) data = {};
    // The head carries the data size, so `data` must be emptied before this when a path is given;
    // otherwise bytes would be announced that the request does not mean to use.
    frame_ = foundation::EncodeRequestHead(kind, path, options, data.size());
    // One deadline covers sending and both reads; starting the process is not counted.
    const int64_t deadline = platform::MonotonicMillis() + settings_.timeout_ms;
    bool sent = child_.WriteAll(frame_, deadline) &&
                (data.empty() || child_.WriteAll(data, deadline));
    // The buffer is used again for the answer's body, which is decoded as a whole and must not
    // begin with the request.
    frame_.clear();
    std::string header;
    foundation::ConvertResponse response;
    bool answered = false;
    std::string why;
    bool stopped = false;
    if (sent && ReadAnswer(foundation::kFrameHeaderBytes, &header, deadline, stop, &stopped)) {
      const auto size = foundation::DecodeFrameHeader(header, foundation::kResponseTag);
      if (!size) {
        why = "answer is not a response";
      } else if (*size > MaxAnswerBytes(options)) {
        // Never more than was asked for: a converter that says otherwise is
        // not believed, nor its bytes read.
        why = "answer of " + std::to_string(*size) + " bytes is larger than asked for";
      } else if (ReadAnswer(*size, &frame_, deadline, stop, &stopped)) {
        if (foundation::DecodeResponseBody(frame_, &response))
          answered = true;
        else
          why = "answer is not a response";
      }
    }
    frame_.clear();
    // clear() keeps the memory for the next document; above 1 MB it is given back, so one huge
    // answer does not hold it for good.
    if (frame_.capacity() > (1u << 20)) std::string().swap(frame_);
    if (!answered) {
      if (stopped) why = "stopped with the indexing";
      if (why.empty()) why = child_.error() == "timeout" ? "timed out" : "converter ended";
      // The next Convert finds no running process and starts a fresh one.
      child_.Kill();
      if (!child_.end_state().empty()) why += " (" + child_.end_state() + ")";
      *failure = ConvertFailure::kPassing;
      Fail(kind, name, why);
      return false;
    }
    // Comes before the answer is judged, so a refused document ends the process too.
    if (!settings_.keep_alive) child_.Stop(2000);
    // A refusal is a complete answer, so the process may live on. The order of the tests matters:
    // "too large" counts only at the start of the message, and a message that also contains
    // "encrypted" is kEncrypted.
    if (!response.ok) {
      // The memory limit is a matter of the moment's limit, not of the document.
      const std::string& m = response.message;
      *failure = m == "out of memory"                       ? ConvertFailure::kPassing
                 : m.find("encrypted") != std::string::npos ? ConvertFailure::kEncrypted
                 : m.rfind("too large", 0) == 0             ? ConvertFailure::kTooBig
                                                            : ConvertFailure::kDocument;
      last_refusal_ = m.empty() ? "failed" : m;
      // A document's own refusal is logged by the reader that asked, once.
      if (*failure == ConvertFailure::kPassing || log_refusals_) Fail(kind, name, last_refusal_);
      return false;
    }
    // A successful conversion can carry a remark as well; it is logged and the output still
    // counts.
    if (!response.message.empty())
      foundation::LogWrite(log_, "[CONVERT] " + std::string(kind) + " " + response.message +
                                     " filename=" + std::string(name));
    *output = std::move(response.output);
    return true;
  } catch (const std::exception& e) {
    // The exception may have come in mid-exchange, so the process cannot be used again.
    child_.Kill();
    output->clear();
    *failure = ConvertFailure::kPassing;
    Fail(kind, name, e.what());
    return false;
  }
}

}  // namespace collection

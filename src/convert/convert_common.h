#pragma once
// Helpers the converter kinds share: loading the input, bounded output.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/convert_protocol.h"

namespace convert {

// No document larger than this is read.
inline constexpr uint64_t kMaxInputBytes = uint64_t{512} * 1024 * 1024;
// Text output stops here unless the request sets "max_output".
inline constexpr size_t kDefaultMaxOutput = 64 * 1024 * 1024;

// The request's document as bytes: `data` itself, or the file at `path` read
// whole. False with a reason in `message`.
[[nodiscard]] bool LoadInput(const foundation::ConvertRequest& request, std::string* storage,
                             std::string_view* bytes, std::string* message);

// The output limit of a request.
[[nodiscard]] size_t MaxOutput(const foundation::ConvertRequest& request);

void AppendUtf8(std::string* out, char32_t cp);
// Appends UTF-16LE code units as UTF-8; unpaired surrogates become U+FFFD.
void AppendUtf16Le(std::string* out, const unsigned char* units, size_t count);
// Appends text with "&", "<" and ">" written as references.
void AppendHtmlEscaped(std::string* out, std::string_view text);

// Replaces bytes that are not valid UTF-8 by "?" so that every output is UTF-8.
void MakeValidUtf8(std::string* text);

// The CPU allowance of a document: when it runs out the kernel signals
// SIGXCPU once a second. Armed for each document, the first signal only sets
// a flag, which readers that work page by page check so that they keep the
// text read so far; a reader that goes on is ended by the third signal.
void ArmCpuLimitSignal();
[[nodiscard]] bool CpuTimeRunOut();

}  // namespace convert

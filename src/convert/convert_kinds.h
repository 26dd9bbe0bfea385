#pragma once
// The kinds of conversion the converter program offers, in one table
// (convert_kinds.cc). A kind reads the document of a request (a file by path,
// or the bytes in `data`) and answers with its output, or fails with a reason.
// Kinds run inside the converter program only, under its resource limits.

#include <span>
#include <string_view>

#include "foundation/convert_protocol.h"

namespace convert {

using ConvertFunction = bool (*)(const foundation::ConvertRequest& request,
                                 foundation::ConvertResponse* response);

struct ConverterKind {
  std::string_view name;
  ConvertFunction convert;
  std::string_view output;  // what the output holds, for --help
};

[[nodiscard]] std::span<const ConverterKind> ConverterKinds();
[[nodiscard]] const ConverterKind* FindConverterKind(std::string_view name);

// Runs the kind the request names; an unknown kind or an exception of a
// library is a failed response, never an exception.
void RunConversion(const foundation::ConvertRequest& request, foundation::ConvertResponse* response);

}  // namespace convert

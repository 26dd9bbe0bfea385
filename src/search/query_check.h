#pragma once
// Self-check of the query parser on arbitrary input, shared by the fuzz target
// and the tests: the parser must answer any text with a failure or a
// well-formed tree, and the query text built from any criterion value of kinds
// 1-18 must always parse.

#include <string>
#include <string_view>

namespace search {

// False with a description in `problem` when a property does not hold.
[[nodiscard]] bool CheckQueryParse(std::string_view input, std::string* problem);

}  // namespace search

#pragma once
// Clean-up of document text for citations: only printable characters of the
// Latin and Cyrillic code pages survive, and runs of anything else become one
// space.

#include <string>
#include <string_view>

namespace collection {

// `keep_layout` keeps every space, carriage return and line feed;
// `skip_field_codes` drops Word field codes (from byte 13 hex to byte 14 hex).
void CleanCitationText(std::string_view text, bool keep_layout, bool skip_field_codes,
                       std::string* out);
[[nodiscard]] std::string CleanCitationText(std::string_view text, bool keep_layout,
                                            bool skip_field_codes);

}  // namespace collection

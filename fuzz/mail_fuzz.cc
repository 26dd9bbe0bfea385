// Feeds arbitrary bytes to the mail header reader, the vCard reader, the JSON
// reader of bookmark files and the decoder of the mail converter's answers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collection/contacts_source.h"
#include "collection/json_value.h"
#include "collection/mail_header.h"
#include "foundation/mail_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  collection::MailHeaderFields fields;
  collection::ParseMailHeaders(input, &fields);
  int64_t seconds = 0;
  (void)collection::ParseMailDate(input, &seconds);
  (void)collection::ParseVCards(input, "fuzz.vcf");
  collection::JsonValue json;
  std::string error;
  (void)collection::ParseJson(input, &json, &error);
  std::vector<foundation::MailPartRecord> records;
  (void)foundation::DecodeMailParts(input, &records);
  return 0;
}

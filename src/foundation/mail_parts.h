#pragma once
// The output of the converter's "mail" kind: the parts of one parsed message
// as records, so that attachments keep their bytes. Written by the converter
// program, read by the indexer's mail stage.
//
//   "VMP1", then records: a type byte, then its fields, each a 32-bit
//   little-endian length and the bytes.
//     'T' plain text of the message (UTF-8)      : text
//     'H' HTML text of the message (UTF-8)       : html
//     'A' attachment                             : file name (UTF-8), decoded bytes
//     'M' embedded message                       : subject (UTF-8), its text (UTF-8,
//                                                  plain: HTML parts without tags)
//   The attachments of an embedded message follow its 'M' record, before the
//   rest of the enclosing message.

#include <string>
#include <string_view>
#include <vector>

namespace foundation {

struct MailPartRecord {
  char type = 'T';
  std::string first;   // text, html, file name or subject
  std::string second;  // attachment bytes or the embedded message's text
};

inline constexpr std::string_view kMailPartsTag = "VMP1";

void AppendMailPart(std::string* out, const MailPartRecord& record);
// False for output that is not exactly a tag and whole records.
[[nodiscard]] bool DecodeMailParts(std::string_view data, std::vector<MailPartRecord>* records);

}  // namespace foundation

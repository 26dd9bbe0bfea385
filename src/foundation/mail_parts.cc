/*
 * Packs the parts of a parsed message into one byte string and unpacks them again; both directions
 * must agree on which types carry a second field, as nothing in the bytes marks one.
 */
#include "foundation/mail_parts.h"

#include <cstdint>

namespace foundation {
namespace {

void PutString(std::string* out, std::string_view s) {
  const auto n = static_cast<uint32_t>(s.size());
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(n >> (8 * i) & 0xFF));
  out->append(s);
}

bool GetString(std::string_view* in, std::string* out) {
  if (in->size() < 4) return false;
  uint32_t n = 0;
  // The low byte is stored first, so it is read last: 05 01 00 00 gives 0x105, or 261.
  for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>((*in)[static_cast<size_t>(i)]);
  in->remove_prefix(4);
  if (n > in->size()) return false;
  out->assign(in->substr(0, n));
  in->remove_prefix(n);
  return true;
}

}  // namespace

void AppendMailPart(std::string* out, const MailPartRecord& record) {
  // Only an empty buffer gets the tag, so the parts of a message go into one string that starts
  // out empty.
  if (out->empty()) out->append(kMailPartsTag);
  out->push_back(record.type);
  PutString(out, record.first);
  if (record.type == 'A' || record.type == 'M') PutString(out, record.second);
}

bool DecodeMailParts(std::string_view data, std::vector<MailPartRecord>* records) {
  records->clear();
  if (data.substr(0, kMailPartsTag.size()) != kMailPartsTag) return false;
  data.remove_prefix(kMailPartsTag.size());
  while (!data.empty()) {
    MailPartRecord r;
    r.type = data.front();
    data.remove_prefix(1);
    // On failure the records already read stay in the list, so callers must go by the result.
    if (r.type != 'T' && r.type != 'H' && r.type != 'A' && r.type != 'M') return false;
    if (!GetString(&data, &r.first)) return false;
    if ((r.type == 'A' || r.type == 'M') && !GetString(&data, &r.second)) return false;
    records->push_back(std::move(r));
  }
  return true;
}

}  // namespace foundation

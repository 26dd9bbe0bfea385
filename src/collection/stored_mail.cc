/*
 * Finds a message again by its entry id and returns its bytes or saves one of its attachments.
 * SaveAttachment builds on ReadMessage: the bytes go through the converter, whose output is
 * decoded into typed part records, and the chosen part is written under a cleaned name. The mail
 * store is opened anew for each read, so nothing is cached between calls.
 */
#include "collection/stored_mail.h"

#include <vector>

#include "collection/mail_source.h"
#include "collection/mail_store.h"
#include "foundation/mail_parts.h"
#include "platform/files.h"

namespace collection {

StoredMail::StoredMail(foundation::TIndxLog* log, std::string home,
                       std::shared_ptr<ConverterClient> converter)
    : log_(log), home_(std::move(home)), converter_(std::move(converter)) {}

void StoredMail::Log(std::string_view text) const { foundation::LogWrite(log_, text); }

bool StoredMail::ReadMessage(std::string_view entry_id, std::string* bytes) const {
  TLocalMailStore store(log_, home_);
  MailStoreMessage message;
  if (!store.LogOn() || !store.OpenById(entry_id, &message)) {
    Log("[MAIL] The message is no longer in its mail folder: " + std::string(entry_id));
    return false;
  }
  if (!TLocalMailStore::ReadMessage(message, kMaxMessageBytes, bytes)) {
    Log("[MAIL] The message cannot be read: " + message.path);
    return false;
  }
  return true;
}

bool StoredMail::SaveAttachment(std::string_view entry_id, int number, const std::string& dir,
                                std::string* path) const {
  if (number < 1) return false;
  // Checked before the message is read, since without a converter the bytes would be of no use.
  if (converter_ == nullptr || !converter_->available()) {
    Log("[MAIL] No converter program: attachments cannot be taken out of messages");
    return false;
  }
  std::string bytes;
  if (!ReadMessage(entry_id, &bytes)) return false;
  std::string output;
  std::vector<foundation::MailPartRecord> records;
  if (!converter_->Convert("mail", {}, bytes, {}, &output, "message") ||
      !foundation::DecodeMailParts(output, &records)) {
    Log("[MAIL] The message cannot be parsed: " + std::string(entry_id));
    return false;
  }
  // The parts are numbered as the index numbers them: attachments and
  // embedded messages, in message order.
  int at = 0;
  // Embedded messages use up a number but cannot be saved here. With parts A, M, A, number 3 saves
  // the second attachment, while number 2 stops at the M and ends in the log line below the loop.
  for (const foundation::MailPartRecord& r : records) {
    if (r.type != 'A' && r.type != 'M') continue;
    if (++at != number) continue;
    if (r.type != 'A') break;
    *path = dir + SafeAttachmentName(r.first);
    if (!platform::WriteFileAtomic(*path, r.second)) {
      Log("[MAIL] The attachment cannot be saved as " + *path);
      return false;
    }
    return true;
  }
  Log("[MAIL] The message has no attachment number " + std::to_string(number) + ": " +
      std::string(entry_id));
  return false;
}

std::string SafeAttachmentName(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    out.push_back(c);
  }
  constexpr size_t kMaxName = 200;
  if (out.size() > kMaxName) {
    // out[cut] is the first byte dropped; while it is a UTF-8 continuation byte the cut moves
    // back. A two-byte character at offsets 199 and 200 gives a cut of 199, so the whole character
    // goes.
    size_t cut = kMaxName;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(0, 1);
  // Runs after the trimming, which can itself empty a name: "..." loses all its dots and becomes
  // "attachment".
  if (out.empty() || out == "." || out == "..") return "attachment";
  return out;
}

}  // namespace collection

/*
 * Turns the converter program's answer for a mail message into a ParsedMail. The parser made here
 * runs the converter and hands its output to MailPartsToParsedMail, which joins text and HTML
 * records into one body and lists attachments and embedded messages as parts, in record order.
 */
#include "collection/mail_converter.h"

#include <vector>

#include "collection/html_reader.h"
#include "foundation/mail_parts.h"
#include "platform/encoding.h"

namespace collection {

bool MailPartsToParsedMail(std::string_view output, foundation::TIndxLog* log, ParsedMail* out) {
  *out = ParsedMail{};
  std::vector<foundation::MailPartRecord> records;
  if (!foundation::DecodeMailParts(output, &records)) return false;
  HtmlReader html(log);
  std::string text;
  auto append = [&](const std::string& t) {
    // Skipped before the separator is added, so empty parts leave no blank lines in the body.
    if (t.empty()) return;
    if (!out->body.empty()) out->body += "\r\n";
    out->body += t;
  };
  for (foundation::MailPartRecord& r : records) {
    switch (r.type) {
      case 'T':
        append(platform::Utf8ToCp1251Lossy(r.first));
        break;
      case 'H':
        // Already UTF-8: the part's own charset declaration no longer holds.
        if (html.ReadUtf8Stream(r.first, "part.html", nullptr, &text)) append(text);
        break;
      case 'A':
        // The second field is moved as raw bytes; only the first is converted to Windows-1251.
        out->parts.push_back({platform::Utf8ToCp1251Lossy(r.first), std::move(r.second), false, "", ""});
        break;
      case 'M':
        out->parts.push_back({"", "", true, platform::Utf8ToCp1251Lossy(r.first),
                              platform::Utf8ToCp1251Lossy(r.second)});
        break;
      default:
        break;
    }
  }
  return true;
}

MailParseFn MakeConverterMailParser(std::shared_ptr<ConverterClient> client,
                                    foundation::TIndxLog* log) {
  // The parser shares ownership of the client but keeps `log` as a plain pointer, so the log must
  // outlive it.
  return [client = std::move(client), log](std::string_view path, std::string_view bytes,
                                           ParsedMail* out) {
    if (client == nullptr || !client->available()) return false;
    std::string output;
    // With a path the bytes are not passed on; without one they are, labelled "message".
    if (!client->Convert("mail", path, path.empty() ? bytes : std::string_view(), {}, &output,
                         path.empty() ? std::string_view("message") : path))
      return false;
    if (!MailPartsToParsedMail(output, log, out)) {
      foundation::LogWrite(log, "[MAIL] The message converter gave an answer that is not a message");
      return false;
    }
    return true;
  };
}

}  // namespace collection

#pragma once
// The MIME parse of a message for the mail stage, done by the converter
// program's "mail" kind: text parts, attachments and embedded messages come
// back as records (foundation/mail_parts.h) and become a ParsedMail in the
// internal encoding. A converter that is missing, crashes or times out gives
// no parse, and the message is indexed by its header fields.

#include <memory>

#include "collection/converter_client.h"
#include "collection/mail_source.h"

namespace collection {

// Decodes the converter's output into `out`; false when it is not one.
[[nodiscard]] bool MailPartsToParsedMail(std::string_view output, foundation::TIndxLog* log,
                                         ParsedMail* out);

// A parser that runs the converter through `client` (shared with the caller,
// which may use it for other kinds too).
[[nodiscard]] MailParseFn MakeConverterMailParser(std::shared_ptr<ConverterClient> client,
                                                  foundation::TIndxLog* log);

}  // namespace collection

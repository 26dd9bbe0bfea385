#pragma once
// A found mail item's message as it is now in the local mail stores (Maildir,
// mbox, Thunderbird folders): its bytes, for opening the real message in the
// system's mail reader, and its attachments saved as files, for opening one.

#include <memory>
#include <string>
#include <string_view>

#include "collection/converter_client.h"
#include "foundation/indx_log.h"

namespace collection {

class StoredMail {
 public:
  // `home` with a trailing "/"; `converter` parses messages for their
  // attachments (may be null: no attachment can be saved then).
  StoredMail(foundation::TIndxLog* log, std::string home,
             std::shared_ptr<ConverterClient> converter);

  // The message an entry id names, at most the size a message is indexed to;
  // false (logged) when it is gone.
  [[nodiscard]] bool ReadMessage(std::string_view entry_id, std::string* bytes) const;

  // Saves part `number` (1-based, counted as the item keys count the parts
  // of a message) into the folder `dir` (trailing "/") under the
  // attachment's own name made safe for a file name: no folder part, no
  // control characters, never "." or ".."; `path` gets the file's path.
  // False (logged) when the message is gone, cannot be parsed or has no such
  // attachment.
  [[nodiscard]] bool SaveAttachment(std::string_view entry_id, int number, const std::string& dir,
                                    std::string* path) const;

 private:
  void Log(std::string_view text) const;
  foundation::TIndxLog* log_;
  std::string home_;
  std::shared_ptr<ConverterClient> converter_;
};

// A file name for an attachment called `name` (UTF-8): its last path
// component, control characters and "/" dropped, at most 200 bytes cut at a
// character boundary; "attachment" when nothing usable is left.
[[nodiscard]] std::string SafeAttachmentName(std::string_view name);

}  // namespace collection

#pragma once
// TMail: the mail stage of a run. Messages of the local mail stores
// (TLocalMailStore) come first, then those of the ".dbx" store folder; each
// message is followed by its attachments as items of their own. The MIME
// parse of a message (body text, parts) is one call, `MailParseFn`, served by
// the converter program so that no MIME library runs inside the indexer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collection/dbx_reader.h"
#include "collection/mail_store.h"
#include "collection/spider.h"
#include "foundation/indx_conf.h"

namespace collection {

// One part of a parsed message that becomes an item of its own.
struct MailPart {
  std::string name;        // file name of an attachment, internal encoding
  std::string data;        // its decoded bytes
  bool message = false;    // an embedded message (message/rfc822)
  std::string subject;     // of an embedded message
  std::string text;        // body text of an embedded message
};

struct ParsedMail {
  std::string body;  // text of the message, internal encoding
  std::vector<MailPart> parts;
};

// Parses one whole message: the file at `path` when it is
// not empty, else `bytes`; false when it cannot be parsed.
using MailParseFn =
    std::function<bool(std::string_view path, std::string_view bytes, ParsedMail* out)>;

// Message bytes handed to the parser at most; the rest of a larger message
// is left unread (its headers are read all the same).
inline constexpr uint64_t kMaxMessageBytes = uint64_t{128} * 1024 * 1024;
// An mbox message larger than this goes to the parser as a file in the TEMP
// folder rather than through the indexer's memory.
inline constexpr uint64_t kSpoolMessageBytes = uint64_t{4} * 1024 * 1024;

// The mail header record both readers fill.
struct TMailHeader {
  std::string subject;
  std::string sender_name;
  std::string recipients;
  std::string sender_address;
  double date = 0;
  int32_t importance = 1;
  bool is_attachment = false;
  std::string attachment_name;
  int32_t attachment_size = 0;
  std::string folder_name;
  std::string message_id;
  bool has_attachments = false;
  int32_t format_id = 0;
};

class TMail : public SpiderSource {
 public:
  // `home` with a trailing "/"; `parse` may be empty (messages are then
  // indexed by their headers).
  TMail(const foundation::TINDXCONF* conf, std::string home, MailParseFn parse);

  bool Start(SpiderThread* thread, TSpiderFile* item) override;
  bool Next(SpiderThread* thread, TSpiderFile* item) override;
  void ReadText(SpiderThread* thread, TSpiderFile* item) override;
  void Close() override;
  const std::string* Stream() override { return stream_.empty() ? nullptr : &stream_; }

  [[nodiscard]] TLocalMailStore& local_store() { return local_; }

  // One message of the local stores by its entry id, as it is now: true with
  // its item; Next() then yields its attachments and nothing more. An empty
  // `folder_name` keeps the store's own name for the folder.
  [[nodiscard]] bool OpenLocalById(std::string_view entry_id, std::string_view folder_name,
                                   TSpiderFile* item);
  // Every message of the ".dbx" store folder, from the first: true with the
  // first item; Next() goes on through the store.
  [[nodiscard]] bool StartStore(SpiderThread* thread, TSpiderFile* item);

 private:
  enum Stage { kNone, kLocal, kStore };
  void Log(std::string_view text) const;
  bool NextHeader(SpiderThread* thread);
  bool NextLocal();
  // The header of a message of the local stores.
  bool NextLocalFrom(const MailStoreMessage& message);
  bool NextStore();
  bool OpenStoreFolder();
  bool NextPart();
  // Reads and parses the current message once.
  bool ParseCurrent();
  // Copies `length` bytes from `offset` of a file into a new file.
  static bool SpoolRange(const std::string& from, uint64_t offset, uint64_t length,
                         const std::string& to);
  void FillItem(TSpiderFile* item) const;

  const foundation::TINDXCONF* conf_;
  foundation::TIndxLog* log_;
  MailParseFn parse_;
  bool local_enabled_ = false;
  bool store_enabled_ = false;
  Stage stage_ = kNone;

  TLocalMailStore local_;
  MailStoreMessage local_message_;

  std::string store_root_;
  std::vector<DbxFolder> store_folders_;
  size_t store_folder_ = 0;
  std::unique_ptr<DbxFile> store_file_;
  std::vector<uint32_t> store_records_;
  size_t store_record_ = 0;
  uint32_t store_text_position_ = 0;

  TMailHeader header_;
  std::string message_id_;  // of the current message, without a part number
  bool parsed_ = false;
  bool parse_failed_ = false;
  ParsedMail parsed_mail_;
  size_t next_part_ = 0;
  int32_t part_number_ = -1;  // of the current item; -1 for the message itself
  std::string stream_;
  bool warned_no_parser_ = false;
};

}  // namespace collection

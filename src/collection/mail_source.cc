/*
 * Walks through mail one item at a time: a message first, then each of its usable parts. Start,
 * StartStore and OpenLocalById reset the object and choose the source in stage_; Next takes a
 * waiting part of the current message before it asks for a new header, and moves from the local
 * stores to the store folder when the first run out. The current message lives in header_,
 * message_id_ and parsed_mail_, with part_number_ telling which item is out, and FillItem copies
 * from these. ReadText works on that same state, so it must be called before the next call of
 * Next.
 */
#include "collection/mail_source.h"

#include <algorithm>
#include <exception>

#include "foundation/categories.h"
#include "foundation/file_helpers.h"
#include "platform/file_stream.h"
#include "platform/files.h"

namespace collection {

TMail::TMail(const foundation::TINDXCONF* conf, std::string home, MailParseFn parse)
    : conf_(conf),
      log_(conf->log()),
      parse_(std::move(parse)),
      local_(conf->log(), std::move(home)) {}

void TMail::Log(std::string_view text) const { foundation::LogWrite(log_, text); }

// The local stores win when both sources are enabled: the store folder is opened here only if no
// local folder was found, otherwise NextHeader opens it once the local messages are used up.
bool TMail::Start(SpiderThread* thread, TSpiderFile* item) {
  Close();
  std::string exts;
  local_enabled_ = conf_->GetSourceFormat(foundation::kGroupMail, foundation::kFormatLocalMail, &exts);
  store_enabled_ = conf_->GetSourceFormat(foundation::kGroupMail, foundation::kFormatMailStore, &exts);
  if (local_enabled_) {
    if (local_.LogOn()) {
      stage_ = kLocal;
      Log("[MAIL] Local mail stores: " + std::to_string(local_.stores().size()) + ", folders: " +
          std::to_string(local_.folders().size()));
    } else {
      Log("[MAIL] No local mail store found (Maildir, Evolution, Thunderbird)");
    }
  }
  if (stage_ == kNone && !OpenStoreFolder()) return false;
  return Next(thread, item);
}

// The message is looked up in the folder list that is already known, and only a miss costs a new
// listing.
bool TMail::OpenLocalById(std::string_view entry_id, std::string_view folder_name,
                          TSpiderFile* item) {
  try {
    Close();
    MailStoreMessage message;
    if (!local_.OpenById(entry_id, &message)) {
      // A folder made since the stores were listed is found after a new listing.
      if (!local_.LogOn() || !local_.OpenById(entry_id, &message)) return false;
    }
    // The message goes into the member because ParseCurrent reads its path, offset and length from
    // there.
    local_message_ = std::move(message);
    if (!folder_name.empty()) local_message_.folder_name = std::string(folder_name);
    stage_ = kLocal;
    const bool got = NextLocalFrom(local_message_);
    // With the stage back at none, Next can still hand out the parts, but NextHeader then returns
    // false instead of going on to other messages.
    stage_ = kNone;
    if (!got) return false;
    if (header_.has_attachments) (void)ParseCurrent();
    FillItem(item);
    return true;
  } catch (const std::exception& e) {
    Log(std::string("Exception TMail.OpenLocalById ") + e.what());
    return false;
  }
}

bool TMail::StartStore(SpiderThread* thread, TSpiderFile* item) {
  Close();
  store_enabled_ = true;
  if (!OpenStoreFolder()) return false;
  return Next(thread, item);
}

// Leaves the stage at none on every failure, so a caller that goes on to Next gets an end, not a
// half-opened store. On success reading starts at the first folder, with its file opened later by
// NextStore.
bool TMail::OpenStoreFolder() {
  stage_ = kNone;
  if (!store_enabled_) return false;
  store_root_ = conf_->mail_store_root();
  if (store_root_.empty()) {
    Log("[MAIL] No message store folder is set (Store Root)");
    return false;
  }
  store_root_ = foundation::IncludeTrailingSlash(store_root_);
  if (!platform::DirExists(store_root_) || !ReadDbxFolders(store_root_, log_, &store_folders_)) {
    Log("[MAIL] No folder index in the message store folder " + store_root_);
    return false;
  }
  store_folder_ = 0;
  store_file_.reset();
  stage_ = kStore;
  return true;
}

// Parts come before the next header because NextHeader throws away parsed_mail_. An exception is
// logged and returned as false, which a caller sees in the same way as the end of the mail.
bool TMail::Next(SpiderThread* thread, TSpiderFile* item) {
  try {
    stream_.clear();
    if (NextPart() || NextHeader(thread)) {
      FillItem(item);
      return true;
    }
  } catch (const std::exception& e) {
    Log(std::string("Exception TMail.Next ") + e.what());
  }
  return false;
}

// The loop runs again only after the local stores are used up and the store folder has opened;
// otherwise one pass gives a message or ends. The parse state is cleared first, so that parts of
// the previous message are not handed out under the new one.
bool TMail::NextHeader(SpiderThread* thread) {
  for (;;) {
    if (thread != nullptr && thread->MustStop()) return false;
    parsed_ = parse_failed_ = false;
    parsed_mail_ = ParsedMail{};
    next_part_ = 0;
    part_number_ = -1;
    bool got = false;
    if (stage_ == kLocal) {
      got = NextLocal();
      if (!got) {
        local_.LogOff();
        if (!OpenStoreFolder()) return false;
        continue;
      }
    } else if (stage_ == kStore) {
      got = NextStore();
      if (!got) {
        stage_ = kNone;
        store_file_.reset();
        return false;
      }
    } else {
      return false;
    }
    // A message with attachments is parsed at once so that its parts follow it.
    if (header_.has_attachments) (void)ParseCurrent();
    return true;
  }
}

bool TMail::NextLocal() {
  if (!local_.NextMessage(&local_message_)) return false;
  return NextLocalFrom(local_message_);
}

// Also used by OpenLocalById, which does not pass through NextHeader; that is why the parse state
// is reset here too.
bool TMail::NextLocalFrom(const MailStoreMessage& message) {
  parsed_ = parse_failed_ = false;
  parsed_mail_ = ParsedMail{};
  next_part_ = 0;
  part_number_ = -1;
  const MailHeaderFields& h = message.header;
  header_ = TMailHeader{};
  header_.subject = h.subject;
  header_.sender_name = h.sender_name;
  header_.sender_address = h.sender_address;
  header_.recipients = h.recipients;
  header_.date = h.date;
  header_.importance = h.importance;
  header_.folder_name = message.folder_name;
  header_.message_id = message_id_ = message.entry_id;
  header_.has_attachments = h.may_have_attachments;
  header_.format_id = foundation::kFormatLocalMail;
  return true;
}

// A null store_file_ means that the folder at store_folder_ has yet to be opened. A folder without
// a file name, or whose file does not open, leaves the record list empty and is passed over like
// an empty one. The file stays open after a message is returned, since ParseCurrent reads the text
// from it.
bool TMail::NextStore() {
  for (;;) {
    if (store_file_ == nullptr) {
      if (store_folder_ >= store_folders_.size()) return false;
      const DbxFolder& folder = store_folders_[store_folder_];
      store_file_ = std::make_unique<DbxFile>(log_);
      store_records_.clear();
      store_record_ = 0;
      if (!folder.file_name.empty() && store_file_->Open(store_root_ + folder.file_name))
        store_records_ = store_file_->RecordOffsets();
    }
    while (store_record_ < store_records_.size()) {
      DbxRecord record;
      DbxMessage m;
      // The index moves on inside the condition, so a record that cannot be read or parsed is
      // skipped and not tried again.
      if (!store_file_->ReadRecord(store_records_[store_record_++], &record) ||
          !ParseDbxMessage(record, &m))
        continue;
      header_ = TMailHeader{};
      header_.subject = m.subject;
      header_.sender_name = m.sender_name;
      header_.sender_address = m.sender_address;
      header_.recipients = m.receiver_name;
      header_.date = m.date;
      header_.importance = 1;
      header_.folder_name = store_folders_[store_folder_].name;
      header_.message_id = message_id_ = std::to_string(m.text_position);
      header_.has_attachments = m.has_attachments();
      header_.format_id = foundation::kFormatMailStore;
      store_text_position_ = m.text_position;
      return true;
    }
    store_file_.reset();
    ++store_folder_;
  }
}

// The result is kept: later calls for the same message return the first outcome without reading
// again. Both flags are set before the work starts, so an early return or an exception leaves the
// message marked as failed.
bool TMail::ParseCurrent() {
  if (parsed_) return !parse_failed_;
  parsed_ = true;
  parse_failed_ = true;
  if (!parse_) {
    if (!warned_no_parser_) {
      Log("[MAIL] No message converter: messages are indexed by their header fields only");
      warned_no_parser_ = true;
    }
    return false;
  }
  std::string bytes;
  std::string path;
  bool spooled = false;
  bool read = false;
  if (header_.format_id == foundation::kFormatLocalMail) {
    const platform::FileInfo info = platform::GetFileInfo(local_message_.path);
    // The recorded length must still equal the file's size. A file that has changed size since it
    // was listed is read as a range instead, like an mbox message.
    if (local_message_.offset == 0 && info.exists && local_message_.length == info.size) {
      // A message file of its own (Maildir) is read by the parser itself.
      path = local_message_.path;
      read = true;
    } else if (local_message_.length > kSpoolMessageBytes) {
      // A 10 MB message is copied whole to a temporary file, while one of 200 MB is cut to its
      // first 128 MB. The file is removed after the parser returns.
      path = conf_->NewTempFileName();
      read = spooled = SpoolRange(local_message_.path, local_message_.offset,
                                  std::min(local_message_.length, kMaxMessageBytes), path);
    } else {
      read = TLocalMailStore::ReadMessage(local_message_, kMaxMessageBytes, &bytes);
    }
  } else if (store_file_ != nullptr) {
    read = store_file_->ReadMessageText(store_text_position_, kMaxMessageBytes, &bytes);
  }
  if (!read || (path.empty() && bytes.empty())) {
    Log("[MAIL] Cannot read the message " + message_id_);
    if (spooled) (void)platform::RemoveFile(path);
    return false;
  }
  const bool parsed = parse_(path, bytes, &parsed_mail_);
  if (spooled) (void)platform::RemoveFile(path);
  if (!parsed) {
    Log("[MAIL] Cannot parse the message " + message_id_);
    parsed_mail_ = ParsedMail{};
    return false;
  }
  parse_failed_ = false;
  return true;
}

// Copies in blocks of 1 MB: a length of 2.5 MB takes reads of 1, 1 and 0.5 MB. A short read is
// accepted and the next one starts where it ended.
bool TMail::SpoolRange(const std::string& from, uint64_t offset, uint64_t length,
                       const std::string& to) {
  platform::FileHandle in, out;
  if (!in.Open(from, platform::FileHandle::Access::kRead) ||
      !out.Open(to, platform::FileHandle::Access::kWrite, true, true))
    return false;
  std::string buffer(1 << 20, '\0');
  for (uint64_t done = 0; done < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - done));
    const int64_t got = in.ReadAt(offset + done, buffer.data(), n);
    // A read of nothing before `length` is reached counts as a failure, as does a partial write;
    // the target is then closed and removed so that no cut copy is left behind.
    if (got <= 0 || out.WriteAt(done, buffer.data(), static_cast<size_t>(got)) != got) {
      out.Close();
      (void)platform::RemoveFile(to);
      return false;
    }
    done += static_cast<uint64_t>(got);
  }
  return true;
}

bool TMail::NextPart() {
  // Only a message whose headers announce parts yields them, whether or not
  // its text is read in this run: the items must be the same every run.
  if (!parsed_ || parse_failed_ || !header_.has_attachments) return false;
  // The number in the id is the part's place in the whole list, passed-over parts included. With
  // an unnamed part 0 and a named part 1, the first item gets the message id followed by " 1".
  while (next_part_ < parsed_mail_.parts.size()) {
    const size_t number = next_part_++;
    const MailPart& part = parsed_mail_.parts[number];
    if (!part.message && part.name.empty()) continue;  // parts without a name are passed over
    part_number_ = static_cast<int32_t>(number);
    header_.is_attachment = !part.message;
    header_.attachment_name = part.name;
    // Taken now, because ReadText later moves the bytes out of the part.
    header_.attachment_size = static_cast<int32_t>(std::min<size_t>(part.data.size(), INT32_MAX));
    header_.message_id = message_id_ + " " + std::to_string(number);
    return true;
  }
  return false;
}

// The title begins with a kind byte, \x01 for a message or \x02 for an attachment, then the format
// id as one character, which is a decimal digit only for ids 0 to 9. An embedded message shows its
// own subject, but sender, recipients and date remain those of the outer message.
void TMail::FillItem(TSpiderFile* item) const {
  item->Clear();
  item->Group = foundation::kGroupMail;
  item->FormatId = static_cast<uint8_t>(header_.format_id);
  const char digit = static_cast<char>('0' + header_.format_id);
  std::string subject = header_.subject;
  if (part_number_ >= 0 && !header_.is_attachment)
    subject = parsed_mail_.parts[static_cast<size_t>(part_number_)].subject;
  item->MailTitle = header_.is_attachment ? std::string("\x02") + digit + header_.attachment_name
                                          : std::string("\x01") + digit + subject;
  item->SenderName = header_.sender_name;
  item->SenderAddress = header_.sender_address;
  item->Recipient = header_.recipients;
  item->Importance = header_.importance;
  item->Date = header_.date;
  item->MailFolder = header_.folder_name;
  item->ItemId = header_.message_id;
  // Size counts the header texts here, the two leading title characters included; ReadText adds
  // the body's length later.
  const size_t text = item->MailTitle.size() + item->SenderName.size() +
                      item->SenderAddress.size() + item->Recipient.size() +
                      item->MailFolder.size();
  item->Size = static_cast<int32_t>(std::min<size_t>(text, INT32_MAX));
}

// For a message that cannot be parsed the body stays empty and BodyRead stays 1; only an exception
// sets it back to 0.
void TMail::ReadText(SpiderThread*, TSpiderFile* item) {
  try {
    item->BodyRead = 1;
    item->Body.clear();
    stream_.clear();
    if (part_number_ < 0) {
      if (ParseCurrent()) item->Body = parsed_mail_.body;
    } else {
      MailPart& part = parsed_mail_.parts[static_cast<size_t>(part_number_)];
      if (part.message) {
        item->Body = part.text;
      } else if (!conf_->IsNameOnlyExtension(foundation::ExtractFileExtLower(part.name))) {
        // The spider reads the attachment's text by its extension.
        stream_ = std::move(part.data);
        // The bytes are handed over once; clearing gives the moved-from string a definite empty
        // state.
        part.data.clear();
        // A body of the single character \x01 stands for content that waits in Stream(). The early
        // return keeps this marker out of Size.
        item->Body.assign(1, '\x01');
        return;
      }
    }
    const size_t size = static_cast<size_t>(item->Size) + item->Body.size();
    item->Size = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
  } catch (const std::exception& e) {
    Log("Exception TINDXSpider.Mail_Read " + message_id_ + " " + e.what());
    item->BodyRead = 0;
  }
}

// Brings the object back to a state from which any of the starting calls can begin. The folder
// list of local_ is kept, which lets OpenLocalById search it right after closing, and
// warned_no_parser_ is kept so that the warning appears once per object.
void TMail::Close() {
  local_.LogOff();
  stage_ = kNone;
  store_file_.reset();
  store_folders_.clear();
  store_records_.clear();
  parsed_ = parse_failed_ = false;
  parsed_mail_ = ParsedMail{};
  stream_.clear();
  part_number_ = -1;
}

}  // namespace collection

#pragma once
// The local mail store service: the user's Maildir trees (~/Maildir and
// Evolution's local folders) and the mbox folders of every Thunderbird profile
// (Mail/ and ImapMail/). It collects the folder list, yields the messages of
// every folder in turn with their headers, and opens one message by its entry
// id. An entry id is the hexadecimal text of a stable identity: the folder and
// the Maildir file name without its flags, or, in an mbox, a digest of the
// message's headers (offsets shift when an earlier message is deleted).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collection/mail_header.h"
#include "collection/mbox_reader.h"
#include "foundation/indx_log.h"

namespace collection {

struct MailStoreFolder {
  std::string name;  // as shown (Windows-1251 text): account or store, then the folder path
  std::string path;  // Maildir folder (trailing "/") or mbox file
  bool maildir = false;
};

struct MailStoreMessage {
  std::string entry_id;
  std::string folder_name;
  std::string path;  // the Maildir message file, or the mbox file
  uint64_t offset = 0;  // where the message starts in `path` (after an mbox "From " line)
  uint64_t length = 0;
  MailHeaderFields header;
};

class TLocalMailStore {
 public:
  // `home` with a trailing "/".
  TLocalMailStore(foundation::TIndxLog* log, std::string home);

  // Finds the stores and collects their folders; false when there is none.
  [[nodiscard]] bool LogOn();
  void LogOff();
  // The next message of the current folder, then of the following folders.
  [[nodiscard]] bool NextMessage(MailStoreMessage* message);
  // The message an entry id names, as it is now; false when it is gone or the
  // id names no folder of the stores.
  [[nodiscard]] bool OpenById(std::string_view entry_id, MailStoreMessage* message);
  // The message's bytes, at most `max_bytes` of them.
  [[nodiscard]] static bool ReadMessage(const MailStoreMessage& message, uint64_t max_bytes,
                                        std::string* out);

  [[nodiscard]] const std::vector<MailStoreFolder>& folders() const { return folders_; }
  // The store roots found (Maildir roots and Thunderbird profile folders).
  [[nodiscard]] const std::vector<std::string>& stores() const { return stores_; }

  // The entry id of a message given its folder path and its name in it.
  [[nodiscard]] std::string EntryId(std::string_view folder_path, std::string_view unique) const;
  // A digest of the header fields that stay put while a client marks the
  // message read, flagged or tagged.
  [[nodiscard]] static uint64_t HeaderDigest(std::string_view headers);
  // Whether an mbox message is marked expunged (X-Mozilla-Status flag 0008):
  // Thunderbird's deletion, which leaves the bytes until the folder is
  // compacted. Such a message is not in the folder any more.
  [[nodiscard]] static bool IsExpunged(std::string_view headers);
  // The names of the messages of an mbox folder that make their entry ids
  // with EntryId(folder path, name), in folder order; false when the file
  // cannot be read through or `stop` was set meanwhile.
  [[nodiscard]] static bool MboxUniqueNames(std::string_view path, std::vector<std::string>* out,
                                            const std::atomic<bool>* stop = nullptr);
  // Where each message of an mbox starts and what names it: enough to tell,
  // without reading the file through again, what a client's change did.
  struct MboxMark {
    uint64_t offset = 0;  // of its "From " line
    uint64_t digest = 0;  // HeaderDigest of its headers
    bool expunged = false;
  };
  // Reads the messages of an mbox from `from` (0, or where the file ended
  // when it was last read) to its end, appending their marks; `end` is where
  // the reading ended. False on a read error or a stop.
  [[nodiscard]] static bool ReadMboxMarks(std::string_view path, uint64_t from,
                                          std::vector<MboxMark>* marks, uint64_t* end,
                                          const std::atomic<bool>* stop = nullptr);
  // Reads again only the header block of every marked message (a client
  // rewrites its status flags in place); false when a message no longer
  // starts where it did, or on a read error or a stop.
  [[nodiscard]] static bool RefreshMboxMarks(std::string_view path, std::vector<MboxMark>* marks,
                                             const std::atomic<bool>* stop = nullptr);
  // The names of the marked messages, as MboxUniqueNames gives them.
  [[nodiscard]] static std::vector<std::string> MboxNames(const std::vector<MboxMark>& marks);
  // A Maildir file name without its ":2,flags" suffix.
  [[nodiscard]] static std::string_view MaildirUniqueName(std::string_view file_name);

 private:
  void Log(std::string_view text) const;
  void AddMaildirTree(const std::string& root, const std::string& name, int depth);
  void AddThunderbirdProfiles(const std::string& home);
  void AddMboxTree(const std::string& dir, const std::string& name, int depth);
  bool OpenFolder(size_t index);
  bool NextInMaildir(MailStoreMessage* message);
  bool NextInMbox(MailStoreMessage* message);
  bool FillMaildirMessage(const MailStoreFolder& folder, const std::string& relative,
                          MailStoreMessage* message) const;
  void FillMboxMessage(const MailStoreFolder& folder, const MboxMessage& m,
                       std::unordered_map<uint64_t, int>* seen, MailStoreMessage* message) const;

  foundation::TIndxLog* log_;
  std::string home_;
  std::vector<std::string> stores_;
  std::vector<MailStoreFolder> folders_;
  size_t folder_index_ = 0;
  bool folder_open_ = false;
  std::vector<std::string> maildir_names_;  // "cur/name" or "new/name"
  size_t maildir_index_ = 0;
  MboxReader mbox_;
  std::unordered_map<uint64_t, int> mbox_seen_;
};

// Hexadecimal text of bytes, two upper-case digits per byte, and back.
[[nodiscard]] std::string HexText(std::string_view bytes);
[[nodiscard]] bool HexDecode(std::string_view hex, std::string* out);

}  // namespace collection

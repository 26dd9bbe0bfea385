#pragma once
// The ".dbx" message stores of the store folder: "folders.dbx" holds the folder
// index, every folder has its own ".dbx" file. Every structure names its own
// offset, and every offset is checked against it and against the file size
// before it is followed; a node or a text block is visited at most once, so a
// damaged or hostile file cannot make the reader loop or read outside it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/indx_log.h"
#include "platform/file_stream.h"

namespace collection {

// One data record: its fields by id. Ids of 80 hex and above hold their value
// in the descriptor; the others point into the record's data area.
struct DbxRecord {
  uint32_t offset = 0;
  std::map<uint8_t, uint32_t> values;    // ids >= 0x80
  std::map<uint8_t, std::string> data;   // ids < 0x80: the bytes from the field's offset to
                                         // the end of the data area
  [[nodiscard]] bool Has(uint8_t id) const { return values.count(id) || data.count(id); }
  // A zero-terminated text field, empty when missing.
  [[nodiscard]] std::string Text(uint8_t id) const;
  // A little-endian number of `bytes` bytes from a pointer field, or the value
  // of the direct field `direct_id`; false when neither is there.
  [[nodiscard]] bool Number(uint8_t id, uint8_t direct_id, int bytes, uint64_t* value) const;
};

class DbxFile {
 public:
  explicit DbxFile(foundation::TIndxLog* log = nullptr) : log_(log) {}
  [[nodiscard]] bool Open(std::string_view path);
  // The offsets of the data records of the index tree, in tree order. Empty
  // when the header's item count is 0 or less.
  [[nodiscard]] std::vector<uint32_t> RecordOffsets();
  [[nodiscard]] bool ReadRecord(uint32_t offset, DbxRecord* record);
  // The message text whose first block is at `offset`, at most `max_bytes`.
  [[nodiscard]] bool ReadMessageText(uint32_t offset, uint64_t max_bytes, std::string* out);

 private:
  bool ReadU32(uint64_t pos, uint32_t* value) const;
  bool ReadBytes(uint64_t pos, size_t n, std::string* out) const;
  void Log(std::string_view text) const;

  foundation::TIndxLog* log_;
  platform::FileHandle file_;
  std::string path_;
  uint64_t size_ = 0;
};

struct DbxFolder {
  uint32_t number = 0;
  uint32_t parent = 0;
  std::string name;
  std::string file_name;  // of the folder's ".dbx" file, in the store folder
};

struct DbxMessage {
  uint32_t index = 0;
  uint32_t flags = 0;
  double date = 0;  // sent time, local
  uint32_t text_position = 0;
  std::string message_id;
  std::string subject;
  std::string sender_name;
  std::string sender_address;
  std::string receiver_name;
  [[nodiscard]] bool has_attachments() const { return (flags & 0x40) != 0; }
};

// Folder records of "folders.dbx"; a record counts only with field 03 or 06.
[[nodiscard]] bool ReadDbxFolders(const std::string& store, foundation::TIndxLog* log,
                                  std::vector<DbxFolder>* folders);
[[nodiscard]] bool ParseDbxMessage(const DbxRecord& record, DbxMessage* message);
// A file time (100 ns since 1601, UTC) as a local date-time; 0 for none.
[[nodiscard]] double FileTimeToLocalDateTime(uint64_t file_time);

}  // namespace collection

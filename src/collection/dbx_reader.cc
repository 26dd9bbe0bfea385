/*
 * Reads message stores laid out as a tree of index nodes that point at data records. DbxFile::Open
 * comes first, because it sets the file size that ReadBytes checks every read against.
 * RecordOffsets then walks the tree, ReadRecord turns one offset into a DbxRecord, and
 * ReadDbxFolders and ParseDbxMessage pick typed fields from such records by id. A parsed message
 * carries no text, only the position of it; ReadMessageText follows a chain of text blocks from an
 * offset.
 */
#include "collection/dbx_reader.h"

#include <algorithm>

#include "platform/dir_stream.h"
#include "platform/files.h"

namespace collection {
namespace {

constexpr uint32_t kHeaderItemCount = 0xC4;
constexpr uint32_t kHeaderRootNode = 0x30;
constexpr uint32_t kNodeHeaderBytes = 24;
constexpr uint32_t kNodeEntryBytes = 12;
constexpr uint32_t kRecordHeaderBytes = 12;
constexpr uint32_t kTextBlockHeaderBytes = 16;
// Records beyond this many in one file are not read.
constexpr size_t kMaxRecords = 4 * 1000 * 1000;
// A record's fields are short texts and numbers; larger records are damaged.
constexpr uint32_t kMaxRecordBytes = 1 << 20;
constexpr size_t kMaxFieldBytes = 64 * 1024;

// Built from single bytes, so alignment and the machine's byte order do not matter. The casts
// through unsigned char keep a byte of 0x80 or more from spreading its sign into the higher bytes:
// 10 27 00 00 (hex) gives 0x2710, or 10000.
uint32_t LoadU32(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

}  // namespace

std::string DbxRecord::Text(uint8_t id) const {
  auto it = data.find(id);
  if (it == data.end()) return {};
  const size_t zero = it->second.find('\0');
  return it->second.substr(0, zero);
}

// The direct value wins over the pointer field; it has at most 24 bits, as ReadRecord shifts the
// id out of the descriptor. A direct_id of 0 means there is no direct form, as with the 8-byte
// date. On false, *value is left alone.
bool DbxRecord::Number(uint8_t id, uint8_t direct_id, int bytes, uint64_t* value) const {
  if (auto it = values.find(direct_id); direct_id != 0 && it != values.end()) {
    *value = it->second;
    return true;
  }
  auto it = data.find(id);
  if (it == data.end() || it->second.size() < static_cast<size_t>(bytes)) return false;
  uint64_t v = 0;
  // Starts at the highest byte: 34 12 (hex) gives 0x12 first, then 0x1234.
  for (int i = bytes - 1; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(it->second[static_cast<size_t>(i)]);
  *value = v;
  return true;
}

void DbxFile::Log(std::string_view text) const { foundation::LogWrite(log_, text); }

bool DbxFile::Open(std::string_view path) {
  path_ = std::string(path);
  if (!file_.Open(path, platform::FileHandle::Access::kRead)) return false;
  const int64_t size = file_.Size();
  if (size < 0) return false;
  size_ = static_cast<uint64_t>(size);
  return true;
}

bool DbxFile::ReadBytes(uint64_t pos, size_t n, std::string* out) const {
  // Compares n with what is left after pos instead of adding the two, which could overflow; the
  // first test keeps the subtraction from wrapping. With size_ 100 and pos 90, n may be 10 but not
  // 11.
  if (pos > size_ || n > size_ - pos) return false;
  out->resize(n);
  return n == 0 || file_.ReadAt(pos, out->data(), n) == static_cast<int64_t>(n);
}

bool DbxFile::ReadU32(uint64_t pos, uint32_t* value) const {
  std::string bytes;
  if (!ReadBytes(pos, 4, &bytes)) return false;
  *value = LoadU32(bytes.data());
  return true;
}

// Walks depth first with its own stack, so a deep tree cannot exhaust the call stack. A node's
// step says where to resume: 0 and 1 enter the two further nodes, and step k from 2 on takes entry
// k - 2, adding its record before the child's subtree is walked.
std::vector<uint32_t> DbxFile::RecordOffsets() {
  std::vector<uint32_t> records;
  uint32_t count = 0, root = 0;
  // The count is taken as signed, so 0x80000000 and above are negative and treated like 0.
  if (!ReadU32(kHeaderItemCount, &count) || static_cast<int32_t>(count) <= 0) return records;
  if (!ReadU32(kHeaderRootNode, &root)) return records;

  struct Node {
    uint32_t further[2];  // +12, then +8
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // record, child
    size_t step = 0;
  };
  std::unordered_set<uint32_t> visited;
  std::vector<Node> stack;
  // Reads the node at `offset` when it is sound and not yet seen.
  auto enter = [&](uint32_t offset) {
    if (static_cast<int32_t>(offset) <= 0 || visited.count(offset) != 0) return;
    std::string head;
    if (!ReadBytes(offset, kNodeHeaderBytes, &head) || LoadU32(head.data()) != offset) {
      Log("[MAIL] A damaged index node in " + path_ + " at " + std::to_string(offset));
      return;
    }
    visited.insert(offset);
    Node node;
    node.further[0] = LoadU32(head.data() + 12);
    node.further[1] = LoadU32(head.data() + 8);
    const uint32_t n = static_cast<unsigned char>(head[17]);
    std::string entries;
    if (!ReadBytes(uint64_t{offset} + kNodeHeaderBytes, size_t{n} * kNodeEntryBytes, &entries)) {
      Log("[MAIL] An index node runs past the end of " + path_);
      return;
    }
    for (uint32_t i = 0; i < n; ++i)
      node.entries.emplace_back(LoadU32(entries.data() + i * kNodeEntryBytes),
                                LoadU32(entries.data() + i * kNodeEntryBytes + 4));
    stack.push_back(std::move(node));
  };
  enter(root);
  while (!stack.empty() && records.size() < kMaxRecords) {
    Node& top = stack.back();
    const size_t step = top.step++;
    if (step < 2) {
      const uint32_t next = top.further[step];
      enter(next);  // may reallocate the stack: `top` is not used after this
      continue;
    }
    if (step - 2 >= top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const auto [record, child] = top.entries[step - 2];
    if (static_cast<int32_t>(record) > 0) records.push_back(record);
    enter(child);
  }
  return records;
}

bool DbxFile::ReadRecord(uint32_t offset, DbxRecord* record) {
  *record = DbxRecord{};
  std::string head;
  if (!ReadBytes(offset, kRecordHeaderBytes, &head) || LoadU32(head.data()) != offset) {
    Log("[MAIL] A damaged record in " + path_ + " at " + std::to_string(offset));
    return false;
  }
  const uint32_t length = LoadU32(head.data() + 4);
  const uint32_t fields = static_cast<unsigned char>(head[10]);
  std::string body;
  // The descriptors take 4 bytes per field and must fit into the length, or the substr below would
  // start past the end of the body and throw.
  if (uint64_t{fields} * 4 > length || length > kMaxRecordBytes ||
      !ReadBytes(uint64_t{offset} + kRecordHeaderBytes, length, &body)) {
    Log("[MAIL] A record runs past the end of " + path_ + " at " + std::to_string(offset));
    return false;
  }
  record->offset = offset;
  // Pointer fields count from the end of the descriptors. With a length of 40 and 3 fields, the
  // area is the last 28 bytes of the body, and a field with a value of 28 or more is left out.
  const std::string_view area = std::string_view(body).substr(size_t{fields} * 4);
  for (uint32_t i = 0; i < fields; ++i) {
    const uint32_t descriptor = LoadU32(body.data() + i * 4);
    const auto id = static_cast<uint8_t>(descriptor & 0xFF);
    const uint32_t value = descriptor >> 8;
    if (id >= 0x80) {
      record->values[id] = value;
    } else if (value < area.size()) {
      record->data[id] = std::string(area.substr(value, kMaxFieldBytes));
    }
  }
  return true;
}

// Damage ends the chain but keeps the text gathered before it. False means that no text was
// gathered at all, as also happens with an offset or a max_bytes of 0.
bool DbxFile::ReadMessageText(uint32_t offset, uint64_t max_bytes, std::string* out) {
  out->clear();
  std::unordered_set<uint32_t> visited;
  std::string head;
  std::string text;
  while (static_cast<int32_t>(offset) > 0 && out->size() < max_bytes) {
    if (!visited.insert(offset).second) {
      Log("[MAIL] A message text that loops in " + path_);
      break;
    }
    if (!ReadBytes(offset, kTextBlockHeaderBytes, &head) || LoadU32(head.data()) != offset) {
      Log("[MAIL] A damaged message text block in " + path_ + " at " + std::to_string(offset));
      break;
    }
    const uint32_t length = LoadU32(head.data() + 8);
    const uint32_t next = LoadU32(head.data() + 12);
    // With a limit of 1000 and 900 bytes gathered, a block of 512 gives only 100.
    const uint64_t take = std::min<uint64_t>(length, max_bytes - out->size());
    if (!ReadBytes(uint64_t{offset} + kTextBlockHeaderBytes, static_cast<size_t>(take), &text)) {
      Log("[MAIL] A message text block runs past the end of " + path_);
      break;
    }
    out->append(text);
    offset = next;
  }
  return !out->empty();
}

double FileTimeToLocalDateTime(uint64_t file_time) {
  constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;
  if (file_time == 0) return 0;
  // A time before 1970 wraps in the unsigned subtraction and becomes negative in the cast. One
  // second after 1970 leaves 10,000,000 ticks, which become 1,000,000,000 ns below.
  const int64_t ticks = static_cast<int64_t>(file_time - kUnixEpochFileTime);
  // 100 ns ticks; beyond the range of nanoseconds in 64 bits the date is not real.
  if (ticks > INT64_MAX / 100 || ticks < INT64_MIN / 100) return 0;
  return platform::UnixNanosToLocalDateTime(ticks * 100);
}

// The store path must end with a separator, since the file name is appended as it is. Unreadable
// records are skipped, so true can come with an empty list.
bool ReadDbxFolders(const std::string& store, foundation::TIndxLog* log,
                    std::vector<DbxFolder>* folders) {
  folders->clear();
  DbxFile file(log);
  if (!file.Open(store + "folders.dbx")) return false;
  DbxRecord record;
  for (uint32_t offset : file.RecordOffsets()) {
    if (!file.ReadRecord(offset, &record)) continue;
    if (!record.Has(0x03) && !record.Has(0x06)) continue;
    DbxFolder folder;
    uint64_t v = 0;
    if (record.Number(0, 0x80, 4, &v)) folder.number = static_cast<uint32_t>(v);
    if (record.Number(0, 0x81, 4, &v)) folder.parent = static_cast<uint32_t>(v);
    folder.name = record.Text(0x02);
    folder.file_name = record.Text(0x03);
    // The file must lie in the store folder itself.
    if (folder.file_name.find('/') != std::string::npos ||
        folder.file_name.find('\\') != std::string::npos || folder.file_name == ".." ||
        folder.file_name == ".")
      folder.file_name.clear();
    folders->push_back(std::move(folder));
  }
  return true;
}

// Only the text position is required; other missing fields keep their defaults. On false, index,
// flags and date may already be filled.
bool ParseDbxMessage(const DbxRecord& record, DbxMessage* message) {
  *message = DbxMessage{};
  uint64_t v = 0;
  if (record.Number(0, 0x80, 4, &v)) message->index = static_cast<uint32_t>(v);
  if (record.Number(0x01, 0x81, 3, &v)) message->flags = static_cast<uint32_t>(v);
  if (record.Number(0x02, 0, 8, &v)) message->date = FileTimeToLocalDateTime(v);
  if (!record.Number(0x04, 0x84, 4, &v)) return false;
  message->text_position = static_cast<uint32_t>(v);
  message->message_id = record.Text(0x07);
  message->subject = record.Text(0x08);
  message->sender_name = record.Text(0x0D);
  message->sender_address = record.Text(0x0E);
  message->receiver_name = record.Text(0x13);
  return true;
}

}  // namespace collection

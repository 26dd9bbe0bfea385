/*
 * Keeps pending file changes in an append-only file of CRC-checked records. Open() decodes records
 * up to the first invalid one and hands the changes to Rewrite(), which writes a new file and
 * opens it for writing. Append() then adds records at size_, the end of the file, and Sync()
 * brings them to disk when dirty_ is set. Append() does nothing while the file is closed, so after
 * a write error changes go unjournalled until a later Rewrite() or Open() succeeds.
 */
#include "engine/flash_journal.h"

#include <zlib.h>

#include "foundation/coding.h"
#include "platform/files.h"

namespace engine {
namespace {

// The file starts with this line; records follow. A record: its payload's
// length and the CRC-32 of the payload (fixed32 each), then the payload:
// action, only-modified (u8 each), group, format (fixed32), the path's length
// (fixed32) and bytes, the count of folder terms (fixed32) and the terms.
constexpr std::string_view kMagic = "VJRNL1\n";
constexpr uint32_t kMaxRecord = 1u << 20;

uint32_t Crc(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

void FlashJournal::Log(const std::string& message) const {
  foundation::LogWrite(log_, "[FLASH_JOURNAL] " + message);
}

void FlashJournal::Encode(const collection::TFlash_Rec& change, std::string* out) {
  std::string payload;
  payload.push_back(static_cast<char>(change.action));
  payload.push_back(static_cast<char>(change.only_modified));
  foundation::PutFixed32(&payload, static_cast<uint32_t>(change.group));
  foundation::PutFixed32(&payload, static_cast<uint32_t>(change.format_id));
  foundation::PutFixed32(&payload, static_cast<uint32_t>(change.path.size()));
  payload += change.path;
  foundation::PutFixed32(&payload, static_cast<uint32_t>(change.folder_terms.size()));
  for (int32_t term : change.folder_terms) {
    foundation::PutFixed32(&payload, static_cast<uint32_t>(term));
  }
  foundation::PutFixed32(out, static_cast<uint32_t>(payload.size()));
  foundation::PutFixed32(out, Crc(payload));
  *out += payload;
}

// Stops at the first record that is cut off, fails its CRC or has inconsistent fields, and returns
// the offset where that record starts. A result equal to data.size() therefore means that
// everything was read.
size_t FlashJournal::Decode(std::string_view data, std::vector<collection::TFlash_Rec>* changes) {
  size_t pos = 0;
  while (data.size() - pos >= 8) {
    const uint32_t length = foundation::DecodeFixed32(data.data() + pos);
    const uint32_t crc = foundation::DecodeFixed32(data.data() + pos + 4);
    // 18 is the payload without path and terms: two single bytes and four fixed32 values. A 5-byte
    // path and 2 terms make 18 + 5 + 8 = 31.
    if (length < 18 || length > kMaxRecord || data.size() - pos - 8 < length) break;
    const std::string_view p = data.substr(pos + 8, length);
    if (Crc(p) != crc) break;
    collection::TFlash_Rec rec;
    rec.action = static_cast<uint8_t>(p[0]);
    rec.only_modified = static_cast<uint8_t>(p[1]);
    rec.group = static_cast<int32_t>(foundation::DecodeFixed32(p.data() + 2));
    rec.format_id = static_cast<int32_t>(foundation::DecodeFixed32(p.data() + 6));
    const uint32_t path_length = foundation::DecodeFixed32(p.data() + 10);
    if (path_length > length - 18) break;
    rec.path.assign(p.substr(14, path_length));
    size_t at = 14 + path_length;
    const uint32_t terms = foundation::DecodeFixed32(p.data() + at);
    at += 4;
    // The terms must fill the payload exactly. In the 31-byte payload above, at is 23 here and (31
    // - 23) / 4 = 2 terms fit. The division refuses a huge count before it is multiplied.
    if ((length - at) / 4 < terms || at + size_t{terms} * 4 != length) break;
    rec.folder_terms.reserve(terms);
    for (uint32_t i = 0; i < terms; ++i, at += 4) {
      rec.folder_terms.push_back(static_cast<int32_t>(foundation::DecodeFixed32(p.data() + at)));
    }
    if (rec.action < collection::kFlashDeleteFile || rec.action > collection::kFlashPruneFolder ||
        rec.path.empty()) {
      break;
    }
    changes->push_back(std::move(rec));
    pos += 8 + length;
  }
  return pos;
}

bool FlashJournal::Open(const std::string& path, std::vector<collection::TFlash_Rec>* changes) {
  Close();
  path_ = path;
  failed_ = false;
  overflowed_ = false;
  std::string data;
  // Never more than the journal can have grown to: a file that is larger is
  // not one this program wrote, and only its head is looked at.
  if (platform::FileExists(path) &&
      platform::ReadFileHead(path, &data, static_cast<uint64_t>(kMaxBytes) + kMaxRecord + 8)) {
    if (data.compare(0, kMagic.size(), kMagic) == 0) {
      const std::string_view body = std::string_view(data).substr(kMagic.size());
      const size_t whole = Decode(body, changes);
      if (whole != body.size()) {
        Log("the journal ends in a damaged or cut-off record; " + std::to_string(changes->size()) +
            " changes before it are kept");
      }
    } else if (!data.empty()) {
      Log("the journal is not one this program wrote; it is replaced");
    }
  }
  // Writing back what was read drops a damaged tail; a record appended behind such a tail would
  // lie beyond the point where Decode() stops. The pointers stay valid because *changes is not
  // touched until Rewrite() returns.
  std::vector<const collection::TFlash_Rec*> kept;
  kept.reserve(changes->size());
  for (const auto& c : *changes) kept.push_back(&c);
  return Rewrite(kept);
}

void FlashJournal::Close() {
  if (file_.is_open()) {
    Sync();
    file_.Close();
  }
}

void FlashJournal::Append(const collection::TFlash_Rec& change) {
  if (!file_.is_open()) return;
  // Checked before the write, so the last record may carry the file past kMaxBytes; the read limit
  // in Open() allows for that.
  if (size_ >= kMaxBytes) {
    if (!overflowed_) {
      overflowed_ = true;
      Log("the journal is full; further changes are found by the rescan at the next start");
    }
    return;
  }
  record_.clear();
  Encode(change, &record_);
  const int64_t written = file_.WriteAt(static_cast<uint64_t>(size_), record_.data(), record_.size());
  if (written != static_cast<int64_t>(record_.size())) {
    // A short write leaves a cut-off record, which the reading stops at.
    Log("the journal cannot be written: " + path_);
    file_.Close();
    failed_ = true;
    return;
  }
  size_ += written;
  dirty_ = true;
}

void FlashJournal::Sync() {
  if (!dirty_ || !file_.is_open()) return;
  dirty_ = false;
  if (!file_.Sync()) Log("the journal cannot be synced: " + path_);
}

bool FlashJournal::Rewrite(const std::vector<const collection::TFlash_Rec*>& changes) {
  std::string data(kMagic);
  for (const collection::TFlash_Rec* c : changes) Encode(*c, &data);
  // The handle refers to the file about to be replaced, so it is given up first. If a step below
  // fails it stays closed, and failed_ keeps the write error from being logged again at each
  // retry.
  file_.Close();
  if (!platform::WriteFileAtomic(path_, data)) {
    if (!failed_) Log("the journal cannot be written: " + path_);
    failed_ = true;
    return false;
  }
  if (!file_.Open(path_, platform::FileHandle::Access::kWrite)) {
    Log("the journal cannot be opened: " + path_);
    failed_ = true;
    return false;
  }
  size_ = static_cast<int64_t>(data.size());
  // A rewrite that leaves the file below the limit ends the overflow, and appending resumes.
  overflowed_ = size_ >= kMaxBytes;
  dirty_ = false;
  failed_ = false;
  return true;
}

}  // namespace engine

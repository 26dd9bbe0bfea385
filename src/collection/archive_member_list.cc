/*
 * Keeps a map from archive path to the members last listed, and moves it to and from one
 * checksummed file. Load fills the map once, Remember and Forget change it and set dirty_, and
 * Save writes only while dirty_ is set. Find answers only when size, date and extension key all
 * match. BeginFullWalk clears the met marks, Find and Remember set them, and EndFullWalk drops the
 * entries left unmarked, so a walk must meet every indexed folder between those two calls. mutex_
 * guards the map, and Parse relies on Load holding it.
 */
#include "collection/archive_member_list.h"

#include <exception>
#include <utility>

#include "foundation/coding.h"
#include "language/text_crc32.h"
#include "platform/files.h"

namespace collection {
namespace {

constexpr std::string_view kMagic = "VARCHM1\n";
constexpr uint64_t kMaxFileBytes = uint64_t{512} << 20;

// Length first, then the bytes without a terminator; Reader::String reads the same layout.
void PutString(std::string* out, std::string_view s) {
  foundation::PutFixed32(out, static_cast<uint32_t>(s.size()));
  out->append(s);
}

// Takes values off the front of a view it does not own. A failed read may already have consumed a
// length, so the caller must give up at the first false.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool U32(uint32_t* v) {
    if (in_.size() < 4) return false;
    *v = foundation::DecodeFixed32(in_.data());
    in_.remove_prefix(4);
    return true;
  }
  bool U64(uint64_t* v) {
    if (in_.size() < 8) return false;
    *v = foundation::DecodeFixed64(in_.data());
    in_.remove_prefix(8);
    return true;
  }
  bool String(std::string* s) {
    uint32_t size = 0;
    // The length is held against the bytes left before anything is copied, so a wrong one cannot
    // cause a huge allocation.
    if (!U32(&size) || size > in_.size()) return false;
    s->assign(in_.substr(0, size));
    in_.remove_prefix(size);
    return true;
  }
  [[nodiscard]] bool empty() const { return in_.empty(); }

 private:
  std::string_view in_;
};

}  // namespace

// The checksum is chained through the list in order, so the same extensions in another order give
// another key and the archives are opened again. An empty list gives 0.
uint32_t ExtensionsKey(const std::vector<foundation::TFileFilterExt>& exts) {
  uint32_t key = 0;
  for (const foundation::TFileFilterExt& ext : exts) {
    key = language::TextCrc32Update(key, ext.ext);
    // Group and format count too, cut to one byte each; the comma closes the entry.
    const char tail[3] = {static_cast<char>(ext.group), static_cast<char>(ext.format_id), ','};
    key = language::TextCrc32Update(key, std::string_view(tail, 3));
  }
  return key;
}

ArchiveMemberList::ArchiveMemberList(foundation::TIndxLog* log, std::string file)
    : log_(log), file_(std::move(file)) {}

size_t ArchiveMemberList::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void ArchiveMemberList::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (loaded_) return;
  // Set before reading, so a failed load is not tried again.
  loaded_ = true;
  if (file_.empty() || !platform::FileExists(file_)) return;
  std::string data;
  if (!platform::ReadFile(file_, &data, kMaxFileBytes)) {
    foundation::LogWrite(log_, "[ARCH] Cannot read " + file_ + "; archives are opened again");
    return;
  }
  try {
    if (!Parse(data)) {
      entries_.clear();
      foundation::LogWrite(log_, "[ARCH] Damaged list of archive members ignored: " + file_ +
                                     "; archives are opened again");
      dirty_ = true;  // the next save replaces it
    }
  } catch (const std::exception& e) {
    entries_.clear();
    foundation::LogWrite(log_, "[ARCH] Cannot load " + file_ + ": " + e.what());
  }
}

bool ArchiveMemberList::Parse(std::string_view data) {
  // The whole file or nothing: a list cut short would make an archive look
  // smaller than it is.
  if (data.size() < kMagic.size() + 8 || !data.starts_with(kMagic)) return false;
  // The last 4 bytes are the checksum of all before them, magic included. The shortest file
  // accepted is 16 bytes: 8 of magic, a count of 0 and the checksum.
  const std::string_view body = data.substr(0, data.size() - 4);
  if (language::TextCrc32(body) != foundation::DecodeFixed32(data.data() + body.size()))
    return false;
  Reader in(body.substr(kMagic.size()));
  uint32_t count = 0;
  if (!in.U32(&count) || count > kMaxArchives) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string path;
    Entry e;
    uint64_t mtime = 0;
    uint32_t members = 0;
    if (!in.String(&path) || !in.U64(&e.size) || !in.U64(&mtime) || !in.U32(&e.exts_key) ||
        !in.U32(&members) || members > kMaxMembers)
      return false;
    e.mtime_ns = static_cast<int64_t>(mtime);
    // The count was checked against kMaxMembers above, which bounds this allocation.
    e.members.resize(members);
    for (ListedMember& m : e.members)
      if (!in.String(&m.name) || !in.U64(&m.size)) return false;
    entries_[std::move(path)] = std::move(e);
  }
  // Bytes left over after the last archive also make the file invalid.
  return in.empty();
}

void ArchiveMemberList::Save() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!dirty_ || file_.empty()) return;
  try {
    // An empty list is stored as no file at all, which Load takes as an empty list.
    if (entries_.empty()) {
      if (platform::FileExists(file_) && !platform::RemoveFile(file_))
        foundation::LogWrite(log_, "[ARCH] Cannot remove " + file_);
      dirty_ = false;
      return;
    }
    std::string out(kMagic);
    foundation::PutFixed32(&out, static_cast<uint32_t>(entries_.size()));
    for (const auto& [path, e] : entries_) {
      PutString(&out, path);
      foundation::PutFixed64(&out, e.size);
      foundation::PutFixed64(&out, static_cast<uint64_t>(e.mtime_ns));
      foundation::PutFixed32(&out, e.exts_key);
      foundation::PutFixed32(&out, static_cast<uint32_t>(e.members.size()));
      for (const ListedMember& m : e.members) {
        PutString(&out, m.name);
        foundation::PutFixed64(&out, m.size);
      }
    }
    // The checksum is computed before its own 4 bytes are appended, so it covers just what Parse
    // takes as the body.
    foundation::PutFixed32(&out, language::TextCrc32(out));
    // After a failed write dirty_ stays set and the next Save tries again.
    if (platform::WriteFileAtomic(file_, out))
      dirty_ = false;
    else
      foundation::LogWrite(log_, "[ARCH] Cannot write " + file_);
  } catch (const std::exception& e) {
    foundation::LogWrite(log_, "[ARCH] Cannot save " + file_ + ": " + e.what());
  }
}

bool ArchiveMemberList::Find(std::string_view archive, uint64_t size, int64_t mtime_ns,
                             uint32_t exts_key, std::vector<ListedMember>* members) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(std::string(archive));
  if (it == entries_.end()) return false;
  Entry& e = it->second;
  // Marked before the comparison: a changed archive still exists, and EndFullWalk must not take it
  // for a vanished one.
  e.met = true;
  if (e.size != size || e.mtime_ns != mtime_ns || e.exts_key != exts_key) return false;
  *members = e.members;
  return true;
}

void ArchiveMemberList::Remember(std::string_view archive, uint64_t size, int64_t mtime_ns,
                                 uint32_t exts_key, std::vector<ListedMember> members) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string key(archive);
  // A full list still accepts new data for an archive it already holds.
  if (members.size() > kMaxMembers ||
      (entries_.size() >= kMaxArchives && !entries_.contains(key))) {
    // The old entry describes an earlier state of the archive, so it goes rather than stay stale.
    if (entries_.erase(key) != 0) dirty_ = true;
    return;
  }
  Entry& e = entries_[std::move(key)];
  e.size = size;
  e.mtime_ns = mtime_ns;
  e.exts_key = exts_key;
  e.members = std::move(members);
  e.met = true;
  dirty_ = true;
}

void ArchiveMemberList::Forget(std::string_view archive) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entries_.erase(std::string(archive)) != 0) dirty_ = true;
}

void ArchiveMemberList::BeginFullWalk() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [path, e] : entries_) e.met = false;
}

void ArchiveMemberList::EndFullWalk() {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t before = entries_.size();
  // The marks are not saved, and entries fresh from the file start unmarked.
  std::erase_if(entries_, [](const auto& entry) { return !entry.second.met; });
  if (entries_.size() != before) dirty_ = true;
}

}  // namespace collection

/*
 * Asks the converter for an archive's member list and steps through it one item at a time, serving
 * member data from a single pack file. Start gets the list, checks it against the pack and fills
 * the first item; GoNext and SeekMember move index_, and Read returns the data of the member
 * index_ points at. Close drops the list and the pack together, since the offsets mean nothing
 * without the pack.
 */
#include "collection/converter_arch_spider.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "foundation/categories.h"
#include "foundation/coding.h"
#include "foundation/convert_protocol.h"
#include "foundation/file_helpers.h"
#include "platform/dir_stream.h"
#include "platform/files.h"

namespace collection {
namespace {

// Takes one string off the front of `in`: four bytes of length, then that many bytes. With 10
// bytes left a length of 6 fits exactly; a length of 7 fails with the length bytes already
// consumed, so the caller must give up the list.
bool GetString(std::string_view* in, std::string* out) {
  if (in->size() < 4) return false;
  const uint32_t size = foundation::DecodeFixed32(in->data());
  in->remove_prefix(4);
  if (size > in->size()) return false;
  out->assign(in->substr(0, size));
  in->remove_prefix(size);
  return true;
}

}  // namespace

// `conf` is read at once and must not be null; with a null `client` Start returns false. Neither
// is owned.
ConverterArchSpider::ConverterArchSpider(const foundation::TINDXCONF* conf,
                                         ConverterClient* client)
    : conf_(conf), log_(conf->log()), client_(client) {}

ConverterArchSpider::~ConverterArchSpider() { Close(); }

// After a false, unreadable() tells that the conversion failed, and Listing() succeeds if the list
// was whole but empty. Neither holds after a stop or a broken list.
bool ConverterArchSpider::Start(std::string_view file_name,
                                const std::vector<foundation::TFileFilterExt>& exts,
                                TSpiderFile* item) {
  Close();
  archive_ = file_name;
  unreadable_ = false;
  listed_ = false;
  try {
    if (exts.empty() || client_ == nullptr) return false;
    std::string listed;
    std::string extract;
    std::string nest;
    for (const foundation::TFileFilterExt& ext : exts) {
      listed += ext.ext + ",";
      // Archives inside the archive are opened too, a few levels deep.
      if (ext.group == foundation::kGroupArchives && ext.format_id == foundation::kFormatArchive)
        nest += ext.ext + ",";
      // Only documents and music are read from inside an archive.
      if (ext.group == foundation::kGroupDocuments || ext.group == foundation::kGroupMusic)
        extract += ext.ext + ",";
    }
    const std::string temp_dir = conf_->temp_dir();
    std::string options;
    foundation::AddOption(&options, "exts", listed);
    foundation::AddOption(&options, "extract", extract);
    foundation::AddOption(&options, "nest", nest);
    // If no pack can be made the option is left out and the archive is still listed, by names and
    // sizes.
    std::string pack_name;
    if (!temp_dir.empty() && platform::MakeDirs(temp_dir)) {
      pack_name = conf_->NewTempFileName();
      // Held open from here on: the TEMP sweep leaves a file alone while
      // anyone has it open.
      if (pack_.Open(pack_name, platform::FileHandle::Access::kRead, /*create=*/true))
        foundation::AddOption(&options, "pack", pack_name);
      else
        pack_name.clear();
    }
    // The converter names a compressed file's one member after the archive.
    foundation::AddOption(&options, "name", file_name);
    std::string output;
    const bool listed_ok =
        client_->Convert("archive", file_name, {}, options, &output, {}, nullptr, stop_);
    if (!pack_name.empty()) (void)platform::RemoveFile(pack_name);
    if (!listed_ok && stop_ && stop_()) {
      // Stopped with the indexing: the archive is read next time.
      pack_.Close();
      return false;
    }
    if (!listed_ok) {
      // The converter said why; the walker indexes the archive by its name.
      unreadable_ = true;
      pack_.Close();
      return false;
    }
    // Without a pack this is 0, and the test below then zeroes each length, so no member can be
    // read.
    const int64_t pack_size = pack_.is_open() ? pack_.Size() : 0;
    std::string_view in = output;
    // A record is 28 fixed bytes (flags at 0, size at 4, offset at 12, length at 20), then the
    // name with its own length.
    while (!in.empty()) {
      if (in.size() < 28) throw std::runtime_error("member list cut short");
      const uint32_t flags = foundation::DecodeFixed32(in.data());
      Member m;
      m.size = foundation::DecodeFixed64(in.data() + 4);
      m.offset = foundation::DecodeFixed64(in.data() + 12);
      m.length = foundation::DecodeFixed64(in.data() + 20);
      in.remove_prefix(28);
      if (!GetString(&in, &m.name)) throw std::runtime_error("member list cut short");
      // Data must lie inside what was unpacked.
      if ((flags & 1) == 0 || pack_size <= 0 || m.length > static_cast<uint64_t>(pack_size) ||
          m.offset > static_cast<uint64_t>(pack_size) - m.length)
        m.length = 0;
      // A member that fails the test stays in the list without data. In a pack of 100 bytes,
      // length 30 at offset 80 fails because 80 > 70; the subtraction cannot wrap, as longer
      // lengths were caught before it.
      members_.push_back(std::move(m));
    }
    const platform::FileInfo info = platform::GetFileInfo(archive_);
    date_ = info.exists ? platform::UnixNanosToLocalDateTime(info.mtime_ns) : kDefaultArchiveDate;
    started_ = true;
    listed_ = true;
    index_ = 0;
    if (members_.empty()) return false;
    return Fill(item);
  } catch (const std::exception& e) {
    foundation::LogWrite(log_, std::string("Exception TMyArchSpider.Start 2 filename=") +
                                   archive_ + " " + e.what());
    // Also drops the members read before the error, so a half-read list is never walked.
    Close();
    return false;
  }
}

bool ConverterArchSpider::Fill(TSpiderFile* item) {
  const Member& m = members_[index_];
  item->FileName = archive_ + "/" + m.name;
  item->Size = static_cast<int32_t>(static_cast<uint32_t>(m.size));
  item->Date = date_;
  return true;
}

bool ConverterArchSpider::Listing(std::vector<ListedMember>* members) const {
  members->clear();
  if (!listed_) return false;
  members->reserve(members_.size());
  for (const Member& m : members_) members->push_back(ListedMember{m.name, m.size});
  return true;
}

// Moves to the member without filling an item; a GoNext afterwards continues behind it. For
// archive "/a/b.zip", "/a/b.zip/x/y.txt" looks up "x/y.txt". Of members with equal names the first
// is found.
bool ConverterArchSpider::SeekMember(std::string_view file_name) {
  if (!started_ || file_name.size() <= archive_.size() || !file_name.starts_with(archive_) ||
      file_name[archive_.size()] != '/')
    return false;
  const std::string_view name = file_name.substr(archive_.size() + 1);
  for (size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].name == name) {
      index_ = i;
      return true;
    }
  }
  return false;
}

bool ConverterArchSpider::GoNext(TSpiderFile* item) {
  // Adding to index_ instead of subtracting from the size keeps an empty list from wrapping
  // around.
  if (!started_ || index_ + 1 >= members_.size()) {
    Close();
    return false;
  }
  ++index_;
  return Fill(item);
}

bool ConverterArchSpider::Read(std::string* data) {
  data->clear();
  if (!started_ || index_ >= members_.size()) return false;
  const Member& m = members_[index_];
  // Not an error, so nothing is logged: the member was listed but has no unpacked data.
  if (m.length == 0) return false;
  bool ok = false;
  try {
    data->resize(m.length);
    ok = pack_.ReadAt(m.offset, data->data(), data->size()) == static_cast<int64_t>(m.length);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) {
    foundation::LogWrite(log_, "Exception TMyArchSpider.Read filename=" + archive_ + "/" + m.name);
    data->clear();
  }
  return ok;
}

// Leaves unreadable_ alone, so that it can still be asked once the archive is closed; the next
// Start resets it.
void ConverterArchSpider::Close() {
  pack_.Close();
  members_.clear();
  index_ = 0;
  started_ = false;
  listed_ = false;
}

ArchSpiderFactory ConverterArchSpiderFactory(const foundation::TINDXCONF* conf,
                                             std::function<ConverterClient*()> client) {
  return [conf, client](foundation::TIndxLog*) -> std::unique_ptr<TMyArchSpider> {
    ConverterClient* c = client();
    // A null reader tells the caller that no converter is configured.
    if (c == nullptr || !c->available()) return nullptr;
    return std::make_unique<ConverterArchSpider>(conf, c);
  };
}

}  // namespace collection

#include "collection/converter_arch_spider.h"

#include <exception>
#include <stdexcept>

#include "foundation/categories.h"
#include "foundation/coding.h"
#include "foundation/convert_protocol.h"
#include "foundation/file_helpers.h"
#include "platform/dir_stream.h"
#include "platform/encoding.h"
#include "platform/files.h"

namespace collection {
namespace {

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

ConverterArchSpider::ConverterArchSpider(const foundation::TINDXCONF* conf,
                                         ConverterClient* client)
    : conf_(conf), log_(conf->log()), client_(client) {}

ConverterArchSpider::~ConverterArchSpider() { Close(); }

bool ConverterArchSpider::Start(std::string_view file_name,
                                const std::vector<foundation::TFileFilterExt>& exts,
                                TSpiderFile* item) {
  Close();
  archive_ = file_name;
  unreadable_ = false;
  try {
    if (exts.empty() || client_ == nullptr) return false;
    std::string listed;
    std::string extract;
    for (const foundation::TFileFilterExt& ext : exts) {
      listed += platform::Cp1251ToUtf8(ext.ext) + ",";
      // Only documents and music are read from inside an archive.
      if (ext.group == foundation::kGroupDocuments || ext.group == foundation::kGroupMusic)
        extract += platform::Cp1251ToUtf8(ext.ext) + ",";
    }
    const std::string temp_dir = conf_->temp_dir();
    std::string options;
    foundation::AddOption(&options, "exts", listed);
    foundation::AddOption(&options, "extract", extract);
    if (!temp_dir.empty() && platform::MakeDirs(temp_dir)) {
      const std::string temp = conf_->NewTempFileName();
      // The name itself stays taken while the archive is open, so that no
      // other archive gets the same prefix for its members.
      if (platform::WriteFileAtomic(temp, "")) marker_ = temp;
      foundation::AddOption(&options, "dir", temp_dir);
      foundation::AddOption(&options, "prefix", temp.substr(temp.find_last_of('/') + 1));
    }
    foundation::AddOption(&options, "name", std::string(file_name));
    std::string output;
    if (!client_->Convert("archive", file_name, {}, options, &output)) {
      // The converter said why; the walker indexes the archive by its name.
      unreadable_ = true;
      return false;
    }
    std::string_view in = output;
    while (!in.empty()) {
      if (in.size() < 12) throw std::runtime_error("member list cut short");
      const uint32_t flags = foundation::DecodeFixed32(in.data());
      Member m;
      m.size = foundation::DecodeFixed64(in.data() + 4);
      in.remove_prefix(12);
      std::string name;
      if (!GetString(&in, &name) || !GetString(&in, &m.file))
        throw std::runtime_error("member list cut short");
      // Unpacked files must be ours: in TEMP, under the prefix we gave.
      if ((flags & 1) == 0 || temp_dir.empty() || !m.file.starts_with(temp_dir) ||
          m.file.find("/..") != std::string::npos)
        m.file.clear();
      if (!platform::Utf8ToCp1251(name, &m.name)) {
        foundation::LogWrite(log_, "[ARCH] Member name not representable: " +
                                       platform::Utf8ToCp1251Lossy(name, '?') +
                                       " filename=" + archive_);
        if (!m.file.empty()) (void)platform::RemoveFile(m.file);
        continue;
      }
      members_.push_back(std::move(m));
    }
    const platform::FileInfo info = platform::GetFileInfo(archive_);
    date_ = info.exists ? platform::UnixNanosToLocalDateTime(info.mtime_ns) : kDefaultArchiveDate;
    started_ = true;
    index_ = 0;
    if (members_.empty()) return false;
    return Fill(item);
  } catch (const std::exception& e) {
    foundation::LogWrite(log_, std::string("Exception TMyArchSpider.Start 2 filename=") +
                                   archive_ + " " + e.what());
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

bool ConverterArchSpider::GoNext(TSpiderFile* item) {
  if (!started_ || index_ + 1 >= members_.size()) {
    Close();
    return false;
  }
  // The data of a member the walker passed by is not kept.
  if (!members_[index_].file.empty()) {
    (void)platform::RemoveFile(members_[index_].file);
    members_[index_].file.clear();
  }
  ++index_;
  return Fill(item);
}

bool ConverterArchSpider::Read(std::string* data) {
  data->clear();
  if (!started_ || index_ >= members_.size()) return false;
  Member& m = members_[index_];
  if (m.file.empty()) return false;
  const bool ok = platform::ReadFile(m.file, data, uint64_t{1} << 30);
  (void)platform::RemoveFile(m.file);
  m.file.clear();
  if (!ok) {
    foundation::LogWrite(log_, "Exception TMyArchSpider.Read filename=" + archive_ + "/" + m.name);
    data->clear();
  }
  return ok && !data->empty();
}

void ConverterArchSpider::Close() {
  for (Member& m : members_)
    if (!m.file.empty()) (void)platform::RemoveFile(m.file);
  if (!marker_.empty()) (void)platform::RemoveFile(marker_);
  marker_.clear();
  members_.clear();
  index_ = 0;
  started_ = false;
}

ArchSpiderFactory ConverterArchSpiderFactory(const foundation::TINDXCONF* conf,
                                             std::function<ConverterClient*()> client) {
  return [conf, client](foundation::TIndxLog*) -> std::unique_ptr<TMyArchSpider> {
    ConverterClient* c = client();
    if (c == nullptr || !c->available()) return nullptr;
    return std::make_unique<ConverterArchSpider>(conf, c);
  };
}

}  // namespace collection

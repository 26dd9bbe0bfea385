#pragma once
// The archive member reader of the program: the converter program lists an
// archive's members and unpacks those with text (documents and music), in
// one pass, into one pack file in the TEMP folder that this reader made and
// holds open. Once the converter is done the pack loses its name, so neither
// the TEMP sweep nor anything else can take the members away before their
// turn comes, however long the indexer pauses; the space is freed when the
// archive is closed (or the process ends). A member's stored name never
// becomes a path.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collection/arch_spider.h"
#include "collection/converter_client.h"
#include "foundation/indx_conf.h"
#include "platform/file_stream.h"

namespace collection {

class ConverterArchSpider : public TMyArchSpider {
 public:
  ConverterArchSpider(const foundation::TINDXCONF* conf, ConverterClient* client);
  ~ConverterArchSpider() override;

  [[nodiscard]] bool Start(std::string_view file_name,
                           const std::vector<foundation::TFileFilterExt>& exts,
                           TSpiderFile* item) override;
  [[nodiscard]] bool GoNext(TSpiderFile* item) override;
  [[nodiscard]] bool Read(std::string* data) override;
  void Close() override;
  [[nodiscard]] bool unreadable() const override { return unreadable_; }
  [[nodiscard]] bool Listing(std::vector<ListedMember>* members) const override;
  [[nodiscard]] bool SeekMember(std::string_view file_name) override;
  void set_stop(std::function<bool()> stop) override { stop_ = std::move(stop); }

 private:
  struct Member {
    std::string name;  // the bytes the archive holds, relative to it
    uint64_t size = 0;
    uint64_t offset = 0;  // of the unpacked data in the pack
    uint64_t length = 0;  // 0: not unpacked
  };
  bool Fill(TSpiderFile* item);

  const foundation::TINDXCONF* conf_;
  foundation::TIndxLog* log_;
  ConverterClient* client_;
  std::string archive_;
  platform::FileHandle pack_;  // the unpacked members, nameless once listed
  double date_ = kDefaultArchiveDate;
  std::vector<Member> members_;
  size_t index_ = 0;
  bool started_ = false;
  bool listed_ = false;  // the converter's list was read whole
  bool unreadable_ = false;
  std::function<bool()> stop_;
};

// Member readers that go through `client()`, which is asked for on first use.
[[nodiscard]] ArchSpiderFactory ConverterArchSpiderFactory(
    const foundation::TINDXCONF* conf, std::function<ConverterClient*()> client);

}  // namespace collection

#pragma once
// Members of one archive file, listed and extracted one at a time for the
// directory walker. The readers of the archive formats plug in through
// ArchSpiderFactory; until one is installed, archives are not opened.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collection/archive_member_list.h"
#include "collection/spider_file.h"
#include "foundation/indx_conf.h"

namespace collection {

// Archives larger than this are not opened.
inline constexpr uint64_t kMaxArchiveBytes = 30000000;

class TMyArchSpider {
 public:
  virtual ~TMyArchSpider() = default;

  // Lists the members of `file_name` whose extension is in `exts` and fills the
  // first one into `item`: FileName = archive path + "/" + member path, Size =
  // uncompressed size, Date = the archive's date. False when the archive cannot
  // be opened or holds no such member.
  [[nodiscard]] virtual bool Start(std::string_view file_name,
                                   const std::vector<foundation::TFileFilterExt>& exts,
                                   TSpiderFile* item) = 0;
  // The next member, or false at the end.
  [[nodiscard]] virtual bool GoNext(TSpiderFile* item) = 0;
  // The uncompressed data of the current member; false when there is none.
  [[nodiscard]] virtual bool Read(std::string* data) = 0;
  virtual void Close() = 0;
  // After a false Start: true when no reader could open the archive at all
  // (it is then indexed by its name), false when it merely held no member.
  [[nodiscard]] virtual bool unreadable() const { return false; }
  // The members the last Start listed, in their order; false when the
  // archive was not listed (or the reader cannot tell).
  [[nodiscard]] virtual bool Listing(std::vector<ListedMember>* /*members*/) const {
    return false;
  }
  // Asked while a long listing runs: true ends it (Start then gives false,
  // and the archive is not judged unreadable).
  virtual void set_stop(std::function<bool()> /*stop*/) {}
  // Makes the member whose item name is `file_name` the current one.
  [[nodiscard]] virtual bool SeekMember(std::string_view /*file_name*/) { return false; }
};

// Makes the member reader for one archive; a null result means archives are
// walked by nobody and are passed over.
using ArchSpiderFactory = std::function<std::unique_ptr<TMyArchSpider>(foundation::TIndxLog*)>;

// A factory that yields no reader: archives are passed over. The spider
// replaces it with the converter program's reader (converter_arch_spider.h).
[[nodiscard]] ArchSpiderFactory DefaultArchSpiderFactory();

}  // namespace collection

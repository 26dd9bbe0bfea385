#pragma once
// The browsers' bookmarks (favorites, group 6) and visited pages (history,
// group 7): Firefox (places.sqlite) and Chromium / Google Chrome (Bookmarks,
// History). Databases are read from copies in the TEMP folder; a missing,
// locked or damaged one is logged and passed over.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "collection/spider.h"
#include "collection/sqlite_db.h"
#include "foundation/indx_conf.h"

namespace collection {

struct Bookmark {
  std::string path;  // "browser/folder/.../title", internal encoding
  std::string url;   // internal encoding
  double date = 0;   // when it was added or last changed, local
};

// Reads the bookmarks of a Firefox places database (a private copy).
[[nodiscard]] bool ReadFirefoxBookmarks(SqliteDb* db, std::string_view browser,
                                        std::vector<Bookmark>* out);
// Reads a Chromium "Bookmarks" file's text.
[[nodiscard]] bool ReadChromiumBookmarks(std::string_view json, std::string_view browser,
                                         std::vector<Bookmark>* out, std::string* error);
// Microseconds since 1601 (Chromium) or since 1970 (Firefox) as a local date-time.
[[nodiscard]] double ChromiumTimeToLocal(int64_t micros_since_1601);
[[nodiscard]] double UnixMicrosToLocal(int64_t micros);

class TBookmarks : public SpiderSource {
 public:
  TBookmarks(const foundation::TINDXCONF* conf, std::string home);
  bool Start(SpiderThread* thread, TSpiderFile* item) override;
  bool Next(SpiderThread* thread, TSpiderFile* item) override;
  void ReadText(SpiderThread* thread, TSpiderFile* item) override;
  void Close() override;

 private:
  const foundation::TINDXCONF* conf_;
  std::string home_;
  std::vector<Bookmark> bookmarks_;
  size_t next_ = 0;
};

// The history enumerator: one item per visited http or https address.
class THistory : public SpiderSource {
 public:
  THistory(const foundation::TINDXCONF* conf, std::string home);
  bool Start(SpiderThread* thread, TSpiderFile* item) override;
  bool Next(SpiderThread* thread, TSpiderFile* item) override;
  void ReadText(SpiderThread* thread, TSpiderFile* item) override;
  void Close() override;

 private:
  struct Database {
    std::string path;
    bool firefox = false;
  };
  bool OpenDatabase(size_t index);

  const foundation::TINDXCONF* conf_;
  std::string home_;
  std::vector<Database> databases_;
  size_t database_ = 0;
  TempDbCopy copy_;
  std::unique_ptr<SqliteDb> db_;
  std::unique_ptr<SqliteQuery> query_;
  bool firefox_ = false;
  // Addresses already yielded in this run: a page visited in two browsers is
  // one item.
  std::unordered_set<uint64_t> seen_;
};

}  // namespace collection

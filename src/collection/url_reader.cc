/*
 * Gets the address out of a shortcut by bringing its bytes to internal text and parsing that as an
 * ini file; the file variant adds a size-capped read in front of the in-memory one.
 */
#include "collection/url_reader.h"

#include "collection/text_reader.h"
#include "platform/file_snapshot.h"
#include "platform/ini_file.h"

namespace collection {
namespace {

// Real shortcuts are a few hundred bytes.
constexpr uint64_t kMaxShortcutBytes = 1024 * 1024;

}  // namespace

void ReadFavoritesStream(std::string_view bytes, std::string* url) {
  std::string text(bytes);
  // A failed first conversion leaves the text untouched, so the UTF-8 attempt still sees the
  // original bytes.
  if (!ConvertUtf16WithBom(&text)) (void)ConvertUtf8Body(&text);
  platform::IniFile ini(platform::IniText::kForeign);
  ini.Parse(text);
  *url = ini.GetString("InternetShortcut", "URL");
}

bool ReadFavoritesFIle(std::string_view path, std::string* url, foundation::TIndxLog* log) {
  url->clear();
  std::string bytes;
  const platform::SnapshotResult rc = platform::ReadFileSnapshot(path, kMaxShortcutBytes, &bytes);
  if (rc != platform::SnapshotResult::kOk) {
    foundation::LogWrite(log, "Exception TINDXSpider.ReadFavoritesFIle=" + std::string(path) + " " +
                                  platform::SnapshotResultText(rc));
    return false;
  }
  ReadFavoritesStream(bytes, url);
  return true;
}

}  // namespace collection

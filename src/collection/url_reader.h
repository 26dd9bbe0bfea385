#pragma once
// Internet shortcut files (".url"): an initialisation file whose section
// "InternetShortcut" holds the address under "URL".

#include <string>
#include <string_view>

#include "foundation/indx_log.h"

namespace collection {

// Stores the shortcut's address in `url` (empty when the file names none).
// False, with a log line, when the file cannot be read.
[[nodiscard]] bool ReadFavoritesFIle(std::string_view path, std::string* url,
                                     foundation::TIndxLog* log = nullptr);
// The same for a shortcut already in memory.
void ReadFavoritesStream(std::string_view bytes, std::string* url);

}  // namespace collection

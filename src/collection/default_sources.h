#pragma once
// The collector's sources that are not plain files, as the program uses them:
// mail, address books, browser bookmarks and history of the user.

#include "collection/spider.h"
#include "foundation/indx_conf.h"

namespace collection {

[[nodiscard]] SpiderSources DefaultSpiderSources(const foundation::TINDXCONF* conf);

}  // namespace collection

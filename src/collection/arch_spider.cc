/*
 * Supplies the default factory; its result is a null reader.
 */
#include "collection/arch_spider.h"

namespace collection {

ArchSpiderFactory DefaultArchSpiderFactory() {
  return [](foundation::TIndxLog*) -> std::unique_ptr<TMyArchSpider> { return nullptr; };
}

}  // namespace collection

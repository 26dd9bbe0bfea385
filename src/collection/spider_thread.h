#pragma once
// The indexing thread as the collectors see it.

#include <string_view>

#include "collection/reader_common.h"

namespace collection {

class SpiderThread : public ReaderThread {
 public:
  // True once the thread has been asked to stop; the collectors then end the
  // walk where they are.
  [[nodiscard]] virtual bool MustStop() = 0;
  // A progress line ("[SPIDER] ...") for the diagnostic log.
  virtual void SpiderLog(std::string_view line) = 0;
  // A path being scanned or passed over, for the status display.
  virtual void ShowStatusPath(std::string_view path) = 0;
};

}  // namespace collection

/*
 * Runs a folder search under a freshly numbered id for each call and copies the matching document
 * ids out within the callback.
 */
#include "search/folder_docs.h"

#include <atomic>

#include "search/search_exec.h"

namespace search {

std::vector<int32_t> FolderDocumentIds(TSearchConnections* connections, const std::string& folder) {
  static std::atomic<uint32_t> serial{0};
  std::vector<int32_t> ids;
  const std::string id = "folder-" + std::to_string(serial.fetch_add(1) + 1);
  (void)connections->NEW_SEARCH_SPECIAL(id, "", folder, [&](const TFINDDOCS* found) {
    // A null set leaves the list empty.
    if (found == nullptr) return;
    ids.reserve(found->count());
    // Entries lie in increasing id order, so the list does too.
    for (uint32_t k = 0; k < found->count(); ++k) ids.push_back(found->entry(k).doc_id);
  });
  return ids;
}

}  // namespace search

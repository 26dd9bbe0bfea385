#pragma once
// The documents indexed under a folder, as the special folder search finds
// them: the engine's real-time deletions ask this through its hook.

#include <cstdint>
#include <string>
#include <vector>

namespace search {

class TSearchConnections;

// Ids of every document whose folder terms include `folder` (internal path,
// trailing "/"), deleted ones included. Empty when the index cannot be read.
[[nodiscard]] std::vector<int32_t> FolderDocumentIds(TSearchConnections* connections,
                                                     const std::string& folder);

}  // namespace search

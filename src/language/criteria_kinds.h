#pragma once
// The kinds of search criteria. A criterion is answered from terms the indexer
// gave each item: the key of its kind, a colon and a value (or each normalised
// word of the value when the kind is word-indexed). Indexing and searching both
// read this one table, so the keys here are part of the index format.

#include <array>
#include <cstdint>
#include <string_view>

#include "language/text_crc32.h"

namespace language {

inline constexpr int kCriterionKindCount = 19;  // kinds 0 to 18
inline constexpr int kFreeTextKind = 0;         // -1 also denotes free text in requests
// Folder names and paths are the system's bytes; the folder tree's terms are
// made of their case-folded form (foundation::NameFoldKey).
inline constexpr int kFolderTreeKind = 3;

struct CriterionKindInfo {
  int kind;
  std::string_view key;  // empty for free text
  int group;             // source group the criterion implies; 0 = none
  bool words;            // the value is cut into words and normalised like body text
  bool positions;        // postings carry word positions
  std::string_view meaning;
};

inline constexpr std::array<CriterionKindInfo, kCriterionKindCount> kCriterionKinds = {{
    {0, "", 0, true, true, "free query text with operators"},
    {1, "filedir1983", 0, false, false, "folder that directly contains the item"},
    {2, "fileext1983", 0, false, false, "source group number of the item, 1-9"},
    {3, "gfiledir1983", 0, false, false,
     "folder containing the item directly or through subfolders (lower case, trailing slash)"},
    {4, "subj1983", 2, true, false, "mail subject"},
    {5, "sender1983", 2, true, false, "mail sender"},
    {6, "filename1983", 0, true, false, "file name"},
    {7, "sender_to1983", 2, true, false, "mail recipient"},
    {8, "mail_prior1983", 0, false, false, "mail importance: 2 high, 1 normal, 0 low"},
    {9, "audio_artist1983", 3, true, false, "artist tag"},
    {10, "audio_album1983", 3, true, false, "album tag"},
    {11, "audio_genre1983", 3, true, false, "genre tag"},
    {12, "audio_title1983", 3, true, false, "title tag"},
    {13, "user1983", 0, false, false, "owning user value"},
    {14, "filter1983", 1, false, false, "document format id"},
    {15, "size1983", 0, false, false, "size class 1-6"},
    {16, "cntitle1983", 8, true, false, "contact name"},
    {17, "cncomp1983", 8, true, false, "contact company"},
    {18, "cnemail1983", 8, true, false, "contact e-mail address"},
}};

[[nodiscard]] constexpr bool IsCriterionKind(int kind) {
  return kind >= 0 && kind < kCriterionKindCount;
}

// The key of a kind; empty for free text and for numbers outside the table.
[[nodiscard]] constexpr std::string_view CriterionKey(int kind) {
  return IsCriterionKind(kind) ? kCriterionKinds[static_cast<size_t>(kind)].key
                               : std::string_view{};
}

namespace internal {
constexpr std::array<uint32_t, kCriterionKindCount> MakeKeyPrefixCrcs() {
  std::array<uint32_t, kCriterionKindCount> crcs{};
  for (size_t i = 1; i < crcs.size(); ++i)
    crcs[i] = TextCrc32Update(TextCrc32(kCriterionKinds[i].key), ":");
  return crcs;
}
}  // namespace internal

// TextCrc32 of "key:" per kind (0 for free text), so a criterion term is
// TextCrc32Update(kCriterionPrefixCrc[kind], value) without building the text.
inline constexpr std::array<uint32_t, kCriterionKindCount> kCriterionPrefixCrc =
    internal::MakeKeyPrefixCrcs();

// The term code of a criterion value: TextCrc32 of key, ":" and the value.
[[nodiscard]] constexpr int32_t CriterionTerm(int kind, std::string_view value) {
  const uint32_t start = IsCriterionKind(kind) ? kCriterionPrefixCrc[static_cast<size_t>(kind)] : 0;
  return static_cast<int32_t>(TextCrc32Update(start, value));
}

static_assert([] {
  for (size_t i = 0; i < kCriterionKinds.size(); ++i)
    if (kCriterionKinds[i].kind != static_cast<int>(i)) return false;
  return true;
}());

}  // namespace language

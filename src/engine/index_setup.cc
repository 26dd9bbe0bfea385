/*
 * Reduces the loaded stop-word table to a count and a checksum, keeps that pair in a 12-byte file
 * and compares the two to tell whether an index's terms still fit. A caller computes the current
 * stamp, asks StopWordsMismatch for a reason, and writes the new stamp only once a mismatch is
 * dealt with, since writing it earlier would hide the difference. Separately, file modes are
 * narrowed through platform::MakePrivate and the outcome is logged.
 */
#include "engine/index_setup.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "foundation/coding.h"
#include "language/text_crc32.h"
#include "platform/app_paths.h"
#include "platform/files.h"
#include "platform/private_modes.h"

namespace engine {
namespace {

constexpr std::string_view kStampTag = "ISW1";
constexpr size_t kStampSize = 12;
// Enough lines to see what happened; the rest is counted.
constexpr size_t kMaxLoggedChanges = 40;

std::string Octal(unsigned mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

void LogModes(const platform::PrivateModesResult& result, foundation::TIndxLog* log) {
  size_t logged = 0;
  for (const platform::ModeChange& c : result.changed) {
    // The count is compared before it grows, so 43 changes give 40 lines here and "and 3 more"
    // below.
    if (logged++ == kMaxLoggedChanges) break;
    foundation::LogWrite(
        log, "[PRIVATE] " + c.sys_path + ": " + Octal(c.old_mode) + " -> " + Octal(c.new_mode));
  }
  if (result.changed.size() > kMaxLoggedChanges) {
    foundation::LogWrite(
        log,
        "[PRIVATE] and " + std::to_string(result.changed.size() - kMaxLoggedChanges) + " more");
  }
  // Failures have no cap: each path that stays open to others is named.
  for (const std::string& path : result.failed) {
    foundation::LogWrite(log, "[PRIVATE] others keep access to " + path +
                                  " (not this user's, or its mode cannot be changed)");
  }
}

}  // namespace

StopWordsStamp StopWordsStampOf(const language::TISPELL& ispell) {
  std::vector<int32_t> codes;
  for (int32_t code : ispell.stop_table())
    if (code != language::TISPELL::kEmptySlot) codes.push_back(code);
  // The checksum depends on byte order, so sorting gives the same set of codes the same stamp
  // wherever they sit in the table.
  std::sort(codes.begin(), codes.end());
  std::string bytes;
  for (int32_t code : codes) foundation::PutFixed32(&bytes, static_cast<uint32_t>(code));
  return {static_cast<int32_t>(codes.size()), language::TextCrc32(bytes)};
}

bool ReadStopWordsStamp(const std::string& path, StopWordsStamp* stamp) {
  std::string bytes;
  // The exact size is checked first because the decoding below reads bytes 4 to 11 without a
  // bounds check.
  if (!platform::FileExists(path) || !platform::ReadFile(path, &bytes, 64) ||
      bytes.size() != kStampSize || std::string_view(bytes).substr(0, 4) != kStampTag) {
    return false;
  }
  stamp->count = static_cast<int32_t>(foundation::DecodeFixed32(bytes.data() + 4));
  stamp->checksum = foundation::DecodeFixed32(bytes.data() + 8);
  // Both fields are already overwritten here, so `stamp` is meaningful only when the result is
  // true.
  return stamp->count >= 0;
}

bool WriteStopWordsStamp(const std::string& path, const StopWordsStamp& stamp) {
  std::string bytes(kStampTag);
  foundation::PutFixed32(&bytes, static_cast<uint32_t>(stamp.count));
  foundation::PutFixed32(&bytes, stamp.checksum);
  return platform::WriteFileAtomic(path, bytes);
}

std::string StopWordsMismatch(const std::string& stamp_path, const StopWordsStamp& current) {
  // Tested separately because ReadStopWordsStamp returns false for a missing file and a damaged
  // one alike.
  if (!platform::FileExists(stamp_path)) {
    return "the index does not record the stop words its terms were made with (an index of an "
           "older version, made without stop words)";
  }
  StopWordsStamp stored;
  if (!ReadStopWordsStamp(stamp_path, &stored)) return "its record of the stop words is damaged";
  if (stored == current) return {};
  // Counts can agree while checksums differ, and "other ones" then keeps the message from naming
  // two equal numbers without explanation.
  return "its terms were made with " + std::to_string(stored.count) +
         " stop words and the language files now give " + std::to_string(current.count) +
         (stored.count == current.count ? " other ones" : "");
}

void MakeDataPrivate(const std::string& data_home, const std::string& index_dir,
                     foundation::TIndxLog* log) {
  if (!data_home.empty()) {
    if (platform::WithTrailingSlash(data_home) == platform::HomeFolder()) {
      foundation::LogWrite(log,
                           "[PRIVATE] the data folder is the home folder: its modes are "
                           "left as they are");
    } else {
      // Depth 1 stops at the folder's own entries; the -1 below covers the whole index tree, even
      // when the home folder was skipped.
      LogModes(platform::MakePrivate(data_home, 1), log);
    }
  }
  if (!index_dir.empty()) LogModes(platform::MakePrivate(index_dir, -1), log);
}

}  // namespace engine

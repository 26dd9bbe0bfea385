// The look-up structures TINDXCONF derives from its settings: the extension
// table with its open-addressing index, the indexed-extension list, and the
// prohibited folders.

#include <algorithm>
#include <exception>

#include "foundation/categories.h"
#include "foundation/file_helpers.h"
#include "foundation/indx_conf.h"
#include "foundation/name_case.h"
#include "foundation/text_crc32.h"
#include "platform/files.h"
#include "platform/xdg.h"

namespace foundation {
namespace {

// Items of a list for sizing the index: separators plus one.
size_t CountListItems(std::string_view list) {
  // An empty list counts as 1 and a trailing separator adds one more, so the result may exceed the
  // real number of items but never falls below it, which is what sizing the slots needs.
  return static_cast<size_t>(
             std::count_if(list.begin(), list.end(), [](char c) { return c == ',' || c == ';'; })) +
         1;
}

// FindExt and AddExt must start probing from this same slot, and slot_count must not be 0. The
// extension has to be in lower case already, since the checksum depends on the exact bytes.
uint32_t HomeSlot(std::string_view ext, size_t slot_count) {
  // The checksum read as signed, shifted by 2^31 into the unsigned range.
  const uint32_t shifted = foundation::TextCrc32(ext) ^ 0x80000000u;
  return static_cast<uint32_t>(shifted % slot_count);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Returns the index into fmt_items_, or -1. Starting at the home slot it steps to the next one,
// wrapping at the end, until it meets the extension or a free slot. A free slot proves the
// extension absent, because AddExt would have put it there.
int TINDXCONF::FindExt(std::string_view lower_ext) const {
  if (fmt_slots_.empty() || lower_ext.empty()) return -1;
  const size_t count = fmt_slots_.size();
  size_t slot = HomeSlot(lower_ext, count);
  for (size_t probes = 0; probes < count; ++probes) {
    const int32_t position = fmt_slots_[slot];
    if (position < 0) return -1;
    if (fmt_items_[static_cast<size_t>(position)].ext == lower_ext) return position;
    slot = (slot + 1) % count;
  }
  return -1;
}

// The first entry for an extension wins. The one later change allowed is from kExtKnown to another
// state by the same group and format. So ".xml", which the excluded list adds first, stays
// excluded even though the HTML row and perhaps a source list it again.
void TINDXCONF::AddExt(std::string_view ext, int group, int format_id, uint8_t state) {
  const int existing = FindExt(ext);
  if (existing >= 0) {
    TConfFmtFltItem& item = fmt_items_[static_cast<size_t>(existing)];
    if (item.state == kExtKnown && state != kExtKnown && item.group == group &&
        item.format_id == format_id) {
      // Once the state has left kExtKnown, a repeat of the extension no longer gets here, so
      // indexed_exts_ receives it only once.
      item.state = state;
      if (state != kExtExcluded)
        indexed_exts_.push_back(TFileFilterExt{item.ext, item.format_id, item.group});
    }
    return;
  }
  // The slot array has twice as many slots as items were counted, so a free
  // slot always exists.
  const size_t count = fmt_slots_.size();
  size_t slot = HomeSlot(ext, count);
  for (size_t probes = 0; probes < count && fmt_slots_[slot] >= 0; ++probes)
    slot = (slot + 1) % count;
  if (fmt_slots_[slot] >= 0) return;
  // The slot takes the index the new item is about to get, so this must come before the push_back.
  fmt_slots_[slot] = static_cast<int32_t>(fmt_items_.size());
  fmt_items_.push_back(TConfFmtFltItem{std::string(ext), static_cast<uint8_t>(format_id),
                                       static_cast<uint8_t>(group), state});
  if (state == kExtEnabled)
    indexed_exts_.push_back(TFileFilterExt{std::string(ext), static_cast<uint8_t>(format_id),
                                           static_cast<uint8_t>(group)});
}

// Splits a list at commas and semicolons and adds each item in lower case with a leading dot:
// "doc; .TXT" gives ".doc" and ".txt".
void TINDXCONF::AddExtList(std::string_view list, int group, int format_id, uint8_t state) {
  size_t pos = 0;
  // When pos equals the size, one more pass sees an empty item and skips it, as happens with an
  // empty list or one ending in a separator. After that pos is past the size and the loop ends.
  while (pos <= list.size()) {
    size_t end = list.find_first_of(",;", pos);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view item = Trim(list.substr(pos, end - pos));
    pos = end + 1;
    // "-" is how conf.txt writes an empty list.
    if (item.empty() || item == "-") continue;
    std::string ext;
    if (item.front() != '.') ext.push_back('.');
    ext.append(item);
    AddExt(NameLower(ext), group, format_id, state);
  }
}

// Rebuilds the extension table from scratch in three passes whose order decides the outcome, as
// AddExt favours the earlier entry. Exclusions go first so that nothing can override them, then
// the built-in lists as merely known, and last the configured lists, which raise known extensions
// to enabled or add new ones.
void TINDXCONF::FormatFilter_Build() {
  try {
    fmt_items_.clear();
    fmt_slots_.clear();
    indexed_exts_.clear();
    // The total must cover every list the three passes below will add, or the slots could run out.
    // Duplicates are counted too, which only leaves more room.
    size_t total = CountListItems(kExcludedExts);
    for (const SourceFormatInfo& row : kSourceFormats)
      if (IsFileGroup(row.group)) total += CountListItems(row.default_exts);
    for (const TIndxSourceGroup& entry : sources_) {
      if (!IsFileGroup(entry.group)) continue;
      for (const TIndxFilterOptions& format : entry.formats) total += CountListItems(format.exts);
    }
    if (total == 0) return;
    // -1 marks a free slot. With 30 items counted there are 60 slots, so at least half stay free
    // and a search for a missing extension ends early.
    fmt_slots_.assign(total * 2, -1);
    AddExtList(kExcludedExts, 0, 0, kExtExcluded);
    for (const SourceFormatInfo& row : kSourceFormats)
      if (IsFileGroup(row.group)) AddExtList(row.default_exts, row.group, row.format_id, kExtKnown);
    for (const TIndxSourceGroup& entry : sources_) {
      if (!IsFileGroup(entry.group)) continue;
      for (const TIndxFilterOptions& format : entry.formats)
        AddExtList(format.exts, entry.group, format.format_id, kExtEnabled);
    }
  } catch (const std::exception& e) {
    Log(std::string("Exception TIndxConf.FormatFilter_Build ") + e.what());
  }
}

// False for an extension that is unknown or excluded, and for one that is only known unless
// accept_known is set. The outputs are written only on success.
bool TINDXCONF::GetFileFormat(std::string_view file_name, bool accept_known, int* format_id,
                              int* group) const {
  const int position = FindExt(ExtractFileExtLower(file_name));
  if (position < 0) return false;
  const TConfFmtFltItem& item = fmt_items_[static_cast<size_t>(position)];
  if (item.state == kExtExcluded) return false;
  if (item.state == kExtKnown && !accept_known) return false;
  *format_id = item.format_id;
  *group = item.group;
  return true;
}

// Walks up from the member towards the root and returns the nearest enclosing path whose extension
// is enabled as an archive, or an empty string. With .zip enabled, "/a/x.zip/in/b.txt" is cut to
// "/a/x.zip/in", which doesn't match, then to "/a/x.zip", which is returned. Only the name is
// tested, not the disk, and member_path itself is not a candidate.
std::string TINDXCONF::FindArchivePath(std::string_view member_path) const {
  std::string path(member_path);
  const size_t slashes = static_cast<size_t>(std::count(path.begin(), path.end(), '/'));
  for (size_t i = 0; i < slashes; ++i) {
    const size_t last = path.find_last_of('/');
    // The root (or a leading slash) is never an archive.
    if (last == std::string::npos || last == 0) break;
    path.resize(last);
    int format_id = 0;
    int group = 0;
    if (GetFileFormat(path, false, &format_id, &group) && group == kGroupArchives &&
        format_id == kFormatArchive)
      return path;
  }
  return {};
}

bool TINDXCONF::IsNameOnlyExtension(std::string_view ext) const {
  if (ext.empty()) return false;
  // The comma ends the match, so ".htm" isn't found inside ".html,". For the same reason the last
  // entry of name_only_exts_ is found only if a comma follows it.
  const std::string needle = NameLower(ext) + ",";
  return NameLower(name_only_exts_).find(needle) != std::string::npos;
}

// ---------------------------------------------------------------- prohibited folders

void TINDXCONF::AddProhibitedDir(std::string_view folder) {
  std::string dir = NameLower(IncludeTrailingSlash(folder));
  if (dir.empty()) return;
  for (const TIndxUserDirWithLen& entry : prohibited_)
    if (entry.dir == dir) return;
  // Taken before dir is moved from, as its size can't be relied on afterwards.
  const int len = static_cast<int>(dir.size());
  prohibited_.push_back(TIndxUserDirWithLen{std::move(dir), len});
  // IsProhibitedDir depends on the shortest folders coming first.
  std::stable_sort(
      prohibited_.begin(), prohibited_.end(),
      [](const TIndxUserDirWithLen& a, const TIndxUserDirWithLen& b) { return a.len < b.len; });
}

void TINDXCONF::ProhibitFileDirs_BUild() {
  try {
    prohibited_.clear();
    const std::string home = platform::HomeFolder();
    const std::string lower_home = NameLower(home);
    const auto add = [&](const std::string& folder, bool may_hold_home) {
      if (folder.empty()) return;
      std::string expanded;
      // If expansion fails, the folder is still added as written rather than dropped.
      if (!platform::ExpandEnvironment(folder, 1024, &expanded)) {
        Log("Exception TIndxConf.ProhibitFileDirs_BUild 1");
        expanded = folder;
      }
      expanded = IncludeTrailingSlash(expanded);
      // A folder that holds the user's home (a home under /var, say) would
      // shut out everything the user owns.
      if (!may_hold_home && lower_home.starts_with(NameLower(expanded))) return;
      AddProhibitedDir(expanded);
    };
    // Caches, settings and data of applications; the trash; thumbnails; templates.
    for (const std::string& folder :
         {platform::XdgCacheHome(), platform::XdgConfigHome(), platform::XdgDataHome(),
          platform::XdgStateHome(), home + ".local/share/Trash/", home + ".thumbnails/",
          platform::XdgUserDir("XDG_TEMPLATES_DIR")}) {
      add(folder, false);
    }
    // The system's own folders.
    for (const char* folder :
         {"/proc/", "/sys/", "/dev/", "/run/", "/boot/", "/usr/", "/lib/", "/lib64/", "/bin/",
          "/sbin/", "/etc/", "/var/", "/snap/", "/lost+found/"}) {
      add(folder, false);
    }
    // The trash folders of every mounted file system.
    const std::string trash = ".Trash-" + std::to_string(platform::UserId()) + "/";
    // IsProhibitedDir already works on the part of the list built so far, so the system folders
    // have to be added before this loop.
    for (const std::string& root : platform::MountRoots()) {
      // Mounts inside folders already shut out (/proc, /sys, /snap, ...) add nothing.
      if (!IsProhibitedDir(NameLower(root))) add(root + trash, true);
    }
    // The program's own data and the index.
    add(program_dir_, true);
    // Passing true shuts these folders out even if the home lies inside one of them.
    add(indx_dir_, true);
  } catch (const std::exception& e) {
    // Folders added before the exception stay in force.
    Log(std::string("Exception TIndxConf.ProhibitFileDirs_BUild 2 ") + e.what());
  }
}

// True when the path is a prohibited folder or lies below one. The caller passes it in lower case,
// as the entries are stored that way and the comparison is exact.
bool TINDXCONF::IsProhibitedDir(std::string_view lower_path) const {
  if (prohibited_.empty()) return false;
  const std::string path = IncludeTrailingSlash(lower_path);
  if (path.size() < static_cast<size_t>(prohibited_.front().len)) return false;
  for (const TIndxUserDirWithLen& entry : prohibited_) {
    // Every entry from here on is at least this long, so none can be a prefix of the path.
    if (static_cast<size_t>(entry.len) > path.size()) return false;
    if (path.compare(0, static_cast<size_t>(entry.len), entry.dir) == 0) return true;
  }
  return false;
}

// The mode selects the test: 1 and 2 check the path against the prohibited folders, 3 checks only
// its extension, and any other value excludes nothing.
bool TINDXCONF::IsExcluded(std::string_view path, int mode) const {
  const std::string lower = NameLower(path);
  switch (mode) {
    case 1: {
      if (IsProhibitedDir(lower)) return true;
      std::string parent = lower;
      while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
      const size_t slash = parent.find_last_of('/');
      if (slash == std::string::npos) return false;
      parent.resize(slash + 1);
      return IsProhibitedDir(parent);
    }
    case 2:
      return IsProhibitedDir(lower);
    case 3: {
      const int position = FindExt(ExtractFileExtLower(lower));
      // Unknown extensions and those merely known don't count as excluded here.
      return position >= 0 && fmt_items_[static_cast<size_t>(position)].state == kExtExcluded;
    }
    default:
      return false;
  }
}

}  // namespace foundation

/*
 * Holds the indexer's settings in memory and keeps them in step with conf.txt, while window
 * placement and the timer switch live in registry.ini. Constructing a full object opens the log
 * and looks over the machine, but conf.txt is read by a separate call to LoadFromFile, which falls
 * back on LoadDefault and can also carry out a pending move of the index. Intervals from the file
 * and from SetInterval go through StoreInterval, so both obey the same limits. SaveToFile rewrites
 * the sections it owns and keeps the others. The setters for sources and folders change memory
 * alone until SaveToFile is called.
 */
#include "foundation/indx_conf.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <random>

#include "foundation/categories.h"
#include "foundation/file_helpers.h"
#include "foundation/name_case.h"
#include "foundation/text_crc32.h"
#include "platform/app_paths.h"
#include "platform/files.h"
#include "platform/index_lock.h"
#include "platform/ini_file.h"
#include "platform/registry.h"
#include "platform/xdg.h"

namespace foundation {
namespace {

// Section names are compared with the output of NameLower, so these two must stay in lower case.
constexpr const char* kGlobal = "global";
constexpr const char* kFileDirs = "file_dirs";
constexpr const char* kDefaultServerIp = "127.0.0.1";
constexpr const char* kDefaultServerPort = "8080";

// GetHighlightColor reaches this table with a remainder modulo 10, so the number of entries and
// that divisor must change together.
constexpr HighlightColor kPalette[10] = {
    {255, 255, 176}, {255, 199, 191}, {184, 230, 255}, {255, 189, 233}, {183, 255, 232},
    {255, 231, 180}, {233, 187, 255}, {182, 255, 183}, {186, 185, 255}, {229, 255, 181},
};

// Index files are recognised by these parts of their names. Besides the
// dictionary, document, view, header and user files they are the files that
// carry unfinished work into the next opening of the index: the notes of a join
// or a lower level merge being published ("_jc", "_lc") with the merge outputs
// they may still need ("_xx", "_xx_d"), the words saved at the last quit
// ("_tt", "_tt_d"), the journal of real-time changes not yet saved
// ("flash_journal"), and the note of a rebuilt set being put in place ("_rc"),
// whose files (named after the staging name, "1.new_w" and so on) match the
// marks above. Leaving one of them behind would lose postings or mix two
// states of a level or a set.
constexpr std::string_view kIndexFileMarks[] = {"_w", "_c",  "_d",  "_b",  "_sd", "_sdd", "_i",
                                                "_u", "_jc", "_lc", "_xx", "_tt", "_rc",
                                                "_journal"};

// Accepts a number that fills the whole text: "+7" gives 7, while "7x", " 7" and a value beyond 32
// bits are refused. std::from_chars takes no plus sign, hence the removal first. On failure `out`
// keeps its old value.
bool ParseInt32(std::string_view text, int32_t* out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  *out = value;
  return true;
}

// Reads an integer key: a missing key or a value that is not a 32-bit decimal
// number gives 0 and false (a missing key reads as an empty text).
bool ReadIntKey(const platform::IniFile& ini, const char* key, int32_t* out) {
  *out = 0;
  // `out` is already 0 here and ParseInt32 leaves it alone on failure, so a caller can pass the
  // result on without looking at the return value.
  const auto value = ini.Get(kGlobal, key);
  return value && ParseInt32(*value, out);
}

// Looks at the first byte alone; it does not ask whether the folder exists.
bool IsAbsoluteFolder(std::string_view path) { return !path.empty() && path.front() == '/'; }

// An ini value ends with its line: a break inside one would turn the rest of the text into a line
// of its own, read back as another key or section.
std::string StripLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '\n' && c != '\r') out.push_back(c);
  return out;
}

}  // namespace

// The `options` argument has been moved from by the time the body runs, so the body reads
// options_. A light object stops after the program folder and the name-only list; it gets no log
// here and leaves the registry and the autostart entry alone, which makes it fit for a short-lived
// second copy.
TINDXCONF::TINDXCONF(Kind kind, Options options) : kind_(kind), options_(std::move(options)) {
  program_dir_ = IncludeTrailingSlash(options_.program_dir.empty() ? platform::DataHome()
                                                                   : options_.program_dir);
  // The name-only list: every name-only format's defaults, each followed by a
  // comma, in table order.
  for (int group : {kGroupDocuments, kGroupMusic, kGroupVideo, kGroupPictures, kGroupArchives}) {
    if (const SourceFormatInfo* row = FindSourceFormat(group, NameOnlyFormat(group))) {
      name_only_exts_.append(row->default_exts).push_back(',');
    }
  }
  if (kind_ != Kind::kFull) return;
  // The log comes before the calls below because registering the autostart entry can already
  // report a failure.
  log_ = std::make_unique<TIndxLog>(program_dir_);
  log_->set_enabled(options_.log_enabled);
  LoadExternalEntryPoints();
  DetectMailClients();
  LoadWindowSettings();
}

TINDXCONF::TINDXCONF(Kind kind) : TINDXCONF(kind, Options{}) {}

TINDXCONF::~TINDXCONF() = default;

// ---------------------------------------------------------------- conf.txt

void TINDXCONF::ClearLoaded() {
  // The intervals and switches are not reset here, since both LoadDefault and a successful read
  // assign them anew.
  loaded_ = false;
  indx_dir_.clear();
  new_indx_dir_.clear();
  temp_dir_.clear();
  server_ip_.clear();
  server_port_.clear();
  sources_.clear();
  file_dirs_.clear();
  fmt_items_.clear();
  fmt_slots_.clear();
  indexed_exts_.clear();
}

// Sets the index folder and the TEMP folder below it together, so the two cannot drift apart. If
// TEMP cannot be created, that is logged and both paths stay set.
void TINDXCONF::SetIndexDir(std::string dir) {
  indx_dir_ = IncludeTrailingSlash(dir);
  temp_dir_ = indx_dir_ + "TEMP/";
  if (!platform::DirExists(temp_dir_) && !platform::MakeDirs(temp_dir_))
    Log("[CONF] Cannot create the TEMP folder " + temp_dir_);
}

// Just notes the wish. SaveToFile writes it to conf.txt, and a later LoadFromFile with
// `move_index` set does the moving.
void TINDXCONF::set_new_indx_dir(std::string_view dir) {
  new_indx_dir_ = IncludeTrailingSlash(dir);
}

// Fills in the settings without writing conf.txt; the caller decides whether to save. It does
// create the TEMP folder, through SetIndexDir.
void TINDXCONF::LoadDefault() {
  server_ip_ = kDefaultServerIp;
  server_port_ = kDefaultServerPort;
  indx_update_intr_ = kDefaultUpdateInterval;
  indx_update_intr_tu_ = kUnitDays;
  indx_rebuild_intr_ = kDefaultRebuildInterval;
  indx_rebuild_intr_tu_ = kUnitDays;
  indx_system_idle_active_ = kDefaultIdleActive;
  indx_system_idle_passive_ = kDefaultIdlePassive;
  check_system_idle_ = true;
  indx_rebuild_ = true;
  new_indx_dir_.clear();
  SetIndexDir(program_dir_ + "INDX/");
  file_dirs_.clear();
  try {
    const std::string home = platform::HomeFolder();
    // A home folder that is not on a fixed drive leaves the folder list empty, in line with the
    // filter that LoadFromFile applies to saved folders.
    if (platform::IsOnFixedDrive(home)) file_dirs_.push_back(home);
  } catch (const std::exception&) {
    file_dirs_.clear();
    Log("Exception TIndxConf.LoadDefault 1");
  }
  sources_.clear();
  for (const SourceFormatInfo& row : kSourceFormats) {
    // Looked up afresh for each row, because push_back may move the groups and leave an older
    // pointer dangling. Groups end up in the order in which the table first names them.
    TIndxSourceGroup* entry = FindGroup(row.group);
    if (entry == nullptr) {
      sources_.push_back(TIndxSourceGroup{row.group, {}});
      entry = &sources_.back();
    }
    entry->formats.push_back(TIndxFilterOptions{row.format_id, std::string(row.default_exts)});
  }
}

// True means that conf.txt itself was read; false can still leave usable defaults behind. With
// `intervals_only` the schedule and its switches are refreshed, while the folders, sources, server
// and index folder in memory stay as they are, and a missing or unreadable file changes nothing.
bool TINDXCONF::LoadFromFile(bool move_index, bool build_filters, bool intervals_only) {
  try {
    if (!intervals_only) ClearLoaded();
    const std::string file = conf_file();
    const platform::FileInfo info = platform::GetFileInfo(file);
    // First start: the defaults are put in place and written out, so the next load finds a file.
    // loaded_ stays false for this run.
    if (!info.exists) {
      if (!intervals_only) {
        LoadDefault();
        if (!SaveToFile()) Log("[CONF] Cannot write " + file);
        if (build_filters) FormatFilter_Build();
        if (move_index) ProhibitFileDirs_BUild();
      }
      return false;
    }
    platform::IniFile ini;
    if (info.is_dir || !ini.Load(file)) {
      Log("Exception TIndxConf.LoadFromFile 1");
      // Work with the defaults, but leave the unreadable file alone.
      if (!intervals_only) {
        LoadDefault();
        if (build_filters) FormatFilter_Build();
        if (move_index) ProhibitFileDirs_BUild();
      }
      return false;
    }

    bool moved = false;
    if (!intervals_only) {
      std::string dir = ini.GetString(kGlobal, "indx_dir");
      // A relative folder would depend on the directory the program was started from. It is
      // treated like an empty one, which means INDX/ below the program folder.
      if (!dir.empty() && !IsAbsoluteFolder(dir)) {
        Log("[CONF] Ignored an index folder that is not a full path: " + dir);
        dir.clear();
      }
      // Has to come before the move, because MoveIndexDir copies out of indx_dir_.
      SetIndexDir(dir.empty() ? program_dir_ + "INDX/" : dir);
      const std::string new_dir = ini.GetString(kGlobal, "new_indx_dir");
      if (!new_dir.empty() && move_index) {
        moved = MoveIndexDir(new_dir);
      } else {
        // Without `move_index` the request is carried along in memory, so that a save writes it
        // back instead of losing it.
        new_indx_dir_ = IncludeTrailingSlash(new_dir);
      }
      server_ip_ = ini.GetString(kGlobal, "server_ip", kDefaultServerIp);
      server_port_ = ini.GetString(kGlobal, "server_port", kDefaultServerPort);
    }

    int32_t value = 0;
    int32_t unit = 0;
    // A missing or unreadable number arrives as 0, which StoreInterval replaces with the default.
    // The second read stands before "&& ok" so that it runs even when the first one failed.
    bool ok = ReadIntKey(ini, "indx_update_intr", &value);
    ok = ReadIntKey(ini, "indx_update_intr_tu", &unit) && ok;
    if (!ok) Log("Exception TIndxConf.LoadFromFile 2");
    StoreInterval(kIntervalUpdate, value, unit);
    ok = ReadIntKey(ini, "indx_rebuild_intr", &value);
    ok = ReadIntKey(ini, "indx_rebuild_intr_tu", &unit) && ok;
    if (!ok) Log("Exception TIndxConf.LoadFromFile 3");
    StoreInterval(kIntervalRebuild, value, unit);

    // The two switches lean opposite ways: idle checking is on just for the exact text "yes",
    // while rebuilding is on for whatever is not exactly "no".
    check_system_idle_ = ini.GetString(kGlobal, "check_system_idle") == "yes";
    indx_rebuild_ = ini.GetString(kGlobal, "indx_rebuild") != "no";

    int32_t active = 0;
    int32_t passive = 0;
    ok = ReadIntKey(ini, "indx_system_idle_active", &active);
    ok = ReadIntKey(ini, "indx_system_idle_passive", &passive) && ok;
    if (!ok) Log("Exception TIndxConf.LoadFromFile 4");
    // Idle times have no unit key of their own. Passing seconds means that a value below 1000 ms
    // counts as zero units and is replaced by the default.
    StoreInterval(kIntervalIdleActive, active, kUnitSeconds);
    StoreInterval(kIntervalIdlePassive, passive, kUnitSeconds);

    if (!intervals_only) {
      for (const std::string& section : ini.SectionNames()) {
        // Folding the case keeps "[Global]" from being taken for a group number and logged as an
        // error.
        const std::string lower = NameLower(section);
        if (lower == kGlobal || lower == kFileDirs) continue;
        const std::vector<std::string> keys = ini.KeyNames(section);
        if (keys.empty()) continue;
        int32_t group = 0;
        if (!ParseInt32(section, &group)) {
          Log("Exception TIndxConf.LoadFromFile 5");
          continue;
        }
        // A number outside the known groups is passed over without a log line, unlike a section
        // name that is no number at all.
        if (group < 1 || group > kSourceGroupCount) continue;
        for (const std::string& key : keys) {
          int32_t format_id = 0;
          if (!ParseInt32(key, &format_id)) {
            Log("Exception TIndxConf.LoadFromFile 6");
            continue;
          }
          // A format that the table does not know is dropped here, so it does not reach sources_.
          if (FindSourceFormat(group, format_id) == nullptr) continue;
          // An empty value stands for the default extensions of the format. A list that the user
          // emptied is saved as "-", so the two cases stay apart.
          const std::string exts = ini.GetString(section, key);
          (void)SetSourceFormat(
              group, format_id,
              exts.empty() ? std::nullopt : std::optional<std::string_view>(exts));
        }
      }
      std::erase_if(sources_, [](const TIndxSourceGroup& g) { return g.formats.empty(); });

      // The folder is the key and its value is left empty. Reading adds the trailing slash first,
      // so "/a" and "/a/" in the file become one folder and the length limit counts the slash.
      for (const std::string& key : ini.KeyNames(kFileDirs)) {
        const std::string folder = IncludeTrailingSlash(key);
        if (folder.size() > kMaxFolderLength) {
          Log("[CONF] Ignored a folder name longer than 255 characters: " + folder);
          continue;
        }
        // Folders on drives that are not fixed are left out of the list in memory without a log
        // line.
        if (!platform::IsOnFixedDrive(folder)) continue;
        bool listed = false;
        for (const std::string& existing : file_dirs_) listed = listed || existing == folder;
        if (!listed) file_dirs_.push_back(folder);
      }
    }

    if (!intervals_only) {
      if (build_filters) FormatFilter_Build();
      if (move_index) ProhibitFileDirs_BUild();
      // A finished move is saved at once so that conf.txt names the new folder. After a refused or
      // failed move this function leaves the file alone, and the request in it is there for the
      // next start.
      if (moved && !SaveToFile()) Log("[CONF] Cannot write " + file);
    }
    loaded_ = true;
    return true;
  } catch (const std::exception& e) {
    // What was read before the exception stays in memory. After a full load loaded_ is still
    // false, as ClearLoaded set it.
    Log(std::string("Exception TIndxConf.LoadFromFile ") + e.what());
    return false;
  }
}

// Reads the present file, removes the sections this class owns and writes them anew, so that
// unrelated sections survive. A file that does not exist is no obstacle: the save starts from an
// empty one.
bool TINDXCONF::SaveToFile() {
  try {
    const std::string file = conf_file();
    platform::IniFile ini;
    if (!ini.Load(file) && platform::GetFileInfo(file).exists) {
      // Rewriting a file we could not read would lose the sections we keep.
      Log("Exception TIndxConf.SaveToFile 1");
      return false;
    }
    ini.EraseSection(kGlobal);
    ini.EraseSection(kFileDirs);
    // Every spelling of a group section ("1", "01", "+1") is read as that
    // group, so all of them go: a format the user switched off must not come
    // back from a stray copy.
    for (const std::string& section : ini.SectionNames()) {
      int32_t group = 0;
      if (ParseInt32(section, &group) && group >= 1 && group <= kSourceGroupCount)
        ini.EraseSection(section);
    }

    ini.Set(kGlobal, "server_ip", StripLineBreaks(server_ip_));
    ini.Set(kGlobal, "server_port", StripLineBreaks(server_port_));
    ini.Set(kGlobal, "indx_update_intr", std::to_string(indx_update_intr_));
    ini.Set(kGlobal, "indx_rebuild_intr", std::to_string(indx_rebuild_intr_));
    ini.Set(kGlobal, "indx_update_intr_tu", std::to_string(indx_update_intr_tu_));
    ini.Set(kGlobal, "indx_rebuild_intr_tu", std::to_string(indx_rebuild_intr_tu_));
    ini.Set(kGlobal, "indx_system_idle_active", std::to_string(indx_system_idle_active_));
    ini.Set(kGlobal, "indx_system_idle_passive", std::to_string(indx_system_idle_passive_));
    ini.Set(kGlobal, "check_system_idle", check_system_idle_ ? "yes" : "no");
    ini.Set(kGlobal, "indx_rebuild", indx_rebuild_ ? "yes" : "no");
    ini.Set(kGlobal, "indx_dir", StripLineBreaks(indx_dir_));
    if (!new_indx_dir_.empty()) ini.Set(kGlobal, "new_indx_dir", StripLineBreaks(new_indx_dir_));

    // The loop changes the lists in memory as well as the file: an empty list becomes "-" in both.
    // CompareWithFile would otherwise report a difference right after a save.
    for (TIndxSourceGroup& entry : sources_) {
      const std::string section = std::to_string(entry.group);
      for (TIndxFilterOptions& format : entry.formats) {
        format.exts = StripLineBreaks(format.exts);
        if (format.exts.empty()) format.exts = "-";
        ini.Append(section, std::to_string(format.format_id), format.exts);
      }
    }
    for (const std::string& folder : file_dirs_) {
      // A folder that the format cannot hold is skipped with a log line; it stays in file_dirs_,
      // and the rest of the save goes on.
      if (IsStorableFolder(folder)) {
        ini.Append(kFileDirs, folder, "");
      } else {
        Log("[CONF] Folder name not saved, conf.txt cannot hold it: " + folder);
      }
    }
    if (!ini.Save(file)) {
      Log("Exception TIndxConf.SaveToFile 1");
      return false;
    }
    return true;
  } catch (const std::exception&) {
    Log("Exception TIndxConf.SaveToFile 1");
    return false;
  }
}

// Loads conf.txt into a second, light object and compares it field by field with this one. The
// load is told not to move the index or build filters, so the index stays where it is. If the file
// is missing, that load writes the defaults, and the comparison is then made with them.
ConfChanges TINDXCONF::CompareWithFile() {
  ConfChanges changes;
  Options light_options;
  light_options.program_dir = program_dir_;
  TINDXCONF disk(Kind::kLight, light_options);
  (void)disk.LoadFromFile(false, false, false);
  changes.server = disk.server_ip_ != server_ip_ || disk.server_port_ != server_port_;
  // Intervals are compared in milliseconds without their units: 2 days and 48 hours are both
  // 172800000 ms and count as no change.
  changes.schedule = disk.indx_update_intr_ != indx_update_intr_ ||
                     disk.indx_rebuild_intr_ != indx_rebuild_intr_ ||
                     disk.check_system_idle_ != check_system_idle_ ||
                     disk.indx_system_idle_active_ != indx_system_idle_active_ ||
                     disk.indx_system_idle_passive_ != indx_system_idle_passive_ ||
                     disk.indx_rebuild_ != indx_rebuild_;
  changes.sources = disk.sources_.size() != sources_.size();
  // The sizes are compared first, and the loop stops at the first difference, so an index stays
  // within both lists. Position matters: the same groups or formats in another order count as a
  // change.
  for (size_t i = 0; !changes.sources && i < sources_.size(); ++i) {
    const TIndxSourceGroup& a = disk.sources_[i];
    const TIndxSourceGroup& b = sources_[i];
    changes.sources = a.group != b.group || a.formats.size() != b.formats.size();
    for (size_t k = 0; !changes.sources && k < a.formats.size(); ++k) {
      changes.sources = a.formats[k].format_id != b.formats[k].format_id ||
                        a.formats[k].exts != b.formats[k].exts;
    }
  }
  // Order counts here as well: the same folders listed differently are reported as changed.
  changes.folders = disk.file_dirs_ != file_dirs_;
  return changes;
}

// Copies the whole index before removing anything and switches indx_dir_ last, so a copy that
// fails leaves the old index complete and in use. False covers refusals as well as errors. On true
// the caller has to save conf.txt, since the new folder is so far known in memory alone.
bool TINDXCONF::MoveIndexDir(std::string_view new_dir_text) {
  try {
    const std::string new_dir = IncludeTrailingSlash(new_dir_text);
    const std::string old_dir = indx_dir_;
    // The target must exist already; it is not created here. Folding the case also refuses a
    // target that differs from the old folder in nothing but capitals.
    if (!IsAbsoluteFolder(new_dir) || old_dir.empty() || !platform::DirExists(new_dir) ||
        !platform::DirExists(old_dir) || NameLower(new_dir) == NameLower(old_dir))
      return false;
    // The old TEMP and ISPELL folders are emptied after the copy: the index
    // must not move into them.
    const std::string new_lower = NameLower(new_dir);
    for (const char* sub : {"TEMP/", "ISPELL/"}) {
      // With the index in "/d/INDX/", a target such as "/d/INDX/TEMP/new/" is refused, while
      // "/d/INDX/new/" passes.
      if (new_lower.starts_with(NameLower(old_dir + sub))) {
        Log("[MOVE_INDX] Refused to move the index into " + new_dir);
        return false;
      }
    }
    // A process still writing the index (a "watch" of the command-line tool)
    // would change the files under the copy: the move waits for a start that
    // finds the index free.
    platform::ExclusiveFileLock writer;
    // `writer` lives until the function returns, so it spans both the copying and the removal. The
    // name "lock" contains none of the index file marks, so that file is neither copied nor
    // removed.
    if (!writer.TryAcquire(old_dir + "lock")) {
      Log("[MOVE_INDX] The index in " + old_dir +
          " is in use by another process: it is moved at a later start");
      return false;
    }
    Log("[MOVE_INDX] " + old_dir + " -> " + new_dir);

    std::vector<platform::DirEntry> entries;
    std::vector<std::string> index_files;
    if (platform::ListDir(old_dir, &entries)) {
      for (const platform::DirEntry& e : entries) {
        if (e.is_dir) continue;
        const std::string lower = NameLower(e.name);
        // A mark may stand anywhere in the lower-cased name: "1.new_w" matches through "_w".
        // Leaving the loop at the first match keeps a name that holds several marks from being
        // listed twice.
        for (std::string_view mark : kIndexFileMarks) {
          if (lower.find(mark) != std::string::npos) {
            index_files.push_back(e.name);
            break;
          }
        }
      }
    }
    std::vector<std::string> ispell_files;
    // Files in ISPELL are taken whatever their names. If the folder cannot be listed, the move
    // goes on without them.
    if (platform::ListDir(old_dir + "ISPELL/", &entries)) {
      for (const platform::DirEntry& e : entries)
        if (!e.is_dir) ispell_files.push_back(e.name);
    }

    IndexMoveProgress* progress = options_.move_progress;
    // The total equals the number of Step calls in a full run, one for each copied file.
    // `progress` may be null, so each use is guarded.
    if (progress != nullptr)
      progress->Begin(static_cast<int>(index_files.size() + ispell_files.size()));
    // Returns false so that a failing step can log, close the progress display and leave the
    // function in one statement. Files copied so far stay in the new folder; the old ones have not
    // been touched yet.
    const auto fail = [&](const std::string& why) {
      Log("[MOVE_INDX] " + why);
      if (progress != nullptr) progress->End(false);
      return false;
    };
    if (!platform::MakeDirs(new_dir + "TEMP") || !platform::MakeDirs(new_dir + "ISPELL"))
      return fail("Cannot create the folders of " + new_dir);
    for (const std::string& name : index_files) {
      if (!platform::CopyFile(old_dir + name, new_dir + name, true))
        return fail("Cannot copy " + name);
      if (progress != nullptr) progress->Step(name);
    }
    for (const std::string& name : ispell_files) {
      if (!platform::CopyFile(old_dir + "ISPELL/" + name, new_dir + "ISPELL/" + name, true))
        return fail("Cannot copy ISPELL/" + name);
      if (progress != nullptr) progress->Step("ISPELL/" + name);
    }

    // Reached after the last copy has succeeded. Results are ignored because a leftover file in
    // the old folder does not undo a complete copy in the new one.
    for (const std::string& name : index_files) (void)platform::RemoveFile(old_dir + name);
    // ISPELL files were copied above, but TEMP files were not: they are dropped with the old
    // folder.
    for (const char* sub : {"ISPELL/", "TEMP/"}) {
      if (platform::ListDir(old_dir + sub, &entries)) {
        for (const platform::DirEntry& e : entries)
          if (!e.is_dir) (void)platform::RemoveFile(old_dir + sub + e.name);
      }
      (void)platform::RemoveDir(old_dir + sub);
    }
    // The paths are set directly, since TEMP was already created in the new folder. Clearing the
    // request makes the next save leave out its key, so that the move is not repeated.
    indx_dir_ = new_dir;
    temp_dir_ = new_dir + "TEMP/";
    new_indx_dir_.clear();
    if (progress != nullptr) progress->End(true);
    return true;
  } catch (const std::exception& e) {
    Log(std::string("Exception TIndxConf.MoveIndexDir ") + e.what());
    return false;
  }
}

// ---------------------------------------------------------------- intervals

int64_t TINDXCONF::UnitMilliseconds(int unit) {
  // An unknown unit counts as hours. The result is never zero, which IsValidInterval and
  // GetInterval need because they divide by it.
  switch (unit) {
    case kUnitSeconds:
      return 1000;
    case kUnitMinutes:
      return 60000;
    case kUnitDays:
      return 86400000;
    default:
      return 3600000;
  }
}

// Stores an interval or, if it is not valid, its default. For updates and rebuilds the unit is
// replaced along with the value, because the defaults are meant in days and would read wrongly
// next to the rejected unit.
void TINDXCONF::StoreInterval(int which, int64_t value_ms, int unit) {
  if (unit < kUnitSeconds || unit > kUnitDays) unit = kUnitHours;
  const bool rejected = !IsValidInterval(value_ms, unit);
  // Narrowed before the check is applied, but used just when the value passed it. kMaxInterval
  // therefore has to fit into 32 bits.
  const auto value = static_cast<int32_t>(value_ms);
  switch (which) {
    case kIntervalUpdate:
      indx_update_intr_ = rejected ? kDefaultUpdateInterval : value;
      indx_update_intr_tu_ = rejected ? kUnitDays : unit;
      break;
    case kIntervalRebuild:
      indx_rebuild_intr_ = rejected ? kDefaultRebuildInterval : value;
      indx_rebuild_intr_tu_ = rejected ? kUnitDays : unit;
      break;
    case kIntervalIdleActive:
      indx_system_idle_active_ = rejected ? kDefaultIdleActive : value;
      break;
    case kIntervalIdlePassive:
      indx_system_idle_passive_ = rejected ? kDefaultIdlePassive : value;
      break;
    default:
      break;
  }
}

// Besides the limits, the value must hold at least one whole unit: 1800000 ms is 30 in minutes,
// but 1800000 / 3600000 is 0 in hours and is refused.
bool TINDXCONF::IsValidInterval(int64_t value_ms, int unit) {
  return value_ms >= kMinInterval && value_ms <= kMaxInterval &&
         value_ms / UnitMilliseconds(unit) != 0;
}

// Turns a number of units into milliseconds: 1.5 hours become 5400000, and a fraction of a
// millisecond is cut off. False tells the caller that the default was stored in place of the
// value.
bool TINDXCONF::SetInterval(double value, int which, int unit) {
  if (unit < kUnitSeconds || unit > kUnitDays) unit = kUnitHours;
  const double ms = value * static_cast<double>(UnitMilliseconds(unit));
  // Out-of-range products (and NaN) are stored as 0, which the validation rejects.
  const int64_t stored =
      (std::isfinite(ms) && ms >= 0 && ms <= kMaxInterval) ? static_cast<int64_t>(ms) : 0;
  StoreInterval(which, stored, unit);
  return IsValidInterval(stored, unit);
}

// The reverse of SetInterval. Dividing as doubles keeps fractions, so 5400000 ms in hours comes
// back as 1.5. An unknown `which` gives 0 seconds.
double TINDXCONF::GetInterval(int which, int* unit) const {
  switch (which) {
    case kIntervalUpdate:
      *unit = indx_update_intr_tu_;
      return static_cast<double>(indx_update_intr_) /
             static_cast<double>(UnitMilliseconds(indx_update_intr_tu_));
    case kIntervalRebuild:
      *unit = indx_rebuild_intr_tu_;
      return static_cast<double>(indx_rebuild_intr_) /
             static_cast<double>(UnitMilliseconds(indx_rebuild_intr_tu_));
    case kIntervalIdleActive:
      *unit = kUnitSeconds;
      return indx_system_idle_active_ / 1000.0;
    case kIntervalIdlePassive:
      *unit = kUnitSeconds;
      return indx_system_idle_passive_ / 1000.0;
    default:
      *unit = kUnitSeconds;
      return 0;
  }
}

// ---------------------------------------------------------------- sources

TIndxSourceGroup* TINDXCONF::FindGroup(int group) {
  // The pointer leads into sources_ and is good until a group is added or removed.
  for (TIndxSourceGroup& entry : sources_)
    if (entry.group == group) return &entry;
  return nullptr;
}

// False means that the format is switched off, and `exts` is then emptied. A format that is on
// with an empty list returns true, so callers need the result and not just the text.
bool TINDXCONF::GetSourceFormat(int group, int format_id, std::string* exts) const {
  for (const TIndxSourceGroup& entry : sources_) {
    if (entry.group != group) continue;
    for (const TIndxFilterOptions& format : entry.formats) {
      if (format.format_id == format_id) {
        *exts = format.exts;
        return true;
      }
    }
  }
  exts->clear();
  return false;
}

// Switches a format on or replaces its list. No value means the default extensions from the table,
// whereas an empty text is kept as an empty list. An unknown pair is refused before a group is
// created for it.
bool TINDXCONF::SetSourceFormat(int group, int format_id, std::optional<std::string_view> exts) {
  const SourceFormatInfo* row = FindSourceFormat(group, format_id);
  if (row == nullptr) return false;
  // Copied before sources_ changes, so `exts` may even point into one of the stored lists.
  const std::string list(exts ? *exts : row->default_exts);
  TIndxSourceGroup* entry = FindGroup(group);
  if (entry == nullptr) {
    sources_.push_back(TIndxSourceGroup{group, {}});
    entry = &sources_.back();
  }
  for (TIndxFilterOptions& format : entry->formats) {
    if (format.format_id == format_id) {
      format.exts = list;
      return true;
    }
  }
  entry->formats.push_back(TIndxFilterOptions{format_id, list});
  return true;
}

void TINDXCONF::RemoveSourceFormat(int group, int format_id) {
  TIndxSourceGroup* entry = FindGroup(group);
  if (entry == nullptr) return;
  std::erase_if(entry->formats,
                [format_id](const TIndxFilterOptions& f) { return f.format_id == format_id; });
  // A group without formats is dropped, which matches a freshly loaded file and keeps
  // CompareWithFile from seeing a difference in the number of groups. `entry` must not be used
  // after this.
  if (entry->formats.empty())
    std::erase_if(sources_, [group](const TIndxSourceGroup& g) { return g.group == group; });
}

// ---------------------------------------------------------------- folders

bool TINDXCONF::IsStorableFolder(std::string_view folder) {
  // The folder becomes a key in conf.txt, so text that an ini file reads differently is ruled out:
  // "[" opens a section, ";" a comment, "=" ends the key, and blanks at the ends may be trimmed.
  // The length includes the trailing slash.
  if (folder.empty() || folder.size() > kMaxFolderLength) return false;
  if (folder.front() == '[' || folder.front() == ';' || folder.front() == ' ' ||
      folder.back() == ' ')
    return false;
  for (char c : folder)
    if (c == '=' || c == '\n' || c == '\r' || c == '\0') return false;
  return true;
}

// Takes the folder with or without its trailing slash and returns false for a relative, unstorable
// or already listed one. The comparison is byte for byte, so "/Docs/" and "/docs/" are two
// folders.
bool TINDXCONF::AddFileDir(std::string_view folder) {
  const std::string dir = IncludeTrailingSlash(folder);
  if (!IsAbsoluteFolder(dir) || !IsStorableFolder(dir)) return false;
  for (const std::string& existing : file_dirs_)
    if (existing == dir) return false;
  file_dirs_.push_back(dir);
  return true;
}

bool TINDXCONF::RemoveFileDir(std::string_view folder) {
  // The list holds folders with their slash, so the argument needs the same form to be found.
  const std::string dir = IncludeTrailingSlash(folder);
  return std::erase(file_dirs_, dir) > 0;
}

// ---------------------------------------------------------------- registry values

void TINDXCONF::LoadWindowSettings() {
  try {
    platform::Registry registry(program_dir_ + "registry.ini");
    // The missing key is written as false at once, so that it exists from the first start on.
    const auto stopped = registry.ReadBool("timers_stopped");
    timers_stopped_ = stopped.value_or(false);
    if (!stopped) (void)registry.WriteBool("timers_stopped", false);
    window_ = WindowSettings{};
    // Starts as true and is cleared by the first missing value. Values that were found are kept
    // even then, and the others stay at the defaults of WindowSettings.
    window_.all_present = true;
    const auto read = [&](const char* name, int* out) {
      const auto value = registry.ReadInt(name);
      if (value) {
        *out = *value;
      } else {
        window_.all_present = false;
      }
    };
    read("win_x", &window_.win_x);
    read("win_y", &window_.win_y);
    read("win_width", &window_.win_width);
    read("win_height", &window_.win_height);
    read("pv_metric", &window_.pv_metric);
    const auto right = registry.ReadBool("pv_right");
    if (right) {
      window_.pv_right = *right;
    } else {
      window_.all_present = false;
    }
  } catch (const std::exception&) {
    window_.all_present = false;
  }
}

void TINDXCONF::SaveWindowSettings(int x, int y, int pv_metric, bool pv_right, int height,
                                   int width) {
  try {
    platform::Registry registry(program_dir_ + "registry.ini");
    // Stop at the first value that cannot be written, as a key that cannot be
    // opened would.
    (void)(registry.WriteInt("win_x", x) && registry.WriteInt("win_y", y) &&
           registry.WriteInt("pv_metric", pv_metric) && registry.WriteBool("pv_right", pv_right) &&
           registry.WriteInt("win_height", height) && registry.WriteInt("win_width", width));
    // Filled in by position: the structure takes width before height, the reverse of the
    // parameters. The copy in memory is updated even if a write above returned false.
    window_ = WindowSettings{x, y, width, height, pv_right, pv_metric, true};
  } catch (const std::exception&) {
    // Window placement is a convenience: losing it is not worth a complaint.
  }
}

void TINDXCONF::TimersStoppedChange(bool stopped) {
  // Memory is changed first, so the switch holds for this run even if the registry cannot be
  // written.
  timers_stopped_ = stopped;
  try {
    platform::Registry registry(program_dir_ + "registry.ini");
    if (!registry.WriteBool("timers_stopped", stopped))
      Log("Exception TIndxConf.TimersStoppedChange");
  } catch (const std::exception&) {
    Log("Exception TIndxConf.TimersStoppedChange");
  }
}

// ---------------------------------------------------------------- misc

HighlightColor TINDXCONF::GetHighlightColor(int n, int* number) {
  // In C++ the remainder takes the sign of n. So 13 gives colour 3, 20 gives 0 and then 10, and -1
  // gives -1 and then 9. The result lies between 1 and 10, which keeps the index below within the
  // table.
  int remainder = n % 10;
  if (remainder < 0) remainder += 10;  // negative word numbers wrap like positive ones
  const int colour = remainder == 0 ? 10 : remainder;
  if (number != nullptr) *number = colour;
  return kPalette[colour - 1];
}

// Makes a name out of the local time down to the millisecond; it does not create the file. A
// repeat is noticed by the file on disk, so the caller should create it before asking for another
// name.
std::string TINDXCONF::NewTempFileName() const {
  const platform::LocalTime now = platform::LocalNow();
  char text[64];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d:%03d", now.day, now.month,
                now.year, now.hour, now.minute, now.second, now.millisecond);
  // The checksum is read as a signed number, so the name may contain a minus sign after the "f".
  const auto code = static_cast<int32_t>(foundation::TextCrc32(text));
  const std::string base = temp_dir_ + "f" + std::to_string(code);
  std::string name = base;
  // One generator per thread, so that concurrent calls need no lock around it.
  static thread_local std::mt19937 rng{std::random_device{}()};
  // Two calls in the same millisecond give the same base: add a random tail
  // until the name is free.
  for (int attempt = 0; attempt < 100 && platform::GetFileInfo(name).exists; ++attempt)
    name = base + "_" + std::to_string(rng() % 1000000);
  return name;
}

// ---------------------------------------------------------------- system set-up

void TINDXCONF::LoadExternalEntryPoints() {
  // The converter program is installed beside the executable.
  const std::string exe = platform::ExecutablePath();
  if (!exe.empty()) {
    // Keeps the slash, so the relative names can be appended as they are. A path without a slash
    // gives an empty folder, because npos + 1 wraps to 0.
    const std::string exe_dir = exe.substr(0, exe.find_last_of('/') + 1);
    // Installed: beside it; in a build tree: in the program's own build folder.
    for (const char* relative : {"varudara-convert", "../varudara-convert/varudara-convert"}) {
      const std::string candidate = exe_dir + relative;
      // The first match wins, so an installed converter goes before one from a build tree. If
      // neither exists, converter_program_ is left as it was.
      if (platform::FileExists(candidate)) {
        converter_program_ = candidate;
        break;
      }
    }
  }
}

// The steps share one try block: an exception skips those after it, and the results of the earlier
// ones stay.
void TINDXCONF::DetectMailClients() {
  try {
    if (options_.register_autostart) RegisterAutoStart();
    // Folder names are appended to `home` directly, which relies on it ending with a slash.
    const std::string home = platform::HomeFolder();
    // The message store of format 7 is whatever the user set as "Store Root".
    platform::Registry registry(program_dir_ + "registry.ini");
    if (auto root = registry.ReadString("Store Root"); root && !root->empty()) {
      std::string expanded;
      // If the variables cannot be expanded, the text is used as the user wrote it.
      oe_store_ = IncludeTrailingSlash(
          platform::ExpandEnvironment(*root, 1024, &expanded) ? expanded : *root);
    }
    mail_client_ = platform::DefaultMailtoHandler();
    const std::string lower_client = NameLower(mail_client_);
    // Clients whose local stores the mail service reads.
    if (lower_client.find("thunderbird") != std::string::npos ||
        lower_client.find("evolution") != std::string::npos)
      default_mail_client_ = kFormatLocalMail;
    // Local mail stores: Maildir trees and Thunderbird profiles.
    mapi_present_ = platform::DirExists(home + "Maildir/") ||
                    platform::DirExists(platform::XdgDataHome() + "evolution/mail/local/");
    // The profile folder of an ordinary installation comes first, then those of the Snap and
    // Flatpak packages.
    for (const std::string& profiles :
         {home + ".thunderbird/", home + "snap/thunderbird/common/.thunderbird/",
          home + ".var/app/org.mozilla.Thunderbird/.thunderbird/"}) {
      std::vector<platform::DirEntry> entries;
      // Once a store has been found, the remaining profile folders are not listed.
      if (mapi_present_ || !platform::ListDir(profiles, &entries)) continue;
      for (const platform::DirEntry& e : entries) {
        if (!e.is_dir) continue;
        // A profile counts when it has a folder for local or for IMAP mail; the profile folder
        // alone is not enough.
        if (platform::DirExists(profiles + e.name + "/Mail/") ||
            platform::DirExists(profiles + e.name + "/ImapMail/"))
          mapi_present_ = true;
      }
    }
    if (platform::DirExists(home + "Favorites/")) {
      favorites_dir_ = home + "Favorites/";
      profile_dir_ = home;
    }
  } catch (const std::exception&) {
    // Keeps what was found so far.
  }
}

std::string TINDXCONF::AutoStartEntry(std::string_view executable) {
  // Quoted as desktop entries require, so a path with spaces or quotes stays
  // one argument: a backslash before ", `, $ and \ (doubled for the string
  // level), and %% for a percent sign.
  std::string quoted = "\"";
  // "/opt/a$b%" becomes "/opt/a\\$b%%" between the quotes: two backslashes before the dollar sign
  // and the percent sign doubled.
  for (char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted += "\"";
  // "hide" stands outside the quotes, so the program receives it as an argument of its own.
  // RegisterAutoStart later searches for the Exec line, so its spelling has to match there.
  return "[Desktop Entry]\nType=Application\nName=ROZORE Varudara\nExec=" + quoted +
         " hide\nX-GNOME-Autostart-enabled=true\n";
}

// Writes the autostart entry unless one with a command is already there. An existing command is
// kept even if it names another path, so an entry changed by the user is not overwritten.
void TINDXCONF::RegisterAutoStart() {
  const std::string exe = platform::ExecutablePath();
  if (exe.empty()) return;
  const std::string file = platform::XdgConfigHome() + "autostart/varudara.desktop";
  std::string existing;
  if (platform::ReadFile(file, &existing, 1024 * 1024)) {
    // The leading line feed ties the match to the start of a line, so "TryExec=" is not mistaken
    // for it.
    const size_t exec = existing.find("\nExec=");
    if (exec != std::string::npos) {
      // `exec` points at a line feed itself, so the search starts one further on. The 6 below
      // skips "\nExec=". If the line is the last and has no line feed, `end` is npos and substr
      // stops at the end of the text.
      const size_t end = existing.find('\n', exec + 1);
      if (existing.substr(exec + 6, end - exec - 6).find_first_not_of(" \t\r") != std::string::npos)
        return;  // already registered
    }
  }
  const std::string entry = AutoStartEntry(exe);
  // The folder may not exist yet in a new profile, and it has to be there before the file can be
  // written. A failure is logged and the program goes on without the entry.
  if (!platform::MakeDirs(platform::XdgConfigHome() + "autostart/") ||
      !platform::WriteFileAtomic(file, entry))
    Log("[CONF] Cannot register the program to start with the session");
}

}  // namespace foundation

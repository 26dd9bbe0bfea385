#pragma once
// TINDXCONF: every setting of the program (conf.txt in the data home plus a
// few values in registry.ini) and the look-up structures derived from them
// that the collectors consult for each file: the extension table, the indexed
// and name-only extension lists, and the prohibited folders.
//
// The object has no lock: it is written on the main thread while no indexing
// run is active; the indexing thread only reads it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/indx_log.h"

namespace foundation {

// One enabled format of a source group with its extension list (extensions
// separated by "," or ";"; "-" stands for an empty list).
struct TIndxFilterOptions {
  int32_t format_id = 0;
  std::string exts;
};

struct TIndxSourceGroup {
  int group = 0;
  std::vector<TIndxFilterOptions> formats;
};

// States of an extension in the extension table.
enum ExtState : uint8_t {
  kExtKnown = 1,     // in a default list, not enabled by the configuration
  kExtExcluded = 2,  // never indexed
  kExtEnabled = 3,   // enabled by the configuration
};

struct TConfFmtFltItem {
  std::string ext;  // lower case with its leading dot
  uint8_t format_id = 0;
  uint8_t group = 0;
  uint8_t state = 0;
};

struct TFileFilterExt {
  std::string ext;
  uint8_t format_id = 0;
  uint8_t group = 0;
};

struct TIndxUserDirWithLen {
  std::string dir;  // lower case, trailing "/"
  int len = 0;
};

struct ConfChanges {
  bool server = false;
  bool schedule = false;
  bool sources = false;
  bool folders = false;
};

struct HighlightColor {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const HighlightColor&, const HighlightColor&) = default;
};

// Told about the copy of the index files when the index folder moves. The
// desktop program shows a transfer window; the command-line tool prints.
class IndexMoveProgress {
 public:
  virtual ~IndexMoveProgress() = default;
  virtual void Begin(int file_count) = 0;
  virtual void Step(std::string_view file_name) = 0;
  virtual void End(bool moved) = 0;
};

// Interval selectors of GetInterval and SetInterval.
enum IntervalKind : int {
  kIntervalUpdate = 1,
  kIntervalRebuild = 2,
  kIntervalIdleActive = 3,
  kIntervalIdlePassive = 4,
};

// Time-unit codes.
enum TimeUnit : int { kUnitSeconds = 1, kUnitMinutes = 2, kUnitHours = 3, kUnitDays = 4 };

class TINDXCONF {
 public:
  enum class Kind { kFull, kLight };

  struct Options {
    // The folder holding conf.txt, registry.ini and the logs; empty means the
    // data home.
    std::string program_dir;
    bool log_enabled = false;
    // Only the desktop program registers itself to start with the session.
    bool register_autostart = false;
    IndexMoveProgress* move_progress = nullptr;  // not owned
  };

  static constexpr int32_t kDefaultUpdateInterval = 86400000;
  static constexpr int32_t kDefaultRebuildInterval = 604800000;
  static constexpr int32_t kDefaultIdleActive = 5000;
  static constexpr int32_t kDefaultIdlePassive = 30000;
  static constexpr int32_t kMaxInterval = 1296000000;  // fifteen days
  static constexpr int32_t kMinInterval = 1000;
  static constexpr size_t kMaxFolderLength = 255;

  // A full instance creates the log, reads the system's mail set-up and the
  // window values; a light copy only has its empty lists and no log.
  explicit TINDXCONF(Kind kind);
  TINDXCONF(Kind kind, Options options);
  ~TINDXCONF();
  TINDXCONF(const TINDXCONF&) = delete;
  TINDXCONF& operator=(const TINDXCONF&) = delete;

  // ---- conf.txt ----
  // Returns true when conf.txt existed and was read.
  bool LoadFromFile(bool move_index, bool build_filters, bool intervals_only);
  [[nodiscard]] bool SaveToFile();
  void LoadDefault();
  [[nodiscard]] ConfChanges CompareWithFile();
  // Moves the index files and the ISPELL folder to `new_dir`; false leaves the
  // index where it was.
  bool MoveIndexDir(std::string_view new_dir);

  // ---- intervals ----
  // The interval in its unit (seconds for the idle thresholds) and the unit code.
  [[nodiscard]] double GetInterval(int which, int* unit) const;
  // Stores value x unit through the validation; false when it was rejected and
  // the default took its place.
  bool SetInterval(double value, int which, int unit);
  // Validates milliseconds and a unit code as conf.txt holds them.
  void StoreInterval(int which, int64_t value_ms, int unit);
  [[nodiscard]] static int64_t UnitMilliseconds(int unit);
  // Within 1 s .. 15 days and at least one whole unit; `unit` already in 1..4.
  [[nodiscard]] static bool IsValidInterval(int64_t value_ms, int unit);

  // ---- sources ----
  [[nodiscard]] bool GetSourceFormat(int group, int format_id, std::string* exts) const;
  // Adds the format or replaces its list; no list means the default one. False
  // when the group does not know the format.
  bool SetSourceFormat(int group, int format_id, std::optional<std::string_view> exts);
  void RemoveSourceFormat(int group, int format_id);
  [[nodiscard]] const std::vector<TIndxSourceGroup>& sources() const { return sources_; }

  // ---- folders ----
  [[nodiscard]] const std::vector<std::string>& file_dirs() const { return file_dirs_; }
  // Adds a folder (trailing "/" added). False, with nothing changed, when it
  // is already listed or cannot be stored in conf.txt.
  bool AddFileDir(std::string_view folder);
  bool RemoveFileDir(std::string_view folder);
  // Whether a folder name can be written to conf.txt and read back unchanged.
  [[nodiscard]] static bool IsStorableFolder(std::string_view folder);

  // ---- registry values ----
  void TimersStoppedChange(bool stopped);
  void LoadWindowSettings();
  void SaveWindowSettings(int x, int y, int pv_metric, bool pv_right, int height, int width);

  // ---- misc ----
  // Colour number n mod 10 (0 selects the tenth colour), 1-based in *number.
  [[nodiscard]] static HighlightColor GetHighlightColor(int n, int* number);
  [[nodiscard]] std::string NewTempFileName() const;
  // The session autostart entry that starts `executable` hidden.
  [[nodiscard]] static std::string AutoStartEntry(std::string_view executable);

  // ---- extension table and prohibited folders ----
  void FormatFilter_Build();
  void ProhibitFileDirs_BUild();
  // mode 1: the folder or its parent is prohibited; 2: the folder itself;
  // 3: the file's extension is excluded.
  [[nodiscard]] bool IsExcluded(std::string_view path, int mode) const;
  [[nodiscard]] bool IsProhibitedDir(std::string_view lower_path) const;
  [[nodiscard]] bool GetFileFormat(std::string_view file_name, bool accept_known, int* format_id,
                                   int* group) const;
  [[nodiscard]] bool HasIndexedExts() const { return !indexed_exts_.empty(); }
  [[nodiscard]] std::string FindArchivePath(std::string_view member_path) const;
  // True when attachments with this extension are indexed by name only.
  [[nodiscard]] bool IsNameOnlyExtension(std::string_view ext) const;
  [[nodiscard]] const std::string& name_only_exts() const { return name_only_exts_; }
  [[nodiscard]] const std::vector<TConfFmtFltItem>& ext_table() const { return fmt_items_; }
  [[nodiscard]] const std::vector<TFileFilterExt>& indexed_exts() const { return indexed_exts_; }
  [[nodiscard]] const std::vector<TIndxUserDirWithLen>& prohibited_dirs() const {
    return prohibited_;
  }
  // Entries added to the prohibited list besides the built-in ones (tests and
  // callers that know of more folders); kept sorted.
  void AddProhibitedDir(std::string_view folder);

  // ---- accessors ----
  [[nodiscard]] TIndxLog* log() const { return log_.get(); }
  [[nodiscard]] bool is_full() const { return kind_ == Kind::kFull; }
  [[nodiscard]] bool loaded() const { return loaded_; }
  [[nodiscard]] const std::string& program_dir() const { return program_dir_; }
  [[nodiscard]] std::string conf_file() const { return program_dir_ + "conf.txt"; }
  [[nodiscard]] const std::string& indx_dir() const { return indx_dir_; }
  [[nodiscard]] const std::string& new_indx_dir() const { return new_indx_dir_; }
  void set_new_indx_dir(std::string_view dir);
  [[nodiscard]] const std::string& temp_dir() const { return temp_dir_; }
  [[nodiscard]] std::string ispell_dir() const { return indx_dir_ + "ISPELL/"; }
  [[nodiscard]] const std::string& server_ip() const { return server_ip_; }
  [[nodiscard]] const std::string& server_port() const { return server_port_; }
  [[nodiscard]] int32_t indx_update_intr() const { return indx_update_intr_; }
  [[nodiscard]] int indx_update_intr_tu() const { return indx_update_intr_tu_; }
  [[nodiscard]] int32_t indx_rebuild_intr() const { return indx_rebuild_intr_; }
  [[nodiscard]] int indx_rebuild_intr_tu() const { return indx_rebuild_intr_tu_; }
  [[nodiscard]] int32_t indx_system_idle_active() const { return indx_system_idle_active_; }
  [[nodiscard]] int32_t indx_system_idle_passive() const { return indx_system_idle_passive_; }
  [[nodiscard]] bool check_system_idle() const { return check_system_idle_; }
  void set_check_system_idle(bool on) { check_system_idle_ = on; }
  [[nodiscard]] bool indx_rebuild() const { return indx_rebuild_; }
  void set_indx_rebuild(bool on) { indx_rebuild_ = on; }

  [[nodiscard]] bool timers_stopped() const { return timers_stopped_; }
  struct WindowSettings {
    int win_x = 0, win_y = 0, win_width = 0, win_height = 0;
    bool pv_right = false;
    int pv_metric = 0;
    bool all_present = false;
  };
  [[nodiscard]] const WindowSettings& window() const { return window_; }

  // What the start-up found of the user's mail and browser set-up.
  [[nodiscard]] const std::string& mail_store_root() const { return oe_store_; }
  [[nodiscard]] const std::string& mail_client() const { return mail_client_; }
  [[nodiscard]] int default_mail_client() const { return default_mail_client_; }
  [[nodiscard]] const std::string& favorites_dir() const { return favorites_dir_; }
  [[nodiscard]] const std::string& profile_dir() const { return profile_dir_; }
  [[nodiscard]] bool mapi_present() const { return mapi_present_; }
  [[nodiscard]] const std::string& converter_program() const { return converter_program_; }
  void set_converter_program(std::string path) { converter_program_ = std::move(path); }

 private:
  void Log(std::string_view message) const { LogWrite(log_.get(), message); }
  void ClearLoaded();
  void SetIndexDir(std::string dir);
  TIndxSourceGroup* FindGroup(int group);
  [[nodiscard]] int FindExt(std::string_view lower_ext) const;
  void AddExt(std::string_view ext, int group, int format_id, uint8_t state);
  void AddExtList(std::string_view list, int group, int format_id, uint8_t state);
  void LoadExternalEntryPoints();
  void DetectMailClients();
  void RegisterAutoStart();

  Kind kind_;
  Options options_;
  std::string program_dir_;
  std::unique_ptr<TIndxLog> log_;
  bool loaded_ = false;

  std::string indx_dir_;
  std::string new_indx_dir_;
  std::string temp_dir_;
  std::string server_ip_;
  std::string server_port_;
  int32_t indx_update_intr_ = kDefaultUpdateInterval;
  int indx_update_intr_tu_ = kUnitDays;
  int32_t indx_rebuild_intr_ = kDefaultRebuildInterval;
  int indx_rebuild_intr_tu_ = kUnitDays;
  int32_t indx_system_idle_active_ = kDefaultIdleActive;
  int32_t indx_system_idle_passive_ = kDefaultIdlePassive;
  bool check_system_idle_ = true;
  bool indx_rebuild_ = true;
  std::vector<std::string> file_dirs_;
  std::vector<TIndxSourceGroup> sources_;

  bool timers_stopped_ = false;
  WindowSettings window_;

  std::string oe_store_;
  std::string mail_client_;
  int default_mail_client_ = 0;
  std::string favorites_dir_;
  std::string profile_dir_;
  bool mapi_present_ = false;
  std::string converter_program_;

  std::vector<TConfFmtFltItem> fmt_items_;
  std::vector<int32_t> fmt_slots_;
  std::vector<TFileFilterExt> indexed_exts_;
  std::string name_only_exts_;
  std::vector<TIndxUserDirWithLen> prohibited_;
};

}  // namespace foundation

#pragma once
// What the main window's search bar, category buttons and criteria panels turn
// into: the criteria pairs of a search request, the date filter, and how many
// refine fields are filled (the Refine Search picture). Plain values in, plain
// values out; the window only copies its controls into CriteriaFormState.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/criteria.h"
#include "search/smart_folders.h"

namespace ui {

// The criteria panels.
enum class CriteriaPanel { kDate, kFormat, kFile, kContacts, kMail, kAudio };

// Category numbers of the category buttons (source groups; 0 = all).
inline constexpr std::array<int, 9> kCategoryButtons = {0, 1, 2, 5, 3, 4, 6, 7, 8};

// The panels a category shows, top to bottom (category 9 has a row but no button).
[[nodiscard]] std::vector<CriteriaPanel> PanelsOfCategory(int category);
[[nodiscard]] bool CategoryShowsPanel(int category, CriteriaPanel panel);

// Lines of the lists installed at creation.
inline constexpr std::array<std::string_view, 8> kFormatLines = {
    "Any",           "Word documents",  "Excel documents",
    "Plain Text documents", "HTML documents", "RTF documents",
    "Documents (indexed as reference)", "PDF documents"};
inline constexpr std::array<int, 7> kFormatIds = {1, 2, 3, 4, 5, 10, 14};
inline constexpr std::array<std::string_view, 4> kImportanceLines = {"Any", "High", "Normal",
                                                                     "Low"};
inline constexpr std::string_view kSelectFolderLine = "Select folder...";

// Every text is in the program's internal encoding (Windows-1251), except the
// folder: a name as the system spells it.
struct CriteriaFormState {
  int category = 0;
  std::string search_text;  // the search field
  int format_line = 0;      // 0 "Any"
  std::string file_name;
  std::string folder;
  int size_line = 0;  // 0 "Any", 1-6 the size classes
  std::string contact_name;
  std::string company;
  std::string subject;
  std::string sender;
  std::string recipient;
  int importance_line = 0;  // 0 "Any", 1 "High", 2 "Normal", 3 "Low"
  std::string audio_title;
  std::string artist;
  std::string album;
  std::string genre;
  int date_preset_line = 0;  // date type - 1
  double date_start = 0;     // the "from" picker
  double date_single = 0;    // the single or end date picker
  bool citations = true;
};

struct CriteriaRequest {
  search::TSearchCriterias criterias{};
  int32_t count = 0;
  int filled = 0;  // refine fields filled, the date filter included
  int date_type = 1;
  search::TDateFilter date_filter{};
  bool citations = true;
  int mode = 1;
};

// `now` is the local date-time the date presets are computed from. In
// check-only mode the build stops at the first filled refine field.
[[nodiscard]] CriteriaRequest GetSearchCriterias(const CriteriaFormState& form, bool check_only,
                                                 double now);

// The form that searches what a smart folder saved: the category, the fields
// its criteria fill, and the date preset with the days it holds. `base` keeps
// what the folder does not set (the citations toggle). False when a criterion
// has no field in the form (a hand-edited file): the form then holds what it
// could place.
[[nodiscard]] bool FormStateOfSmartFolder(const search::TSmartFolder& folder,
                                          const CriteriaFormState& base,
                                          CriteriaFormState* form);

// The preset a request saves with its smart folder: 0 when its date filter is
// off.
[[nodiscard]] int32_t SmartFolderPreset(const CriteriaRequest& request);

// Which date pickers a date type uses, and the width the presets list takes
// over them.
struct DateControls {
  bool start_picker = false;
  bool end_picker = false;
  int presets_width = 256;
};
[[nodiscard]] DateControls ShowDateControls(int date_type);

// The end date of "Between" never lies before its start.
[[nodiscard]] double ClampEndDate(double start, double end);

}  // namespace ui

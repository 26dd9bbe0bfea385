#include "ui/criteria_builder.h"

#include <algorithm>

#include "language/case_fold.h"

namespace ui {

std::vector<CriteriaPanel> PanelsOfCategory(int category) {
  using P = CriteriaPanel;
  switch (category) {
    case 1: return {P::kDate, P::kFormat, P::kFile};
    case 2: return {P::kDate, P::kMail};
    case 3: return {P::kDate, P::kAudio, P::kFile};
    case 4:
    case 5:
    case 9: return {P::kDate, P::kFile};
    case 8: return {P::kContacts};
    default: return {P::kDate};
  }
}

bool CategoryShowsPanel(int category, CriteriaPanel panel) {
  const std::vector<CriteriaPanel> panels = PanelsOfCategory(category);
  return std::find(panels.begin(), panels.end(), panel) != panels.end();
}

CriteriaRequest GetSearchCriterias(const CriteriaFormState& f, bool check_only, double now) {
  CriteriaRequest r;
  r.date_filter.active = 0;
  bool stop = false;
  auto add = [&](std::string value, int kind, bool refine) {
    if (stop || r.count >= static_cast<int32_t>(search::kMaxCriterias)) return;
    r.criterias[static_cast<size_t>(r.count++)] = {std::move(value), kind};
    if (refine) {
      ++r.filled;
      if (check_only) stop = true;
    }
  };
  auto shown = [&](CriteriaPanel p) { return CategoryShowsPanel(f.category, p); };

  if (!f.search_text.empty()) add(f.search_text, 0, false);

  bool format_given = false;
  if (shown(CriteriaPanel::kFormat) && f.format_line >= 1 &&
      f.format_line <= static_cast<int>(kFormatIds.size())) {
    add(std::to_string(kFormatIds[static_cast<size_t>(f.format_line - 1)]), 14, true);
    format_given = true;
  }
  if (shown(CriteriaPanel::kFile)) {
    if (!f.file_name.empty()) add(f.file_name, 6, true);
    if (!f.folder.empty()) {
      std::string folder = f.folder;
      if (folder.back() != '/') folder += '/';
      add(language::Cp1251LowerCopy(folder), 3, true);
    }
    if (f.size_line >= 1) add(std::to_string(f.size_line), 15, true);
  }
  bool contact_given = false;
  if (shown(CriteriaPanel::kContacts)) {
    if (!f.contact_name.empty()) add(f.contact_name, 16, true);
    if (!f.company.empty()) add(f.company, 17, true);
    contact_given = !f.contact_name.empty() || !f.company.empty();
  }
  bool mail_given = false;
  if (shown(CriteriaPanel::kMail)) {
    if (!f.subject.empty()) add(f.subject, 4, true);
    if (!f.sender.empty()) add(f.sender, 5, true);
    if (!f.recipient.empty()) add(f.recipient, 7, true);
    if (f.importance_line >= 1) add(std::to_string(3 - f.importance_line), 8, true);
    mail_given = !f.subject.empty() || !f.sender.empty() || !f.recipient.empty() ||
                 f.importance_line >= 1;
  }
  bool audio_given = false;
  if (shown(CriteriaPanel::kAudio)) {
    if (!f.audio_title.empty()) add(f.audio_title, 12, true);
    if (!f.artist.empty()) add(f.artist, 9, true);
    if (!f.album.empty()) add(f.album, 10, true);
    if (!f.genre.empty()) add(f.genre, 11, true);
    audio_given =
        !f.audio_title.empty() || !f.artist.empty() || !f.album.empty() || !f.genre.empty();
  }
  if (stop) return r;
  if (shown(CriteriaPanel::kDate)) {
    r.date_type = f.date_preset_line + 1;
    r.date_filter = search::DatePresetRange(r.date_type, f.date_start, f.date_single, now);
    if (r.date_filter.active != 0) {
      ++r.filled;
      if (check_only) return r;
    }
  }
  int category = 0;
  switch (f.category) {
    case 8: category = contact_given ? 0 : 8; break;
    case 1: category = format_given ? 0 : 1; break;
    case 2: category = mail_given ? 0 : 2; break;
    case 3: category = audio_given ? 0 : 3; break;
    case 4:
    case 5:
    case 6:
    case 7: category = f.category; break;
    default: break;
  }
  if (category != 0) add(std::to_string(category), search::kCategoryKind, false);
  r.citations = f.citations;
  r.mode = 1;
  return r;
}

DateControls ShowDateControls(int date_type) {
  if (date_type >= 7 && date_type <= 9) return {false, true, 178};
  if (date_type == 10) return {true, true, 100};
  return {false, false, 256};
}

double ClampEndDate(double start, double end) { return end < start ? start : end; }

}  // namespace ui

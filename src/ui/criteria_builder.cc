/*
 * Turns the form's plain values into criteria pairs with a date filter, and a saved folder back
 * into form values. One table of panels per category steers both directions: a field whose panel
 * the category does not show is neither sent nor restored. A request is built in the order search
 * text, panel fields, date, category pair; the pair comes last because it depends on which fields
 * were filled. Nothing is kept between calls.
 */
#include "ui/criteria_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/name_case.h"
#include "language/case_fold.h"

namespace ui {

std::vector<CriteriaPanel> PanelsOfCategory(int category) {
  using P = CriteriaPanel;
  // Category 8 is the one case without the date panel, so a contacts request leaves its date
  // filter off and a saved date cannot be restored into it. Numbers without a case of their own,
  // such as 0, 6 and 7, get the date panel alone.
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

// In check-only mode `filled` ends as 0 or 1. The early returns then skip the category pair and
// the citations copy, so a caller should read nothing but `filled` from such a result.
CriteriaRequest GetSearchCriterias(const CriteriaFormState& f, bool check_only, double now) {
  CriteriaRequest r;
  r.date_filter.active = 0;
  bool stop = false;
  auto add = [&](std::string value, int kind, bool refine) {
    // Pairs past kMaxCriterias are dropped without an error and do not count as filled. Once
    // check-only mode has found a field, later calls do nothing.
    if (stop || r.count >= static_cast<int32_t>(search::kMaxCriterias)) return;
    r.criterias[static_cast<size_t>(r.count++)] = {std::move(value), kind};
    if (refine) {
      ++r.filled;
      if (check_only) stop = true;
    }
  };
  auto shown = [&](CriteriaPanel p) { return CategoryShowsPanel(f.category, p); };

  // The search text is no refine field: it does not raise `filled`, and check-only mode goes on
  // past it.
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
      // "/a" and "/a/" must give the same criterion, so the slash is added only when it is
      // missing. back() needs the non-empty check above.
      if (folder.back() != '/') folder += '/';
      add(foundation::NameLower(folder), language::kFolderTreeKind, true);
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
  // Without this return a filled date would raise `filled` to 2 in check-only mode.
  if (stop) return r;
  if (shown(CriteriaPanel::kDate)) {
    // Set even when the filter turns out inactive, so date_type alone does not show that a date
    // was chosen; SmartFolderPreset looks at the filter for that.
    r.date_type = f.date_preset_line + 1;
    r.date_filter = search::DatePresetRange(r.date_type, f.date_start, f.date_single, now);
    if (r.date_filter.active != 0) {
      ++r.filled;
      if (check_only) return r;
    }
  }
  int category = 0;
  // A filled field that belongs to one category replaces the category pair. Category 3 with an
  // artist sends kind 9 and no pair; with only a file name it still sends "3", because several
  // categories show the file panel. Categories 4 to 7 send their pair in every full build, 0 and 9
  // send none.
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

namespace {

// The category whose panels show a criterion kind, 0 when the kind needs none.
// Music shows the file panel too, so its own kinds decide first.
int CategoryOfKind(int32_t kind) {
  switch (kind) {
    case 9:
    case 10:
    case 11:
    case 12: return 3;
    case 4:
    case 5:
    case 7:
    case 8: return 2;
    case 16:
    case 17: return 8;
    // The file panel's kinds fit several categories, but only category 1 shows the format panel as
    // well, so kind 14 and the file fields can be placed together there.
    case 14:
    case 6:
    case 3:
    case 15: return 1;
    default: return 0;
  }
}

// Ranks the categories so that the order of the criteria does not matter: kinds 6 and 9 give
// category 3 either way round. Category 0 ranks lowest, so a kind with a category of its own beats
// it.
int KindPriority(int category) {
  switch (category) {
    case 3: return 4;
    case 2: return 3;
    case 8: return 2;
    case 1: return 1;
    default: return 0;
  }
}

}  // namespace

bool FormStateOfSmartFolder(const search::TSmartFolder& folder, const CriteriaFormState& base,
                            CriteriaFormState* form) {
  // Built in a local and moved out at the end, so `form` may point to the same object as `base`.
  CriteriaFormState f;
  f.citations = base.citations;
  bool complete = true;
  // The count comes from saved data; clamping keeps the loops below inside the criteria array.
  const int32_t count = std::clamp<int32_t>(folder.count, 0,
                                            static_cast<int32_t>(search::kMaxCriterias));
  // The category: the pair when the folder has one, else the one whose
  // panels hold its fields (a filled field replaces the pair when saved).
  int category = 0;
  for (int32_t i = 0; i < count; ++i) {
    const search::TSearchCriteria& c = folder.criterias[static_cast<size_t>(i)];
    if (c.kind == search::kCategoryKind) {
      const int n = std::atoi(c.value.c_str());
      // atoi gives 0 for text that is no number, so a bad pair is ignored and the category is
      // worked out from the kinds below. With several valid pairs the last one counts.
      if (n >= 1 && n <= 9) category = n;
    }
  }
  if (category == 0) {
    for (int32_t i = 0; i < count; ++i) {
      const int c = CategoryOfKind(folder.criterias[static_cast<size_t>(i)].kind);
      if (KindPriority(c) > KindPriority(category)) category = c;
    }
  }
  f.category = category;
  // Uses `category`, which must be settled before the first call. A field already filled is not
  // overwritten, so a second criterion of the same kind returns false and makes the result
  // incomplete.
  auto place = [&](std::string* field, const std::string& value, CriteriaPanel panel) {
    if (!CategoryShowsPanel(category, panel) || !field->empty()) return false;
    *field = value;
    return true;
  };
  for (int32_t i = 0; i < count; ++i) {
    const search::TSearchCriteria& c = folder.criterias[static_cast<size_t>(i)];
    bool placed = false;
    switch (c.kind) {
      case 0:
        if (f.search_text.empty()) {
          f.search_text = c.value;
          placed = true;
        }
        break;
      case search::kCategoryKind: placed = true; break;
      case 14:
        for (size_t line = 0; line < kFormatIds.size(); ++line) {
          if (std::to_string(kFormatIds[line]) == c.value &&
              CategoryShowsPanel(category, CriteriaPanel::kFormat) && f.format_line == 0) {
            f.format_line = static_cast<int>(line) + 1;
            placed = true;
          }
        }
        break;
      case 6: placed = place(&f.file_name, c.value, CriteriaPanel::kFile); break;
      case 3: placed = place(&f.folder, c.value, CriteriaPanel::kFile); break;
      case 15: {
        const int n = std::atoi(c.value.c_str());
        // Turning the number back into text rejects values that atoi accepts only in part: "3x"
        // and "03" both read as 3 but do not compare equal.
        if (n >= 1 && n <= 6 && std::to_string(n) == c.value &&
            CategoryShowsPanel(category, CriteriaPanel::kFile) && f.size_line == 0) {
          f.size_line = n;
          placed = true;
        }
        break;
      }
      case 16: placed = place(&f.contact_name, c.value, CriteriaPanel::kContacts); break;
      case 17: placed = place(&f.company, c.value, CriteriaPanel::kContacts); break;
      case 4: placed = place(&f.subject, c.value, CriteriaPanel::kMail); break;
      case 5: placed = place(&f.sender, c.value, CriteriaPanel::kMail); break;
      case 7: placed = place(&f.recipient, c.value, CriteriaPanel::kMail); break;
      case 8: {
        // Saved as 2 high, 1 normal, 0 low.
        const int n = std::atoi(c.value.c_str());
        // The text comparison matters most for 0: atoi also gives 0 for "abc", which would
        // otherwise be restored as low importance.
        if (n >= 0 && n <= 2 && std::to_string(n) == c.value &&
            CategoryShowsPanel(category, CriteriaPanel::kMail) && f.importance_line == 0) {
          f.importance_line = 3 - n;
          placed = true;
        }
        break;
      }
      case 12: placed = place(&f.audio_title, c.value, CriteriaPanel::kAudio); break;
      case 9: placed = place(&f.artist, c.value, CriteriaPanel::kAudio); break;
      case 10: placed = place(&f.album, c.value, CriteriaPanel::kAudio); break;
      case 11: placed = place(&f.genre, c.value, CriteriaPanel::kAudio); break;
      default: break;
    }
    if (!placed) complete = false;
  }
  // The date: a folder read from the file holds the preset's days; one saved
  // in this session holds the range its days made.
  f.date_preset_line = 0;
  if (folder.date_filter.active != 0 && folder.date_preset >= 2 && folder.date_preset <= 10 &&
      CategoryShowsPanel(category, CriteriaPanel::kDate)) {
    f.date_preset_line = folder.date_preset - 1;
    const double from = folder.date_filter.from;
    const double to = folder.date_filter.to;
    if (folder.loaded_flag != 0) {
      f.date_start = from;
      f.date_single = to;
    } else {
      // The range may carry a time of day while the pickers need whole days: 45000.99 becomes
      // 45000. For kDateAfter both pickers take the day of `from`.
      f.date_start = std::floor(from);
      f.date_single = std::floor(folder.date_preset == search::kDateAfter ? from : to);
    }
  } else if (folder.date_filter.active != 0 && folder.date_preset >= 2) {
    complete = false;
  }
  *form = std::move(f);
  return complete;
}

int32_t SmartFolderPreset(const CriteriaRequest& request) {
  return request.date_filter.active != 0 ? request.date_type : 0;
}

// The presets list gives up 78 for each picker shown: 256 with none, 178 with one, 100 with two.
// Types 7 to 9 use the end picker alone, which is the form's date_single.
DateControls ShowDateControls(int date_type) {
  if (date_type >= 7 && date_type <= 9) return {false, true, 178};
  if (date_type == 10) return {true, true, 100};
  return {false, false, 256};
}

// A start of 8 with an end of 5 gives 8, a range of one day; equal dates pass unchanged.
double ClampEndDate(double start, double end) { return end < start ? start : end; }

}  // namespace ui

#pragma once
// TMyLang: puts the texts of a localisation table into a window. The section
// named after the window's object name applies; an entry names the window
// itself or one of its children (by object name, without regard to case) and
// a text property: "caption" (title, label or button text), "hint" (tool
// tip) or "text" (the text of an edit or the chosen line of a list).

#include <string>
#include <string_view>

#include "ui/lang_table.h"

class QObject;
class QString;
class QWidget;

namespace ui {

// Marks a button whose visible label is its hint (the category buttons): its
// "caption" entries change nothing visible.
inline constexpr char kLabelFromHint[] = "varudaraLabelFromHint";

class TMyLang {
 public:
  explicit TMyLang(const TmhQuickIni& table) : table_(table) {}
  // Applies the window's section; returns the number of entries applied.
  int Localise(QWidget* form) const;

 private:
  const TmhQuickIni& table_;
};

// Sets one text property; false when the object has no such text property.
bool SetTextProperty(QObject* target, std::string_view property, const QString& value);

}  // namespace ui

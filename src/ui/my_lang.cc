/*
 * Applies localised texts to a window's widgets by object name. Localise reads the section named
 * after the window, parses each line into form, component, property and value, finds the target
 * object and hands it to SetTextProperty. That function picks the Qt setter from the property name
 * and the object's actual class, and its result decides whether the entry is counted. Entries that
 * match nothing are skipped, so a table may hold more than a window uses.
 */
#include "ui/my_lang.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>
#include <vector>

namespace ui {
namespace {

// Both sides are decoded from UTF-8 first, so that case is ignored for non-ASCII letters too. The
// sizes are passed because a string_view need not end in a zero.
bool SameNoCase(std::string_view a, std::string_view b) {
  return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())),
                      Qt::CaseInsensitive) == 0;
}

// Searches all descendants, not just direct children, and returns the first match. The form itself
// is not among them; Localise handles it through an empty component name.
QObject* FindComponent(QWidget* form, std::string_view name) {
  const QString wanted = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  const QList<QObject*> all = form->findChildren<QObject*>();
  for (QObject* o : all)
    if (o->objectName().compare(wanted, Qt::CaseInsensitive) == 0) return o;
  return nullptr;
}

// A page of a tab widget shows its caption on its tab.
bool SetTabCaption(QWidget* page, const QString& value) {
  // A page's direct parent is a container inside the QTabWidget, so the walk goes upwards. The
  // nearest tab widget decides: a widget nested deeper in a page has index -1 there, and nothing
  // is changed.
  for (QWidget* p = page->parentWidget(); p != nullptr; p = p->parentWidget()) {
    if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
      const int index = tabs->indexOf(page);
      if (index < 0) return false;
      tabs->setTabText(index, value);
      return true;
    }
  }
  return false;
}

bool IconOnly(const QWidget* w) {
  const auto* tool = qobject_cast<const QToolButton*>(w);
  return tool != nullptr && tool->toolButtonStyle() == Qt::ToolButtonIconOnly;
}

}  // namespace

bool SetTextProperty(QObject* target, std::string_view property, const QString& value) {
  // Actions are tried before widgets because QAction is not a QWidget and would fail the cast
  // below.
  if (SameNoCase(property, "hint")) {
    if (auto* action = qobject_cast<QAction*>(target)) {
      action->setToolTip(value);
      return true;
    }
    auto* w = qobject_cast<QWidget*>(target);
    if (w == nullptr) return false;
    w->setToolTip(value);
    if (w->property(kLabelFromHint).toBool())
      if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(value);
    // A button that shows only its picture is named by its hint.
    if (IconOnly(w)) w->setAccessibleName(value);
    return true;
  }
  // The order of the casts matters: menus and labels are widgets too, so the specific classes come
  // before the general window and tab cases. A widget whose caption is shown nowhere still counts
  // as handled.
  if (SameNoCase(property, "caption")) {
    if (auto* action = qobject_cast<QAction*>(target)) {
      action->setText(value);
      return true;
    }
    if (auto* menu = qobject_cast<QMenu*>(target)) {
      menu->setTitle(value);
      return true;
    }
    auto* w = qobject_cast<QWidget*>(target);
    if (w == nullptr) return false;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // A picture-only button's caption is never shown (nor heard).
      if (!w->property(kLabelFromHint).toBool() && !IconOnly(w)) button->setText(value);
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
      box->setTitle(value);
    } else if (w->isWindow()) {
      w->setWindowTitle(value);
    } else {
      // Panels and tool bars have captions nobody sees: not a name to read out.
      (void)SetTabCaption(w, value);
    }
    return true;
  }
  if (SameNoCase(property, "text")) {
    if (auto* edit = qobject_cast<QLineEdit*>(target)) {
      edit->setText(value);
      return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(target)) {
      if (combo->isEditable()) {
        combo->setEditText(value);
      } else {
        // A fixed list can only select a line it already has. An unknown text leaves the current
        // choice alone, yet the entry still counts as applied.
        const int line = combo->findText(value);
        if (line >= 0) combo->setCurrentIndex(line);
      }
      return true;
    }
    if (auto* label = qobject_cast<QLabel*>(target)) {
      label->setText(value);
      return true;
    }
  }
  return false;
}

int TMyLang::Localise(QWidget* form) const {
  if (form == nullptr) return 0;
  const std::string form_name = form->objectName().toStdString();
  std::vector<std::string> lines;
  table_.ReadSection(form_name, &lines);
  int applied = 0;
  for (const std::string& line : lines) {
    const LangEntry e = ParseLangEntry(line);
    // The form name must match exactly, including case, unlike component and property names.
    if (e.form.empty() || e.form != form_name) continue;
    QObject* target = e.component.empty() ? form : FindComponent(form, e.component);
    if (target == nullptr) continue;
    QString value = QString::fromUtf8(e.value.data(), static_cast<qsizetype>(e.value.size()));
    // Table values may carry CRLF line ends; the widgets get plain newlines.
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (SetTextProperty(target, e.property, value)) ++applied;
  }
  return applied;
}

}  // namespace ui

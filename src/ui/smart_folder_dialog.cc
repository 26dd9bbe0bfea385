/*
 * Asks for a smart folder's name and keeps the dialog open until the name passes or the user gives
 * up. Saving runs the fixed character rules first and then the caller's optional check_name; the
 * first complaint appears under the field. Callers run Ask, compare its result with kSaveResult
 * and then read name().
 */
#include "ui/smart_folder_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/grid_layout.h"

namespace ui {
namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

// Judges the trimmed name, so " ;work" is refused for its leading semicolon while "a;b" passes.
QString SmartFolderNameProblem(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return U("Type a name for the smart folder.");
  if (trimmed.contains(QLatin1Char('=')) || trimmed.contains(QLatin1Char('[')) ||
      trimmed.contains(QLatin1Char(']')) || trimmed.startsWith(QLatin1Char(';')))
    return U("A smart folder's name cannot hold \"=\", \"[\" or \"]\" or begin with \";\".");
  return {};
}

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(U("Создать умную папку"));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(U("Имя:"), this);
  label->setObjectName(QStringLiteral("Label1"));
  edit_ = new QLineEdit(U("Новая папка"), this);
  edit_->setObjectName(QStringLiteral("Edit1"));
  edit_->setMaxLength(200);
  auto* memo = new QLabel(
      U("Умная папка сохраняет условия текущего поиска. Выберите её в меню умных папок, "
        "чтобы повторить поиск."),
      this);
  memo->setObjectName(QStringLiteral("Memo1"));
  memo->setWordWrap(true);
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("Problem"));
  problem_->setWordWrap(true);
  // Red that reads on the window's colour, light or dark.
  const QColor back = palette().color(QPalette::Window);
  QPalette red = problem_->palette();
  red.setColor(QPalette::WindowText,
               ReadableOn(QColor(0xb0, 0x00, 0x20), back, QColor(0xff, 0x8a, 0x80)));
  problem_->setPalette(red);
  problem_->hide();
  auto* buttons = new QHBoxLayout;
  auto* save = new QPushButton(U("Сохранить"), this);
  save->setObjectName(QStringLiteral("Button1"));
  save->setDefault(true);
  auto* cancel = new QPushButton(U("Отмена"), this);
  cancel->setObjectName(QStringLiteral("Button2"));
  buttons->addStretch(1);
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  layout->addWidget(label);
  layout->addWidget(edit_);
  layout->addWidget(memo);
  layout->addWidget(problem_);
  layout->addLayout(buttons);
  connect(save, &QPushButton::clicked, this, &TForm4::TrySave);
  // 1 is also the value of QDialog::Accepted, so callers must compare with kSaveResult instead of
  // testing for acceptance.
  connect(cancel, &QPushButton::clicked, this, [this] { done(1); });
  setMinimumWidth(360);
}

// Clears a complaint left from an earlier use. The old text stays but is selected, so typing
// replaces it.
int TForm4::Ask() {
  problem_->hide();
  edit_->selectAll();
  edit_->setFocus();
  return exec();
}

QString TForm4::name() const { return edit_->text().trimmed(); }

void TForm4::set_name(const QString& name) { edit_->setText(name); }

// The label keeps its text while hidden, so the hidden flag decides. Unlike isVisible, isHidden
// gives the right answer even when the dialog itself is not on screen.
QString TForm4::problem() const { return problem_->isHidden() ? QString() : problem_->text(); }

void TForm4::TrySave() {
  QString why = SmartFolderNameProblem(edit_->text());
  // check_name sees the trimmed name, the same one that name() returns, and only after the fixed
  // rules have passed.
  if (why.isEmpty() && check_name) why = check_name(name());
  if (!why.isEmpty()) {
    problem_->setText(why);
    problem_->show();
    return;
  }
  done(kSaveResult);
}

}  // namespace ui

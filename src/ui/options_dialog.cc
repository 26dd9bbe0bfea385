/*
 * Runs the options dialog: it loads the configuration, shows it on four tabs and writes it back on
 * request. ShowModale calls Open, which creates conf_ and fills the widgets, then runs the dialog
 * and drops conf_ afterwards. Ticks, extensions, the idle switch and the index folder go into
 * conf_ at once, while the folder list and the intervals stay in the widgets until Save calls
 * SavePars. Nothing reaches the configuration file before Save, so closing the window discards the
 * changes. The flag filling_ is raised while code changes the lists, so that their signals are not
 * taken for the user's.
 */
#include "ui/options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <charconv>

#include "foundation/categories.h"
#include "foundation/indx_conf.h"
#include "language/utf8.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "ui/about_box.h"
#include "ui/folder_picker.h"
#include "ui/main_window.h"
#include "ui/my_lang.h"

namespace ui {
namespace {

constexpr char kAsYouTypeValue[] = "ResultsAsYouType";

// The roles keep data beside the visible text of a list line; kPathRole holds a folder's bytes as
// the configuration has them.
constexpr int kFormatRole = Qt::UserRole;
constexpr int kPathRole = Qt::UserRole + 1;

// The settings hold folder names and extensions as the system spells them.
QString Shown(std::string_view value) {
  return QString::fromStdString(language::Utf8Display(value));
}

std::string Internal(const QString& text) { return text.toStdString(); }

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(
      QString::fromUtf8(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

QComboBox* MakeUnits(QWidget* parent, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->addItems({QStringLiteral("Seconds"), QStringLiteral("Minutes"), QStringLiteral("Hours"),
                 QStringLiteral("Days")});
  return box;
}

QLineEdit* MakeNumberEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setMaximumWidth(80);
  return edit;
}

// A decimal integer as the save reads it; anything else is 0, which the
// configuration turns into its default.
int ParseDecimal(const QString& text) {
  // The whole trimmed text must be used up: " 15 " gives 15, but "1.5" stops at the dot and gives
  // 0. A number too large for int also gives 0.
  const std::string s = text.trimmed().toStdString();
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

// The groups of each check list, in the order shown.
constexpr int kFileGroups[] = {1, 3, 4, 5, 9};
// These tables must list the same groups in the same order as the FillList calls in FillCb, since
// GetFormatFilterFromCB turns a line number back into a format by walking them.
constexpr int kMailGroups[] = {2, 8};
constexpr int kInetGroups[] = {6, 7};

// What a source reads on this system, where its name does not say it.
const char* SourceDescription(int group, int format_id) {
  // The key is the group times 100 plus the format: group 2 with format 6 gives 206, and group 8
  // with format 12 gives 812. This stays unambiguous while format numbers are below 100.
  switch (group * 100 + format_id) {
    case 206:
      return "Local mail: Maildir, Evolution's local folders, Thunderbird profiles";
    case 207:
      return "Outlook Express .dbx stores (the Store Root folder in registry.ini)";
    case 812:
      return "Thunderbird address books and vCard files";
    case 609:
      return "Bookmarks of Firefox, Chromium and Google Chrome";
    case 708:
      return "Visited pages of Firefox, Chromium and Google Chrome";
    default:
      return "";
  }
}

// Adds a line for each format of the given groups, group by group. Constructing the item with the
// list as parent already inserts it, so the setters that follow make the list emit itemChanged;
// FillCb raises filling_ around this.
void FillList(QListWidget* list, std::initializer_list<int> groups) {
  for (int group : groups) {
    for (const foundation::SourceFormatInfo& row : foundation::kSourceFormats) {
      if (row.group != group) continue;
      auto* item = new QListWidgetItem(
          QString::fromLatin1(row.name.data(), static_cast<qsizetype>(row.name.size())), list);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      item->setCheckState(Qt::Unchecked);
      item->setData(kFormatRole, QPoint(row.group, row.format_id));
      item->setToolTip(QString::fromLatin1(SourceDescription(row.group, row.format_id)));
    }
  }
}

}  // namespace

// Builds all widgets once; the values come later, in Open. The pages are added in the order files,
// mail, internet, indexer, and Help relies on these tab positions 0 to 3.
TOptionsForm::TOptionsForm(std::string program_dir, QWidget* parent)
    : QDialog(parent), program_dir_(std::move(program_dir)) {
  setObjectName(QStringLiteral("OptionsForm"));
  setWindowTitle(QString::fromUtf8("Параметры программы"));
  setModal(true);
  auto* outer = new QVBoxLayout(this);
  // Never narrower than the pages and the buttons need, whatever the
  // language of the captions set later.
  outer->setSizeConstraint(QLayout::SetMinimumSize);
  pages_ = new QTabWidget(this);
  pages_->setObjectName(QStringLiteral("PageControl1"));
  outer->addWidget(pages_, 1);
  BuildFilesPage();

  auto* mail = new QWidget;
  mail->setObjectName(QStringLiteral("TabSheet4"));
  auto* mail_layout = new QVBoxLayout(mail);
  mail_filters_ = new QListWidget(mail);
  mail_filters_->setObjectName(QStringLiteral("mail_filters"));
  mail_layout->addWidget(mail_filters_);
  pages_->addTab(mail, QString::fromUtf8("Почта и контакты"));

  auto* inet = new QWidget;
  inet->setObjectName(QStringLiteral("TabSheet5"));
  auto* inet_layout = new QVBoxLayout(inet);
  inet_filters_ = new QListWidget(inet);
  inet_filters_->setObjectName(QStringLiteral("inet_filters"));
  inet_layout->addWidget(inet_filters_);
  pages_->addTab(inet, QString::fromUtf8("Интернет"));

  BuildIndexerPage();

  // The search server's address: never shown, carried through a save.
  server_ip_ = new QLineEdit(this);
  server_ip_->setObjectName(QStringLiteral("Edit2"));
  server_ip_->hide();
  server_port_ = new QLineEdit(this);
  server_port_->setObjectName(QStringLiteral("Edit3"));
  server_port_->hide();

  // Help on the left, save and close on the right; each shows its hint.
  auto* side = new QHBoxLayout;
  const struct {
    const char* name;
    const char* hint;
    int icon;  // a standard pixmap, or -1: the program's help picture
  } kSide[] = {
      {"SpeedButton10", "Справка", -1},
      {"SpeedButton4", "Сохранить изменения параметров системы", QStyle::SP_DialogSaveButton},
      {"SpeedButton6", "Закрыть окно без сохранения изменений параметров системы",
       QStyle::SP_DialogCloseButton}};
  for (const auto& b : kSide) {
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(b.name));
    // The mark tells SetTextProperty to use a localised hint as the button's text as well, and to
    // ignore a caption.
    button->setProperty(kLabelFromHint, true);
    button->setIcon(b.icon < 0
                        ? ProgramIcon("help-contents", "help")
                        : style()->standardIcon(static_cast<QStyle::StandardPixmap>(b.icon)));
    button->setToolTip(QString::fromUtf8(b.hint));
    button->setText(QString::fromUtf8(b.hint));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(false);
    side->addWidget(button);
    // The stretch after the first button pushes the other two to the right edge.
    if (b.icon < 0) side->addStretch(1);
  }
  outer->addLayout(side);
  // The buttons are found again by the object names set in the loop, so a changed name there must
  // be changed here too, or connect gets a null sender.
  connect(findChild<QToolButton*>(QStringLiteral("SpeedButton4")), &QToolButton::clicked, this,
          [this] {
            // A failed save leaves the dialog open with everything the user entered.
            if (Save()) done(kOptionsSaved);
          });
  connect(findChild<QToolButton*>(QStringLiteral("SpeedButton6")), &QToolButton::clicked, this,
          [this] { done(kOptionsClosed); });
  connect(findChild<QToolButton*>(QStringLiteral("SpeedButton10")), &QToolButton::clicked, this,
          &TOptionsForm::Help);

  // All three lists must exist by now. This form of the call is for one use only: a second one
  // would add every line again and connect the signals twice.
  FillCb(true);
  picker_ = new TForm5(this);
  resize(640, 480);
}

TOptionsForm::~TOptionsForm() = default;

void TOptionsForm::BuildFilesPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("TabSheet1"));
  auto* layout = new QGridLayout(page);
  layout->addWidget(MakeLabel(page, "Label1", "Каталоги для индексации:"), 0, 0, 1, 2);
  dir_box_ = new QListWidget(page);
  dir_box_->setObjectName(QStringLiteral("DirBox"));
  dir_box_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(dir_box_, 1, 0);
  auto* folder_buttons = new QVBoxLayout;
  const struct {
    const char* name;
    const char* text;
    void (TOptionsForm::*action)();
  } kButtons[] = {{"SpeedButton8", "Добавить", &TOptionsForm::AddFolders},
                  {"SpeedButton5", "Удалить", &TOptionsForm::DeleteSelectedFolders},
                  {"SpeedButton7", "Удалить все", &TOptionsForm::DeleteAllFolders}};
  for (const auto& b : kButtons) {
    auto* button = new QPushButton(QString::fromUtf8(b.text), page);
    button->setObjectName(QString::fromLatin1(b.name));
    connect(button, &QPushButton::clicked, this, b.action);
    folder_buttons->addWidget(button);
  }
  folder_buttons->addStretch(1);
  layout->addLayout(folder_buttons, 1, 1);
  auto* link = MakeLabel(page, "Label12", "Индексировать сетевые диски и компьютеры");
  link->setCursor(Qt::PointingHandCursor);
  QFont underlined = link->font();
  underlined.setUnderline(true);
  link->setFont(underlined);
  link->setStyleSheet(QStringLiteral("color: palette(link);"));
  // A QLabel has no clicked signal, so the mouse release is caught in eventFilter, which
  // recognises the label by its object name.
  link->installEventFilter(this);
  // The page it opens is the program's site: offered once one is configured.
  link->setVisible(!LoadMakerLinks(program_dir_).site.isEmpty());
  layout->addWidget(link, 2, 0, 1, 2);
  layout->addWidget(MakeLabel(page, "Label2", "Виды индексируемых файлов:"), 3, 0, 1, 2);
  file_filters_ = new QListWidget(page);
  file_filters_->setObjectName(QStringLiteral("file_filters"));
  layout->addWidget(file_filters_, 4, 0, 1, 2);
  auto* exts = new QHBoxLayout;
  edit4_ = new QLineEdit(page);
  edit4_->setObjectName(QStringLiteral("Edit4"));
  apply_ = new QPushButton(QString::fromUtf8("Применить"), page);
  apply_->setObjectName(QStringLiteral("sss"));
  // The button's enabled state doubles as the mark that typed extensions are not applied yet; Save
  // reads it.
  apply_->setEnabled(false);
  exts->addWidget(edit4_, 1);
  exts->addWidget(apply_);
  layout->addLayout(exts, 5, 0, 1, 2);
  layout->setRowStretch(1, 2);
  layout->setRowStretch(4, 3);
  pages_->addTab(page, QString::fromUtf8("Файлы"));

  // Selecting another row loads that row's extensions. Typed text that was not applied is replaced
  // then, and the button is disabled again by ShowExts.
  connect(file_filters_, &QListWidget::currentRowChanged, this, [this] {
    if (!filling_) ShowExts();
  });
  // textEdited comes only from typing, not from setText, so ShowExts can fill the field without
  // enabling the button.
  connect(edit4_, &QLineEdit::textEdited, this, [this] { apply_->setEnabled(true); });
  connect(apply_, &QPushButton::clicked, this, &TOptionsForm::ApplyExts);
  connect(file_filters_, &QListWidget::itemChanged, this,
          [this](QListWidgetItem* item) { FilterTicked(file_filters_, item); });
}

void TOptionsForm::BuildIndexerPage() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("TabSheet6"));
  auto* layout = new QVBoxLayout(page);

  auto* schedule = new QGroupBox(QString::fromUtf8("Интервалы запуска индексатора"), page);
  schedule->setObjectName(QStringLiteral("GroupBox1"));
  auto* grid = new QGridLayout(schedule);
  grid->addWidget(MakeLabel(schedule, "Label3", "Обновлять индекс каждые:"), 0, 1);
  edit1_ = MakeNumberEdit(schedule, "Edit1");
  combo1_ = MakeUnits(schedule, "ComboBox1");
  grid->addWidget(edit1_, 0, 2);
  grid->addWidget(combo1_, 0, 3);
  // This radio button has no text of its own; Label4 beside it serves as its caption. It shares a
  // parent with indx_not_re_, which makes Qt keep the two exclusive.
  indx_re_ = new QRadioButton(schedule);
  indx_re_->setObjectName(QStringLiteral("indx_re"));
  grid->addWidget(indx_re_, 1, 0);
  auto* rebuild_label = MakeLabel(schedule, "Label4", "Перестраивать индекс каждые:");
  rebuild_label->setBuddy(indx_re_);
  grid->addWidget(rebuild_label, 1, 1);
  edit5_ = MakeNumberEdit(schedule, "Edit5");
  combo2_ = MakeUnits(schedule, "ComboBox2");
  grid->addWidget(edit5_, 1, 2);
  grid->addWidget(combo2_, 1, 3);
  indx_not_re_ = new QRadioButton(QString::fromUtf8("Никогда"), schedule);
  indx_not_re_->setObjectName(QStringLiteral("indx_not_re"));
  grid->addWidget(indx_not_re_, 2, 0, 1, 2);
  grid->setColumnStretch(4, 1);
  layout->addWidget(schedule);

  auto* smart = new QGroupBox(QString::fromUtf8("Процесс индексации"), page);
  smart->setObjectName(QStringLiteral("GroupBox2"));
  auto* idle = new QGridLayout(smart);
  check_idle_ = new QCheckBox(
      QString::fromUtf8("Останавливать индексацию когда Я работаю с компьютером"), smart);
  check_idle_->setObjectName(QStringLiteral("CheckBox1"));
  idle->addWidget(check_idle_, 0, 0, 1, 3);
  auto* label8 = MakeLabel(smart, "Label8",
                           "Во время работы с программой продолжить индексацию после\r\n"
                           "пассивного состояния компьютера на протяжении");
  edit7_ = MakeNumberEdit(smart, "Edit7");
  idle->addWidget(label8, 1, 0);
  idle->addWidget(edit7_, 1, 1);
  idle->addWidget(MakeLabel(smart, "Label9", "секунд(ы)"), 1, 2);
  auto* label10 = MakeLabel(smart, "Label10",
                            "Во время работы программы в фоновом режиме продолжить \r\n"
                            "индексацию после пассивного состояния компьютера на протяжении");
  edit8_ = MakeNumberEdit(smart, "Edit8");
  idle->addWidget(label10, 2, 0);
  idle->addWidget(edit8_, 2, 1);
  idle->addWidget(MakeLabel(smart, "Label11", "секунд(ы)"), 2, 2);
  idle->setColumnStretch(0, 1);
  layout->addWidget(smart);
  // clicked is not emitted by setChecked, so ShowCheckSystemIdle can set the box again without
  // coming back here.
  connect(check_idle_, &QCheckBox::clicked, this, [this](bool on) {
    if (conf_) conf_->set_check_system_idle(on);
    ShowCheckSystemIdle();
  });

  auto* search = new QGroupBox(QString::fromUtf8("Поиск"), page);
  search->setObjectName(QStringLiteral("GroupBox3"));
  auto* search_layout = new QVBoxLayout(search);
  as_you_type_ = new QCheckBox(QString::fromUtf8("Показывать результаты по мере ввода"), search);
  as_you_type_->setObjectName(QStringLiteral("CheckBox2"));
  search_layout->addWidget(as_you_type_);
  layout->addWidget(search);

  auto* folder = new QHBoxLayout;
  folder->addWidget(MakeLabel(page, "Label7", "Каталог, в котором находится индекс:"));
  edit6_ = new QLineEdit(page);
  edit6_->setObjectName(QStringLiteral("Edit6"));
  // The field only displays the folder; changes go through ChangeIndexFolder, which checks them
  // first.
  edit6_->setReadOnly(true);
  folder->addWidget(edit6_, 1);
  auto* change = new QPushButton(QString::fromUtf8("Изменить"), page);
  change->setObjectName(QStringLiteral("SpeedButton9"));
  connect(change, &QPushButton::clicked, this, &TOptionsForm::ChangeIndexFolder);
  folder->addWidget(change);
  layout->addLayout(folder);
  layout->addStretch(1);
  pages_->addTab(page, QString::fromUtf8("Индексатор"));
}

// With names true it creates the lines of the three lists, otherwise it sets their ticks from
// conf_. Both change items, so filling_ is raised to keep FilterTicked from writing the ticks back
// into the configuration.
void TOptionsForm::FillCb(bool names) {
  filling_ = true;
  if (names) {
    FillList(file_filters_, {1, 3, 4, 5, 9});
    FillList(mail_filters_, {2, 8});
    FillList(inet_filters_, {6, 7});
    connect(mail_filters_, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { FilterTicked(mail_filters_, item); });
    connect(inet_filters_, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { FilterTicked(inet_filters_, item); });
  } else {
    for (QListWidget* list : {file_filters_, mail_filters_, inet_filters_}) {
      for (int i = 0; i < list->count(); ++i) {
        const auto [group, format_id] = GetFormatFilterFromCB(list, i);
        std::string exts;
        // Without a configuration, or for a format it does not hold, the line is unticked. The
        // extensions read here are not needed.
        const bool on = conf_ && conf_->GetSourceFormat(group, format_id, &exts);
        list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
      }
    }
  }
  filling_ = false;
}

std::pair<int, int> TOptionsForm::GetFormatFilterFromCB(const QListWidget* list, int line) {
  // Walk the groups of the list and their rows in the order they were filled.
  const int* groups = kFileGroups;
  size_t count = std::size(kFileGroups);
  if (list->objectName() == QLatin1String("mail_filters")) {
    groups = kMailGroups;
    count = std::size(kMailGroups);
  } else if (list->objectName() == QLatin1String("inet_filters")) {
    groups = kInetGroups;
    count = std::size(kInetGroups);
  }
  int n = 0;
  for (size_t g = 0; g < count; ++g) {
    for (const foundation::SourceFormatInfo& row : foundation::kSourceFormats) {
      if (row.group != groups[g]) continue;
      if (n++ == line) return {row.group, row.format_id};
    }
  }
  return {0, 0};
}

// Resets the widgets, loads a fresh configuration and shows it. On failure conf_ is null again and
// false is returned, with the lists left empty or unticked.
bool TOptionsForm::Open() {
  server_ip_->clear();
  server_port_->clear();
  edit4_->clear();
  dir_box_->clear();
  // Unticking would otherwise reach FilterTicked and remove the formats from a configuration still
  // held from an earlier Open.
  filling_ = true;
  for (QListWidget* list : {file_filters_, mail_filters_, inet_filters_}) {
    for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(Qt::Unchecked);
  }
  filling_ = false;

  foundation::TINDXCONF::Options o;
  o.program_dir = program_dir_;
  conf_ = std::make_unique<foundation::TINDXCONF>(foundation::TINDXCONF::Kind::kLight, o);
  (void)conf_->LoadFromFile(false, false, false);
  if (!conf_->loaded()) {
    conf_.reset();
    return false;
  }
  for (const std::string& folder : conf_->file_dirs()) {
    auto* item = new QListWidgetItem(Shown(folder), dir_box_);
    // The stored bytes are kept beside the displayed text; comparing, checking and saving work on
    // them, not on what is shown.
    item->setData(kPathRole, QByteArray::fromStdString(folder));
  }
  (conf_->indx_rebuild() ? indx_re_ : indx_not_re_)->setChecked(true);
  as_you_type_->setChecked(ResultsAsYouType(program_dir_));
  FillCb(false);
  server_ip_->setText(Shown(conf_->server_ip()));
  server_port_->setText(Shown(conf_->server_port()));
  // A folder change waiting for a restart is shown in place of the one in use.
  edit6_->setText(Shown(conf_->new_indx_dir().empty() ? conf_->indx_dir() : conf_->new_indx_dir()));
  pages_->setCurrentIndex(0);
  // Selecting the row may or may not emit a signal, depending on which row was current before. The
  // signal is silenced and ShowExts called directly, so the extensions are loaded once in either
  // case.
  filling_ = true;
  file_filters_->setCurrentRow(0);
  filling_ = false;
  ShowExts();
  ShowIndxIntr(foundation::kIntervalUpdate, edit1_, combo1_);
  ShowIndxIntr(foundation::kIntervalRebuild, edit5_, combo2_);
  ShowIndxIntr(foundation::kIntervalIdleActive, edit7_, nullptr);
  ShowIndxIntr(foundation::kIntervalIdlePassive, edit8_, nullptr);
  ShowCheckSystemIdle();
  return true;
}

// Every way of leaving other than a successful save, including Escape, is reported as closed.
// conf_ lives only from Open to the end of exec(), which is why many methods check it for null.
int TOptionsForm::ShowModale() {
  if (!Open()) return kOptionsNotLoaded;
  const int result = exec();
  conf_.reset();
  return result == kOptionsSaved ? kOptionsSaved : kOptionsClosed;
}

void TOptionsForm::ShowIndxIntr(int which, QLineEdit* edit, QComboBox* units) {
  int unit = 0;
  const double value = conf_->GetInterval(which, &unit);
  edit->setText(QString::number(static_cast<int64_t>(value)));
  if (units != nullptr && unit >= 1 && unit <= 4) units->setCurrentIndex(unit - 1);
}

void TOptionsForm::SaveIndxIntr(int which, QLineEdit* edit, QComboBox* units) {
  int unit = foundation::kUnitSeconds;
  if (units != nullptr) {
    const int line = units->currentIndex();
    unit = line >= 0 && line <= 2 ? line + 1 : foundation::kUnitDays;
  }
  (void)conf_->SetInterval(ParseDecimal(edit->text()), which, unit);
}

// A value that is not in the registry file counts as on.
bool ResultsAsYouType(const std::string& program_dir) {
  return platform::Registry(program_dir + "registry.ini").ReadBool(kAsYouTypeValue).value_or(true);
}

bool SetResultsAsYouType(const std::string& program_dir, bool on) {
  platform::Registry registry(program_dir + "registry.ini");
  // The file is written only when the stored value is missing or differs; a missing value equals
  // neither true nor false here. An unchanged setting therefore succeeds without a write.
  return registry.ReadBool(kAsYouTypeValue) == on || registry.WriteBool(kAsYouTypeValue, on);
}

// The checkbox follows conf_ when there is one, and the two idle times can be edited only while it
// is on.
void TOptionsForm::ShowCheckSystemIdle() {
  const bool on = conf_ ? conf_->check_system_idle() : check_idle_->isChecked();
  check_idle_->setChecked(on);
  edit7_->setEnabled(on);
  edit8_->setEnabled(on);
}

// Shows the extensions of the current row. The button goes off first, since the field is about to
// hold the stored text and not an edit.
void TOptionsForm::ShowExts() {
  apply_->setEnabled(false);
  const int line = file_filters_->currentRow();
  if (line < 0 || !conf_) return;
  const auto [group, format_id] = GetFormatFilterFromCB(file_filters_, line);
  std::string exts;
  // A format that is not switched on has no stored extensions, so its defaults are offered.
  // FilterTicked relies on this when a format is ticked.
  if (!conf_->GetSourceFormat(group, format_id, &exts)) {
    const foundation::SourceFormatInfo* row = foundation::FindSourceFormat(group, format_id);
    exts = row != nullptr ? std::string(row->default_exts) : std::string();
  }
  edit4_->setText(Shown(exts));
}

// Carries a user's tick into conf_. Mail and internet sources have no extensions and are switched
// on without any. For files, ShowExts is run on the row first, and the text it puts into the field
// is what gets stored.
void TOptionsForm::FilterTicked(QListWidget* list, QListWidgetItem* item) {
  if (filling_ || !conf_) return;
  const int line = list->row(item);
  const auto [group, format_id] = GetFormatFilterFromCB(list, line);
  const bool on = item->checkState() == Qt::Checked;
  if (list != file_filters_) {
    if (on) {
      (void)conf_->SetSourceFormat(group, format_id, std::nullopt);
    } else {
      conf_->RemoveSourceFormat(group, format_id);
    }
    return;
  }
  if (!on) {
    conf_->RemoveSourceFormat(group, format_id);
    return;
  }
  // The ticked line need not be the selected one. It is made current so that the field shows its
  // extensions, with the signal held back because ShowExts follows anyway.
  filling_ = true;
  file_filters_->setCurrentRow(line);
  filling_ = false;
  ShowExts();
  const std::string exts = Internal(edit4_->text());
  (void)conf_->SetSourceFormat(group, format_id, exts);
}

// Stores the typed extensions for the current row and switches the format on, even if it was
// unticked.
void TOptionsForm::ApplyExts() {
  apply_->setEnabled(false);
  const int line = file_filters_->currentRow();
  if (line < 0 || !conf_) return;
  // Without the flag, ticking an unticked row would run FilterTicked, whose ShowExts would
  // overwrite the typed text before it is read below.
  filling_ = true;
  file_filters_->item(line)->setCheckState(Qt::Checked);
  filling_ = false;
  const auto [group, format_id] = GetFormatFilterFromCB(file_filters_, line);
  const std::string exts = Internal(edit4_->text());
  (void)conf_->SetSourceFormat(group, format_id, exts);
}

// Returns the first problem found, or an empty string when the folder can be used. Existence is
// tested first, so a missing folder is reported as missing even if its name could not be stored
// either; Save asks about the name separately for that reason.
QString TOptionsForm::FolderProblem(const std::string& folder) const {
  const QString shown = Shown(folder);
  if (!platform::DirExists(folder))
    return QStringLiteral("The folder \"%1\" does not exist.").arg(shown);
  if (!platform::IsOnFixedDrive(folder)) {
    return QStringLiteral(
               "The folder \"%1\" is not on a local disk: network and removable "
               "drives are not indexed.")
        .arg(shown);
  }
  if (!foundation::TINDXCONF::IsStorableFolder(folder))
    return QStringLiteral("The folder name \"%1\" is too long or cannot be kept.").arg(shown);
  return {};
}

// The inform hook, when set, takes the place of the message box; pick_folders, choose_index_folder
// and open_url work the same way for their dialogs.
void TOptionsForm::Inform(const QString& text) {
  if (inform) {
    inform(text);
  } else {
    QMessageBox::information(this, QStringLiteral("ROZORE Varudara"), text);
  }
}

void TOptionsForm::AddFolders() {
  std::vector<std::string> chosen;
  int result = 1;
  if (pick_folders) {
    result = pick_folders(&chosen);
  } else {
    result = picker_->ShowModale(QStringLiteral("Select folders for indexing"));
    chosen = picker_->chosen();
  }
  // Only the result 100 means that the choice was confirmed; the initial 1 or any other value
  // leaves the list as it is.
  if (result != 100) return;
  // Problems are collected and shown in one message at the end, so a bad folder does not stop the
  // others from being added.
  QStringList refused;
  for (std::string folder : chosen) {
    if (folder.empty()) continue;
    if (folder.back() != '/') folder.push_back('/');
    if (const QString problem = FolderProblem(folder); !problem.isEmpty()) {
      refused << problem;
      continue;
    }
    // A folder is skipped silently when it is already listed, lies inside a listed one or contains
    // one. The closing slash keeps siblings apart: "/data/mailbox/" does not begin with
    // "/data/mail/", though it does begin with "/data/mail".
    bool covered = false;
    for (int i = 0; i < dir_box_->count() && !covered; ++i) {
      const std::string listed = dir_box_->item(i)->data(kPathRole).toByteArray().toStdString();
      covered = listed == folder || folder.rfind(listed, 0) == 0 || listed.rfind(folder, 0) == 0;
    }
    if (covered) continue;
    auto* item = new QListWidgetItem(Shown(folder), dir_box_);
    item->setData(kPathRole, QByteArray::fromStdString(folder));
  }
  picker_->ReleaseResult();
  if (!refused.isEmpty()) Inform(refused.join(QStringLiteral("\n")));
}

void TOptionsForm::DeleteSelectedFolders() {
  if (!dir_box_->isVisible() && !dir_box_->isVisibleTo(this)) return;
  // Deleting a QListWidgetItem also takes it out of its list. selectedItems() returns a list of
  // its own, so the loop is not disturbed.
  for (QListWidgetItem* item : dir_box_->selectedItems()) delete item;
}

void TOptionsForm::DeleteAllFolders() { dir_box_->clear(); }

// Only notes the new folder in conf_ as pending; indx_dir() keeps naming the current one until the
// restart.
void TOptionsForm::ChangeIndexFolder() {
  if (!conf_) return;
  const QString chosen = choose_index_folder ? choose_index_folder()
                                             : QFileDialog::getExistingDirectory(
                                                   this, QStringLiteral("Select index folder"),
                                                   Shown(conf_->indx_dir()));
  // An empty answer means the choice was cancelled. The check also has to come before back(),
  // which needs a non-empty string.
  if (chosen.isEmpty()) return;
  std::string folder = chosen.toStdString();
  if (folder.back() != '/') folder.push_back('/');
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (lower(folder) == lower(conf_->indx_dir())) {
    // Back to the folder the index is in: no move is pending any more.
    conf_->set_new_indx_dir("");
    edit6_->setText(Shown(conf_->indx_dir()));
    return;
  }
  if (const QString problem = FolderProblem(folder); !problem.isEmpty()) {
    Inform(problem);
    return;
  }
  Inform(QStringLiteral("Changing of index folder will take effect only after program restart."));
  conf_->set_new_indx_dir(folder);
  edit6_->setText(Shown(folder));
}

// Checks the folders, moves the widgets' values into conf_ and writes it out. Folder problems
// become warnings and do not stop the save; only a failed write of the configuration returns
// false.
bool TOptionsForm::Save() {
  if (!conf_) return false;
  // Extensions typed but not applied are still taken over, which also ticks their row.
  if (apply_->isEnabled()) ApplyExts();
  // A listed folder that is away now (a renamed folder, an unplugged disk)
  // does not keep the rest from being saved: it stays listed, and the user
  // hears of it. Only a name that cannot be stored leaves the list.
  QStringList warnings;
  // Going backwards keeps the remaining indexes valid when a line is removed. Prepending the
  // warnings puts them back into the order of the list.
  for (int i = dir_box_->count() - 1; i >= 0; --i) {
    const std::string folder = dir_box_->item(i)->data(kPathRole).toByteArray().toStdString();
    const QString problem = FolderProblem(folder);
    if (problem.isEmpty()) continue;
    if (!foundation::TINDXCONF::IsStorableFolder(folder)) {
      delete dir_box_->takeItem(i);
      warnings.prepend(problem + QStringLiteral(" It was taken out of the list."));
    } else {
      warnings.prepend(problem + QStringLiteral(" It stays in the list."));
    }
  }
  // The pending index folder passed this check when it was chosen but may have gone since. In that
  // case the move is cancelled, and the field shows the current folder again.
  if (!conf_->new_indx_dir().empty()) {
    if (const QString problem = FolderProblem(conf_->new_indx_dir()); !problem.isEmpty()) {
      conf_->set_new_indx_dir("");
      edit6_->setText(Shown(conf_->indx_dir()));
      warnings << problem + QStringLiteral(" The index stays where it is.");
    }
  }
  SavePars();
  if (!conf_->SaveToFile()) {
    Inform(QStringLiteral("The options could not be written to conf.txt."));
    return false;
  }
  // This setting is kept outside the configuration, which is already written by now, so a failure
  // here is only a warning.
  if (!SetResultsAsYouType(program_dir_, as_you_type_->isChecked()))
    warnings << QStringLiteral("The search option could not be written to registry.ini.");
  if (!warnings.isEmpty())
    Inform(warnings.join(QStringLiteral("\n")) + QStringLiteral("\n\nThe options were saved."));
  return true;
}

// Replaces the configuration's folders with those of the list. The loop runs over a copy of
// file_dirs() because RemoveFileDir changes the original while the loop is reading.
void TOptionsForm::SavePars() {
  // The server address is carried over as it was loaded.
  for (const std::string& folder : std::vector<std::string>(conf_->file_dirs()))
    (void)conf_->RemoveFileDir(folder);
  for (int i = 0; i < dir_box_->count(); ++i)
    (void)conf_->AddFileDir(dir_box_->item(i)->data(kPathRole).toByteArray().toStdString());
  SaveIndxIntr(foundation::kIntervalUpdate, edit1_, combo1_);
  SaveIndxIntr(foundation::kIntervalRebuild, edit5_, combo2_);
  // With the idle check off the two fields are disabled, and the stored times are left untouched.
  if (check_idle_->isChecked()) {
    SaveIndxIntr(foundation::kIntervalIdleActive, edit7_, nullptr);
    SaveIndxIntr(foundation::kIntervalIdlePassive, edit8_, nullptr);
  }
  conf_->set_indx_rebuild(indx_re_->isChecked());
}

// Handles the release of the mouse on the network link and passes everything else to QDialog. The
// links are read again at each click, and with no site the click is consumed without effect.
bool TOptionsForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched->objectName() == QLatin1String("Label12") &&
      event->type() == QEvent::MouseButtonRelease) {
    QString site = LoadMakerLinks(program_dir_).site;
    if (site.isEmpty()) return true;
    // Ensures one slash between the site and the page name, whether or not the configured site
    // ends with one.
    if (!site.endsWith(u'/')) site += u'/';
    const QUrl url(site + QStringLiteral("redurade_rarozodize.ziv"));
    if (open_url) {
      open_url(url);
    } else {
      QDesktopServices::openUrl(url);
    }
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TOptionsForm::Help() {
  static const char* const kAnchors[] = {"#5", "#6", "#7", "#8"};
  // No current page gives -1, which is raised to 0, so the index stays within the four anchors.
  const int page = std::clamp(pages_->currentIndex(), 0, 3);
  QUrl url = QUrl::fromLocalFile(Shown(program_dir_) + QStringLiteral("help/features.html"));
  // setFragment expects the name without its mark, so the pointer skips the first character: on
  // the third tab, index 2, "#7" becomes "7".
  url.setFragment(QString::fromLatin1(kAnchors[page] + 1));
  if (open_url) {
    open_url(url);
  } else {
    QDesktopServices::openUrl(url);
  }
}

}  // namespace ui

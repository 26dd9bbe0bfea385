/*
 * Builds the search window and turns what the user types, picks or clicks into searches, indexing
 * runs and dialogs. The fields are read into a CriteriaFormState, turned into a CriteriaRequest
 * and handed to the search threads; the answer comes back through the callbacks set on model_.
 * Requests made while a search thread works are kept in pending_ and started by RunWhenIdle, one
 * at a time. While clearing_ is set, code may change the fields without their signals starting a
 * search. Closing goes through Close_Form, which asks the close protocol what to do and runs again
 * once the engine has finished quitting. Without a host or a search index the window still works,
 * but a search just reports that no index is open.
 */
#include "ui/main_window.h"

#include <unistd.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "collection/skipped_items.h"
#include "foundation/name_case.h"
#include "platform/encoding.h"
#include "platform/local_time.h"
#include "search/search_exec.h"
#include "search/search_thread.h"
#include "search/smart_folders.h"
#include "service/engine_socket.h"
#include "ui/about_box.h"
#include "ui/engine_bridge.h"
#include "ui/folder_picker.h"
#include "ui/item_actions.h"
#include "ui/lang_table.h"
#include "ui/my_lang.h"
#include "ui/options_dialog.h"
#include "ui/results_area.h"
#include "ui/skipped_dialog.h"
#include "ui/smart_folder_dialog.h"
#include "ui/toolbar_channel.h"

// The bundled pictures live in this static library: they are registered by hand.
static void InitBundledIcons() { Q_INIT_RESOURCE(icons); }

namespace ui {
namespace {

// Goes into the subject of feedback and bug mails and into the about box. It is read with
// fromLatin1, so it has to stay within Latin-1.
constexpr char kProductLine[] = "ROZORE Varudara Beta 2.5.4.1";

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The start date the picker opens with and the one ClearCriterias puts back.
const QDate kDefaultFromDate(1989, 1, 1);
// The pause in typing after which the search box is searched.
constexpr int kTypingPauseMs = 150;
// Shown in place of results when the search field is blank and no criterion is filled in.
constexpr char kNothingAskedMessage[] = "Type what you are looking for and press Enter.";

// Days since 30 December 1899 of a calendar date (midnight).
double DateOf(const QDate& d) { return search::EncodeDate(d.year(), d.month(), d.day()); }

// The parent owns the edit. The name is read as Latin-1, while texts for the user go through U()
// as UTF-8.
QLineEdit* MakeEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  return e;
}

// Unlike the name, the text is UTF-8, because the built-in labels are Cyrillic.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text) {
  auto* l = new QLabel(U(text), parent);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

QComboBox* MakeCombo(QWidget* parent, const char* name) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  return c;
}

// Adds the lines in array order, so a combo's current index is also the index into its array.
// FormState passes these indexes on as the line numbers of the criteria; reordering an array
// changes what a choice means. The length is passed along because a string_view need not end in a
// zero byte.
template <size_t N>
void FillCombo(QComboBox* combo, const std::array<std::string_view, N>& lines) {
  for (std::string_view line : lines)
    combo->addItem(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

// Turns field text into the internal encoding used for criteria and names. When ToInternal refuses
// the text, the lossy code page 1251 conversion is taken instead, so a caller gets a string in
// either case and has no failure to handle.
std::string Internal(const QString& text) {
  std::string out;
  if (!ToInternal(text, &out)) out = platform::Utf8ToCp1251Lossy(text.toStdString());
  return out;
}

}  // namespace

// Picks the desktop theme's icon and falls back to the bundled picture when the theme has none. A
// null or empty theme_name means the bundled picture at once, which is how buttons without a
// fitting theme icon ask for theirs.
QIcon ProgramIcon(const char* theme_name, const char* bundled_name) {
  // The static initialiser registers the resources once per process, before the first ":/icons/"
  // path is opened. Without it the pictures would not be found.
  static const bool registered = (InitBundledIcons(), true);
  (void)registered;
  const QIcon bundled(QStringLiteral(":/icons/") + QString::fromLatin1(bundled_name) +
                      QStringLiteral(".png"));
  if (theme_name == nullptr || *theme_name == '\0') return bundled;
  return QIcon::fromTheme(QString::fromLatin1(theme_name), bundled);
}

// Offers the same picture in eight sizes, so that the title bar, the task switcher and the tray
// can each take a close match instead of scaling one image.
QIcon ApplicationIcon() {
  // Registered here as well, because either of the two icon functions may be the first one called.
  static const bool registered = (InitBundledIcons(), true);
  (void)registered;
  QIcon bundled;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    bundled.addFile(QStringLiteral(":/icons/varudara-%1.png").arg(size), QSize(size, size));
  return QIcon::fromTheme(QStringLiteral("varudara"), bundled);
}

// The order matters: the widgets are built first, then the model's callbacks and the search
// threads are set up, then the starting text, category and place are applied, and the first search
// comes last. A step moved up would meet null pointers or search with half-set fields. The host
// may be null; the code that uses it here tests for that.
TForm1::TForm1(EngineHost* host, Options options, QWidget* parent)
    : QWidget(parent), host_(host), options_(std::move(options)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("ROZORE Varudara Beta"));
  QApplication::setApplicationDisplayName(QStringLiteral("ROZORE Varudara Beta"));
  setWindowIcon(ApplicationIcon());
  setMinimumSize(738, 480);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(3);
  BuildSearchBar(layout);
  BuildCriteriaPanels(layout);
  BuildFoundBar(layout);

  BuildResultsArea(layout);
  BuildStatusBar(layout);
  BuildHelpMenu();

  // Created before any notice can arrive; ShowNotice uses it unless the notify hook is set.
  notices_ = new DesktopNotices(this);
  typing_pause_ = new QTimer(this);
  // Single shot, and restarted by each edit, so the search runs once typing has stopped for 150 ms
  // rather than once per letter.
  typing_pause_->setSingleShot(true);
  typing_pause_->setInterval(kTypingPauseMs);
  connect(typing_pause_, &QTimer::timeout, this, &TForm1::SearchAsTyped);
  // Read at start and again after the options are saved; between those moments the stored setting
  // is not looked at.
  as_you_type_ = ResultsAsYouType(options_.program_dir);
  // The polling timer of RunWhenIdle. It is single shot, so it goes on only while RunWhenIdle
  // finds something still waiting.
  idle_wait_ = new QTimer(this);
  idle_wait_->setSingleShot(true);
  idle_wait_->setInterval(10);
  connect(idle_wait_, &QTimer::timeout, this, &TForm1::RunWhenIdle);
  about_ = new TForm2(this);
  smart_dialog_ = new TForm4(this);
  options_form_ = new TOptionsForm(options_.program_dir, this);

  // The callbacks use found_count_, found_bar_ and notes_line_, so they are set after the bars
  // have been built.
  model_->on_count = [this](int32_t count) { found_count_->setText(QString::number(count)); };
  model_->on_delivered = [this](bool found) { SearchResultUpdate(found); };
  model_->on_notes = [this](const search::TQueryNotes& notes) { ShowQueryNotes(notes); };
  model_->on_shown = [this] {
    if (on_search_shown) on_search_shown();
  };
  // Without an index threads_ stays null, and Search tests for that before it starts anything.
  if (host_ != nullptr && host_->search_index() != nullptr) {
    // threads_ keeps a raw pointer to connections_ and connections_ one back to threads_. Hence
    // this order of creation, and the reverse order in the destructor.
    connections_ = std::make_unique<search::TSearchConnections>(host_->search_index());
    threads_ = std::make_unique<search::TSearchThreads>(connections_.get(), model_);
    connections_->set_users(threads_.get());
    WireResults();
  }

  // The text of a toolbar's search is in the field before the first search.
  edit2_->setText(FromInternal(options_.command_text));
  if (options_.create_tray_icon) InitTrayIcon();

  date_presets_->setCurrentIndex(0);
  DateTypeChangeWithoutSearch();
  SelectCategory(0);
  PlaceWindow();
  RefreshStatus();
  // The status line counts the time of a run while one is going.
  auto* ticker = new QTimer(this);
  // Ticks each second but refreshes only during a run; an idle window leaves its status line
  // alone.
  connect(ticker, &QTimer::timeout, this, [this] {
    if (host_ != nullptr && host_->StatusState().busy) RefreshStatus();
  });
  ticker->start(1000);
  BuildShortcuts();
  AddMnemonics();
  // Comes last because it reads the fields, the category and threads_, all of which are set by
  // now. A blank start shows the hint instead of a search.
  SearchOrShowEmpty();
}

// Registers the window's key commands. They work while this window is active, whichever of its
// widgets has the focus.
void TForm1::BuildShortcuts() {
  const auto shortcut = [this](const QKeySequence& keys, const char* name,
                               std::function<void()> run) {
    auto* s = new QShortcut(keys, this);
    s->setObjectName(QString::fromLatin1(name));
    s->setContext(Qt::WindowShortcut);
    // The window is the context object of the connection, so the handler goes away with it.
    connect(s, &QShortcut::activated, this, std::move(run));
  };
  // Selecting the old text lets the next key typed replace it.
  shortcut(QKeySequence::Find, "FindShortcut", [this] {
    edit2_->setFocus(Qt::ShortcutFocusReason);
    edit2_->selectAll();
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), "QuitShortcut", [this] { RequestQuit(); });
  shortcut(QKeySequence(Qt::Key_F5), "UpdateShortcut", [this] { RunIndexing(3); });
  shortcut(QKeySequence(Qt::Key_Escape), "EscapeShortcut", [this] {
    // Esc first empties the search field, then puts the window away.
    if (edit2_->hasFocus() && !edit2_->text().isEmpty()) {
      edit2_->clear();
      return;
    }
    // Without a tray there would be no icon to bring the window back, so the key then does
    // nothing.
    if (tray_available()) hide();
  });
}

// Takes the parts down in dependency order: first the model and the preview pane, then the item
// actions, then the search threads, and last the connections those threads use. Resetting
// connections_ earlier would leave running threads with a dangling pointer.
TForm1::~TForm1() {
  // Search threads that wait for this window are let go before it goes.
  model_->Detach();
  results_area_->pane()->StopAllAndWait();
  // Item actions under way use the launcher: they end before it goes.
  action_pool_->waitForDone();
  if (threads_) {
    // A thread may already wait for a call posted to this thread: let it run.
    QElapsedTimer waited;
    waited.start();
    // Sleeping alone could deadlock: a thread waiting for a call into this one ends only after
    // that call has run. So posted events are delivered every 5 ms, for up to 60 seconds; after
    // that WaitAll blocks until the threads have ended.
    while (threads_->running() > 0 && waited.elapsed() < 60000) {
      QCoreApplication::sendPostedEvents();
      QThread::msleep(5);
    }
    threads_->WaitAll();
    // The connections must not keep the address of the thread object that is deleted next.
    connections_->set_users(nullptr);
  }
  threads_.reset();
  connections_.reset();
}

// Makes a flat tool button in one of two styles. With label_from_hint the hint doubles as the
// visible label, and the property marks the button as such; otherwise just the icon shows and the
// hint becomes the accessible name, since a screen reader would have no text to read. The window
// is the first parent; the layout the button is added to moves it to its own widget.
QToolButton* TForm1::MakeButton(const char* name, const char* icon_theme, const char* icon_file,
                                const QString& hint, bool label_from_hint) {
  auto* b = new QToolButton(this);
  b->setObjectName(QString::fromLatin1(name));
  b->setIcon(ProgramIcon(icon_theme, icon_file));
  b->setToolTip(hint);
  b->setAutoRaise(true);
  if (label_from_hint) {
    b->setProperty(kLabelFromHint, true);
    b->setText(hint);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  } else {
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setAccessibleName(hint);
  }
  return b;
}

// Makes one hidden row of criteria. criteria_area_ must exist already. The horizontal layout is
// part of the contract: BuildCriteriaPanels and SelectCategory cast the panel's layout to
// QHBoxLayout without a check.
QFrame* TForm1::MakePanel(const char* name) {
  auto* f = new QFrame(criteria_area_);
  f->setObjectName(QString::fromLatin1(name));
  auto* l = new QHBoxLayout(f);
  l->setContentsMargins(4, 2, 4, 2);
  f->hide();
  return f;
}

// Builds the search field with its buttons and, below it, the row of category buttons. The
// handlers reach members such as criteria_area_ through this when they run, so they may name
// widgets that are built later.
void TForm1::BuildSearchBar(QVBoxLayout* layout) {
  auto* bar = new QFrame(this);
  bar->setObjectName(QStringLiteral("Panel1"));
  bar->setFrameShape(QFrame::StyledPanel);
  auto* rows = new QVBoxLayout(bar);
  rows->setContentsMargins(4, 4, 4, 4);
  auto* top = new QHBoxLayout;
  edit2_ = MakeEdit(bar, "Edit2");
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(12);
  edit2_->setFont(f);
  edit2_->setClearButtonEnabled(true);
  edit2_->setAccessibleName(QStringLiteral("Search"));
  find_ = MakeButton("ToolButton12", "edit-find", "find", U("Найти!"), false);
  refine_ = MakeButton("ToolButton17", "", "refine", U("Расширенный поиск"), false);
  // Checkable, because its state decides whether the criteria area is shown.
  refine_->setCheckable(true);
  refine_->setText(U("Расширенный поиск"));
  refine_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  help_but_ = MakeButton("HelpBut", "help-browser", "help", U("Справка"), false);
  help_but_->setPopupMode(QToolButton::InstantPopup);
  smart_but_ = MakeButton("SmartBut", "folder-saved-search", "smart", U("Smart Folders"), false);
  smart_but_->setText(U("Smart Folders"));
  smart_but_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  smart_but_->setPopupMode(QToolButton::InstantPopup);
  smart_menu_ = new QMenu(smart_but_);
  smart_menu_->setObjectName(QStringLiteral("SmartMenu"));
  smart_but_->setMenu(smart_menu_);
  // The menu is filled each time it opens, so folders saved or deleted in the meantime show
  // correctly.
  connect(smart_menu_, &QMenu::aboutToShow, this, &TForm1::FillSmartMenu);
  top->addWidget(edit2_, 1);
  top->addWidget(find_);
  top->addWidget(refine_);
  top->addWidget(smart_but_);
  top->addWidget(help_but_);
  rows->addLayout(top);

  auto* cats = new QWidget(bar);
  cats->setObjectName(QStringLiteral("ToolBar7"));
  auto* cl = new QHBoxLayout(cats);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(1);
  categories_ = new QButtonGroup(this);
  categories_->setExclusive(true);
  struct Cat {
    const char* name;
    const char* theme;
    const char* file;
    const char* hint;
  };
  // The order is tied to kCategoryButtons: entry i gets kCategoryButtons[i] as its button id, and
  // that id is the category number given to SelectCategory. Insert or move an entry in both places
  // together.
  static constexpr std::array<Cat, 9> kCats = {{
      {"ToolButton23", "", "all", "Все форматы данных"},
      {"ToolButton26", "x-office-document", "documents", "Документы"},
      {"ToolButton27", "mail-message", "mail", "Почтовые сообщения"},
      {"ToolButton28", "image-x-generic", "pictures", "Картинки"},
      {"ToolButton29", "audio-x-generic", "music", "Музыка"},
      {"ToolButton30", "video-x-generic", "video", "Видео"},
      {"ToolButton31", "user-bookmarks", "favorites", "Интернет-избранное"},
      {"ToolButton24", "document-open-recent", "history", "Посещенные web-страницы"},
      {"ToolButton3", "x-office-address-book", "contacts", "Контакты"},
  }};
  for (size_t i = 0; i < kCats.size(); ++i) {
    QToolButton* b = MakeButton(kCats[i].name, kCats[i].theme, kCats[i].file, U(kCats[i].hint),
                                true);
    b->setCheckable(true);
    categories_->addButton(b, kCategoryButtons[i]);
    cl->addWidget(b);
  }
  cl->addStretch(1);
  // Looked up by id, not by position: some entry of kCategoryButtons has to be 0, the category the
  // window starts with.
  categories_->button(0)->setChecked(true);
  rows->addWidget(cats);
  layout->addWidget(bar);

  // Enter searches at once. Stopping the timer first keeps the same text from being searched again
  // when the pause runs out.
  connect(edit2_, &QLineEdit::returnPressed, this, [this] {
    typing_pause_->stop();
    Search(false);
  });
  // textEdited comes from the user's typing and not from setText, so texts set by a suggestion, a
  // smart folder or the tray do not start the timer.
  connect(edit2_, &QLineEdit::textEdited, this, [this] {
    if (as_you_type_) typing_pause_->start();
  });
  connect(find_, &QToolButton::clicked, this, [this] { Search(false); });
  connect(refine_, &QToolButton::toggled, this, [this](bool on) { criteria_area_->setVisible(on); });
  // idClicked is not sent for setChecked, so SelectCategory can check a button without coming back
  // here. A click calls Search directly, which means it searches even when the field is blank or
  // the category was already chosen.
  connect(categories_, &QButtonGroup::idClicked, this, [this](int id) {
    SelectCategory(id);
    Search(false);
  });
}

// Builds all six criteria rows once. SelectCategory later shows those of the current category, so
// a field keeps its content while its row is hidden.
void TForm1::BuildCriteriaPanels(QVBoxLayout* layout) {
  criteria_area_ = new QFrame(this);
  criteria_area_->setObjectName(QStringLiteral("Panel16"));
  criteria_area_->setFrameShape(QFrame::StyledPanel);
  criteria_layout_ = new QVBoxLayout(criteria_area_);
  criteria_layout_->setContentsMargins(1, 1, 1, 1);
  criteria_layout_->setSpacing(0);

  // Valid because MakePanel gave each panel a QHBoxLayout.
  auto row = [](QFrame* panel) { return static_cast<QHBoxLayout*>(panel->layout()); };
  // Text fields wait for Enter to search. Each change just brings the icon of the refine button up
  // to date.
  auto watch = [this](QLineEdit* e) {
    connect(e, &QLineEdit::returnPressed, this, [this] { Search(false); });
    connect(e, &QLineEdit::textChanged, this, [this] { CheckFilledSearchFields(); });
  };

  QFrame* date = MakePanel("panel_date");
  date_presets_ = MakeCombo(date, "ComboBox2");
  FillCombo(date_presets_, search::kDatePresetNames);
  date_presets_->setMaxVisibleItems(10);
  date_from_ = new QDateEdit(kDefaultFromDate, date);
  date_from_->setObjectName(QStringLiteral("DateTimePicker1"));
  date_to_ = new QDateEdit(QDate::currentDate(), date);
  date_to_->setObjectName(QStringLiteral("DateTimePicker2"));
  for (QDateEdit* d : {date_from_, date_to_}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  }
  row(date)->addWidget(MakeLabel(date, "Label9", "Дата:"));
  row(date)->addWidget(date_presets_);
  row(date)->addWidget(date_from_);
  row(date)->addWidget(date_to_);
  row(date)->addStretch(1);
  panels_[CriteriaPanel::kDate] = date;

  QFrame* format = MakePanel("panel_doc_extensions");
  formats_ = MakeCombo(format, "ComboBox3");
  FillCombo(formats_, kFormatLines);
  row(format)->addWidget(MakeLabel(format, "Label16", "Формат:"));
  row(format)->addWidget(formats_);
  row(format)->addStretch(1);
  panels_[CriteriaPanel::kFormat] = format;

  QFrame* file = MakePanel("panel_folderfile");
  file_name_ = MakeEdit(file, "Edit5");
  folder_ = MakeCombo(file, "ComboBox4");
  folder_->setEditable(true);
  // Enter in the editable box must not add what was typed to the list.
  folder_->setInsertPolicy(QComboBox::NoInsert);
  folder_->addItem(QString::fromUtf8(kSelectFolderLine.data(),
                                     static_cast<qsizetype>(kSelectFolderLine.size())));
  // Adding the first line made it current. With -1 the box starts empty instead of showing the
  // "select folder" line as if it were a chosen folder.
  folder_->setCurrentIndex(-1);
  folder_->setMinimumWidth(200);
  sizes_ = MakeCombo(file, "ComboBox5");
  FillCombo(sizes_, search::kSizeClassNames);
  row(file)->addWidget(MakeLabel(file, "Label10", "Имя файла:"));
  row(file)->addWidget(file_name_);
  row(file)->addWidget(MakeLabel(file, "Label17", "Папка:"));
  row(file)->addWidget(folder_, 1);
  row(file)->addWidget(MakeLabel(file, "Label18", "Размер (в КБ):"));
  row(file)->addWidget(sizes_);
  panels_[CriteriaPanel::kFile] = file;

  QFrame* contacts = MakePanel("panel_contacts");
  contact_name_ = MakeEdit(contacts, "Edit10");
  company_ = MakeEdit(contacts, "Edit11");
  row(contacts)->addWidget(MakeLabel(contacts, "Label19", "Имя:"));
  row(contacts)->addWidget(contact_name_);
  row(contacts)->addWidget(MakeLabel(contacts, "Label20", "Компания:"));
  row(contacts)->addWidget(company_);
  panels_[CriteriaPanel::kContacts] = contacts;

  QFrame* mail = MakePanel("panel_mail");
  subject_ = MakeEdit(mail, "Edit1");
  sender_ = MakeEdit(mail, "Edit3");
  recipient_ = MakeEdit(mail, "Edit4");
  importance_ = MakeCombo(mail, "ComboBox1");
  FillCombo(importance_, kImportanceLines);
  row(mail)->addWidget(MakeLabel(mail, "Label2", "Тема письма:"));
  row(mail)->addWidget(subject_);
  row(mail)->addWidget(MakeLabel(mail, "Label3", "Отправитель:"));
  row(mail)->addWidget(sender_);
  row(mail)->addWidget(MakeLabel(mail, "Label5", "Адресат:"));
  row(mail)->addWidget(recipient_);
  row(mail)->addWidget(MakeLabel(mail, "Label4", "Важность:"));
  row(mail)->addWidget(importance_);
  panels_[CriteriaPanel::kMail] = mail;

  QFrame* audio = MakePanel("Panel_Audio");
  title_ = MakeEdit(audio, "Edit6");
  artist_ = MakeEdit(audio, "Edit7");
  album_ = MakeEdit(audio, "Edit8");
  genre_ = MakeEdit(audio, "Edit9");
  row(audio)->addWidget(MakeLabel(audio, "Label11", "Название:"));
  row(audio)->addWidget(title_);
  row(audio)->addWidget(MakeLabel(audio, "Label12", "Исполнитель:"));
  row(audio)->addWidget(artist_);
  row(audio)->addWidget(MakeLabel(audio, "Label13", "Альбом:"));
  row(audio)->addWidget(album_);
  row(audio)->addWidget(MakeLabel(audio, "Label14", "Жанр:"));
  row(audio)->addWidget(genre_);
  panels_[CriteriaPanel::kAudio] = audio;

  for (auto& [kind, panel] : panels_) {
    criteria_layout_->addWidget(panel);
    // Each label names the field after it (screen readers, mnemonics).
    QLabel* label = nullptr;
    QHBoxLayout* l = row(panel);
    for (int i = 0; i < l->count(); ++i) {
      QWidget* w = l->itemAt(i)->widget();
      if (w == nullptr) continue;
      // A label is remembered until the next other widget becomes its buddy, and is then
      // forgotten. In the date row "Label9" gets the presets combo, and the two pickers after it
      // get no label. Stretches have no widget and were skipped above.
      if (auto* as_label = qobject_cast<QLabel*>(w)) {
        label = as_label;
      } else if (label != nullptr) {
        label->setBuddy(w);
        label = nullptr;
      }
    }
  }

  // A single button serves all categories. SelectCategory moves it to the end of the lowest
  // visible row.
  clear_ = new QToolButton(criteria_area_);
  clear_->setObjectName(QStringLiteral("SpeedButton3"));
  clear_->setText(U("Очистить"));
  clear_->setIcon(ProgramIcon("edit-clear", "clear"));
  clear_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  clear_->hide();

  for (QLineEdit* e : {file_name_, contact_name_, company_, subject_, sender_, recipient_, title_,
                       artist_, album_, genre_})
    watch(e);
  connect(folder_->lineEdit(), &QLineEdit::returnPressed, this, [this] { Search(false); });
  // Unlike the plain text fields, the folder box searches on each change of its text. Requests
  // that come while a thread is busy are merged by Search into one.
  connect(folder_, &QComboBox::editTextChanged, this, [this] {
    CheckFilledSearchFields();
    SearchChanged();
  });
  connect(folder_, &QComboBox::activated, this, [this](int line) { FolderComboActivated(line); });
  for (QComboBox* c : {formats_, sizes_, importance_})
    connect(c, &QComboBox::currentIndexChanged, this, [this] {
      CheckFilledSearchFields();
      SearchChanged();
    });
  // DateTypeChange calls Search itself, without the test in SearchChanged, so clearing_ has to be
  // tested here.
  connect(date_presets_, &QComboBox::currentIndexChanged, this, [this] {
    if (!clearing_) DateTypeChange();
  });
  // Keeps the range in order: a start moved past the end takes the end along. With the end at 1
  // May and the start set to 10 May, the end becomes 10 May too.
  connect(date_from_, &QDateEdit::dateChanged, this, [this] {
    if (date_to_->date() < date_from_->date()) date_to_->setDate(date_from_->date());
    CheckFilledSearchFields();
    SearchChanged();
  });
  // The other half of the rule: an end set before the start springs back to the start. The second
  // change signal this causes finds the dates in order, so the recursion stops there.
  connect(date_to_, &QDateEdit::dateChanged, this, [this] {
    if (date_to_->date() < date_from_->date()) date_to_->setDate(date_from_->date());
    CheckFilledSearchFields();
    SearchChanged();
  });
  // If nothing is left to ask for, the hint appears instead of a search over everything.
  connect(clear_, &QToolButton::clicked, this, [this] {
    ClearCriterias();
    SearchOrShowEmpty();
  });

  // Hidden until the refine button is switched on.
  criteria_area_->hide();
  layout->addWidget(criteria_area_);
}

// Builds the line with the number of hits, hidden while there are none, and the line of notes on
// the query below it.
void TForm1::BuildFoundBar(QVBoxLayout* layout) {
  found_bar_ = new QFrame(this);
  found_bar_->setObjectName(QStringLiteral("Panel6"));
  auto* l = new QHBoxLayout(found_bar_);
  l->setContentsMargins(4, 0, 4, 0);
  l->addWidget(MakeLabel(found_bar_, "Label7", "Найдено документов:"));
  found_count_ = MakeLabel(found_bar_, "Label8", "0");
  QFont bold = found_count_->font();
  bold.setBold(true);
  found_count_->setFont(bold);
  l->addWidget(found_count_);
  l->addStretch(1);
  show_preview_ = MakeButton("SpeedButton7", "", "preview",
                             U("Показать окно просмотра выбранного элемента"), false);
  show_preview_->hide();
  l->addWidget(show_preview_);
  connect(show_preview_, &QToolButton::clicked, this, [this] { ShowPreviewPane(true); });
  citations_ = MakeButton("ToolButton32", "format-justify-fill", "citations",
                          U("Отображать цитаты из найденных документов"), false);
  citations_->setCheckable(true);
  citations_->setChecked(true);
  l->addWidget(citations_);
  // The view is changed through pending_, because a search thread may be busy. Several quick
  // clicks then end in one change that takes the button's state at that moment.
  connect(citations_, &QToolButton::toggled, this, [this](bool on) {
    model_->set_citations(on);
    if (threads_) {
      pending_.view = true;
      RunWhenIdle();
    }
  });
  found_bar_->hide();
  layout->addWidget(found_bar_);

  notes_line_ = new QLabel(this);
  notes_line_->setObjectName(QStringLiteral("QueryNotes"));
  notes_line_->setTextFormat(Qt::RichText);
  notes_line_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  notes_line_->setWordWrap(true);
  notes_line_->setContentsMargins(6, 2, 6, 2);
  notes_line_->setAccessibleName(QStringLiteral("Search notes"));
  // The link text is an index into suggestion_links_, as ShowQueryNotes wrote it.
  connect(notes_line_, &QLabel::linkActivated, this,
          [this](const QString& link) { SearchSuggestion(link.toInt()); });
  notes_line_->hide();
  layout->addWidget(notes_line_);
}

// Turns the notes of a search into rich text and hides the line when there is nothing to say.
// Words are escaped before they go in, since they come from what the user typed and would
// otherwise be read as markup.
void TForm1::ShowQueryNotes(const search::TQueryNotes& notes) {
  // Link numbers start at 0 again for each set of notes, so the list must match the text being
  // built now.
  suggestion_links_.clear();
  QStringList parts;
  const auto quoted = [](const std::string& word) {
    return QStringLiteral("\u201c") + FromInternal(word).toHtmlEscaped() + QStringLiteral("\u201d");
  };
  if (!notes.problem.empty()) parts << FromInternal(notes.problem).toHtmlEscaped();
  for (const search::TWordSuggestion& s : notes.suggestions) {
    if (s.suggestions.empty()) continue;
    QStringList links;
    for (const std::string& suggestion : s.suggestions) {
      // The link is the pair's place in the list. If one word has two suggestions they become
      // links 0 and 1, and the next word's first suggestion is link 2.
      const int link = static_cast<int>(suggestion_links_.size());
      suggestion_links_.emplace_back(FromInternal(s.word), FromInternal(suggestion));
      links << QStringLiteral("<a href=\"%1\">%2</a>")
                   .arg(link)
                   .arg(FromInternal(suggestion).toHtmlEscaped());
    }
    // Both texts go into one arg() call, which fills %1 and %2 in a single pass. With chained
    // calls a "%2" inside the user's word would be replaced as well.
    parts << QStringLiteral("No document holds %1. Did you mean %2?")
                 .arg(quoted(s.word), links.join(QStringLiteral(", ")));
  }
  for (const search::TQueryPrefix& p : notes.prefixes) {
    // A prefix whose words were all searched needs no remark.
    if (!p.cut) continue;
    parts << QStringLiteral("Only the first %1 words beginning with %2 were searched.")
                 .arg(p.terms)
                 .arg(quoted(p.prefix));
  }
  notes_line_->setText(parts.join(QStringLiteral("<br>")));
  notes_line_->setVisible(!parts.isEmpty());
}

// Puts the suggestion in place of the misspelt word in the search field and in the text fields of
// the current category's panels, then searches again if something was replaced. A link outside the
// list is ignored.
void TForm1::SearchSuggestion(int link) {
  if (link < 0 || static_cast<size_t>(link) >= suggestion_links_.size()) return;
  // Copies, not references: the list is cleared when the next notes arrive.
  const auto [word, suggestion] = suggestion_links_[static_cast<size_t>(link)];
  // The word as a whole word, in any case, wherever the user typed it.
  const QRegularExpression whole(QStringLiteral("(?<!\\w)") + QRegularExpression::escape(word) +
                                     QStringLiteral("(?!\\w)"),
                                 QRegularExpression::CaseInsensitiveOption |
                                     QRegularExpression::UseUnicodePropertiesOption);
  // Stays false when the user has removed the word since the notes were shown; then no search is
  // started.
  bool replaced = false;
  std::vector<QLineEdit*> edits{edit2_};
  for (CriteriaPanel p : PanelsOfCategory(category_))
    for (QLineEdit* e : panels_[p]->findChildren<QLineEdit*>()) edits.push_back(e);
  for (QLineEdit* e : edits) {
    QString text = e->text();
    if (!text.contains(whole)) continue;
    text.replace(whole, suggestion);
    e->setText(text);
    replaced = true;
  }
  // With "cat" to become "car", the text "Cat scatter" turns into "car scatter": case does not
  // matter, and a word that merely contains the letters is left alone.
  if (replaced) Search(false);
}

// Builds the status text and the four index buttons, which have the same effect as the entries in
// the tray menu.
void TForm1::BuildStatusBar(QVBoxLayout* layout) {
  auto* bar = new QFrame(this);
  bar->setObjectName(QStringLiteral("Panel3"));
  auto* l = new QHBoxLayout(bar);
  l->setContentsMargins(4, 0, 0, 0);
  status_label_ = MakeLabel(bar, "Label6", "");
  status_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->addWidget(status_label_, 1);
  auto* tools = new QWidget(bar);
  tools->setObjectName(QStringLiteral("ToolBar1"));
  auto* tl = new QHBoxLayout(tools);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(1);
  QToolButton* update = MakeButton("ToolButton4", "view-refresh", "update", U("Обновить индекс"),
                                   true);
  QToolButton* rebuild = MakeButton("ToolButton1", "", "rebuild", U("Перестроить индекс"), true);
  QToolButton* finish = MakeButton("ToolButton6", "process-stop", "stop",
                                   U("Завершить индексацию"), true);
  QToolButton* opts = MakeButton("ToolButton2", "preferences-system", "options",
                                 U("Параметры программы"), true);
  for (QToolButton* b : {update, rebuild, finish, opts}) tl->addWidget(b);
  l->addWidget(tools);
  layout->addWidget(bar);
  // Work mode 3 is an update of the index and 2 a rebuild, here and in every other call of
  // RunIndexing.
  connect(update, &QToolButton::clicked, this, [this] { RunIndexing(3); });
  connect(rebuild, &QToolButton::clicked, this, [this] { RunIndexing(2); });
  connect(finish, &QToolButton::clicked, this, [this] {
    if (host_ != nullptr) host_->Stop();
    RefreshStatus();
  });
  connect(opts, &QToolButton::clicked, this, [this] { ShowOptions(); });
}

// Builds the help menu once. Entries that need an address are created in any case and hidden when
// that address is not configured.
void TForm1::BuildHelpMenu() {
  help_menu_ = new QMenu(this);
  help_menu_->setObjectName(QStringLiteral("HelpMenu"));
  // Returns the action so that the caller can hide it. The handlers capture their strings by
  // value, because the locals of this function are gone when an entry is chosen.
  auto item = [this](const char* name, const char* text, std::function<void()> run) {
    QAction* a = help_menu_->addAction(U(text));
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, std::move(run));
    return a;
  };
  // The program's pages and addresses: offered once they are configured.
  const MakerLinks links = LoadMakerLinks(options_.program_dir);
  about_site_ = links.site;
  // Page names are appended directly, so the slash has to be there. For an empty address this
  // gives "/", which is never opened because the entries using it are hidden.
  const QString site = links.site.endsWith(u'/') ? links.site : links.site + u'/';
  // The subject is percent-encoded, since spaces or an "&" in it would break the mailto address.
  const auto mail = [this](const QString& address, const QString& subject) {
    OpenUrl(QStringLiteral("mailto:") + address + QStringLiteral("?subject=") +
            QString::fromUtf8(QUrl::toPercentEncoding(subject)));
  };
  item("N1", "Загрузить новую версию", [this, site] {
    OpenUrl(site + QStringLiteral("dorodido_vuroruva.ded"));
  })->setVisible(!links.site.isEmpty());
  help_menu_->addSeparator();
  item("N3", "Справка", [this] { OpenHelpPage(QStringLiteral("help.html")); });
  help_menu_->addSeparator();
  item("N5", "Написать отзыв", [mail, a = links.feedback] {
    mail(a, QStringLiteral("Feedback about ") + QString::fromLatin1(kProductLine));
  })->setVisible(!links.feedback.isEmpty());
  item("N6", "Сообщить об ошибке", [mail, a = links.support] {
    mail(a, QStringLiteral("Bug in ") + QString::fromLatin1(kProductLine));
  })->setVisible(!links.support.isEmpty());
  item("N12", "Персональный поиск в локальной сети", [this, site] {
    OpenUrl(site + QStringLiteral("redurade_rarozodize.ziv"));
  })->setVisible(!links.site.isEmpty());
  item("N7", "Корпоративная поисковая система", [this, site] {
    OpenUrl(site + QStringLiteral("duvodaz_erodo.vev"));
  })->setVisible(!links.site.isEmpty());
  help_menu_->addSeparator();
  item("N9", "Домашняя страничка разработчика", [this, site] {
    OpenUrl(site);
  })->setVisible(!links.site.isEmpty());
  help_menu_->addSeparator();
  item("N13", "Файлы, не попавшие в индекс", [this] { ShowSkipped(); });
  item("N11", "О программе", [this] { ShowAbout(); });
  help_but_->setMenu(help_menu_);
}

// Creates the dialog on first use and keeps it; later calls reload its list, which may have
// changed since. The dialog gets its work as callbacks and so needs no knowledge of the host.
void TForm1::ShowSkipped() {
  if (skipped_dialog_ == nullptr) {
    SkippedDialog::Actions actions;
    const std::string home = options_.program_dir;
    actions.load = [home] {
      return collection::ReadSkippedItems(service::IndexFolderOfHome(home), nullptr);
    };
    actions.try_again = [this](const std::string& path) {
      return host_ != nullptr && host_->TryAgain(path);
    };
    // Read them now: an update passes quickly over what has not changed.
    actions.tried = [this] { RunIndexing(3); };
    actions.show_in_folder = [this](const std::string& path) {
      // The folder keeps its final slash: "/a/b.txt" opens "/a/". A path without any slash is
      // opened as it is.
      const size_t slash = path.find_last_of('/');
      const std::string folder = slash == std::string::npos ? path : path.substr(0, slash + 1);
      OpenUrl(FileUriOf(folder));
    };
    skipped_dialog_ = new SkippedDialog(std::move(actions), this);
  } else {
    skipped_dialog_->Reload();
  }
  skipped_dialog_->show();
  skipped_dialog_->raise();
  skipped_dialog_->activateWindow();
}

// Builds the tray menu, then tries to show the icon. The menu and tray_search_ must exist first,
// because CreateTrayIcon attaches the one and its click handler triggers the other.
void TForm1::InitTrayIcon() {
  tray_menu_ = new QMenu(this);
  tray_menu_->setObjectName(QStringLiteral("TrayMenu"));
  auto item = [this](QMenu* menu, const char* name, const char* text,
                     std::function<void()> run) {
    QAction* a = menu->addAction(U(text));
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, std::move(run));
    return a;
  };
  QAction* search_item = item(tray_menu_, "MenuItem1", "Поиск", [this] {
    // A quit asked for earlier is withdrawn, since the user now wants to go on working.
    close_.CancelQuitRequest();
    SearchAllDAta(QString());
    ShowMainWindow();
  });
  tray_menu_->addSeparator();
  QMenu* more = tray_menu_->addMenu(U("Больше"));
  more->setObjectName(QStringLiteral("MenuItem2"));
  item(more, "MenuItem3", "Обновить индекс", [this] { RunIndexing(3); });
  item(more, "MenuItem4", "Перестроить индекс", [this] { RunIndexing(2); });
  more->addSeparator();
  item(more, "MenuItem6", "Настройки программы", [this] {
    close_.CancelQuitRequest();
    ShowMainWindow();
    ShowOptions();
  });
  item(more, "MenuItem7", "Остановить индексацию", [this] {
    if (host_ != nullptr) host_->Stop();
    RefreshStatus();
  });
  tray_menu_->addSeparator();
  item(tray_menu_, "MenuItem9", "Выход", [this] { RequestQuit(); });

  tray_search_ = search_item;
  if (!CreateTrayIcon()) {
    // The panel often starts after the program at login: look again for a
    // while, cheaply.
    auto* look = new QTimer(this);
    look->setObjectName(QStringLiteral("TrayLook"));
    // The counter lives in the mutable lambda. The timer ends and deletes itself on the first
    // success or after kTrayLooks attempts; after that no more icon is looked for.
    connect(look, &QTimer::timeout, this, [this, look, tries = 0]() mutable {
      if (CreateTrayIcon() || ++tries >= kTrayLooks) {
        look->stop();
        look->deleteLater();
      }
    });
    look->start(options_.tray_look_ms);
  }
}

// Returns whether the icon exists afterwards. Calling it again is harmless: an existing icon is
// kept. The tray_available option, when set, replaces Qt's own answer.
bool TForm1::CreateTrayIcon() {
  if (tray_ != nullptr) return true;
  const bool available = options_.tray_available ? options_.tray_available()
                                                 : QSystemTrayIcon::isSystemTrayAvailable();
  if (!available) return false;
  tray_ = new QSystemTrayIcon(ApplicationIcon(), this);
  tray_->setContextMenu(tray_menu_);
  tray_->setToolTip(windowTitle());
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    // A double click is the same as choosing the search entry. The next line lets just the single
    // click through to the menu, so other reasons such as a context click, for which Qt opens the
    // context menu, are not handled twice.
    if (why == QSystemTrayIcon::DoubleClick) tray_search_->trigger();
    if (why != QSystemTrayIcon::Trigger) return;
    // Where the icon is, when the tray tells; Wayland gives no cursor
    // position, and there a click opens the window instead.
    const QRect icon = tray_->geometry();
    if (icon.isValid()) {
      tray_menu_->popup(icon.center());
    } else if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
      tray_search_->trigger();
    } else {
      tray_menu_->popup(QCursor::pos());
    }
  });
  tray_->show();
  if (host_ != nullptr) host_->Log("[TRAY] icon shown");
  if (on_tray_shown) on_tray_shown();
  return true;
}

// Tells whether the window may be hidden and still be reached. Without the option's override both
// are needed: an icon of our own and a tray in the desktop.
bool TForm1::tray_available() const {
  if (options_.tray_available) return options_.tray_available();
  return tray_ != nullptr && QSystemTrayIcon::isSystemTrayAvailable();
}

// Restores the stored place if there is a usable one; otherwise the window takes the width of the
// primary screen and nearly its height.
void TForm1::PlaceWindow() {
  const WindowPlacement p = host_ != nullptr ? host_->LoadPlacement() : WindowPlacement{};
  if (p.present && p.width > 0 && p.height > 0) {
    QRect wanted(p.x, p.y, std::max(p.width, minimumWidth()), std::max(p.height, minimumHeight()));
    // A place on a screen that is gone (a laptop taken from its dock) is
    // moved onto the primary one, made to fit it.
    bool on_screen = false;
    for (const QScreen* s : QGuiApplication::screens()) {
      const QRect seen = s->availableGeometry().intersected(wanted);
      // At least 100 by 50 pixels must be visible on a single screen, enough to grab the window. A
      // window stored at x = 2000 shows nothing on a lone screen 1920 wide and counts as lost.
      if (seen.width() >= 100 && seen.height() >= 50) on_screen = true;
    }
    if (!on_screen) {
      if (const QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect desk = s->availableGeometry();
        // Shrinks to the screen first and grows to the minimum size second, so on a very small
        // screen the minimum wins.
        wanted.setSize(wanted.size().boundedTo(desk.size()).expandedTo(minimumSize()));
        wanted.moveTopLeft(desk.topLeft());
        if (host_ != nullptr) host_->Log("[PLACE] the stored place is off every screen");
      }
    }
    setGeometry(wanted);
    return;
  }
  const QScreen* screen = QApplication::primaryScreen();
  // With no screen known, a desk of 1024 by 768 is assumed, which gives a height of 738.
  const QRect desk = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  setGeometry(desk.left(), desk.top(), desk.width(), std::max(desk.height() - 30, minimumHeight()));
}

// Stores the window's place and the preview pane's layout.
void TForm1::SaveCoords() {
  if (host_ == nullptr) return;
  // Loaded first so that fields of the placement not set here keep their stored values.
  WindowPlacement p = host_->LoadPlacement();
  // geometry() leaves out the window frame, and PlaceWindow uses setGeometry, which does too.
  // Mixing in frame positions would shift the window at each start.
  const QRect g = geometry();
  p.x = g.x();
  p.y = g.y();
  p.width = g.width();
  p.height = g.height();
  p.pv_right = results_area_->pane_right();
  p.pv_metric = results_area_->pane_metric();
  p.present = true;
  host_->SavePlacement(p);
}

// Takes a snapshot of all fields, including those of hidden panels, without changing anything.
// Texts are converted to the internal encoding; combos give their line numbers.
CriteriaFormState TForm1::FormState() const {
  CriteriaFormState f;
  // Before the first SelectCategory, or while SetLocalization resets it, the category can be
  // negative; it then counts as 0.
  f.category = category_ < 0 ? 0 : category_;
  f.search_text = Internal(edit2_->text());
  f.format_line = formats_->currentIndex();
  // Name words are made as the indexer makes them from a name.
  f.file_name = foundation::NameWordsText(file_name_->text().toStdString());
  f.folder = NameBytes(folder_->currentText());
  // A folder put in the list keeps its own bytes (a name that is not UTF-8
  // shows U+FFFD), as long as the text shown is still its own.
  if (const int line = folder_->currentIndex();
      line >= 0 && folder_->itemText(line) == folder_->currentText()) {
    const QByteArray bytes = folder_->itemData(line).toByteArray();
    if (!bytes.isEmpty()) f.folder = bytes.toStdString();
  }
  // The "select folder" line is a command and not a folder, so it means no folder criterion.
  if (f.folder == kSelectFolderLine) f.folder.clear();
  f.size_line = sizes_->currentIndex();
  f.contact_name = Internal(contact_name_->text());
  f.company = Internal(company_->text());
  f.subject = Internal(subject_->text());
  f.sender = Internal(sender_->text());
  f.recipient = Internal(recipient_->text());
  f.importance_line = importance_->currentIndex();
  f.audio_title = Internal(title_->text());
  f.artist = Internal(artist_->text());
  f.album = Internal(album_->text());
  f.genre = Internal(genre_->text());
  f.date_preset_line = std::max(0, date_presets_->currentIndex());
  // Dates are passed as day numbers counted from 30 December 1899; 1 January 2000 is 36526.
  // ApplyFormState does the reverse.
  f.date_start = DateOf(date_from_->date());
  f.date_single = DateOf(date_to_->date());
  f.citations = citations_->isChecked();
  return f;
}

// Turns the current fields into a request, using the local time of the call. Callers with
// check_only set read just the number of filled criteria.
CriteriaRequest TForm1::GetSearchCriterias(bool check_only) const {
  return ui::GetSearchCriterias(FormState(), check_only, platform::NowLocalDateTime());
}

// Called on each change of a field, so the refine button shows that criteria are set even while
// their area is folded away.
void TForm1::CheckFilledSearchFields() { TurnSearchFieldsHrist(GetSearchCriterias(true).filled); }

// One or more filled criteria give the marked icon. The property carries the same state for code
// that cannot compare icons.
void TForm1::TurnSearchFieldsHrist(int filled) {
  refine_->setIcon(filled <= 0 ? ProgramIcon("", "refine") : ProgramIcon("", "refine-filled"));
  refine_->setProperty("filled", filled > 0);
}

// The threads_busy hook replaces the real test when set. Without threads nothing is ever busy, and
// Search can go on to report the missing index.
bool TForm1::ThreadsBusy() const {
  if (threads_busy) return threads_busy();
  return threads_ && threads_->running() > 0;
}

// Starts one waiting request if the search threads are free, in a fixed order: open a row, search,
// sort, change the view, fetch rows. Each request is cleared before it is carried out, so a new
// one made meanwhile is not lost. If a search and a sort both wait, the search runs and the sort
// is dropped with the old result.
void TForm1::RunWhenIdle() {
  if (!pending_.any()) return;
  if (ThreadsBusy()) {
    // The search threads say nothing when they end: look again shortly,
    // one timer for every kind of waiting request.
    if (!idle_wait_->isActive()) idle_wait_->start();
    return;
  }
  // One request at a time, each starting a thread; the rest wait for it.
  if (pending_.open_row >= 0) {
    // -1 stands for no row; row 0 is a valid request.
    const int32_t row = std::exchange(pending_.open_row, -1);
    threads_->ShowResultDocument(2, row, false, 0);
  } else if (pending_.search) {
    // A new result makes the older requests on the old one moot.
    const bool keep = pending_.keep_selection;
    const bool blank_ok = pending_.blank_ok;
    pending_ = {};
    // A request from SearchOrShowEmpty goes back there, so the field is tested as it is now and
    // not as it was when the request was made.
    if (blank_ok) {
      SearchOrShowEmpty();
    } else {
      Search(keep);
    }
  } else if (pending_.sort) {
    pending_.sort = false;
    // Announced before the thread starts, since the thread could deliver before a later call was
    // reached.
    model_->ExpectDelivery();
    threads_->SortResults(pending_.sort_key, pending_.sort_descending);
  } else if (pending_.view) {
    pending_.view = false;
    // The toggle's state when the view really changes: quick toggles end
    // in the last one.
    const bool on = citations_->isChecked();
    model_->set_citations(on);
    threads_->ChangeResultView(on ? 1 : 0);
  } else if (pending_.fetch) {
    pending_.fetch = false;
    threads_->RepaintResults();
  }
  // The request just started has probably made the threads busy, so what is left is looked at
  // again in 10 ms.
  if (pending_.any()) idle_wait_->start();
}

// Starts a search with the current fields, blank or not; callers that want the hint for blank
// fields use SearchOrShowEmpty. keep_selection is for repeating a search without losing the
// selected row.
void TForm1::Search(bool keep_selection) {
  // A thread still at work (reading further rows of the last result, a
  // preview) would turn the new search away: it starts as soon as that one
  // is done, once however often it was asked for meanwhile.
  if (ThreadsBusy()) {
    // The last caller decides: its keep_selection replaces an earlier one, and a plain Search
    // cancels blank_ok, so it runs even if the fields are blank. The fields themselves are read
    // when the search starts, not now.
    pending_.search = true;
    pending_.keep_selection = keep_selection;
    pending_.blank_ok = false;
    RunWhenIdle();
    return;
  }
  const CriteriaRequest r = GetSearchCriterias(false);
  TurnSearchFieldsHrist(r.filled);
  // The old notes belong to the old query; new ones come with its results.
  notes_line_->hide();
  ++searches_started_;
  // Non-zero means there is a search that ExternalSearchGo can repeat after an indexing run.
  ++results_asked_;
  if (!threads_) {
    // The display is brought to its empty state and on_search_shown is still called, so whoever
    // waits for the end of a search is not left waiting.
    model_->ShowMessage("No index is open.");
    SearchResultUpdate(false);
    if (on_search_shown) on_search_shown();
    return;
  }
  search::THTMLVisualSC display;
  display.citations = r.citations;
  // The model and the thread must agree on whether citations are shown, so both get the value from
  // the same request.
  model_->set_citations(r.citations);
  model_->ExpectDelivery();
  // A new search begins sorted by weight, whatever order was chosen for the previous result.
  threads_->StartSearch(r.criterias, r.count, r.date_filter, display, r.citations ? 1 : 0,
                        keep_selection, search::kSortByWeight, false, host_->index_name());
}

// Runs when the typing pause is over. The running search is told to stop, and the new one waits in
// pending_ until its thread has ended.
void TForm1::SearchAsTyped() {
  // What the older search would show is already out of date.
  if (threads_) threads_->TerminateSearches();
  SearchOrShowEmpty();
}

// Like Search, but blank fields give a hint in place of results.
void TForm1::SearchOrShowEmpty() {
  if (ThreadsBusy()) {
    // blank_ok is set only if no search waits yet. A plain Search already waiting keeps its claim
    // to run with blank fields.
    if (!pending_.search) pending_.blank_ok = true;
    pending_.search = true;
    RunWhenIdle();
    return;
  }
  // Nothing asked for: an empty result rather than every document ranked.
  if (edit2_->text().trimmed().isEmpty() && GetSearchCriterias(true).filled == 0) {
    TurnSearchFieldsHrist(0);
    // There is now no search to repeat, so the end of an indexing run leaves the hint in place.
    results_asked_ = 0;
    model_->ShowMessage(kNothingAskedMessage);
    SearchResultUpdate(false);
    if (on_search_shown) on_search_shown();
    return;
  }
  Search(false);
}

// Many calls while a thread is busy set the same flag and lead to one fetch.
void TForm1::FetchMoreRows() {
  pending_.fetch = true;
  RunWhenIdle();
}

// For fields that search as soon as they change. It stays quiet while code sets several fields in
// a row.
void TForm1::SearchChanged() {
  if (!clearing_) Search(false);
}

// Shows or hides the hit count line. With nothing found the preview is closed too, as its document
// belongs to the previous result.
void TForm1::SearchResultUpdate(bool found) {
  found_bar_->setVisible(found);
  if (!found) results_area_->pane()->ShowFullDocWin(false);
  if (host_ != nullptr)
    host_->Log("[SEARCH_RESULT] found=" + std::to_string(found ? model_->found() : 0));
}

// Shows the panels of a category in the order PanelsOfCategory gives. It starts no search; callers
// do that once all their changes are made. The current category returns at once, so a forced
// rebuild needs category_ changed first.
void TForm1::SelectCategory(int category) {
  if (category == category_) return;
  clear_->hide();
  for (auto& [kind, panel] : panels_) {
    panel->hide();
    // All panels leave the layout, because those added back below must come in the category's
    // order and not in that of an earlier one.
    criteria_layout_->removeWidget(panel);
  }
  QFrame* lowest = nullptr;
  for (CriteriaPanel p : PanelsOfCategory(category)) {
    QFrame* panel = panels_[p];
    criteria_layout_->addWidget(panel);
    panel->show();
    lowest = panel;
  }
  // Set before CheckFilledSearchFields, which reads the category through FormState.
  category_ = category;
  if (QAbstractButton* b = categories_->button(category); b != nullptr && !b->isChecked())
    b->setChecked(true);
  if (lowest != nullptr) {
    // setParent hides a widget, hence the show() after it. A category without panels leaves the
    // button hidden.
    clear_->setParent(lowest);
    static_cast<QHBoxLayout*>(lowest->layout())->addWidget(clear_);
    clear_->show();
  }
  CheckFilledSearchFields();
}

// Empties the search field and the panels of the current category; panels outside it keep their
// content. It searches nothing itself, and it ends with clearing_ false, which a caller with more
// fields to set must allow for.
void TForm1::ClearCriterias() {
  clearing_ = true;
  edit2_->clear();
  for (CriteriaPanel p : PanelsOfCategory(category_)) {
    QFrame* panel = panels_[p];
    for (QLineEdit* e : panel->findChildren<QLineEdit*>()) {
      // The edits inside the combos and the date pickers belong to them:
      // emptied, a picker would keep a date the user no longer sees.
      if (qobject_cast<QComboBox*>(e->parent()) != nullptr ||
          qobject_cast<QAbstractSpinBox*>(e->parent()) != nullptr)
        continue;
      e->clear();
    }
    for (QDateEdit* d : panel->findChildren<QDateEdit*>())
      d->setDate(d == date_from_ ? kDefaultFromDate : QDate::currentDate());
    for (QComboBox* c : panel->findChildren<QComboBox*>()) {
      if (c == folder_) {
        // Both the line and the text are reset, because FormState reads both.
        c->setCurrentIndex(-1);
        c->setEditText(QString());
      } else {
        c->setCurrentIndex(0);
      }
    }
  }
  DateTypeChangeWithoutSearch();
  clearing_ = false;
  CheckFilledSearchFields();
}

// Starts afresh in category 0 with the given text. The criteria are cleared before the category
// changes, because ClearCriterias works on the panels of the category being left. An empty text
// ends in the hint.
void TForm1::SearchAllDAta(const QString& text) {
  ClearCriterias();
  edit2_->setText(text);
  if (category_ != 0) SelectCategory(0);
  SearchOrShowEmpty();
}

void TForm1::DateTypeChangeWithoutSearch() {
  const DateControls c = ShowDateControls(date_presets_->currentIndex() + 1);
  date_from_->setVisible(c.start_picker);
  date_to_->setVisible(c.end_picker);
  date_presets_->setMinimumWidth(c.presets_width / 2);
}

// The controls are adjusted before the search so that the window matches the dates being searched.
void TForm1::DateTypeChange() {
  DateTypeChangeWithoutSearch();
  CheckFilledSearchFields();
  Search(false);
}

// Handles the one line that opens the folder dialog. For all other lines it returns, as the change
// of text has already started the search.
void TForm1::FolderComboActivated(int line) {
  const QString text = folder_->itemText(line);
  if (text.toLower() != QString::fromUtf8(kSelectFolderLine.data(),
                                          static_cast<qsizetype>(kSelectFolderLine.size()))
                            .toLower())
    return;
  const QString chosen = QFileDialog::getExistingDirectory(
      this, QStringLiteral("Select folder to search"), QString(), QFileDialog::ShowDirsOnly);
  // Changing the list changes the text as well; without the flag that would start searches on
  // half-made states.
  clearing_ = true;
  // A cancelled dialog leaves no folder criterion, rather than the text of the command line.
  if (chosen.isEmpty()) {
    folder_->setCurrentIndex(-1);
    folder_->setEditText(QString());
    clearing_ = false;
    return;
  }
  // Inserted on top, which moves the "select folder" line down; that line is recognised by its
  // text and not by its number. The new line has no data of its own, so FormState takes the folder
  // from the text.
  folder_->insertItem(0, chosen);
  folder_->setCurrentIndex(0);
  clearing_ = false;
  Search(false);
}

// A minimised window has to be restored first; show() alone would leave it minimised.
void TForm1::ShowMainWindow() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

// For a start without a window. If no tray has turned up after grace_ms, the window is shown,
// since nothing else on the desktop would lead to the program.
void TForm1::StartHidden(int grace_ms) {
  if (tray_available()) return;
  const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
  // The variable may hold several names parted by colons: "ubuntu:GNOME" matches, and case does
  // not matter.
  if (desktop.split(u':').contains(QStringLiteral("GNOME"), Qt::CaseInsensitive)) {
    if (host_ != nullptr) host_->Log("[TRAY] none under GNOME: the window stays hidden");
    return;
  }
  QTimer::singleShot(grace_ms, this, [this] {
    // Tested again at the end of the wait: the tray may have come, or the program may have been
    // closed.
    if (!tray_available() && !closed_) ShowMainWindow();
  });
}

// Carries out a command sent from outside, such as a toolbar. Numbers outside kCmdSearch to
// kCmdRebuild are dropped before they are logged.
void TForm1::ExecuteExternalCommand(bool at_startup, int32_t command, const std::string& text) {
  if (command < kCmdSearch || command > kCmdRebuild) return;
  if (host_ != nullptr)
    host_->Log("[EXTERNAL_COMMAND] " + std::to_string(command) + " " + text +
               (at_startup ? " (start-up)" : ""));
  // Every command but a search shows the window here; the search does so in its own case, after
  // the start-up test.
  if (command != kCmdSearch) ShowMainWindow();
  switch (command) {
    case kCmdSearch:
      // At start-up the constructor has already put the toolbar's text into the field and run the
      // first search.
      if (at_startup) return;
      ShowMainWindow();
      SearchAllDAta(FromInternal(text));
      break;
    case kCmdStopIndexing:
      if (host_ != nullptr) host_->Stop();
      RefreshStatus();
      break;
    case kCmdUpdate:
      RunIndexing(3);
      break;
    case kCmdOptions:
      ShowOptions();
      break;
    case kCmdQuit:
      RequestQuit();
      break;
    case kCmdRebuild:
      RunIndexing(2);
      break;
    default:
      break;
  }
}

// Handles messages sent between processes and returns whether the name was known. The sender's
// process id in wparam lets the program ignore its own toolbar and focus broadcasts; these still
// count as handled.
bool TForm1::DefaultHandler(const std::string& name, int64_t wparam) {
  // A broadcast reaches its sender too.
  const bool own = wparam == static_cast<int64_t>(::getpid());
  // Tested without regard to the sender. The quit is marked as confirmed before the usual closing
  // path is taken.
  if (name == kMsgExternalExit) {
    close_.RequestQuitConfirmed();
    Close_Form();
    return true;
  }
  if (name == kMsgToolbarSearch) {
    if (own) return true;
    close_.CancelQuitRequest();
    ShowMainWindow();
    int32_t command = 0;
    std::string text;
    // The message itself is just a signal; the command and its text are read from the toolbar
    // channel.
    TMsgGet().Read(&command, &text);
    ExecuteExternalCommand(false, command, text);
    return true;
  }
  if (name == kMsgChangeFocus) {
    if (own) return true;
    if (host_ != nullptr) host_->Log("[CHANGE_FOCUS] shown for another start");
    close_.CancelQuitRequest();
    ShowMainWindow();
    return true;
  }
  // The mail plug-in's notice: the engine reads the plug-in's queue.
  if (name == kMsgPlugin) {
    if (host_ != nullptr) (void)host_->HandleMessage(name, wparam);
    return true;
  }
  return false;
}

// Records the wish to quit first, so that Close_Form can tell it from a plain closing of the
// window, which may merely hide it.
void TForm1::RequestQuit() {
  close_.RequestQuit();
  Close_Form();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Makes up for a refresh that ExternalSearchGo put off while the window was hidden. The zero
  // timer lets the window finish showing before the search starts.
  if (refresh_when_shown_) QTimer::singleShot(0, this, [this] { ExternalSearchGo(); });
}

// Qt's own closing is refused in every case. Close_Form decides whether the window hides, stays or
// ends, and hides it itself.
void TForm1::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (!closed_) Close_Form();
}

// Can run several times for one quit: first to start the engine's shutdown, then again from
// EngineQuitDone with quit_done_ set. After the final close closed_ makes each further call do
// nothing.
void TForm1::Close_Form() {
  if (closed_) return;
  CloseProtocol::Engine e = host_ != nullptr ? host_->CloseState() : CloseProtocol::Engine{};
  // The protocol is told about open dialogs and about how far the quit has come; the decision
  // itself is made in OnClose.
  e.modal_open = about_->isVisible() || options_form_->isVisible();
  e.quit_under_way = quit_under_way_;
  e.quit_done = quit_done_;
  // Passed as a function, so the question appears only if the protocol calls it. The ask_quit hook
  // replaces the message box. A hidden window is not used as the parent.
  const auto ask = [this] {
    if (ask_quit) return ask_quit();
    return QMessageBox::question(isVisible() ? this : nullptr, QStringLiteral("ROZORE Varudara"),
                                 QString::fromUtf8(kQuitQuestion.data(),
                                                   static_cast<qsizetype>(kQuitQuestion.size())),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  switch (close_.OnClose(e, tray_available(), ask)) {
    case CloseAction::kHide:
      hide();
      break;
    case CloseAction::kRefuse:
    case CloseAction::kWaitForEngine:
      break;
    // The engine saves without blocking the window, and the closing goes on when it reports back.
    case CloseAction::kQuitEngine:
      quit_under_way_ = true;
      status_label_->setText(QStringLiteral("Saving changes..."));
      // The report is queued to the application's thread, because widgets may be touched only
      // there. The QPointer is tested inside the queued call, so a window destroyed in the
      // meantime is skipped.
      host_->Quit([self = QPointer<TForm1>(this)] {
        QMetaObject::invokeMethod(
            qApp,
            [self] {
              if (self) self->EngineQuitDone();
            },
            Qt::QueuedConnection);
      });
      break;
    case CloseAction::kClose:
      // The place is stored while the window is still shown; on_closed comes last, when all the
      // state is final.
      SaveCoords();
      closed_ = true;
      hide();
      if (tray_ != nullptr) tray_->hide();
      if (on_closed) on_closed();
      break;
  }
}

// The second half of a quit: with quit_done_ set, the protocol can now go on to the final close.
void TForm1::EngineQuitDone() {
  quit_under_way_ = false;
  quit_done_ = true;
  Close_Form();
}

// Ends without a question and without a return to the event loop: it blocks until the engine has
// quit. closed_ keeps a later close event from starting the process again.
void TForm1::EndSession() {
  if (closed_) return;
  if (host_ != nullptr) host_->QuitAndWait();
  SaveCoords();
  closed_ = true;
  hide();
  if (tray_ != nullptr) tray_->hide();
  if (on_closed) on_closed();
}

// Applies the current language table to the window and its dialogs, then repairs what new texts
// undo: the pane's own texts, the mnemonics and the place of the Clear button.
void TForm1::SetLocalization() {
  const TmhQuickIni table = CurrentTable(options_.program_dir);
  const TMyLang lang(table);
  lang.Localise(this);
  lang.Localise(about_);
  lang.Localise(options_form_);
  lang.Localise(options_form_->picker());
  lang.Localise(smart_dialog_);
  results_area_->pane()->FollowLanguage();
  AddMnemonics();
  // The criteria area puts its Clear button back into the lowest panel.
  const int c = category_;
  // An impossible category makes SelectCategory rebuild the rows instead of returning because
  // nothing changed.
  category_ = -1;
  SelectCategory(c);
}

void TForm1::AddMnemonics() {
  // Alt+letter reaches each field of the shown panels: the first letter of
  // its label not taken yet.
  QString taken = QStringLiteral("fq");  // Ctrl+F and Ctrl+Q are the window's own
  for (auto& [kind, panel] : panels_) {
    for (QLabel* label : panel->findChildren<QLabel*>()) {
      if (label->buddy() == nullptr) continue;
      QString text = label->text();
      // Marks from an earlier run are removed first, so the function can be called again after
      // each change of language.
      text.remove(u'&');
      int at = -1;
      for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i).toLower();
        if (c.isLetter() && !taken.contains(c)) {
          // Letters are shared out over all panels, hidden ones too, so they stay the same when
          // the category changes. After "Title:" has taken t, "Topic:" becomes "T&opic:". A label
          // with no free letter gets none.
          at = i;
          taken += c;
          break;
        }
      }
      if (at >= 0) text.insert(at, u'&');
      label->setText(text);
    }
  }
}

// The address is set before each showing, as the box takes it from here.
void TForm1::ShowAbout() {
  about_->set_site(about_site_);
  about_->PrepareAndShow(QString::fromLatin1(kProductLine));
}

// Rebuilds the whole menu. The actions hold a folder's index in the store, which is correct
// because the menu is filled anew before each opening.
void TForm1::FillSmartMenu() {
  smart_menu_->clear();
  search::TSmartFolders* store = host_ != nullptr ? host_->smart_folders() : nullptr;
  const int count = store != nullptr ? static_cast<int>(store->size()) : 0;
  QMenu* remove = nullptr;
  for (int i = 0; i < count; ++i) {
    const std::optional<search::TSmartFolder> folder = store->GetFolder(i, true);
    if (!folder) break;
    const QString name = FromInternal(folder->name);
    QAction* open = smart_menu_->addAction(ProgramIcon("folder-saved-search", "smart"), name);
    connect(open, &QAction::triggered, this, [this, i] { OpenSmartFolder(i); });
    // Made with the first folder, so an empty store offers no delete submenu.
    if (remove == nullptr) remove = new QMenu(U("Delete Smart Folder"), smart_menu_);
    QAction* del = remove->addAction(name);
    // The name is captured by value, so the question shows the same name the menu did.
    connect(del, &QAction::triggered, this, [this, i, name] {
      if (QMessageBox::question(this, QStringLiteral("ROZORE Varudara"),
                                U("Delete the smart folder \"%1\"?").arg(name)) ==
          QMessageBox::Yes)
        DeleteSmartFolder(i);
    });
  }
  if (count == 0) {
    QAction* none = smart_menu_->addAction(U("No smart folders yet"));
    none->setEnabled(false);
  }
  smart_menu_->addSeparator();
  QAction* save = smart_menu_->addAction(U("Save Search as Smart Folder..."));
  save->setObjectName(QStringLiteral("SaveSmartFolder"));
  // Without a store there is nowhere to save to.
  save->setEnabled(store != nullptr);
  connect(save, &QAction::triggered, this, &TForm1::SaveSmartFolder);
  if (remove != nullptr) smart_menu_->addMenu(remove);
}

// Fills the form from a stored folder and searches. It returns false if there is no store or no
// such folder. The present form state is passed along as the base for the folder's criteria.
bool TForm1::OpenSmartFolder(int index) {
  search::TSmartFolders* store = host_ != nullptr ? host_->smart_folders() : nullptr;
  if (store == nullptr) return false;
  const std::optional<search::TSmartFolder> folder = store->GetFolder(index, true);
  if (!folder) return false;
  CriteriaFormState form;
  // A false result does not stop the opening: the criteria that can be shown are applied, and the
  // user is told that the rest is left out.
  if (!FormStateOfSmartFolder(*folder, FormState(), &form)) {
    host_->Log("[SMART_FOLDER] \"" + folder->name + "\" holds criteria the search bar cannot show");
    SetStatusMessage(U("Some criteria of this smart folder cannot be shown here and are left out."));
  }
  ApplyFormState(form);
  Search(false);
  return true;
}

// Writes a whole form state into the widgets, the reverse of FormState, without starting a search
// from the field changes. The caller searches afterwards.
void TForm1::ApplyFormState(const CriteriaFormState& f) {
  clearing_ = true;
  ClearCriterias();
  // Set again because ClearCriterias ends by switching it off. Without this line the combos and
  // dates below would each start a search.
  clearing_ = true;
  SelectCategory(f.category);
  edit2_->setText(FromInternal(f.search_text));
  formats_->setCurrentIndex(f.format_line);
  file_name_->setText(FromInternal(f.file_name));
  if (f.folder.empty()) {
    folder_->setCurrentIndex(-1);
    folder_->setEditText(QString());
  } else {
    const QString folder = FromName(f.folder);
    // Looked up by bytes and not by the text shown, since two names that are not valid UTF-8 can
    // look the same. A new line carries its bytes as data, from which FormState gets the exact
    // name back.
    int line = folder_->findData(QByteArray::fromStdString(f.folder));
    if (line < 0) {
      folder_->insertItem(0, folder, QByteArray::fromStdString(f.folder));
      line = 0;
    }
    folder_->setCurrentIndex(line);
  }
  sizes_->setCurrentIndex(f.size_line);
  contact_name_->setText(FromInternal(f.contact_name));
  company_->setText(FromInternal(f.company));
  subject_->setText(FromInternal(f.subject));
  sender_->setText(FromInternal(f.sender));
  recipient_->setText(FromInternal(f.recipient));
  importance_->setCurrentIndex(f.importance_line);
  title_->setText(FromInternal(f.audio_title));
  artist_->setText(FromInternal(f.artist));
  album_->setText(FromInternal(f.album));
  genre_->setText(FromInternal(f.genre));
  date_presets_->setCurrentIndex(f.date_preset_line);
  const QDate epoch(1899, 12, 30);
  // The start is set before the end: its handler may push the old end forward, and the stored end
  // then replaces it. A value of 0 or less leaves the picker as it is.
  if (f.date_start > 0) date_from_->setDate(epoch.addDays(static_cast<qint64>(f.date_start)));
  if (f.date_single > 0) date_to_->setDate(epoch.addDays(static_cast<qint64>(f.date_single)));
  citations_->setChecked(f.citations);
  DateTypeChangeWithoutSearch();
  clearing_ = false;
  CheckFilledSearchFields();
}

// Asks for a name, refusing one already taken while the dialog is still open, and stores the
// current search under it.
void TForm1::SaveSmartFolder() {
  search::TSmartFolders* store = host_ != nullptr ? host_->smart_folders() : nullptr;
  if (store == nullptr) return;
  smart_dialog_->check_name = [store](const QString& name) {
    return store->IndexOf(Internal(name)) >= 0
               ? U("A smart folder with this name exists already.")
               : QString();
  };
  if (smart_dialog_->Ask() != TForm4::kSaveResult) return;
  SaveSmartFolderAs(smart_dialog_->name());
}

// Checks the name itself, so it can be used without the dialog. It returns false for a missing
// store, an unsuitable name or one that exists already; nothing is overwritten.
bool TForm1::SaveSmartFolderAs(const QString& name) {
  search::TSmartFolders* store = host_ != nullptr ? host_->smart_folders() : nullptr;
  if (store == nullptr || !SmartFolderNameProblem(name).isEmpty()) return false;
  // Trimmed before the test for duplicates, so "Work " and "Work" are the same name.
  const std::string internal = Internal(name.trimmed());
  if (store->IndexOf(internal) >= 0) return false;
  const CriteriaRequest r = GetSearchCriterias(false);
  store->AddFolder(internal, r.criterias, r.count, r.date_filter, SmartFolderPreset(r), true,
                   true);
  host_->Log("[SMART_FOLDER] saved \"" + internal + "\"");
  return true;
}

// Returns false when there is no store or the store does not remove the folder.
bool TForm1::DeleteSmartFolder(int index) {
  search::TSmartFolders* store = host_ != nullptr ? host_->smart_folders() : nullptr;
  return store != nullptr && store->RemoveFolder(index, true);
}

// Shows the options in the middle of the primary screen and acts on them after the dialog has
// closed. A second call while they are open, from the tray for instance, is ignored.
void TForm1::ShowOptions() {
  if (options_form_->isVisible()) return;
  options_form_->adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    options_form_->move(screen->availableGeometry().center() - options_form_->rect().center());
  if (host_ != nullptr) host_->Log("[OPTIONS] shown");
  const int result = options_form_->ShowModale();
  // Settings take effect only after a save; a cancelled dialog changes nothing here.
  if (result == kOptionsSaved && host_ != nullptr) {
    host_->Log("[OPTIONS] saved");
    host_->ApplySettings();
    as_you_type_ = ResultsAsYouType(options_.program_dir);
  }
}

// Chooses what the status line says. The indexer's text is handed to status_ first, then a recent
// notice may take the place of the resulting line.
void TForm1::RefreshStatus() {
  if (host_ == nullptr) return;
  // The indexer's text (an idle wait, the end of a run) stands until the
  // indexer clears it, whatever refreshes the line meanwhile.
  if (!engine_text_.empty()) {
    // This one text marks the end of a run and is kept as the final message; all others count as
    // progress.
    if (engine_text_ == "Finish Indexing...") {
      status_.SetFinalMessage(engine_text_);
    } else {
      status_.SetProgressMessage(engine_text_);
    }
  }
  // Computed even if a notice is shown instead, so that status_ keeps up with the engine.
  const QString line = FromName(status_.Refresh(host_->StatusState()));
  // A notice stands a minute unless the indexer has something to say.
  constexpr qint64 kNoticeMs = 60000;
  if (!notice_.isEmpty() && engine_text_.empty() &&
      QDateTime::currentMSecsSinceEpoch() - notice_shown_at_ < kNoticeMs &&
      !host_->StatusState().busy) {
    // All conditions must hold: a notice from 59 seconds ago stays, but gives way at once when a
    // run starts or the indexer sends a text.
    status_label_->setText(notice_);
    return;
  }
  status_label_->setText(line);
}

void TForm1::ExternalSearchGo() {
  // The list follows the index after a run: the same search again, keeping
  // the selected row. A hidden window does it when it is shown.
  if (results_asked_ == 0) return;
  if (!isVisible()) {
    // One flag is enough however many runs end while the window is hidden; showEvent then
    // refreshes once.
    refresh_when_shown_ = true;
    return;
  }
  refresh_when_shown_ = false;
  Search(true);
}

// Reports something important in three places: the status line with its tooltip, the log and a
// desktop notification. An empty text is ignored.
void TForm1::ShowNotice(const QString& text) {
  if (text.isEmpty()) return;
  notice_ = text;
  notice_shown_at_ = QDateTime::currentMSecsSinceEpoch();
  status_label_->setText(text);
  status_label_->setToolTip(text);
  if (host_ != nullptr) host_->Log("[NOTICE] " + Internal(text));
  DesktopNotices::Notice n;
  n.title = QStringLiteral("ROZORE Varudara");
  n.text = text;
  // The icon is held through a QPointer, because it may be gone by the time the fallback is used.
  n.fallback = [tray = QPointer<QSystemTrayIcon>(tray_), text] {
    if (tray != nullptr && tray->isVisible())
      tray->showMessage(QStringLiteral("ROZORE Varudara"), text, QSystemTrayIcon::Warning, 15000);
  };
  // The hook, when set, receives the notice instead of the desktop.
  if (notify) {
    notify(std::move(n));
  } else {
    notices_->Show(std::move(n));
  }
}

// The quiet form of ShowNotice: the text stands in the status line under the same time limit,
// without a log entry or a desktop notification.
void TForm1::ShowStatusNote(const QString& text) {
  notice_ = text;
  notice_shown_at_ = QDateTime::currentMSecsSinceEpoch();
  status_label_->setText(text);
}

// Starts an indexing run now or, if the engine is busy with smaller changes, as soon as it is
// free. While an update or a rebuild is under way the request is refused with a note.
void TForm1::RunIndexing(int work_mode) {
  if (host_ == nullptr) return;
  const TIndxStatusState state = host_->StatusState();
  if (!state.busy) {
    host_->Run(work_mode);
    RefreshStatus();
    return;
  }
  if (state.work_mode == 2 || state.work_mode == 3) {
    ShowStatusNote(QStringLiteral("Indexing is under way already."));
    return;
  }
  // Changes being indexed (or saved) now: the run starts right after them.
  waiting_run_ = work_mode;
  ShowStatusNote(work_mode == 2 ? QStringLiteral("Index Rebuild starts when the changes being "
                                                 "indexed now are done...")
                                : QStringLiteral("Index Update starts when the changes being "
                                                 "indexed now are done..."));
  // Created once and used again; start() below also restarts the wait if it is already running.
  if (run_wait_ == nullptr) {
    run_wait_ = new QTimer(this);
    run_wait_->setInterval(250);
    connect(run_wait_, &QTimer::timeout, this, [this] {
      if (waiting_run_ == 0 || host_->StatusState().busy) return;
      run_wait_->stop();
      // The request is taken out before the run starts, so it cannot start twice.
      const int mode = std::exchange(waiting_run_, 0);
      // The note about waiting must not cover the status of the run that now begins.
      notice_.clear();
      host_->Run(mode);
      RefreshStatus();
    });
  }
  run_wait_->start();
}

// Connects the window to the engine's signals. The notices that came up before the connection are
// fetched from the bridge at the end, or they would go unseen.
void TForm1::FollowEngine(EngineBridge* bridge) {
  connect(bridge, &EngineBridge::statusChanged, this, &TForm1::RefreshStatus);
  connect(bridge, &EngineBridge::statusText, this, &TForm1::SetStatusMessage);
  connect(bridge, &EngineBridge::notice, this, &TForm1::ShowNotice);
  // A finished run may have changed the index, so the shown result is searched again.
  connect(bridge, &EngineBridge::runFinished, this, [this](int, bool, int) {
    RefreshStatus();
    ExternalSearchGo();
  });
  for (const QString& text : bridge->StartNotices()) ShowNotice(text);
}

// Keeps the indexer's text until the next one replaces it; an empty text clears it and lets the
// computed status line show again. Without a host the text goes straight to the label.
void TForm1::SetStatusMessage(const QString& text) {
  engine_text_ = NameBytes(text);
  if (host_ == nullptr) {
    status_label_->setText(text);
    return;
  }
  RefreshStatus();
}

void TForm1::OpenUrl(const QString& url) { QDesktopServices::openUrl(QUrl(url)); }

void TForm1::OpenHelpPage(const QString& page) {
  // "help/" is appended directly, so program_dir must end in a slash. fromLocalFile treats the
  // path as a file name, so characters such as "#" in a folder name are not taken as parts of an
  // address.
  const QString path = FromName(options_.program_dir) + QStringLiteral("help/") + page;
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace ui

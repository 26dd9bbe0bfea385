#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "search/search_exec.h"
#include "search/smart_folders.h"
#include "test_util.h"
#include "ui/options_dialog.h"
#include "ui/about_box.h"
#include "ui/engine_bridge.h"
#include "ui/lang_table.h"
#include "ui/my_lang.h"
#include "ui/resident_host.h"
#include "ui/results_area.h"
#include "ui/results_grid.h"
#include "ui/smart_folder_dialog.h"
#include "ui/toolbar_channel.h"

namespace ui {
namespace {

// An engine that records what the window asked of it.
class RecordingHost : public EngineHost {
 public:
  std::string index_name() const override { return "1"; }
  void Run(int work_mode) override { runs.push_back(work_mode); }
  void Stop() override { ++stops; }
  void ApplySettings() override {}
  TIndxStatusState StatusState() const override { return status; }
  CloseProtocol::Engine CloseState() const override { return engine; }
  void Quit(std::function<void()> done) override {
    ++quits;
    pending_done = std::move(done);
  }
  void QuitAndWait() override { ++quit_waits; }
  search::TSearchIndex* search_index() override { return nullptr; }
  search::TSmartFolders* smart_folders() override { return smart.get(); }
  WindowPlacement LoadPlacement() const override { return placement; }
  void SavePlacement(const WindowPlacement& p) override {
    placement = p;
    ++saves;
  }
  bool HandleMessage(const std::string& name, int64_t sender) override {
    messages.emplace_back(name, sender);
    return true;
  }

  std::vector<int> runs;
  int stops = 0;
  int quits = 0;
  int quit_waits = 0;
  int saves = 0;
  std::function<void()> pending_done;
  std::vector<std::pair<std::string, int64_t>> messages;
  TIndxStatusState status;
  CloseProtocol::Engine engine;
  WindowPlacement placement;
  std::unique_ptr<search::TSmartFolders> smart;
};

template <typename T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

struct WindowFixture {
  explicit WindowFixture(bool tray = true) {
    TForm1::Options o;
    o.tray_available = [tray] { return tray; };
    window = std::make_unique<TForm1>(&host, o);
    window->ask_quit = [this] {
      ++questions;
      return answer;
    };
    window->on_closed = [this] { ++closed; };
  }
  RecordingHost host;
  std::unique_ptr<TForm1> window;
  int questions = 0;
  bool answer = true;
  int closed = 0;
};

TEST(MainWindow, CategoryButtonsShowTheirPanelsAndSendTheirCriteria) {
  WindowFixture f;
  TForm1* w = f.window.get();
  EXPECT_EQ(w->category(), 0);
  Child<QLineEdit>(w, "Edit2")->setText("report");
  Child<QToolButton>(w, "ToolButton27")->click();  // Emails
  EXPECT_EQ(w->category(), 2);
  EXPECT_FALSE(Child<QFrame>(w, "panel_mail")->isHidden());
  EXPECT_TRUE(Child<QFrame>(w, "panel_folderfile")->isHidden());
  Child<QLineEdit>(w, "Edit1")->setText("budget");
  Child<QComboBox>(w, "ComboBox1")->setCurrentIndex(1);  // High
  CriteriaRequest r = w->GetSearchCriterias(false);
  ASSERT_EQ(r.count, 3);
  EXPECT_EQ(r.criterias[0].value, "report");
  EXPECT_EQ(r.criterias[1].kind, 4);
  EXPECT_EQ(r.criterias[2].value, "2");
  EXPECT_EQ(r.criterias[2].kind, 8);
  EXPECT_EQ(r.filled, 2);
  // The Clear button sits in the lowest shown panel.
  EXPECT_EQ(Child<QToolButton>(w, "SpeedButton3")->parentWidget()->objectName(), "panel_mail");

  // Another category keeps what was typed in the hidden panel but does not send it.
  Child<QToolButton>(w, "ToolButton30")->click();  // Videos
  r = w->GetSearchCriterias(false);
  ASSERT_EQ(r.count, 2);
  EXPECT_EQ(r.criterias[1].value, "4");
  EXPECT_EQ(Child<QLineEdit>(w, "Edit1")->text(), "budget");
  EXPECT_EQ(Child<QToolButton>(w, "SpeedButton3")->parentWidget()->objectName(),
            "panel_folderfile");
}

TEST(MainWindow, SmartFolderSavesTheSearchAndOpensItAgain) {
  testutil::TempDir dir;
  WindowFixture f;
  f.host.smart = std::make_unique<search::TSmartFolders>(dir.path() + "sf.txt");
  TForm1* w = f.window.get();
  Child<QLineEdit>(w, "Edit2")->setText("report");
  Child<QToolButton>(w, "ToolButton27")->click();  // Emails
  Child<QLineEdit>(w, "Edit1")->setText("budget");
  Child<QComboBox>(w, "ComboBox1")->setCurrentIndex(1);  // High
  Child<QComboBox>(w, "ComboBox2")->setCurrentIndex(1);  // Today
  ASSERT_TRUE(w->SaveSmartFolderAs(" Budget mail "));
  EXPECT_FALSE(w->SaveSmartFolderAs("budget MAIL"));  // taken
  EXPECT_FALSE(w->SaveSmartFolderAs("a=b"));
  EXPECT_FALSE(w->SaveSmartFolderAs("  "));

  // The dialog keeps itself open on a name that cannot be saved.
  TForm4* dialog = w->smart_folder_dialog();
  dialog->set_name("");
  dialog->TrySave();
  EXPECT_FALSE(dialog->problem().isEmpty());
  EXPECT_NE(dialog->result(), TForm4::kSaveResult);

  // The menu lists the folder; opening it puts its search back and runs it.
  emit w->smart_menu()->aboutToShow();
  QStringList items;
  for (QAction* a : w->smart_menu()->actions()) items << a->text();
  EXPECT_TRUE(items.contains("Budget mail")) << items.join("|").toStdString();
  ASSERT_NE(w->findChild<QAction*>("SaveSmartFolder"), nullptr);

  Child<QToolButton>(w, "ToolButton29")->click();  // Music
  Child<QLineEdit>(w, "Edit2")->setText("other");
  Child<QLineEdit>(w, "Edit1")->clear();
  const int searches = w->searches_started();
  ASSERT_TRUE(w->OpenSmartFolder(0));
  EXPECT_EQ(w->searches_started(), searches + 1);
  EXPECT_EQ(w->category(), 2);
  EXPECT_EQ(Child<QLineEdit>(w, "Edit2")->text(), "report");
  EXPECT_EQ(Child<QLineEdit>(w, "Edit1")->text(), "budget");
  EXPECT_EQ(Child<QComboBox>(w, "ComboBox1")->currentIndex(), 1);
  EXPECT_EQ(Child<QComboBox>(w, "ComboBox2")->currentIndex(), 1);
  EXPECT_FALSE(w->OpenSmartFolder(1));

  // Saved in the file: a new store (the next start) reads it back.
  search::TSmartFolders again(dir.path() + "sf.txt");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again.GetFolder(0, true)->name, "Budget mail");
  EXPECT_TRUE(w->DeleteSmartFolder(0));
  EXPECT_EQ(search::TSmartFolders(dir.path() + "sf.txt").size(), 0u);
}

TEST(MainWindow, ClearEmptiesTheShownPanelsAndTheDatesWithoutListingEverything) {
  WindowFixture f;
  TForm1* w = f.window.get();
  EXPECT_EQ(w->searches_started(), 0);  // nothing asked at creation
  EXPECT_TRUE(w->results()->message_mode());
  Child<QToolButton>(w, "ToolButton27")->click();
  Child<QLineEdit>(w, "Edit2")->setText("words");
  Child<QLineEdit>(w, "Edit3")->setText("bob");
  Child<QComboBox>(w, "ComboBox1")->setCurrentIndex(3);
  Child<QComboBox>(w, "ComboBox2")->setCurrentIndex(9);  // Between
  auto* from = Child<QDateEdit>(w, "DateTimePicker1");
  auto* to = Child<QDateEdit>(w, "DateTimePicker2");
  from->setDate(QDate(2020, 3, 1));
  to->setDate(QDate(2020, 4, 1));
  const int before = w->searches_started();
  Child<QToolButton>(w, "SpeedButton3")->click();
  // Nothing is left to search for: the empty result, not every document.
  EXPECT_EQ(w->searches_started(), before);
  EXPECT_TRUE(w->results()->message_mode());
  EXPECT_TRUE(Child<QLineEdit>(w, "Edit2")->text().isEmpty());
  EXPECT_TRUE(Child<QLineEdit>(w, "Edit3")->text().isEmpty());
  EXPECT_EQ(Child<QComboBox>(w, "ComboBox1")->currentIndex(), 0);
  EXPECT_EQ(Child<QComboBox>(w, "ComboBox2")->currentIndex(), 0);
  EXPECT_EQ(w->GetSearchCriterias(false).filled, 0);
  // The pickers show the dates a later search would use.
  EXPECT_EQ(to->date(), QDate::currentDate());
  EXPECT_FALSE(to->text().isEmpty());
  EXPECT_FALSE(from->text().isEmpty());
  Child<QComboBox>(w, "ComboBox2")->setCurrentIndex(9);
  EXPECT_EQ(w->searches_started(), before + 1);
  const CriteriaRequest r = w->GetSearchCriterias(false);
  EXPECT_EQ(r.date_type, 10);
  EXPECT_EQ(from->date(), QDate(1989, 1, 1));
  EXPECT_EQ(to->text(), QDate::currentDate().toString("dd.MM.yyyy"));
}

// Requests made while the search threads are busy wait as one per kind.
TEST(MainWindow, RequestsDuringABusySearchAreMergedIntoOne) {
  WindowFixture f;
  TForm1* w = f.window.get();
  bool busy = true;
  w->threads_busy = [&busy] { return busy; };
  Child<QToolButton>(w, "ToolButton26")->click();  // Documents: a search, waiting
  Child<QToolButton>(w, "ToolButton17")->click();  // the criteria area
  auto* folder = Child<QComboBox>(w, "ComboBox4");
  QTest::keyClicks(folder->lineEdit(), "/home/u/reports");  // 15 keystrokes, each a search
  QTest::keyClick(Child<QLineEdit>(w, "Edit5"), Qt::Key_Return);
  EXPECT_EQ(w->searches_started(), 0);
  QTest::qWait(50);
  EXPECT_EQ(w->searches_started(), 0);  // still busy: still waiting
  busy = false;
  QElapsedTimer t;
  t.start();
  while (w->searches_started() == 0 && t.elapsed() < 5000) QTest::qWait(10);
  QTest::qWait(100);
  EXPECT_EQ(w->searches_started(), 1);
  // The one search used what the form held at its start.
  EXPECT_EQ(w->FormState().folder, "/home/u/reports");
}

// What the engine has to tell reaches the user: the status line and a
// desktop notification, also for what it said before the window followed it.
TEST(MainWindow, EngineNoticesReachTheStatusLineAndTheDesktop) {
  WindowFixture f;
  TForm1* w = f.window.get();
  std::vector<QString> notified;
  w->notify = [&](DesktopNotices::Notice n) { notified.push_back(n.text); };
  EngineBridge bridge;
  std::thread early([&] { bridge.Notice("Folders cannot be watched: /home/u/big"); });
  early.join();
  w->FollowEngine(&bridge);
  EXPECT_EQ(notified, std::vector<QString>{"Folders cannot be watched: /home/u/big"});
  std::thread later([&] { bridge.Notice("Rebuild not started: not enough space"); });
  later.join();
  QElapsedTimer t;
  t.start();
  while (notified.size() < 2 && t.elapsed() < 5000) QTest::qWait(10);
  ASSERT_EQ(notified.size(), 2u);
  EXPECT_EQ(notified[1], "Rebuild not started: not enough space");
  EXPECT_EQ(Child<QLabel>(w, "Label6")->text(), "Rebuild not started: not enough space");
  w->RefreshStatus();  // the periodic refresh keeps it for a while
  EXPECT_EQ(Child<QLabel>(w, "Label6")->text(), "Rebuild not started: not enough space");
  EXPECT_EQ(w->notice(), "Rebuild not started: not enough space");
}

TEST(MainWindow, KeyboardPaths) {
  WindowFixture f;
  TForm1* w = f.window.get();
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  auto* edit = Child<QLineEdit>(w, "Edit2");
  Child<QToolButton>(w, "ToolButton4")->setFocus();
  QTest::keySequence(w, QKeySequence::Find);
  EXPECT_TRUE(edit->hasFocus());
  QTest::keyClick(w, Qt::Key_F5);
  EXPECT_EQ(f.host.runs, std::vector<int>{3});
  edit->setText("abc");
  QTest::keyClick(edit, Qt::Key_Escape);  // first the field
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_TRUE(w->isVisible());
  QTest::keyClick(edit, Qt::Key_Escape);  // then the window (there is a tray)
  EXPECT_FALSE(w->isVisible());
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  f.answer = false;
  QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(f.questions, 1);  // the quit question, answered No
  // Every field of the criteria panels can be reached with Alt and a letter.
  Child<QToolButton>(w, "ToolButton27")->click();
  for (const char* name : {"Label2", "Label3", "Label5", "Label4", "Label9"}) {
    auto* label = Child<QLabel>(w, name);
    EXPECT_NE(label->buddy(), nullptr) << name;
    EXPECT_TRUE(label->text().contains(u'&')) << name;
  }
}

// Screen readers hear a real name for every control, never a placeholder.
TEST(MainWindow, EveryControlHasARealAccessibleName) {
  WindowFixture f;
  TForm1* w = f.window.get();
  SetLocalizationText(std::string(BuiltInEnglishTable()));
  w->SetLocalization();
  SetLocalizationText("");
  for (QToolButton* b : w->findChildren<QToolButton*>()) {
    // Qt's own (the clear button of an edit) name themselves.
    if (b->toolButtonStyle() != Qt::ToolButtonIconOnly || b->objectName().isEmpty()) continue;
    const QString name = b->accessibleName();
    EXPECT_FALSE(name.isEmpty()) << b->objectName().toStdString();
    EXPECT_FALSE(name.startsWith(u'[')) << b->objectName().toStdString();
    EXPECT_FALSE(b->text().startsWith(u'[')) << b->objectName().toStdString();
  }
  EXPECT_EQ(Child<QToolButton>(w, "ToolButton12")->accessibleName(), "Find!");
  EXPECT_EQ(Child<QToolButton>(w, "HelpBut")->accessibleName(), "Information");
  for (QWidget* c : w->findChildren<QWidget*>()) {
    if (c->accessibleName().isEmpty()) continue;
    EXPECT_NE(c->accessibleName(), c->objectName()) << c->objectName().toStdString();
  }
  EXPECT_EQ(Child<QLabel>(w, "Label10")->buddy(), Child<QLineEdit>(w, "Edit5"));
}

// The preview pane's size of the last session comes back, also when the
// window was never on screen (a start in the tray) and is saved as it was.
TEST(MainWindow, PreviewSizeSurvivesASessionInTheTray) {
  RecordingHost host;
  host.placement = {.x = 10,
                    .y = 10,
                    .width = 1000,
                    .height = 800,
                    .pv_right = false,
                    .pv_metric = 260,
                    .present = true};
  TForm1::Options o;
  o.tray_available = [] { return true; };
  {
    TForm1 w(&host, o);
    EXPECT_EQ(w.results_area()->pane_metric(), 260);
    w.SaveCoords();
    EXPECT_EQ(host.placement.pv_metric, 260);
  }
  TForm1 w(&host, o);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QTest::qWait(20);
  EXPECT_NEAR(w.results_area()->pane()->height(), 260, 4);
  w.SaveCoords();
  EXPECT_NEAR(host.placement.pv_metric, 260, 4);
}

// The program's icon is sharp at every size a desktop asks for, HiDPI too.
TEST(MainWindow, TheProgramIconComesInEverySizeDesktopsAskFor) {
  const QIcon icon = ApplicationIcon();
  ASSERT_FALSE(icon.isNull());
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const QPixmap p = icon.pixmap(QSize(size, size));
    EXPECT_EQ(p.width(), size) << size;
  }
}

// A panel that starts after the program still gets the icon; a start in the
// tray without one opens the window only after a grace time.
TEST(MainWindow, ATrayThatComesLateGetsTheIcon) {
  RecordingHost host;
  bool tray = false;
  TForm1::Options o;
  o.tray_available = [&tray] { return tray; };
  o.tray_look_ms = 20;
  TForm1 w(&host, o);
  EXPECT_FALSE(w.has_tray_icon());
  w.StartHidden(/*grace_ms=*/100000);
  EXPECT_FALSE(w.isVisible());
  tray = true;
  QElapsedTimer t;
  t.start();
  while (!w.has_tray_icon() && t.elapsed() < 5000) QTest::qWait(10);
  EXPECT_TRUE(w.has_tray_icon());
  EXPECT_FALSE(w.isVisible());

  bool never = false;
  o.tray_available = [&never] { return never; };
  TForm1 lonely(&host, o);
  qputenv("XDG_CURRENT_DESKTOP", "KDE");
  lonely.StartHidden(/*grace_ms=*/50);
  EXPECT_FALSE(lonely.isVisible());
  t.restart();
  while (!lonely.isVisible() && t.elapsed() < 5000) QTest::qWait(10);
  EXPECT_TRUE(lonely.isVisible());
  TForm1 gnome(&host, o);
  qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  gnome.StartHidden(/*grace_ms=*/50);
  QTest::qWait(200);
  EXPECT_FALSE(gnome.isVisible());  // the applications grid opens it
  qunsetenv("XDG_CURRENT_DESKTOP");
}

TEST(MainWindow, TypingOnlyRefreshesTheRefinePictureWhileCombosSearch) {
  WindowFixture f;
  TForm1* w = f.window.get();
  Child<QToolButton>(w, "ToolButton27")->click();
  auto* refine = Child<QToolButton>(w, "ToolButton17");
  EXPECT_FALSE(refine->property("filled").toBool());
  const int before = w->searches_started();
  QTest::keyClicks(Child<QLineEdit>(w, "Edit1"), "b");
  EXPECT_TRUE(refine->property("filled").toBool());
  EXPECT_EQ(w->searches_started(), before);
  QTest::keyClick(Child<QLineEdit>(w, "Edit1"), Qt::Key_Return);
  EXPECT_EQ(w->searches_started(), before + 1);
  Child<QComboBox>(w, "ComboBox1")->setCurrentIndex(2);
  EXPECT_EQ(w->searches_started(), before + 2);
  // Typing in the search field starts nothing until Enter.
  QTest::keyClicks(Child<QLineEdit>(w, "Edit2"), "abc");
  EXPECT_EQ(w->searches_started(), before + 2);
}

// Results follow the search box once typing pauses: one search for a burst
// of keystrokes, none while the option is off, and Enter searches at once.
TEST(MainWindow, ResultsFollowTheSearchBoxWhenTypingPauses) {
  WindowFixture f;
  TForm1* w = f.window.get();
  auto* box = Child<QLineEdit>(w, "Edit2");
  QTest::keyClicks(box, "budget");
  EXPECT_EQ(w->searches_started(), 0);
  QElapsedTimer t;
  t.start();
  while (w->searches_started() == 0 && t.elapsed() < 5000) QTest::qWait(10);
  QTest::qWait(300);
  EXPECT_EQ(w->searches_started(), 1);
  QTest::keyClicks(box, " rep");
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(w->searches_started(), 2);
  QTest::qWait(300);
  EXPECT_EQ(w->searches_started(), 2);  // the pause after Enter adds nothing

  testutil::TempDir dir;
  ASSERT_TRUE(SetResultsAsYouType(dir.path(), false));
  EXPECT_FALSE(ResultsAsYouType(dir.path()));
  RecordingHost host;
  TForm1::Options o;
  o.program_dir = dir.path();
  TForm1 off(&host, o);
  QTest::keyClicks(Child<QLineEdit>(&off, "Edit2"), "budget");
  QTest::qWait(400);
  EXPECT_EQ(off.searches_started(), 0);
}

// What the search noticed reaches the line under the search bar; a
// suggestion's link puts it in place of the word and searches again.
TEST(MainWindow, DidYouMeanOffersTheSuggestionsAndSearchesTheOneClicked) {
  WindowFixture f;
  TForm1* w = f.window.get();
  Child<QLineEdit>(w, "Edit2")->setText("Buget <report>");
  search::TQueryNotes notes;
  notes.suggestions.push_back({"buget", 0, {"budget", "bucket"}});
  notes.suggestions.push_back({"zzz", 0, {}});
  search::TQueryPrefix cut;
  cut.prefix = "re";
  cut.terms = 10000;
  cut.cut = true;
  notes.prefixes.push_back(cut);
  w->results()->QueryNotes(notes);  // as the search thread calls it
  QTest::qWait(50);
  QLabel* line = w->notes_line();
  ASSERT_TRUE(line->isVisibleTo(w));
  EXPECT_TRUE(line->text().contains("Did you mean <a href=\"0\">budget</a>, <a href=\"1\">bucket</a>?"))
      << line->text().toStdString();
  EXPECT_FALSE(line->text().contains("zzz"));
  EXPECT_TRUE(line->text().contains("Only the first 10000 words beginning with"));
  const int before = w->searches_started();
  w->SearchSuggestion(1);
  EXPECT_EQ(Child<QLineEdit>(w, "Edit2")->text(), "bucket <report>");
  EXPECT_EQ(w->searches_started(), before + 1);
  EXPECT_FALSE(line->isVisibleTo(w));  // a new search clears the line
  w->SearchSuggestion(7);               // no such link: nothing happens
  EXPECT_EQ(w->searches_started(), before + 1);
}

TEST(MainWindow, DatePresetsShowTheirPickersAndKeepBetweenInOrder) {
  WindowFixture f;
  TForm1* w = f.window.get();
  auto* from = Child<QDateEdit>(w, "DateTimePicker1");
  auto* to = Child<QDateEdit>(w, "DateTimePicker2");
  auto* presets = Child<QComboBox>(w, "ComboBox2");
  EXPECT_TRUE(from->isHidden());
  EXPECT_TRUE(to->isHidden());
  presets->setCurrentIndex(7);  // After
  EXPECT_TRUE(from->isHidden());
  EXPECT_FALSE(to->isHidden());
  presets->setCurrentIndex(9);  // Between
  EXPECT_FALSE(from->isHidden());
  to->setDate(QDate(2020, 5, 1));
  from->setDate(QDate(2021, 1, 1));
  EXPECT_EQ(to->date(), QDate(2021, 1, 1));
  const CriteriaRequest r = w->GetSearchCriterias(false);
  EXPECT_EQ(r.date_type, 10);
  EXPECT_EQ(r.date_filter.active, 1);
}

TEST(MainWindow, SearchAllDataClearsAndSearchesAllCategories) {
  WindowFixture f;
  TForm1* w = f.window.get();
  Child<QToolButton>(w, "ToolButton3")->click();  // Contacts
  Child<QLineEdit>(w, "Edit10")->setText("Ann");
  w->SearchAllDAta("hello");
  EXPECT_EQ(w->category(), 0);
  EXPECT_TRUE(Child<QToolButton>(w, "ToolButton23")->isChecked());
  const CriteriaRequest r = w->GetSearchCriterias(false);
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(r.criterias[0].value, "hello");
}

TEST(MainWindow, StatusBarAndTrayCommandsReachTheEngine) {
  WindowFixture f;
  TForm1* w = f.window.get();
  Child<QToolButton>(w, "ToolButton4")->click();
  Child<QToolButton>(w, "ToolButton1")->click();
  Child<QToolButton>(w, "ToolButton6")->click();
  w->findChild<QAction*>("MenuItem3")->trigger();
  w->findChild<QAction*>("MenuItem4")->trigger();
  w->findChild<QAction*>("MenuItem7")->trigger();
  EXPECT_EQ(f.host.runs, (std::vector<int>{3, 2, 3, 2}));
  EXPECT_EQ(f.host.stops, 2);
  // Toolbar commands: 2 stop, 3 update, 6 rebuild; unknown codes do nothing.
  w->ExecuteExternalCommand(false, kCmdStopIndexing, "");
  w->ExecuteExternalCommand(false, kCmdUpdate, "");
  w->ExecuteExternalCommand(false, kCmdRebuild, "");
  w->ExecuteExternalCommand(false, 77, "");
  EXPECT_EQ(f.host.runs, (std::vector<int>{3, 2, 3, 2, 3, 2}));
  EXPECT_EQ(f.host.stops, 3);
  // A search command at start-up is not run twice; later it searches for its text.
  const int before = w->searches_started();
  w->ExecuteExternalCommand(true, kCmdSearch, "budget");
  EXPECT_EQ(w->searches_started(), before);
  w->ExecuteExternalCommand(false, kCmdSearch, "budget");
  EXPECT_EQ(w->searches_started(), before + 1);
  EXPECT_EQ(Child<QLineEdit>(w, "Edit2")->text(), "budget");
}

TEST(MainWindow, StatusLineFollowsTheEngine) {
  WindowFixture f;
  TForm1* w = f.window.get();
  f.host.status = {.busy = true, .thread_mode = 1, .work_mode = 3, .kilobytes = 10, .items = 2,
                   .elapsed_seconds = 3};
  w->RefreshStatus();
  EXPECT_EQ(Child<QLabel>(w, "Label6")->text(),
            "Index Updating: processed 10 KB in 2 items at 00:00:03");
  w->SetStatusMessage("Indexing will resume after the computer has been idle");
  w->RefreshStatus();  // the periodic refresh keeps the indexer's text
  EXPECT_EQ(Child<QLabel>(w, "Label6")->text(),
            "Indexing will resume after the computer has been idle");
  w->SetStatusMessage("");
  EXPECT_EQ(Child<QLabel>(w, "Label6")->text(),
            "Index Updating: processed 10 KB in 2 items at 00:00:03");
  w->SetStatusMessage("Finish Indexing...");
  EXPECT_EQ(Child<QLabel>(w, "Label6")->text(), "Finish Indexing...");
  f.host.status = {.stopped_by_user = true};
  w->RefreshStatus();
  EXPECT_EQ(Child<QLabel>(w, "Label6")->text(), "Indexer stopped by user.");
}

TEST(MainWindow, CloseProtocolThroughTheWindow) {
  {
    WindowFixture f;
    f.window->show();
    f.window->close();  // title bar: hide only
    EXPECT_FALSE(f.window->isVisible());
    EXPECT_EQ(f.questions, 0);
    EXPECT_EQ(f.closed, 0);
    f.answer = false;
    f.window->findChild<QAction*>("MenuItem9")->trigger();  // Exit, answered No
    EXPECT_EQ(f.questions, 1);
    EXPECT_EQ(f.closed, 0);
    f.answer = true;
    f.host.engine.indexer_busy = true;  // quitting during a run
    f.window->RequestQuit();
    EXPECT_EQ(f.questions, 2);
    EXPECT_EQ(f.host.quits, 1);
    EXPECT_EQ(f.closed, 0);
    f.window->RequestQuit();  // waits for the engine, asks nothing
    EXPECT_EQ(f.host.quits, 1);
    EXPECT_EQ(f.questions, 2);
    f.host.engine.indexer_busy = false;
    f.host.pending_done();  // the engine saved: the window closes by itself
    QCoreApplication::processEvents();
    EXPECT_EQ(f.closed, 1);
    EXPECT_EQ(f.questions, 2);
    EXPECT_EQ(f.host.saves, 1);
  }
  {
    WindowFixture f;
    f.window->about_box()->show();  // an open dialog keeps the program
    f.window->DefaultHandler(kMsgExternalExit, 0);
    EXPECT_EQ(f.closed, 0);
    f.window->about_box()->hide();
    f.window->DefaultHandler(kMsgExternalExit, 0);
    EXPECT_EQ(f.questions, 0);
    EXPECT_EQ(f.closed, 1);
  }
  {
    WindowFixture f(/*tray=*/false);
    f.window->show();
    f.window->close();  // no tray: the close asks to quit
    EXPECT_EQ(f.questions, 1);
    EXPECT_EQ(f.closed, 1);
  }
  {
    WindowFixture f;
    f.window->EndSession();  // no question, waits for the engine
    EXPECT_EQ(f.host.quit_waits, 1);
    EXPECT_EQ(f.questions, 0);
    EXPECT_EQ(f.closed, 1);
  }
}

TEST(MainWindow, MessagesOfOtherInstances) {
  WindowFixture f;
  TForm1* w = f.window.get();
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->DefaultHandler(kMsgChangeFocus, ::getpid()));  // our own broadcast
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->DefaultHandler(kMsgChangeFocus, 1));
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->DefaultHandler("Something else", 1));
  // The mail plug-in's notice goes to the engine's channel, which tells its
  // own broadcasts apart.
  EXPECT_TRUE(w->DefaultHandler(kMsgPlugin, 4242));
  EXPECT_EQ(f.host.messages, (std::vector<std::pair<std::string, int64_t>>{{kMsgPlugin, 4242}}));
}

TEST(MainWindow, EnglishTextsReachEveryWindow) {
  WindowFixture f;
  TForm1* w = f.window.get();
  EXPECT_EQ(Child<QLabel>(w, "Label7")->text(), QString::fromUtf8("Найдено документов:"));
  SetLocalizationText(std::string(BuiltInEnglishTable()));
  w->SetLocalization();
  SetLocalizationText("");
  EXPECT_EQ(Child<QLabel>(w, "Label7")->text(), "Items found:");
  EXPECT_EQ(Child<QLabel>(w, "Label2")->text().remove(u'&'), "Subject:");
  EXPECT_EQ(Child<QToolButton>(w, "ToolButton26")->text(), "Documents");
  EXPECT_EQ(Child<QToolButton>(w, "ToolButton12")->toolTip(), "Find!");
  EXPECT_EQ(Child<QToolButton>(w, "SpeedButton3")->text(), "Clear");
  EXPECT_EQ(w->findChild<QAction*>("MenuItem9")->text(), "Exit");
  EXPECT_EQ(w->findChild<QAction*>("N11")->text(), "About");
  EXPECT_EQ(w->findChild<QMenu*>("MenuItem2")->title(), "More");
  EXPECT_EQ(w->about_box()->windowTitle(), "About");
  EXPECT_EQ(Child<QPushButton>(w->about_box(), "SpeedButton1")->text(), "OK");
  EXPECT_EQ(w->smart_folder_dialog()->windowTitle(), "Create smart folder");
  EXPECT_EQ(w->smart_folder_dialog()->name(), "New folder");
  // No control of the main window keeps a Cyrillic text.
  for (QWidget* c : w->findChildren<QWidget*>()) {
    QString text;
    if (auto* l = qobject_cast<QLabel*>(c)) text = l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(c)) text = b->text() + b->toolTip();
    for (QChar ch : text) EXPECT_FALSE(ch.script() == QChar::Script_Cyrillic) << c->objectName().toStdString();
  }
  for (QAction* a : w->findChildren<QAction*>())
    for (QChar ch : a->text()) EXPECT_FALSE(ch.script() == QChar::Script_Cyrillic) << a->objectName().toStdString();

  // The transfer window takes eng.txt when there is one, else keeps its own texts.
  TIndxCopyForm copy;
  EXPECT_EQ(TMyLang(CurrentTable("/nonexistent/")).Localise(&copy), 0);
  EXPECT_EQ(copy.windowTitle(), QString::fromUtf8("Перенос индекса"));
  testutil::TempDir dir;
  dir.Write("eng.txt", std::string(BuiltInEnglishTable()));
  EXPECT_EQ(TMyLang(CurrentTable(dir.path())).Localise(&copy), 2);
  EXPECT_EQ(copy.windowTitle(), "Index transfer");
  for (int i = 0; i < 13; ++i) copy.Advance();
  EXPECT_EQ(copy.progress(), 110);
}

// Update pressed while changes are being indexed waits for them, says so,
// and then runs; during an update or rebuild it says one is under way.
TEST(MainWindow, IndexUpdateDuringARealTimePassWaitsAndRuns) {
  WindowFixture f;
  TForm1* w = f.window.get();
  f.host.status = {.busy = true, .thread_mode = 1, .work_mode = 1};
  Child<QToolButton>(w, "ToolButton4")->click();
  EXPECT_TRUE(f.host.runs.empty());
  EXPECT_TRUE(Child<QLabel>(w, "Label6")->text().startsWith("Index Update starts when"));
  QTest::qWait(300);
  EXPECT_TRUE(f.host.runs.empty());
  f.host.status = {};
  QElapsedTimer t;
  t.start();
  while (f.host.runs.empty() && t.elapsed() < 5000) QTest::qWait(20);
  EXPECT_EQ(f.host.runs, std::vector<int>{3});
  f.host.status = {.busy = true, .thread_mode = 1, .work_mode = 3};
  Child<QToolButton>(w, "ToolButton1")->click();
  QTest::qWait(300);
  EXPECT_EQ(f.host.runs, std::vector<int>{3});
  EXPECT_EQ(Child<QLabel>(w, "Label6")->text(), "Indexing is under way already.");
}

// A place stored for a screen that is gone comes back on the one there is.
TEST(MainWindow, AWindowPlacedOffScreenComesBack) {
  RecordingHost host;
  host.placement = {.x = 9000, .y = 7000, .width = 900, .height = 600, .present = true};
  TForm1::Options o;
  o.tray_available = [] { return true; };
  TForm1 w(&host, o);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.intersects(w.geometry())) << w.geometry().x() << "," << w.geometry().y();
  host.placement = {.x = 20, .y = 30, .width = 800, .height = 500, .present = true};
  TForm1 kept(&host, o);
  EXPECT_EQ(kept.geometry().topLeft(), QPoint(20, 30));
}

// The autostart entry is written at the first start only: turned off or
// removed by the user, it stays so.
TEST(AutoStart, WrittenOnceAndLeftAsTheUserLeftIt) {
  testutil::TempDir dir;
  const QByteArray old = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.path() + "config"));
  const std::string entry = dir.path() + "config/autostart/varudara.desktop";
  ASSERT_TRUE(platform::MakeDirs(dir.path() + "home1/"));
  ASSERT_TRUE(platform::MakeDirs(dir.path() + "home2/"));
  ASSERT_TRUE(RegisterAutoStart("/opt/v/varudara", dir.path() + "home1/"));
  std::string text;
  ASSERT_TRUE(platform::ReadFile(entry, &text, 1 << 20));
  EXPECT_NE(text.find("Exec=\"/opt/v/varudara\" hide"), std::string::npos) << text;
  ASSERT_TRUE(platform::RemoveFile(entry));
  EXPECT_TRUE(RegisterAutoStart("/opt/v/varudara", dir.path() + "home1/"));
  EXPECT_FALSE(platform::FileExists(entry));  // removed by the user: not written again
  dir.Write("config/autostart/varudara.desktop", "[Desktop Entry]\nExec=x hide\nHidden=true\n");
  EXPECT_TRUE(RegisterAutoStart("/opt/v/varudara", dir.path() + "home2/"));
  ASSERT_TRUE(platform::ReadFile(entry, &text, 1 << 20));
  EXPECT_EQ(text, "[Desktop Entry]\nExec=x hide\nHidden=true\n");
  if (old.isEmpty()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", old);
  }
}

// The window over a real resident engine: Enter in the search field delivers
// the rows of the index.
TEST(MainWindow, SearchDeliversRowsOfTheIndex) {
  testutil::TempDir dir;
  const std::string home = dir.path() + "home/";
  dir.Write("docs/alpha.txt", "the quarterly budget report\n");
  dir.Write("docs/beta.txt", "holiday plans and a budget\n");
  dir.Write("docs/gamma.txt", "nothing of interest\n");
  for (int i = 0; i < 40; ++i)
    dir.Write("docs/ledger" + std::to_string(i) + ".txt", "ledger page " + std::to_string(i) + "\n");
  ASSERT_EQ(testutil::RunCli({"--home", home, "folders", "add", dir.path() + "docs"}).exit_code, 0);
  ASSERT_EQ(testutil::RunCli({"--home", home, "rebuild"}).exit_code, 0);

  service::ResidentOptions o;
  o.home = home;
  o.serve_socket = false;
  ResidentHost host(std::move(o));
  ASSERT_TRUE(host.ok()) << host.problem();
  TForm1::Options wo;
  wo.program_dir = home;
  wo.create_tray_icon = false;
  TForm1 w(&host, wo);
  int shown = 0;
  w.on_search_shown = [&] { ++shown; };
  auto wait_shown = [&](int count) {
    QElapsedTimer t;
    t.start();
    while (shown < count && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return shown >= count;
  };
  // Nothing is searched at creation: ranking every document of a large
  // index would cost time and memory for a list nobody asked for.
  EXPECT_EQ(w.searches_started(), 0);
  EXPECT_TRUE(w.results()->message_mode());
  // A category with nothing typed still lists what it holds.
  w.findChild<QToolButton*>("ToolButton26")->click();
  ASSERT_TRUE(wait_shown(1));
  EXPECT_EQ(w.results()->found(), 43);
  w.findChild<QToolButton*>("ToolButton23")->click();
  ASSERT_TRUE(wait_shown(2));
  auto* edit = w.findChild<QLineEdit*>("Edit2");
  edit->setText("budget");
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(wait_shown(3));
  EXPECT_EQ(w.results()->found(), 2);
  EXPECT_EQ(w.results()->rowCount(), 2);
  EXPECT_TRUE(w.results()->RowText(1).contains("budget")) << w.results()->RowText(1).toStdString();
  EXPECT_TRUE(w.findChild<QFrame*>("Panel6")->isVisibleTo(&w));
  EXPECT_EQ(w.findChild<QLabel*>("Label8")->text(), "2");
  // Rows past the first screen are read as the list scrolls to them.
  edit->setText("ledger");
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(wait_shown(4));
  EXPECT_EQ(w.results()->found(), 40);
  EXPECT_EQ(w.results()->rowCount(), 40);
  EXPECT_TRUE(w.results()->RowText(40).isEmpty());  // not in view yet
  w.resize(900, 700);
  w.show();
  w.results_area()->view()->scrollToBottom();
  QElapsedTimer t;
  t.start();
  while (w.results()->RowText(40).isEmpty() && t.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(w.results()->RowText(40).contains("ledger"));
  EXPECT_EQ(shown, 4);  // reading more rows is not a new search

  edit->setText("nosuchwordanywhere");
  QTest::keyClick(edit, Qt::Key_Return);
  ASSERT_TRUE(wait_shown(5));
  EXPECT_EQ(w.results()->message().toStdString(), "Sorry, but there are no matching results.");
  EXPECT_FALSE(w.findChild<QFrame*>("Panel6")->isVisibleTo(&w));
}

}  // namespace
}  // namespace ui

/*
 * Runs TOptionsForm against a real conf.txt in a temporary home. The fixture first writes a known
 * configuration with TINDXCONF, then builds the form and replaces its dialogs and URL opener with
 * callbacks that feed or record values. A typical test calls Open, which reads conf.txt into the
 * widgets, changes child widgets found by object name, calls Save and loads the file again through
 * a fresh TINDXCONF. Results are therefore mostly judged by what reached the disk, not by the
 * form's own state. conf.txt has to be complete before Open.
 */
#include "ui/options_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QApplication>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "foundation/indx_conf.h"
#include "platform/files.h"
#include "test_util.h"

namespace ui {
namespace {

using foundation::TINDXCONF;

// Loads with a new object, so nothing held in memory by the form or an earlier load can hide a
// value that was never written. The result of the second attempt is dropped; a failed load shows
// up in the caller's expectations.
std::unique_ptr<TINDXCONF> LoadConf(const std::string& home) {
  TINDXCONF::Options o;
  o.program_dir = home;
  auto conf = std::make_unique<TINDXCONF>(TINDXCONF::Kind::kLight, o);
  // The first load of a home without conf.txt writes the defaults.
  if (!conf->LoadFromFile(false, false, false)) (void)conf->LoadFromFile(false, false, false);
  return conf;
}

// Finds a widget by object name and type, so renaming one in the form breaks these tests. EXPECT
// is used because ASSERT cannot appear in a function that returns a value; a miss is logged by
// name and gives null.
template <typename T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

// The match has to be exact: "Outlook" is also the start of "Outlook Express". The size check
// reports a duplicate label as well as a missing one.
QListWidgetItem* Line(QListWidget* list, const char* text) {
  const auto found = list->findItems(QString::fromLatin1(text), Qt::MatchExactly);
  EXPECT_EQ(found.size(), 1) << text;
  return found.isEmpty() ? nullptr : found.front();
}

// Keeps the display order, so comparing the result checks order as well as content.
QStringList Lines(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// googletest creates a new fixture object for each test, so the tests share no folder, form or
// recorded message. A failed ASSERT in SetUp skips the test body.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "home/";
    data_ = dir_.path() + "data/";
    // a/ and b/ become the listed folders. The others exist on disk but stay unlisted: a/inner/
    // for the nesting rule, c/ as a folder to add, index2/ as a new index folder.
    for (const char* d : {"a/", "a/inner/", "b/", "c/", "index2/"})
      ASSERT_TRUE(platform::MakeDirs(data_ + d));
    auto conf = LoadConf(home_);
    // Clears the default folders so that the list holds exactly a/ and b/. The loop walks a copy
    // because RemoveFileDir changes the list.
    for (const std::string& d : std::vector<std::string>(conf->file_dirs()))
      (void)conf->RemoveFileDir(d);
    ASSERT_TRUE(conf->AddFileDir(data_ + "a/"));
    ASSERT_TRUE(conf->AddFileDir(data_ + "b/"));
    // The four numbers all differ, so a mix-up between two interval fields would show in the
    // opening test.
    ASSERT_TRUE(conf->SetInterval(6, foundation::kIntervalUpdate, foundation::kUnitHours));
    ASSERT_TRUE(conf->SetInterval(3, foundation::kIntervalRebuild, foundation::kUnitDays));
    ASSERT_TRUE(conf->SetInterval(7, foundation::kIntervalIdleActive, foundation::kUnitSeconds));
    ASSERT_TRUE(conf->SetInterval(40, foundation::kIntervalIdlePassive, foundation::kUnitSeconds));
    conf->RemoveSourceFormat(1, 14);  // no PDF
    conf->RemoveSourceFormat(7, 8);   // no history
    ASSERT_TRUE(conf->SetSourceFormat(1, 1, ".doc,.wpd"));
    ASSERT_TRUE(conf->SaveToFile());
    // A section the program does not own survives a save.
    std::string text;
    ASSERT_TRUE(platform::ReadFile(home_ + "conf.txt", &text));
    ASSERT_TRUE(platform::WriteFileAtomic(home_ + "conf.txt",
                                          text + "[update]\nurl=http://127.0.0.1:1/u\n"));

    form_ = std::make_unique<TOptionsForm>(home_);
    // These callbacks stand in for the user. They capture the fixture and read its members when
    // called, so a test can set picked_ or chosen_index_ just before a click.
    form_->inform = [this](const QString& message) { messages_ << message; };
    form_->pick_folders = [this](std::vector<std::string>* out) {
      *out = picked_;
      return picked_.empty() ? 1 : 100;
    };
    form_->choose_index_folder = [this] { return chosen_index_; };
    form_->open_url = [this](const QUrl& url) { opened_ << url; };
  }

  // A void wrapper, as ASSERT requires. On failure it leaves only this helper; the calling test
  // continues.
  void Open() { ASSERT_TRUE(form_->Open()); }

  // Declared first and so destroyed last, after the form that works with paths below it.
  testutil::TempDir dir_;
  std::string home_;
  std::string data_;
  std::unique_ptr<TOptionsForm> form_;
  QStringList messages_;
  std::vector<std::string> picked_;
  QString chosen_index_;
  QList<QUrl> opened_;
};

TEST_F(OptionsTest, OpeningShowsWhatConfTxtHolds) {
  Open();
  TOptionsForm* f = form_.get();
  EXPECT_EQ(f->pages()->currentIndex(), 0);
  EXPECT_EQ(Lines(f->dir_box()),
            (QStringList{QString::fromStdString(data_ + "a/"), QString::fromStdString(data_ + "b/")}));
  // ASSERT rather than EXPECT, because item(10) below would be null in a shorter list.
  ASSERT_EQ(f->file_filters()->count(), 11);
  EXPECT_EQ(f->file_filters()->item(10)->text(), "Archives");
  EXPECT_EQ(Line(f->file_filters(), "PDF documents")->checkState(), Qt::Unchecked);
  EXPECT_EQ(Line(f->file_filters(), "Music files")->checkState(), Qt::Checked);
  EXPECT_EQ(Lines(f->mail_filters()),
            (QStringList{"Outlook", "Outlook Express", "Windows Address Book/Outlook Contacts"}));
  EXPECT_EQ(Line(f->inet_filters(), "Internet Explorer History")->checkState(), Qt::Unchecked);
  EXPECT_EQ(Line(f->inet_filters(), "Internet Explorer Favorites")->checkState(), Qt::Checked);
  // The first format is selected with its configured list; Apply is off.
  EXPECT_EQ(f->file_filters()->currentRow(), 0);
  EXPECT_EQ(f->exts_edit()->text(), ".doc,.wpd");
  // Filling the edit from the configuration must not count as typing, or Apply would be enabled
  // from the start.
  EXPECT_FALSE(f->apply_button()->isEnabled());
  // An unticked format shows its default list.
  f->file_filters()->setCurrentRow(6);
  EXPECT_EQ(f->exts_edit()->text(), ".pdf");
  EXPECT_EQ(Child<QLineEdit>(f, "Edit1")->text(), "6");
  EXPECT_EQ(Child<QComboBox>(f, "ComboBox1")->currentText(), "Hours");
  EXPECT_EQ(Child<QLineEdit>(f, "Edit5")->text(), "3");
  EXPECT_EQ(Child<QComboBox>(f, "ComboBox2")->currentText(), "Days");
  EXPECT_TRUE(Child<QRadioButton>(f, "indx_re")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(f, "CheckBox1")->isChecked());
  EXPECT_EQ(Child<QLineEdit>(f, "Edit7")->text(), "7");
  EXPECT_EQ(Child<QLineEdit>(f, "Edit8")->text(), "40");
  // The threshold edits follow CheckBox1, which is ticked here; the idle test below covers the
  // other state.
  EXPECT_TRUE(Child<QLineEdit>(f, "Edit7")->isEnabled());
  EXPECT_EQ(Child<QLineEdit>(f, "Edit6")->text().toStdString(), home_ + "INDX/");
}

// Changes several pages at once and saves once, so a page that overwrites another's values would
// be caught too.
TEST_F(OptionsTest, WhatIsSavedIsWhatConfTxtHoldsAfterwards) {
  Open();
  TOptionsForm* f = form_.get();
  // Folders: one added, one deleted.
  picked_ = {data_ + "c/"};
  Child<QPushButton>(f, "SpeedButton8")->click();
  // Row 0 is a/, as the new folder goes to the end. Deleting it leaves b/ and c/, in that order.
  f->dir_box()->item(0)->setSelected(true);
  f->show();
  Child<QPushButton>(f, "SpeedButton5")->click();
  // Formats: PDF ticked (with its default list), Music unticked, Outlook
  // unticked, history ticked, Word's list typed and saved without Apply.
  Line(f->file_filters(), "PDF documents")->setCheckState(Qt::Checked);
  Line(f->file_filters(), "Music files")->setCheckState(Qt::Unchecked);
  Line(f->mail_filters(), "Outlook")->setCheckState(Qt::Unchecked);
  Line(f->inet_filters(), "Internet Explorer History")->setCheckState(Qt::Checked);
  f->file_filters()->setCurrentRow(0);
  // Sends key events to the edit of the selected format. The semicolon and capitals differ on
  // purpose from the comma list ".doc,.wpd" already there.
  QTest::keyClicks(f->exts_edit(), ";.RTFD");
  EXPECT_TRUE(f->apply_button()->isEnabled());
  // Intervals and idle.
  Child<QLineEdit>(f, "Edit1")->setText("45");
  Child<QComboBox>(f, "ComboBox1")->setCurrentIndex(1);  // minutes
  Child<QLineEdit>(f, "Edit5")->setText("12");
  Child<QComboBox>(f, "ComboBox2")->setCurrentIndex(2);  // hours
  Child<QRadioButton>(f, "indx_not_re")->setChecked(true);
  Child<QLineEdit>(f, "Edit7")->setText("9");
  Child<QLineEdit>(f, "Edit8")->setText("120");
  // Index folder.
  chosen_index_ = QString::fromStdString(data_ + "index2");
  // The folder is chosen without a trailing slash, and the form is expected to add it, as the
  // check of Edit6 shows.
  Child<QPushButton>(f, "SpeedButton9")->click();
  EXPECT_EQ(messages_,
            QStringList{"Changing of index folder will take effect only after program restart."});
  EXPECT_EQ(Child<QLineEdit>(f, "Edit6")->text().toStdString(), data_ + "index2/");

  ASSERT_TRUE(f->Save());
  f->hide();
  auto saved = LoadConf(home_);
  EXPECT_EQ(saved->file_dirs(), (std::vector<std::string>{data_ + "b/", data_ + "c/"}));
  std::string exts;
  EXPECT_TRUE(saved->GetSourceFormat(1, 14, &exts));
  EXPECT_EQ(exts, ".pdf");
  EXPECT_FALSE(saved->GetSourceFormat(3, 11, &exts));
  EXPECT_FALSE(saved->GetSourceFormat(2, 6, &exts));
  EXPECT_TRUE(saved->GetSourceFormat(2, 7, &exts));
  EXPECT_TRUE(saved->GetSourceFormat(7, 8, &exts));
  EXPECT_TRUE(saved->GetSourceFormat(1, 1, &exts));
  // The list is stored as typed, mixed separators and capitals included; it is only normalised
  // when file names are matched.
  EXPECT_EQ(exts, ".doc,.wpd;.RTFD");
  // The interval is kept in milliseconds with its unit beside it: 45 minutes is 2700000 ms, and
  // the stored unit lets the dialog show 45 again.
  EXPECT_EQ(saved->indx_update_intr(), 45 * 60000);
  EXPECT_EQ(saved->indx_update_intr_tu(), foundation::kUnitMinutes);
  EXPECT_EQ(saved->indx_rebuild_intr(), 12 * 3600000);
  EXPECT_EQ(saved->indx_rebuild_intr_tu(), foundation::kUnitHours);
  EXPECT_FALSE(saved->indx_rebuild());
  EXPECT_TRUE(saved->check_system_idle());
  EXPECT_EQ(saved->indx_system_idle_active(), 9000);
  EXPECT_EQ(saved->indx_system_idle_passive(), 120000);
  // The choice is stored as the new folder while indx_dir still names the old one, in line with
  // the message about restarting.
  EXPECT_EQ(saved->new_indx_dir(), data_ + "index2/");
  EXPECT_EQ(saved->indx_dir(), home_ + "INDX/");
  EXPECT_EQ(saved->server_ip(), "127.0.0.1");
  EXPECT_EQ(saved->server_port(), "8080");
  std::string text;
  ASSERT_TRUE(platform::ReadFile(home_ + "conf.txt", &text));
  EXPECT_NE(text.find("url=http://127.0.0.1:1/u"), std::string::npos);

  // A typed list is cut the configuration's way: spaces, dots, capitals and
  // separators do not matter.
  TINDXCONF::Options o;
  o.program_dir = home_;
  TINDXCONF built(TINDXCONF::Kind::kLight, o);
  // Unlike LoadConf, this passes true as the second argument; the file name lookups below run on
  // this object.
  ASSERT_TRUE(built.LoadFromFile(false, true, false));
  int format = 0, group = 0;
  EXPECT_TRUE(built.GetFileFormat("notes.rtfd", false, &format, &group));
  EXPECT_EQ(format, 1);
  // The reverse of the lookup above: here the file name has the capitals and the list has ".wpd"
  // in lower case.
  EXPECT_TRUE(built.GetFileFormat("old.WPD", false, &format, &group));

  // Both mail formats off: the group leaves conf.txt.
  Open();
  // Outlook was already unticked by the first save and Open has reloaded that state, so this one
  // change is enough to empty group 2.
  Line(f->mail_filters(), "Outlook Express")->setCheckState(Qt::Unchecked);
  ASSERT_TRUE(f->Save());
  ASSERT_TRUE(platform::ReadFile(home_ + "conf.txt", &text));
  EXPECT_EQ(text.find("[2]"), std::string::npos) << text;
}

TEST_F(OptionsTest, IntervalTextsAreValidatedAsTheConfigurationDoes) {
  struct Case {
    const char* text;
    int unit_line;
    int32_t expect_ms;
    int expect_unit;
  } cases[] = {
      {"abc", 2, 86400000, 4},     // unparsable: the default day
      {"", 1, 86400000, 4},        // empty
      {"30", 0, 30000, 1},         // seconds
      {"16", 3, 86400000, 4},      // above fifteen days
      {"360", 3, 86400000, 4},     // 360 days: far above
      {"2.5", 2, 86400000, 4},     // not an integer
      {" 8 ", 2, 8 * 3600000, 3},  // spaces around are fine
  };
  for (const Case& c : cases) {
    // The same form and home serve every case, so Open starts from what the previous case saved.
    Open();
    Child<QLineEdit>(form_.get(), "Edit1")->setText(QString::fromLatin1(c.text));
    Child<QComboBox>(form_.get(), "ComboBox1")->setCurrentIndex(c.unit_line);
    ASSERT_TRUE(form_->Save());
    auto saved = LoadConf(home_);
    EXPECT_EQ(saved->indx_update_intr(), c.expect_ms) << c.text;
    EXPECT_EQ(saved->indx_update_intr_tu(), c.expect_unit) << c.text;
  }
}

TEST_F(OptionsTest, IdleThresholdsStayAsLoadedWhileTheIdleCheckIsOff) {
  Open();
  auto* check = Child<QCheckBox>(form_.get(), "CheckBox1");
  check->click();
  EXPECT_FALSE(Child<QLineEdit>(form_.get(), "Edit7")->isEnabled());
  EXPECT_FALSE(Child<QLineEdit>(form_.get(), "Edit8")->isEnabled());
  // setText works on a disabled edit too, which puts a value there that Save has to ignore. The
  // file must keep the 7 and 40 seconds from SetUp.
  Child<QLineEdit>(form_.get(), "Edit7")->setText("99");
  ASSERT_TRUE(form_->Save());
  auto saved = LoadConf(home_);
  EXPECT_FALSE(saved->check_system_idle());
  EXPECT_EQ(saved->indx_system_idle_active(), 7000);
  EXPECT_EQ(saved->indx_system_idle_passive(), 40000);
}

TEST_F(OptionsTest, FoldersInsideOrAboveListedOnesAndUnusableFoldersAreNotAdded) {
  Open();
  const QStringList before = Lines(form_->dir_box());
  // In order: inside a/, above both listed folders, already listed, and not on disk. Only the last
  // one produces a message; the overlapping ones are dropped silently.
  picked_ = {data_ + "a/inner/", data_, data_ + "b/", data_ + "missing/"};
  Child<QPushButton>(form_.get(), "SpeedButton8")->click();
  EXPECT_EQ(Lines(form_->dir_box()), before);
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_TRUE(messages_[0].contains("does not exist")) << messages_[0].toStdString();
  // Checked only where /mnt/ exists, since a missing folder would give the other message.
  if (platform::DirExists("/mnt/")) {
    messages_.clear();
    picked_ = {"/mnt/"};
    Child<QPushButton>(form_.get(), "SpeedButton8")->click();
    EXPECT_EQ(Lines(form_->dir_box()), before);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains("not on a local disk")) << messages_[0].toStdString();
  }
  // Delete all, then the same folders are welcome again.
  Child<QPushButton>(form_.get(), "SpeedButton7")->click();
  EXPECT_EQ(form_->dir_box()->count(), 0);
  // a/inner/ was refused before only because a/ was listed. With the list empty it is accepted,
  // and b/ does not overlap it.
  picked_ = {data_ + "a/inner/", data_ + "b/"};
  Child<QPushButton>(form_.get(), "SpeedButton8")->click();
  EXPECT_EQ(form_->dir_box()->count(), 2);
}

// A listed folder that is away (renamed, an unplugged disk) keeps nothing
// else from being saved: it stays listed and the user is told.
TEST_F(OptionsTest, AFolderThatVanishedIsReportedAndTheRestIsSaved) {
  Open();
  // The current index folder again: nothing to say.
  chosen_index_ = QString::fromStdString(home_ + "INDX");
  Child<QPushButton>(form_.get(), "SpeedButton9")->click();
  EXPECT_TRUE(messages_.isEmpty());
  chosen_index_ = QString::fromStdString(data_ + "nowhere");
  Child<QPushButton>(form_.get(), "SpeedButton9")->click();
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_TRUE(messages_[0].contains("does not exist"));
  EXPECT_EQ(form_->conf()->new_indx_dir(), "");

  // Removed after Open, so the form still lists b/ when Save finds it gone.
  std::filesystem::remove_all(data_ + "b/");
  Child<QLineEdit>(form_.get(), "Edit1")->setText("2");
  // Drops the message about the index folder, so the count below covers Save alone.
  messages_.clear();
  EXPECT_TRUE(form_->Save());
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_TRUE(messages_[0].contains("does not exist")) << messages_[0].toStdString();
  EXPECT_TRUE(messages_[0].contains("stays in the list"));
  std::string after;
  ASSERT_TRUE(platform::ReadFile(home_ + "conf.txt", &after));
  EXPECT_NE(after.find(data_ + "b/"), std::string::npos) << after;  // still listed
  // Loading keeps the absent folder as well, so it is not lost at the next start.
  EXPECT_EQ(LoadConf(home_)->file_dirs().size(), 2u);
}

TEST_F(OptionsTest, WithoutConfTxtTheDialogDoesNotOpen) {
  // SetUp has already built the form, so this shows that the file is read on opening and not in
  // the constructor.
  ASSERT_TRUE(platform::RemoveFile(home_ + "conf.txt"));
  EXPECT_EQ(form_->ShowModale(), kOptionsNotLoaded);
  EXPECT_FALSE(form_->isVisible());
}

TEST_F(OptionsTest, HelpOpensThePageOfTheActiveTab) {
  Open();
  // Tab index 3 maps to fragment "8" of the help page, so the fragment is not simply the tab
  // number.
  form_->pages()->setCurrentIndex(3);
  form_->Help();
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_TRUE(opened_[0].isLocalFile());
  EXPECT_TRUE(opened_[0].path().endsWith("help/features.html"));
  EXPECT_EQ(opened_[0].fragment(), "8");
}

TEST_F(OptionsTest, ResultsAsYouTypeIsOnUntilTurnedOffAndSaved) {
  Open();
  auto* box = Child<QCheckBox>(form_.get(), "CheckBox2");
  EXPECT_TRUE(box->isChecked());
  box->setChecked(false);
  ASSERT_TRUE(form_->Save());
  // Reads the setting through the home folder without the form, so it sees only what Save wrote.
  EXPECT_FALSE(ResultsAsYouType(home_));
  Open();
  // box was fetched before the second Open, so Open has to refill the existing widgets and not
  // create new ones.
  EXPECT_FALSE(box->isChecked());
}

TEST_F(OptionsTest, TheButtonsAreNeverCutByTheDialogsSize) {
  Open();
  form_->show();
  // Lets pending layout events run, so the widths compared below are those of the shown dialog.
  QApplication::processEvents();
  for (const char* name : {"SpeedButton4", "SpeedButton6", "SpeedButton10"}) {
    auto* button = Child<QToolButton>(form_.get(), name);
    EXPECT_GE(button->width(), button->sizeHint().width()) << name;
  }
  EXPECT_GE(form_->width(), form_->minimumSizeHint().width());
  form_->hide();
}

}  // namespace
}  // namespace ui

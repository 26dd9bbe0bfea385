#pragma once
// TForm1: the main window. Search bar with the nine category buttons, the
// criteria panels of the chosen category, the found bar, the results area, the
// status line with the indexing buttons, the help menu and the tray icon with
// its menu. What it decides lives in plain classes (criteria_builder.h,
// close_protocol.h, status_line.h); this class wires widgets to them.

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/close_protocol.h"
#include "ui/criteria_builder.h"
#include "ui/desktop_notice.h"
#include "ui/engine_host.h"
#include "ui/status_line.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QSystemTrayIcon;
class QToolButton;
class QVBoxLayout;
class QAction;
class QThreadPool;
class QTimer;

namespace search {
class TSearchConnections;
class TSearchThreads;
struct TQueryNotes;
}  // namespace search

namespace ui {

class SkippedDialog;

class ItemActions;
class Launcher;
class TForm2;
class TForm4;
class TMyGrid;
class TOptionsForm;
class TResultsArea;

class EngineBridge;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    std::string program_dir;  // data home (help pages, eng.txt), trailing "/"
    // The external command read at start-up ("stb"): its text goes into the
    // search field before the first search.
    int32_t command = 0;
    std::string command_text;  // internal encoding
    // Without a tray a hidden window has no way back.
    std::function<bool()> tray_available;
    bool create_tray_icon = true;
    // How often a missing tray is looked for again.
    int tray_look_ms = 3000;
  };

  // `host` may be null: the window then searches nothing and indexes nothing.
  TForm1(EngineHost* host, Options options, QWidget* parent = nullptr);
  ~TForm1() override;

  // ---- what the window does ----
  void Search(bool keep_selection);
  [[nodiscard]] CriteriaFormState FormState() const;
  [[nodiscard]] CriteriaRequest GetSearchCriterias(bool check_only) const;
  void CheckFilledSearchFields();
  void TurnSearchFieldsHrist(int filled);
  void SelectCategory(int category);
  void ClearCriterias();
  void SearchAllDAta(const QString& text);
  void SearchResultUpdate(bool found);
  void ExecuteExternalCommand(bool at_startup, int32_t command, const std::string& text);
  // A message of another instance or program; false when it was not one of ours.
  bool DefaultHandler(const std::string& name, int64_t wparam);
  void ShowMainWindow();
  // A start in the tray ("hide"): without a tray yet, the window opens only
  // when none came up within a grace time; under GNOME, which has no tray,
  // it stays hidden (opening the program from the applications shows it).
  void StartHidden(int grace_ms = 20000);
  // Tray Exit and toolbar command 5: the close protocol with its question.
  void RequestQuit();
  // The close protocol (closing the window with the title-bar button runs it too).
  void Close_Form();
  // End of the session or SIGTERM: stop, save and end without a question.
  void EndSession();
  void SaveCoords();
  // Localises this window and the other windows of the program.
  void SetLocalization();
  void ShowAbout();
  // The list of files left out of the index or indexed by name only.
  void ShowSkipped();
  [[nodiscard]] SkippedDialog* skipped_dialog() const { return skipped_dialog_; }
  void ShowOptions();
  // Smart folders: the saved searches of the engine's store.
  // Fills the search bar and panels with what a smart folder saved and
  // searches; false when there is no such folder.
  bool OpenSmartFolder(int index);
  // Asks for a name (TForm4) and saves the current search under it.
  void SaveSmartFolder();
  // Saves the current search under `name` without asking; false when the
  // name is unusable or taken, or there is no store.
  bool SaveSmartFolderAs(const QString& name);
  bool DeleteSmartFolder(int index);
  // The search bar and panels as `form` has them (nothing is searched).
  void ApplyFormState(const CriteriaFormState& form);
  void RefreshStatus();
  void SetStatusMessage(const QString& text);
  // Something the user must learn of (a full disk, a rebuild that did not
  // start or finish, folders that cannot be watched): the status line shows
  // it for a while and the desktop gets a notification.
  void ShowNotice(const QString& text);
  // A line in the status line for a while, without a desktop notification.
  void ShowStatusNote(const QString& text);
  // Update (3) or rebuild (2) asked by the user: while changes are being
  // indexed it waits for them and then starts, saying so meanwhile.
  void RunIndexing(int work_mode);
  // After an indexing run: the shown result is searched again.
  void ExternalSearchGo();
  // Takes the engine's calls (status, texts, notices, ends of runs).
  void FollowEngine(EngineBridge* bridge);

  // ---- for the program and its tests ----
  [[nodiscard]] int category() const { return category_; }
  [[nodiscard]] bool tray_available() const;
  [[nodiscard]] CloseProtocol& close_protocol() { return close_; }
  [[nodiscard]] TMyGrid* results() const { return model_; }
  [[nodiscard]] TResultsArea* results_area() const { return results_area_; }
  // The item actions start their programs through this launcher (tests
  // hand in one that records).
  void set_launcher(Launcher* launcher);
  [[nodiscard]] QMenu* tray_menu() const { return tray_menu_; }
  [[nodiscard]] QMenu* help_menu() const { return help_menu_; }
  [[nodiscard]] TForm2* about_box() const { return about_; }
  [[nodiscard]] TForm4* smart_folder_dialog() const { return smart_dialog_; }
  [[nodiscard]] QMenu* smart_menu() const { return smart_menu_; }
  [[nodiscard]] TOptionsForm* options_form() const { return options_form_; }
  // Asks the quit question; tests replace it.
  std::function<bool()> ask_quit;
  // Called once the close protocol let the window close: the program ends.
  std::function<void()> on_closed;
  // A search was delivered (its rows shown).
  std::function<void()> on_search_shown;
  // Sends a desktop notification; tests replace it.
  std::function<void(DesktopNotices::Notice)> notify;
  [[nodiscard]] QString notice() const { return notice_; }
  // The tray icon appeared (at start or later, when the panel came up).
  std::function<void()> on_tray_shown;
  [[nodiscard]] bool has_tray_icon() const { return tray_ != nullptr; }
  [[nodiscard]] bool closed() const { return closed_; }
  [[nodiscard]] int searches_started() const { return searches_started_; }
  [[nodiscard]] QLabel* notes_line() const { return notes_line_; }
  // Searches the query with the word of suggestion link `link` replaced.
  void SearchSuggestion(int link);
  void ShowQueryNotes(const search::TQueryNotes& notes);
  // Whether the search threads are at work; tests replace it.
  std::function<bool()> threads_busy;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildSearchBar(QVBoxLayout* layout);
  void BuildCriteriaPanels(QVBoxLayout* layout);
  void BuildFoundBar(QVBoxLayout* layout);
  void BuildStatusBar(QVBoxLayout* layout);
  void BuildHelpMenu();
  void FillSmartMenu();
  void InitTrayIcon();
  void AddMnemonics();
  void BuildShortcuts();
  // Creates the tray icon when the desktop has a tray now; true when there is one.
  bool CreateTrayIcon();
  static constexpr int kTrayLooks = 100;  // five minutes at the usual pace
  void PlaceWindow();
  void DateTypeChange();
  void DateTypeChangeWithoutSearch();
  void FolderComboActivated(int line);
  void EngineQuitDone();
  QToolButton* MakeButton(const char* name, const char* icon_theme, const char* icon_file,
                          const QString& hint, bool label_from_hint);
  QFrame* MakePanel(const char* name);
  void OpenUrl(const QString& url);
  void OpenHelpPage(const QString& page);
  void SearchChanged();  // a combo or picker changed: search unless clearing
  void FetchMoreRows();
  // The results grid and the preview pane (main_window_results.cc).
  void BuildResultsArea(QVBoxLayout* layout);
  void WireResults();
  // Requests that wait for the search threads: one per kind, the latest
  // wins, started when the running thread has ended.
  struct PendingRequests {
    bool search = false;
    bool keep_selection = false;
    bool blank_ok = false;  // an empty form shows the empty result
    bool fetch = false;
    bool sort = false;
    int sort_key = 0;
    bool sort_descending = false;
    bool view = false;
    int32_t open_row = -1;
    [[nodiscard]] bool any() const { return search || fetch || sort || view || open_row >= 0; }
  };
  [[nodiscard]] bool ThreadsBusy() const;
  void RunWhenIdle();
  // Start, Clear and the tray's Search: a search when something was asked
  // for, else the empty result.
  void SearchOrShowEmpty();
  void SearchAsTyped();
  PendingRequests pending_;
  QTimer* idle_wait_ = nullptr;
  // Results as you type: the search box's text is searched once typing
  // pauses; a newer keystroke ends the older search.
  QTimer* typing_pause_ = nullptr;
  // The line under the search bar that tells what the last search noticed:
  // "Did you mean …" with links, cut prefixes, a refused query.
  QLabel* notes_line_ = nullptr;
  SkippedDialog* skipped_dialog_ = nullptr;
  std::vector<std::pair<QString, QString>> suggestion_links_;  // (word, suggestion)
  bool as_you_type_ = true;
  int waiting_run_ = 0;
  QTimer* run_wait_ = nullptr;
  int results_asked_ = 0;  // searches started (an empty result resets it)
  bool refresh_when_shown_ = false;
  void ShowPreviewPane(bool show);

  EngineHost* host_;
  Options options_;
  CloseProtocol close_;
  TINDXStatus status_;
  std::unique_ptr<search::TSearchConnections> connections_;
  std::unique_ptr<search::TSearchThreads> threads_;
  TMyGrid* model_ = nullptr;
  TResultsArea* results_area_ = nullptr;
  // Item actions run here, never on the window's thread.
  std::unique_ptr<QThreadPool> action_pool_;
  std::unique_ptr<Launcher> system_launcher_;
  std::unique_ptr<ItemActions> actions_;
  // The item actions over `launcher`, with what the running engine knows
  // (archive extensions, the converter for mail attachments).
  [[nodiscard]] ItemActions MakeItemActions(Launcher* launcher) const;
  QToolButton* show_preview_ = nullptr;
  int32_t preview_anchor_ = 0;
  TForm2* about_ = nullptr;
  TForm4* smart_dialog_ = nullptr;
  TOptionsForm* options_form_ = nullptr;

  int category_ = -1;
  bool clearing_ = false;
  bool quit_under_way_ = false;
  bool quit_done_ = false;
  bool closed_ = false;
  int searches_started_ = 0;
  std::string engine_text_;  // the indexer's last status text (UTF-8)
  QString notice_;           // the last notice, shown in the status line for a while
  qint64 notice_shown_at_ = 0;  // ms since the epoch
  DesktopNotices* notices_ = nullptr;

  // Search bar.
  QLineEdit* edit2_ = nullptr;
  QToolButton* find_ = nullptr;
  QToolButton* refine_ = nullptr;
  QButtonGroup* categories_ = nullptr;
  QToolButton* help_but_ = nullptr;
  QMenu* help_menu_ = nullptr;
  QString about_site_;
  QToolButton* smart_but_ = nullptr;
  QMenu* smart_menu_ = nullptr;
  // Criteria area and its panels.
  QFrame* criteria_area_ = nullptr;
  QVBoxLayout* criteria_layout_ = nullptr;
  std::map<CriteriaPanel, QFrame*> panels_;
  QToolButton* clear_ = nullptr;
  QComboBox* date_presets_ = nullptr;
  QDateEdit* date_from_ = nullptr;
  QDateEdit* date_to_ = nullptr;
  QComboBox* formats_ = nullptr;
  QLineEdit* file_name_ = nullptr;
  QComboBox* folder_ = nullptr;
  QComboBox* sizes_ = nullptr;
  QLineEdit* contact_name_ = nullptr;
  QLineEdit* company_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QLineEdit* sender_ = nullptr;
  QLineEdit* recipient_ = nullptr;
  QComboBox* importance_ = nullptr;
  QLineEdit* title_ = nullptr;
  QLineEdit* artist_ = nullptr;
  QLineEdit* album_ = nullptr;
  QLineEdit* genre_ = nullptr;
  // Found bar, results, status bar.
  QFrame* found_bar_ = nullptr;
  QLabel* found_count_ = nullptr;
  QToolButton* citations_ = nullptr;
  QLabel* status_label_ = nullptr;
  // Tray.
  QSystemTrayIcon* tray_ = nullptr;
  QAction* tray_search_ = nullptr;
  QMenu* tray_menu_ = nullptr;
};

// A theme icon with the bundled picture as fallback.
[[nodiscard]] QIcon ProgramIcon(const char* theme_name, const char* bundled_name);
// The program's own icon: the installed one of the icon theme (scalable where
// the desktop draws SVG), else the bundled pictures from 16 to 256 pixels.
[[nodiscard]] QIcon ApplicationIcon();

}  // namespace ui

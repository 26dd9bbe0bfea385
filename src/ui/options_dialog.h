#pragma once
// TOptionsForm, the options window: the folders to index, which formats of
// which source are indexed and with which extensions, the update and rebuild
// intervals, the idle thresholds and the index folder. It edits a light copy
// of the configuration read from conf.txt at every opening and writes it back
// when the user saves; the main window then lets the engine apply it.

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;
class QUrl;

namespace foundation {
class TINDXCONF;
}

namespace ui {

class TForm5;

// Dialog results.
inline constexpr int kOptionsSaved = 10;
inline constexpr int kOptionsClosed = 1;
inline constexpr int kOptionsNotLoaded = 0;

class TOptionsForm : public QDialog {
  Q_OBJECT

 public:
  // `program_dir`: the data home (conf.txt, help pages), trailing "/".
  explicit TOptionsForm(std::string program_dir, QWidget* parent = nullptr);
  ~TOptionsForm() override;

  // Opens the dialog modally: 10 when saved, 1 when closed without saving, 0
  // when conf.txt could not be read.
  int ShowModale();
  // Steps of the opening without showing the window; false when conf.txt
  // could not be read.
  bool Open();
  // The save button: false (and nothing written) when a folder is refused.
  bool Save();

  // Formats of the check lists: (group, format id) of a line.
  [[nodiscard]] static std::pair<int, int> GetFormatFilterFromCB(const QListWidget* list, int line);

  // What the window asks of the desktop; tests replace them.
  std::function<void(const QString&)> inform;
  // The system's folder browser for the index folder: the chosen folder (as
  // the system names it), empty when none was chosen.
  std::function<QString()> choose_index_folder;
  // The folder picker: 100 and the chosen folders, or 1.
  std::function<int(std::vector<std::string>*)> pick_folders;
  std::function<void(const QUrl&)> open_url;

  [[nodiscard]] foundation::TINDXCONF* conf() const { return conf_.get(); }
  [[nodiscard]] TForm5* picker() const { return picker_; }

  // Controls, for the tests and the screenshots.
  [[nodiscard]] QTabWidget* pages() const { return pages_; }
  [[nodiscard]] QListWidget* dir_box() const { return dir_box_; }
  [[nodiscard]] QListWidget* file_filters() const { return file_filters_; }
  [[nodiscard]] QListWidget* mail_filters() const { return mail_filters_; }
  [[nodiscard]] QListWidget* inet_filters() const { return inet_filters_; }
  [[nodiscard]] QLineEdit* exts_edit() const { return edit4_; }
  [[nodiscard]] QPushButton* apply_button() const { return apply_; }

  // Button actions.
  void AddFolders();
  void DeleteSelectedFolders();
  void DeleteAllFolders();
  void ChangeIndexFolder();
  void ApplyExts();
  void Help();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildFilesPage();
  void BuildIndexerPage();
  void FillCb(bool names);
  void ShowExts();
  void ShowIndxIntr(int which, QLineEdit* edit, QComboBox* units);
  void SaveIndxIntr(int which, QLineEdit* edit, QComboBox* units);
  void ShowCheckSystemIdle();
  void SavePars();
  void FilterTicked(QListWidget* list, QListWidgetItem* item);
  void Inform(const QString& text);
  // Empty when the folder can be indexed or hold the
  // index, else why not.
  [[nodiscard]] QString FolderProblem(const std::string& folder) const;

  std::string program_dir_;
  std::unique_ptr<foundation::TINDXCONF> conf_;
  TForm5* picker_ = nullptr;
  bool filling_ = false;

  QTabWidget* pages_ = nullptr;
  QListWidget* dir_box_ = nullptr;
  QListWidget* file_filters_ = nullptr;
  QListWidget* mail_filters_ = nullptr;
  QListWidget* inet_filters_ = nullptr;
  QLineEdit* edit4_ = nullptr;
  QPushButton* apply_ = nullptr;
  QLineEdit* edit1_ = nullptr;
  QComboBox* combo1_ = nullptr;
  QRadioButton* indx_re_ = nullptr;
  QRadioButton* indx_not_re_ = nullptr;
  QLineEdit* edit5_ = nullptr;
  QComboBox* combo2_ = nullptr;
  QCheckBox* check_idle_ = nullptr;
  QCheckBox* as_you_type_ = nullptr;
  QLineEdit* edit7_ = nullptr;
  QLineEdit* edit8_ = nullptr;
  QLineEdit* edit6_ = nullptr;
  QLineEdit* server_ip_ = nullptr;
  QLineEdit* server_port_ = nullptr;
};

// Whether the window searches as the user types (after a short pause), kept
// per user in registry.ini: on unless turned off.
[[nodiscard]] bool ResultsAsYouType(const std::string& program_dir);
bool SetResultsAsYouType(const std::string& program_dir, bool on);

}  // namespace ui

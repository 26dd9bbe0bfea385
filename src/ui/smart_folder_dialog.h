#pragma once
// TForm4: names a smart folder before the current search is saved as one.
// Save ends the dialog with kSaveResult when the name is usable; Cancel with 1.

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;

namespace ui {

class TForm4 : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kSaveResult = 20001;

  explicit TForm4(QWidget* parent = nullptr);
  // Presets the name field and shows the dialog modally.
  int Ask();
  [[nodiscard]] QString name() const;
  void set_name(const QString& name);
  // The name is checked on Save: an empty text explains why it cannot be
  // saved (shown under the field), and the dialog stays open.
  std::function<QString(const QString& name)> check_name;
  // Save as the button does it (tests press it through here).
  void TrySave();
  [[nodiscard]] QString problem() const;

 private:
  QLineEdit* edit_ = nullptr;
  QLabel* problem_ = nullptr;
};

// Why a smart folder cannot have this name, empty when it can: the name is a
// section and a key of the folders' file.
[[nodiscard]] QString SmartFolderNameProblem(const QString& name);

}  // namespace ui

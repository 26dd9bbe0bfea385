#pragma once
// TForm2, the about box: the program's picture, the product line, the notice,
// the web address and the licence text; OK closes it.

#include <QDialog>

class QLabel;

namespace ui {

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);
  // Sets the product line, centres the box on the screen and shows it modally.
  void PrepareAndShow(const QString& product_line);
  [[nodiscard]] QString product_line() const;

 private:
  QLabel* product_ = nullptr;
};

// TIndxCopyForm: shown while the index files move to a new index folder. No
// commands; a bar that moves on by one step per copied file.
class TIndxCopyForm : public QWidget {
  Q_OBJECT

 public:
  explicit TIndxCopyForm(QWidget* parent = nullptr);
  void Advance();
  [[nodiscard]] int progress() const;
};

}  // namespace ui

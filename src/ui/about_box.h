#pragma once
// TForm2, the about box: the program's picture, the product line, the notice,
// the web address and the licence text; OK closes it.

#include <QDialog>
#include <QString>
#include <string>

class QLabel;

namespace ui {

// The program's web page and mail addresses, from the section [links] of
// conf.txt ("site", "feedback", "support"); what is not set there is not
// offered. Only http(s) addresses and bare mail addresses are taken.
struct MakerLinks {
  QString site;
  QString feedback;
  QString support;
};
[[nodiscard]] MakerLinks LoadMakerLinks(const std::string& program_dir);

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);
  // Sets the product line, centres the box on the screen and shows it modally.
  void PrepareAndShow(const QString& product_line);
  [[nodiscard]] QString product_line() const;
  // The web address shown as a link (opened in the browser); none hides it.
  void set_site(const QString& url);

 private:
  QLabel* product_ = nullptr;
  QLabel* link_ = nullptr;
  QString site_;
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

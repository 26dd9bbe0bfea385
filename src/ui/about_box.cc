#include "ui/about_box.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/main_window.h"

namespace ui {

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QString::fromUtf8("О программе"));
  setModal(true);
  auto* layout = new QHBoxLayout(this);
  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("Image1"));
  picture->setPixmap(ProgramIcon("", "varudara").pixmap(64, 64));
  picture->setAlignment(Qt::AlignTop);
  layout->addWidget(picture);
  auto* texts = new QVBoxLayout;
  product_ = new QLabel(this);
  product_->setObjectName(QStringLiteral("Label1"));
  QFont bold = product_->font();
  bold.setBold(true);
  product_->setFont(bold);
  auto* notice = new QLabel(this);
  notice->setObjectName(QStringLiteral("Label2"));
  auto* link = new QLabel(this);
  link->setObjectName(QStringLiteral("Label3"));
  link->setOpenExternalLinks(false);
  link->setTextInteractionFlags(Qt::TextBrowserInteraction);
  auto* legal = new QLabel(this);
  legal->setObjectName(QStringLiteral("Label4"));
  legal->setWordWrap(true);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("SpeedButton1"));
  for (QLabel* l : {product_, notice, link, legal}) texts->addWidget(l);
  texts->addWidget(ok, 0, Qt::AlignRight);
  layout->addLayout(texts);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TForm2::PrepareAndShow(const QString& product_line) {
  product_->setText(product_line);
  adjustSize();
  if (const QScreen* s = QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - rect().center());
  exec();
}

QString TForm2::product_line() const { return product_->text(); }

TIndxCopyForm::TIndxCopyForm(QWidget* parent) : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("IndxCopyForm"));
  setWindowTitle(QString::fromUtf8("Перенос индекса"));
  setFixedSize(314, 109);
  auto* layout = new QVBoxLayout(this);
  auto* busy = new QProgressBar(this);
  busy->setObjectName(QStringLiteral("Animate1"));
  busy->setRange(0, 0);  // moves for as long as the copy runs
  busy->setTextVisible(false);
  busy->setMaximumHeight(8);
  auto* label = new QLabel(QString::fromUtf8("Копирывание индексных файлов..."), this);
  label->setObjectName(QStringLiteral("Label1"));
  auto* bar = new QProgressBar(this);
  bar->setObjectName(QStringLiteral("ProgressBar1"));
  bar->setRange(0, 110);
  bar->setValue(0);
  layout->addWidget(busy);
  layout->addWidget(label);
  layout->addWidget(bar);
}

void TIndxCopyForm::Advance() {
  auto* bar = findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
  bar->setValue(std::min(bar->maximum(), bar->value() + 10));
}

int TIndxCopyForm::progress() const {
  return findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->value();
}

}  // namespace ui

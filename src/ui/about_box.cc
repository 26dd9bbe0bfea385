/*
 * Builds two small windows and reads the links offered to the user. LoadMakerLinks() filters the
 * conf.txt values into MakerLinks. An address given through set_site() takes effect at the next
 * PrepareAndShow(), which fills the modal box and blocks until it is closed. The index copy window
 * stands apart, its bar moved by calls to Advance().
 */
#include "ui/about_box.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "platform/ini_file.h"
#include "ui/main_window.h"

namespace ui {

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QString::fromUtf8("О программе"));
  setModal(true);
  auto* layout = new QHBoxLayout(this);
  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("Image1"));
  picture->setPixmap(ApplicationIcon().pixmap(64, 64));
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
  link_ = link;
  link->setObjectName(QStringLiteral("Label3"));
  // With this off QLabel emits linkActivated instead of opening the address itself, which lets the
  // handler below pass on http and https only.
  link->setOpenExternalLinks(false);
  link->setTextInteractionFlags(Qt::TextBrowserInteraction);
  link->hide();
  connect(link, &QLabel::linkActivated, this, [](const QString& url) {
    const QUrl u(url);
    if (u.scheme() == QLatin1String("https") || u.scheme() == QLatin1String("http"))
      QDesktopServices::openUrl(u);
  });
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

void TForm2::set_site(const QString& url) { site_ = url; }

void TForm2::PrepareAndShow(const QString& product_line) {
  product_->setText(product_line);
  // The link shows the configured address, whatever text the language set.
  link_->setVisible(!site_.isEmpty());
  if (!site_.isEmpty()) {
    link_->setTextFormat(Qt::RichText);
    // Escaped for both the attribute and the visible text, so an & or a quote in the address shows
    // as itself and does not end the href.
    link_->setText(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(site_.toHtmlEscaped(), site_.toHtmlEscaped()));
  }
  // Sized before centring, since the position depends on the final size: on a 1920x1080 area at
  // the origin a 400x200 box goes to (959-199, 539-99) = (760, 440).
  adjustSize();
  if (const QScreen* s = QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - rect().center());
  exec();
}

QString TForm2::product_line() const { return product_->text(); }

MakerLinks LoadMakerLinks(const std::string& program_dir) {
  MakerLinks links;
  platform::IniFile ini;
  // The name is appended directly, so program_dir must end with a separator; when loading fails
  // all three links stay empty.
  if (!ini.Load(program_dir + "conf.txt")) return links;
  const auto value = [&ini](const char* key) {
    return QString::fromUtf8(ini.GetString("links", key)).trimmed();
  };
  const QUrl site(value("site"));
  if (site.isValid() &&
      (site.scheme() == QLatin1String("https") || site.scheme() == QLatin1String("http")))
    links.site = site.toString();
  // Exactly one @ with no spaces, separators, ? or & around it: a@b passes, while a@b?subject=x
  // and a@b,c@d are refused and leave their field empty.
  static const QRegularExpression kAddress(
      QStringLiteral(R"(^[^\s@?&,;:<>"'/]+@[^\s@?&,;:<>"'/]+$)"));
  for (auto [key, out] : {std::pair{"feedback", &links.feedback}, {"support", &links.support}}) {
    const QString address = value(key);
    if (kAddress.match(address).hasMatch()) *out = address;
  }
  return links;
}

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
  // Advance() and progress() find the bar by this name, so it must match in all three places.
  bar->setObjectName(QStringLiteral("ProgressBar1"));
  bar->setRange(0, 110);
  bar->setValue(0);
  layout->addWidget(busy);
  layout->addWidget(label);
  layout->addWidget(bar);
}

// Eleven calls take the bar from 0 to 110; further ones leave it full, as the value is capped at
// the maximum.
void TIndxCopyForm::Advance() {
  auto* bar = findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
  bar->setValue(std::min(bar->maximum(), bar->value() + 10));
}

int TIndxCopyForm::progress() const {
  return findChild<QProgressBar*>(QStringLiteral("ProgressBar1"))->value();
}

}  // namespace ui

#include "ui/index_transfer.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include "ui/about_box.h"
#include "ui/lang_table.h"
#include "ui/my_lang.h"

namespace ui {

IndexTransferWindow::IndexTransferWindow(std::string program_dir)
    : program_dir_(std::move(program_dir)) {}

IndexTransferWindow::~IndexTransferWindow() { delete window_; }

bool IndexTransferWindow::OnWindowThread(const std::function<void()>& call) {
  // The move runs where the index is opened, which may be a worker: the
  // window lives on the window's thread, which waits in its event loop.
  if (QThread::currentThread() == qApp->thread()) return false;
  QMetaObject::invokeMethod(qApp, call, Qt::BlockingQueuedConnection);
  return true;
}

void IndexTransferWindow::Begin(int file_count) {
  if (OnWindowThread([this, file_count] { Begin(file_count); })) return;
  delete window_;
  window_ = new TIndxCopyForm;
  const TmhQuickIni table = CurrentTable(program_dir_);
  TMyLang(table).Localise(window_);
  window_->show();
  window_->repaint();
  QCoreApplication::processEvents();
}

void IndexTransferWindow::Step(std::string_view file_name) {
  if (OnWindowThread([this, name = std::string(file_name)] { Step(name); })) return;
  if (!window_) return;
  // The bar counts the index files; the language files follow them unseen.
  if (file_name.substr(0, 7) != "ISPELL/") window_->Advance();
  if (on_step) on_step(window_->progress());
  QCoreApplication::processEvents();
}

void IndexTransferWindow::End(bool moved) {
  if (OnWindowThread([this, moved] { End(moved); })) return;
  delete window_;
  window_ = nullptr;
  if (moved) return;
  const QString text = QStringLiteral(
      "The index files could not be copied into the new index folder. The index stays where "
      "it was; the move is tried again at the next start.");
  if (warn) {
    warn(text);
  } else {
    QMessageBox::warning(nullptr, QStringLiteral("ROZORE Varudara"), text);
  }
}

}  // namespace ui

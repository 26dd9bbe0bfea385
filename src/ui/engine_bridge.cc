/*
 * Converts text between the engine and Qt and passes engine calls on as signals. Two calls need
 * more than that: Confirm posts its question to this object's thread and waits for the answer, and
 * Notice stores messages until StartNotices switches it over to signals.
 */
#include "ui/engine_bridge.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "language/utf8.h"
#include "platform/encoding.h"

namespace ui {

QString FromInternal(std::string_view text) {
  return QString::fromStdString(platform::Cp1251ToUtf8(text));
}

QString FromName(std::string_view bytes) {
  return QString::fromStdString(language::Utf8Display(bytes));
}

std::string NameBytes(const QString& text) { return text.toStdString(); }

bool ToInternal(const QString& text, std::string* out) {
  return platform::Utf8ToCp1251(text.toStdString(), out);
}

bool EngineBridge::Ask(const QString& question) {
  return QMessageBox::question(QApplication::activeWindow(), QStringLiteral("ROZORE Varudara"),
                               question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool EngineBridge::Confirm(std::string_view question) {
  // The engine's messages are ASCII with names (the system's bytes) in them.
  const QString text = FromName(question);
  // A queued call to the current thread could not run while that thread waits for it, so here the
  // question is asked directly.
  if (QThread::currentThread() == thread()) return Ask(text);
  struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    bool given = false;
    bool yes = false;
  };
  // Shared by both sides, because the asking thread may give up at the end of the program while
  // the queued call is still pending.
  auto answer = std::make_shared<Answer>();
  QMetaObject::invokeMethod(
      this,
      [this, answer, text] {
        // Asked before the lock is taken, so the waiting thread can still wake up and look at
        // `ending_`.
        const bool yes = !ending_.load() && Ask(text);
        std::lock_guard<std::mutex> guard(answer->mutex);
        answer->yes = yes;
        answer->given = true;
        answer->cv.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(answer->mutex);
  // SetEnding sets the flag without notifying the condition variable, so the wait looks again
  // every 100 ms. Leaving without an answer counts as No.
  while (!answer->given && !ending_.load())
    answer->cv.wait_for(lock, std::chrono::milliseconds(100));
  return answer->given && answer->yes;
}

void EngineBridge::StatusChanged(const engine::TINDX&) { emit statusChanged(); }

void EngineBridge::StatusText(std::string_view text) { emit statusText(FromName(text)); }

void EngineBridge::RealtimePassFinished(int32_t, int32_t, double) { emit statusChanged(); }

void EngineBridge::RunFinished(int32_t work_mode, bool interrupted, int32_t items) {
  emit runFinished(work_mode, interrupted, items);
}

void EngineBridge::Notice(std::string_view text) {
  const QString t = FromName(text);
  {
    std::lock_guard<std::mutex> guard(notice_mutex_);
    if (!notices_followed_) {
      // A few are enough: the same trouble tends to repeat.
      if (early_notices_.size() < 8) early_notices_ << t;
      return;
    }
  }
  // Emitted outside the lock, so a directly connected slot may call back into this object.
  emit notice(t);
}

QStringList EngineBridge::StartNotices() {
  std::lock_guard<std::mutex> guard(notice_mutex_);
  // Flag and list change under one lock, so a notice is either returned here or emitted. Connect
  // to the signal before this call, or notices in between reach nobody.
  notices_followed_ = true;
  return std::exchange(early_notices_, {});
}

}  // namespace ui

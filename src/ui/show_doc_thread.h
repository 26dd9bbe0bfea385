#pragma once
// TShowDocThread: renders a previewed document into the preview pane from a
// worker thread. The body is cut into pieces of at most 10000 characters with
// the highlighted words between them (BodyPlanner, no widgets); the worker
// hands them to the pane on the window's thread a batch at a time and looks at
// its stop request between batches, so a huge document neither blocks the
// window nor a newer preview. Pictures and videos get their thumbnail made on
// the worker. In open mode the worker runs the item's default action instead.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "search/result_docs.h"
#include "ui/item_actions.h"

namespace ui {

inline constexpr size_t kBodyChunkChars = 10000;

// One operation on the body view.
struct BodyOp {
  enum Kind { kText, kWord, kCheckpoint, kNamedCheckpoint };
  Kind kind = kText;
  QString text;  // kText: text whose line breaks start paragraphs; kWord: the word
  int word = 0;  // kWord: highlight word number
};

// The document `TDocToShow` as the pane holds it.
struct TDocToShow {
  // Shared by the pane and its thread: a large body is not copied again.
  std::shared_ptr<const search::TDocView> view;
  int mode = 1;  // 1 preview, 2 open (the highlight list is the view's spans)
  search::CellRecStrArr cells;
  int32_t cell_count = 0;
  int32_t anchor = 0;  // the grid citation's start offset in the body
};

// Cuts a body with its highlight spans into operations, in order: text up to
// each highlighted word, a checkpoint, the word; then the rest through the
// last character. Text pieces hold at most kBodyChunkChars characters and are
// appended to one another, so a boundary never breaks a line.
class BodyPlanner {
 public:
  BodyPlanner(const std::string* body, const std::vector<search::THighlightSpan>* spans,
              int32_t anchor);
  // The next operations, about `max_chars` characters of text at most; false
  // when the body is done.
  bool Next(std::vector<BodyOp>* batch, size_t max_chars = kBodyChunkChars);
  [[nodiscard]] bool anchor_placed() const { return anchor_placed_; }

 private:
  void AddText(size_t from, size_t to, std::vector<BodyOp>* batch, size_t* budget);
  const std::string* body_;
  const std::vector<search::THighlightSpan>* spans_;
  int32_t anchor_;
  size_t next_span_ = 0;
  size_t pos_ = 0;  // next unwritten body character (0-based)
  bool anchor_placed_ = false;
  bool done_ = false;
};

class TPreviewPane;

class TShowDocThread {
 public:
  TShowDocThread(TPreviewPane* pane, TDocToShow doc, QSize body_size, ItemActions* actions,
                 uint64_t generation, std::function<void(const std::string&)> log);
  ~TShowDocThread();
  TShowDocThread(const TShowDocThread&) = delete;
  TShowDocThread& operator=(const TShowDocThread&) = delete;

  void Start();
  // Asks the worker to stop at its next look (between batches) and returns
  // at once: a picture being decoded is finished and dropped, never waited
  // for on the window's thread.
  void Stop();
  // Asks the worker to stop and waits for it (only when the window goes).
  void StopAndWait();
  // The pane applied a batch: the worker may send the next.
  void BatchApplied();
  [[nodiscard]] bool finished() const { return finished_.load(); }

 private:
  void Execute();
  bool Post(std::function<void()> call);
  bool Stopped() const { return stop_.load(); }
  void Log(const char* text) const;

  QPointer<TPreviewPane> pane_;
  TDocToShow doc_;
  QSize body_size_;
  ItemActions* actions_;
  uint64_t generation_;
  std::function<void(const std::string&)> log_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  int in_flight_ = 0;
  std::thread worker_;
};

}  // namespace ui

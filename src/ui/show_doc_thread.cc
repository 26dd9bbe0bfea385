/*
 * Prepares a document on a worker thread and hands it to the preview pane in pieces. Execute posts
 * DocToShow_First, then text batches or a picture, then DocToShow_Last; in mode 2 it runs the
 * item's default action instead and posts nothing. BodyPlanner cuts the body into text,
 * checkpoints and highlighted words, one batch per Next call. Post and BatchApplied share
 * in_flight_ under mutex_, which holds the worker back until the window catches up. Stop ends that
 * wait, and the remaining steps are skipped.
 */
#include "ui/show_doc_thread.h"

#include <QFileInfo>
#include <algorithm>

#include "platform/files.h"
#include "ui/engine_bridge.h"
#include "ui/preview_pane.h"
#include "ui/thumbnails.h"

namespace ui {

// ---------------------------------------------------------------- planner

BodyPlanner::BodyPlanner(const std::string* body, const std::vector<search::THighlightSpan>* spans,
                         int32_t anchor)
    : body_(body), spans_(spans), anchor_(anchor) {}

// Adds the body's range from..to in pieces until the range or the budget is used up. pos_ then
// tells the caller which it was: for 0..25 with a budget of 10 it stops at 10, and the next batch
// goes on there.
void BodyPlanner::AddText(size_t from, size_t to, std::vector<BodyOp>* batch, size_t* budget) {
  while (from<to&& * budget> 0) {
    const size_t n = std::min({to - from, *budget, kBodyChunkChars});
    batch->push_back({BodyOp::kText, FromInternal(std::string_view(*body_).substr(from, n)), 0});
    from += n;
    *budget -= n;
  }
  pos_ = from;
}

// Fills one batch and keeps its place in pos_ and next_span_ for the next call. False means
// nothing was added and the body is finished. The spans are expected in order of their start,
// since pos_ only moves forward.
bool BodyPlanner::Next(std::vector<BodyOp>* batch, size_t max_chars) {
  batch->clear();
  if (done_) return false;
  size_t budget = std::max<size_t>(1, max_chars);
  const size_t size = body_->size();
  while (budget > 0) {
    if (next_span_ < spans_->size()) {
      const search::THighlightSpan& s = (*spans_)[next_span_];
      if (s.length == 0) {  // a closing record holds no word
        ++next_span_;
        continue;
      }
      // Span starts count from 1. A start of 7 with length 4 covers offsets 6 to 9; values outside
      // the body are clamped to it.
      const size_t start = std::min(size, static_cast<size_t>(std::max(1, s.start) - 1));
      if (pos_ < start) {
        AddText(pos_, start, batch, &budget);
        if (pos_ < start) return true;  // the batch is full
        continue;
      }
      BodyOp checkpoint{BodyOp::kCheckpoint, {}, 0};
      // Only the first word starting beyond the anchor gets the named checkpoint. If there is
      // none, anchor_placed stays false and DocToShow_Last is told so.
      if (!anchor_placed_ && s.start > anchor_) {
        checkpoint.kind = BodyOp::kNamedCheckpoint;
        anchor_placed_ = true;
      }
      batch->push_back(std::move(checkpoint));
      // A word that overlaps the one before shows only its new part.
      const size_t end = std::min(size, start + s.length);
      // With pos_ at 10, a word covering 8 to 12 shows only 10 to 12. A word already covered
      // entirely still gets its checkpoint and an empty text.
      const size_t from = std::max(start, pos_);
      batch->push_back(
          {BodyOp::kWord,
           from < end ? FromInternal(std::string_view(*body_).substr(from, end - from)) : QString(),
           s.word});
      pos_ = std::max(pos_, end);
      ++next_span_;
      // A word is not split between batches, so it may cost more than is left; the min keeps the
      // unsigned budget from wrapping. With 10 left, a word of length 5 costs 21 and brings the
      // budget to 0.
      budget -= std::min(budget, static_cast<size_t>(s.length) + 16);
      continue;
    }
    if (pos_ < size) {
      AddText(pos_, size, batch, &budget);
      if (pos_ < size) return true;
    }
    done_ = true;
    return !batch->empty();
  }
  return true;
}

// ----------------------------------------------------------------- thread

TShowDocThread::TShowDocThread(TPreviewPane* pane, TDocToShow doc, QSize body_size,
                               ItemActions* actions, uint64_t generation,
                               std::function<void(const std::string&)> log)
    : pane_(pane),
      doc_(std::move(doc)),
      body_size_(body_size),
      actions_(actions),
      generation_(generation),
      log_(std::move(log)) {}

// Destroying a std::thread that is still joinable ends the program, so the worker is joined first.
TShowDocThread::~TShowDocThread() { StopAndWait(); }

void TShowDocThread::Start() {
  Log("[SHOW_FULL_DOC_THREAD] Call Firs Proc");
  worker_ = std::thread([this] {
    Execute();
    finished_.store(true);
  });
}

void TShowDocThread::Stop() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Setting the flag under the mutex keeps a worker that has just tested it in Post from missing
  // the wakeup.
  stop_.store(true);
  cv_.notify_all();
}

void TShowDocThread::StopAndWait() {
  Stop();
  if (worker_.joinable()) worker_.join();
}

// Has to follow each posted call, not just text batches: Post counts them all, and with two
// outstanding the next one waits until Stop.
void TShowDocThread::BatchApplied() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (in_flight_ > 0) --in_flight_;
  cv_.notify_all();
}

void TShowDocThread::Log(const char* text) const {
  if (log_) log_(text);
}

bool TShowDocThread::Post(std::function<void()> call) {
  std::unique_lock<std::mutex> lock(mutex_);
  // At most two batches wait for the window: the worker never runs far ahead
  // of what the window shows, and it never waits for the window while
  // holding anything the window needs.
  cv_.wait(lock, [this] { return stop_.load() || in_flight_ < 2; });
  if (stop_.load()) return false;
  TPreviewPane* pane = pane_.data();
  if (pane == nullptr) return false;
  ++in_flight_;
  QMetaObject::invokeMethod(pane, std::move(call), Qt::QueuedConnection);
  return true;
}

void TShowDocThread::Execute() {
  Log("[SHOW_FULL_DOC_THREAD] Start");
  const uint64_t g = generation_;
  QPointer<TPreviewPane> pane = pane_;
  if (doc_.mode == 2) {
    // Open: the item's default action, run here.
    if (actions_ != nullptr) {
      ActionItem item{*doc_.view, doc_.cells};
      (void)actions_->Run(DefaultAction(doc_.view->record.kind), item);
    }
    return;
  }
  if (Stopped()) return;
  Log("[SHOW_FULL_DOC_THREAD] Call_RV");
  // The posted calls capture their data by value and nothing of this object, so they can still run
  // after the thread object is gone.
  if (!Post([pane, g] {
        if (pane) pane->DocToShow_First(g);
      }))
    return;
  bool anchor_placed = false;
  const int kind = doc_.view->record.kind;
  // Highlights decide before the kind does: a picture or video with matched words in its text is
  // shown as text.
  if (!doc_.view->spans.empty()) {
    BodyPlanner planner(&doc_.view->text, &doc_.view->spans, doc_.anchor);
    std::vector<BodyOp> batch;
    while (!Stopped() && planner.Next(&batch)) {
      Log("[SHOW_FULL_DOC_THREAD] Call_RV");
      if (!Post([pane, g, ops = std::move(batch)] {
            if (pane) pane->ApplyBatch(g, ops);
          }))
        return;
      // The posted call took the old contents; the planner continues with a fresh vector.
      batch = {};
    }
    anchor_placed = planner.anchor_placed();
  } else if ((kind == 4 || kind == 5)) {
    const std::string path = search::ItemInfo(*doc_.view, 1).text;
    // Stays null when the file is missing or cannot be loaded, and is posted all the same.
    QImage image;
    if (platform::FileExists(path)) {
      Log("[SHOW_FULL_DOC_THREAD] Try GetThumbNail");
      image = LoadThumbnail(path, body_size_, kind == 4);
      Log("[SHOW_FULL_DOC_THREAD] GetThumbNail");
      if (image.isNull()) Log("Exception can't load ThumbNail in PreviewPaine");
    }
    Log("[SHOW_FULL_DOC_THREAD] Try Call_RV");
    if (!Post([pane, g, image] {
          if (pane) pane->ShowPicture(g, image);
        }))
      return;
  } else {
    // Without highlights: one checkpoint, then the body (or the message).
    BodyPlanner planner(&doc_.view->text, &doc_.view->spans, doc_.anchor);
    std::vector<BodyOp> batch;
    bool first = true;
    // Also true for an empty text. The pane then gets a null image in place of batches.
    const bool blank = doc_.view->text.find_first_not_of(" \t\r\n") == std::string::npos;
    if (blank) {
      if (!Post([pane, g] {
            if (pane) pane->ShowPicture(g, QImage());
          }))
        return;
    }
    while (!blank && !Stopped() && planner.Next(&batch)) {
      // Without spans the planner produces no checkpoint, so one is put ahead of the first batch.
      if (first) batch.insert(batch.begin(), BodyOp{BodyOp::kCheckpoint, {}, 0});
      first = false;
      if (!Post([pane, g, ops = std::move(batch)] {
            if (pane) pane->ApplyBatch(g, ops);
          }))
        return;
      batch = {};
    }
  }
  Log("[SHOW_FULL_DOC_THREAD] Try Exit From HEre");
  Log("[SHOW_FULL_DOC_THREAD] Exit From HEre");
  if (Stopped()) return;
  Log("[SHOW_FULL_DOC_THREAD] Call Last Proc");
  (void)Post([pane, g, anchor_placed] {
    if (pane) pane->DocToShow_Last(g, anchor_placed);
  });
}

}  // namespace ui

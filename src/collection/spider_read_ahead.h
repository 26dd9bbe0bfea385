#pragma once
// TSpiderReadAhead: the spider on a reading thread of its own. While the
// indexer cuts one document into words, the reading thread collects the next
// items and reads their text (converted formats through the converter
// program), in the spider's order, a bounded number of items and bytes ahead.
// The indexer takes the items in that same order, so document ids and the
// index are the same as when every item is read on the indexer's thread.
//
// With a limit of 0 items nothing runs ahead: Next collects and reads each
// item on the caller's thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "collection/spider.h"
#include "collection/spider_file.h"
#include "collection/spider_thread.h"

namespace collection {

struct ReadAheadLimits {
  // Items collected and read ahead of the indexer; 0: none.
  size_t items = 16;
  // Text bytes of the items waiting for the indexer; the reading thread stops
  // reading further once they reach this (an item larger than it still goes).
  size_t bytes = size_t{8} << 20;
};

class TSpiderReadAhead {
 public:
  // Whether the engine will index an item's text; false for an item it keeps
  // as stored (unchanged since the last run) or deletes. Runs on the reading
  // thread.
  using NeedsTextFn = std::function<bool(const TSpiderFile&)>;
  // Makes an item whose text was read ready for indexing (PreparedLength and
  // the rest); runs on the reading thread while enough items are waiting for
  // the indexer.
  using PrepareFn = std::function<void(TSpiderFile*)>;

  TSpiderReadAhead(TINDXSPIDER* spider, ReadAheadLimits limits, NeedsTextFn needs_text,
                   PrepareFn prepare = nullptr);
  ~TSpiderReadAhead();
  TSpiderReadAhead(const TSpiderReadAhead&) = delete;
  TSpiderReadAhead& operator=(const TSpiderReadAhead&) = delete;

  // Begins collecting for `thread`: a new run (Spider_Start, then the spider's
  // items) or, without `new_run`, a real-time pass (Spider_Go until the
  // spider has nothing more).
  void Start(SpiderThread* thread, bool new_run);
  // The next item, its text read where the engine needs it (TextRead set)
  // and its walker's terms copied (SourceCopied set); false when the spider
  // has no more or collecting was stopped. The record's buffers are reused.
  [[nodiscard]] bool Next(TSpiderFile* item);
  // Ends collecting: the reading thread stops at its next check and is
  // joined; items not taken are dropped. The spider may then be finished.
  void Stop();

  // The indexer holds this while it waits for the user to leave the computer
  // alone: the reading thread's conversions wait at their next check.
  [[nodiscard]] std::unique_lock<std::mutex> HoldPauses() {
    return std::unique_lock<std::mutex>(pause_mutex_);
  }
  // Reads the text of an item that came without it although the engine now
  // needs it (its stored document changed after the item was collected):
  // files outside archives are read by name; other items are logged and not
  // read (BodyRead 0).
  void ReadLate(TSpiderFile* item);

  [[nodiscard]] bool threaded() const { return limits_.items > 0; }

 private:
  class ReaderProxy;
  // Collects one item into `working_` and reads it; false when none.
  bool Step(SpiderThread* thread);
  // Hands the item in `working_` over to `to`.
  void MoveOut(TSpiderFile* to);
  void ReaderLoop();
  [[nodiscard]] bool Stopping() const;

  TINDXSPIDER* spider_;
  ReadAheadLimits limits_;
  NeedsTextFn needs_text_;
  PrepareFn prepare_;
  SpiderThread* thread_ = nullptr;
  std::unique_ptr<ReaderProxy> proxy_;
  bool new_run_ = true;
  bool first_ = true;
  bool finished_ = false;  // the spider has no more items (guarded by mutex_)
  std::atomic<bool> stop_{false};  // set under mutex_
  TSpiderFile working_;    // the spider's own record, kept across its calls

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<TSpiderFile>> ready_;
  std::atomic<size_t> waiting_{0};  // ready_.size(), read without the mutex
  std::vector<std::unique_ptr<TSpiderFile>> spare_;
  size_t ready_bytes_ = 0;
  // Held by the reading thread while it runs the spider; ReadLate takes it.
  std::mutex spider_mutex_;
  std::mutex pause_mutex_;
  std::thread reader_;
};

}  // namespace collection

#include "collection/spider_read_ahead.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "collection/reader_common.h"
#include "foundation/categories.h"

namespace collection {

// The indexing thread as the reading thread's collectors see it: stop checks
// include Stop(), and pauses wait for the indexer's own idle wait.
class TSpiderReadAhead::ReaderProxy final : public SpiderThread {
 public:
  ReaderProxy(TSpiderReadAhead* owner, SpiderThread* thread) : owner_(owner), thread_(thread) {}
  bool PauseAndCheckStop() override {
    if (owner_->Stopping()) return true;
    const std::lock_guard<std::mutex> hold(owner_->pause_mutex_);
    return thread_->PauseAndCheckStop() || owner_->Stopping();
  }
  bool MustStop() override { return owner_->Stopping() || thread_->MustStop(); }
  void SpiderLog(std::string_view line) override { thread_->SpiderLog(line); }
  void ShowStatusPath(std::string_view path) override { thread_->ShowStatusPath(path); }

 private:
  TSpiderReadAhead* owner_;
  SpiderThread* thread_;
};

TSpiderReadAhead::TSpiderReadAhead(TINDXSPIDER* spider, ReadAheadLimits limits,
                                   NeedsTextFn needs_text, PrepareFn prepare)
    : spider_(spider),
      limits_(limits),
      needs_text_(std::move(needs_text)),
      prepare_(std::move(prepare)) {}

TSpiderReadAhead::~TSpiderReadAhead() { Stop(); }

bool TSpiderReadAhead::Stopping() const { return stop_.load(); }

void TSpiderReadAhead::MoveOut(TSpiderFile* to) {
  // The text moves; the other fields are copied, so that the spider goes on
  // from the record as it left it.
  std::string text;
  text.swap(working_.Body);
  working_.Body.swap(to->Body);
  working_.Body.clear();
  // The record's prepared buffers keep their memory for the next item.
  std::string streams;
  streams.swap(to->PreparedStreams);
  std::vector<uint32_t> offsets;
  offsets.swap(to->PreparedOffsets);
  *to = working_;
  to->Body = std::move(text);
  to->PreparedLength = 0;
  // Those of a very long text are given back.
  ReleaseBuffer(&streams);
  offsets.clear();
  if (offsets.capacity() > kKeptBufferBytes / sizeof(uint32_t)) {
    std::vector<uint32_t>().swap(offsets);
  }
  to->PreparedStreams = std::move(streams);
  to->PreparedOffsets = std::move(offsets);
}

void TSpiderReadAhead::Start(SpiderThread* thread, bool new_run) {
  Stop();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
    finished_ = false;
    ready_bytes_ = 0;
    while (!ready_.empty()) {
      spare_.push_back(std::move(ready_.front()));
      ready_.pop_front();
    }
  }
  thread_ = thread;
  new_run_ = new_run;
  first_ = true;
  working_.Clear();
  if (!threaded()) return;
  proxy_ = std::make_unique<ReaderProxy>(this, thread);
  reader_ = std::thread([this] { ReaderLoop(); });
}

bool TSpiderReadAhead::Step(SpiderThread* thread) {
  TSpiderFile& item = working_;
  bool more = false;
  if (!new_run_) item.Clear();
  if (first_ && new_run_) {
    more = spider_->Spider_Start(thread, &item);
  } else {
    more = spider_->Spider_Go(thread, &item);
  }
  first_ = false;
  if (!more) return false;
  item.TextRead = 0;
  item.SourceCopied = 0;
  if (!needs_text_ || needs_text_(item)) {
    spider_->ReadItemText(&item);
    item.TextRead = 1;
  }
  spider_->CopySourceOf(&item);
  return true;
}

void TSpiderReadAhead::ReaderLoop() {
  for (;;) {
    std::unique_ptr<TSpiderFile> record;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Room for one more: fewer items than the limit, and their text below
      // the byte limit unless none waits.
      changed_.wait(lock, [this] {
        return stop_ || (ready_.size() < limits_.items &&
                         (ready_.empty() || ready_bytes_ < limits_.bytes));
      });
      if (stop_) return;
      if (!spare_.empty()) {
        record = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (record == nullptr) record = std::make_unique<TSpiderFile>();
    bool more = false;
    {
      const std::lock_guard<std::mutex> hold(spider_mutex_);
      try {
        more = Step(proxy_.get());
      } catch (const std::exception& e) {
        proxy_->SpiderLog(std::string("Exception TSpiderReadAhead ") + e.what());
        more = false;
      }
      if (more) MoveOut(record.get());
    }
    // Preparing an item is work the indexer would otherwise do: it is done
    // here while a quarter of the items the indexer may have waiting are
    // there, so that neither thread waits for the other.
    if (more && prepare_ && record->TextRead != 0 && record->BodyRead != 0 &&
        waiting_.load(std::memory_order_relaxed) >= std::max<size_t>(1, limits_.items / 4)) {
      try {
        prepare_(record.get());
      } catch (const std::exception& e) {
        record->PreparedLength = 0;  // the indexer does the work itself
        proxy_->SpiderLog(std::string("Exception TSpiderReadAhead prepare ") + e.what());
      }
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!more || stop_) {
      finished_ = true;
      if (record != nullptr) spare_.push_back(std::move(record));
      changed_.notify_all();
      return;
    }
    ready_bytes_ += record->Body.size();
    ready_.push_back(std::move(record));
    waiting_.store(ready_.size(), std::memory_order_relaxed);
    changed_.notify_all();
  }
}

bool TSpiderReadAhead::Next(TSpiderFile* item) {
  if (!threaded()) {
    if (Stopping() || finished_) return false;
    if (!Step(thread_)) {
      finished_ = true;
      return false;
    }
    MoveOut(item);
    return true;
  }
  std::unique_ptr<TSpiderFile> record;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || finished_ || !ready_.empty(); });
    if (stop_ || ready_.empty()) return false;
    record = std::move(ready_.front());
    ready_.pop_front();
    waiting_.store(ready_.size(), std::memory_order_relaxed);
    ready_bytes_ -= record->Body.size();
  }
  std::swap(*item, *record);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(record));
    changed_.notify_all();
  }
  return true;
}

void TSpiderReadAhead::Stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  if (reader_.joinable()) reader_.join();
  proxy_.reset();
}

void TSpiderReadAhead::ReadLate(TSpiderFile* item) {
  const std::lock_guard<std::mutex> hold(spider_mutex_);
  item->PreparedLength = 0;
  item->BodyRead = 0;
  item->TextRead = 1;
  if (item->Group == foundation::kGroupContacts) {
    item->BodyRead = 1;  // the text was composed when the contact was read
    return;
  }
  const bool file = item->InArchive == 0 && (item->Group == foundation::kGroupDocuments ||
                                             item->Group == foundation::kGroupMusic ||
                                             item->Group == foundation::kGroupVideo ||
                                             item->Group == foundation::kGroupPictures ||
                                             item->Group == foundation::kGroupArchives);
  if (!file) {
    if (thread_ != nullptr)
      thread_->SpiderLog("[SPIDER] the text of " + item->FileName +
                         " was not read ahead and cannot be read now; it is indexed next time");
    return;
  }
  const bool read = spider_->ReadSource(thread_, item->Group, item, &item->Body, nullptr,
                                        item->FileName, item->FormatId);
  item->BodyRead = read ? 1 : 0;
}

}  // namespace collection

// Dictionary flush and segment join: the word memory is merged into the main
// dictionary level, and from time to time the main level into the join level.
// Both are one sequential pass through large buffers; blocks that do not
// change are copied as byte ranges.

#include <chrono>

#include "engine/indx.h"
#include "engine/memory_file.h"
#include "foundation/coding.h"
#include "platform/index_lock.h"
#include "platform/files.h"
#include "platform/process_heap.h"
#include "platform/local_time.h"

namespace engine {
namespace {

// Serves twice: as the number of records read from a words file at a time, and as the number of
// merge steps between two checks for a stop.
constexpr uint32_t kRecordBatch = 50000;
constexpr uint32_t kFlushReadWindow = 1000000;
constexpr uint32_t kFlushWordsBuffer = 2000000;
constexpr uint32_t kFlushPostingsBuffer = 5000000;
constexpr uint32_t kJoinReadWindow = 5000000;
constexpr uint32_t kJoinPostingsBuffer = 10000000;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Thrown inside a merge to abandon it; caught by the merge itself.
struct MergeAbandoned {
  // Zero means an error; a positive number means a stop was noticed, and at which point. The
  // handler sets *stopped for positive values alone, which is how callers tell a stop from a
  // failure.
  int check_point;
};

// Sequential reading of a words file in batches.
class RecordReader {
 public:
  // Records are addressed by number: next_ is the record the merge stands at, index_ its place in
  // the batch. A batch is refilled when index_ has run through it, so next_ is then the first
  // record not yet read. With 120000 records the batches hold 50000, 50000 and 20000.
  RecordReader(TBigFileStream* words, uint32_t count) : words_(words), count_(count) {}
  [[nodiscard]] bool AtEnd() const { return next_ >= count_; }
  // The current record; only valid when not AtEnd. Throws on a read error.
  const WordRecord& Current() {
    // Nothing is read until a record is asked for. The reference points into batch_, which a later
    // call may refill, so a caller that needs the record after Advance() has to copy it.
    if (index_ >= batch_.size()) Fill();
    return batch_[index_];
  }
  void Advance() {
    ++index_;
    ++next_;
  }

 private:
  void Fill() {
    const uint32_t n = std::min(kRecordBatch, count_ - next_);
    raw_.resize(static_cast<size_t>(n) * kWordRecordSize);
    if (!words_->ReadExactAt(static_cast<uint64_t>(next_) * kWordRecordSize, raw_.data(),
                             n * kWordRecordSize)) {
      throw MergeAbandoned{0};
    }
    batch_.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      batch_[i] = DecodeWordRecord(raw_.data() + static_cast<size_t>(i) * kWordRecordSize);
    }
    index_ = 0;
  }

  TBigFileStream* words_;
  uint32_t count_;
  uint32_t next_ = 0;
  size_t index_ = 0;
  std::vector<WordRecord> batch_;
  std::vector<char> raw_;
};

// The output postings: blocks copied from a source level are collected into
// ranges and copied in one piece when the range cannot grow any more. A stop
// noticed inside such a copy abandons the merge at `stop_point`, as a stop is.
class BlockWriter {
 public:
  BlockWriter(TMemoryFile* out, TStopCheck* stop, bool realtime, double* waited, int stop_point)
      : out_(out), stop_(stop), realtime_(realtime), waited_(waited), stop_point_(stop_point) {}

  // Output offset of the copied block.
  int64_t Copy(TMemoryFile* source, int64_t offset, int64_t length) {
    // A negative offset or length can only come from a damaged record; the merge is given up
    // before it is used for a copy.
    if (length < 0 || offset < 0) throw MergeAbandoned{0};
    // The waiting range grows only while the next block comes from the same source and starts
    // where the range ends. Blocks at 100 (20 bytes) and 120 (30 bytes) become one copy of 50
    // bytes from 100. The output offsets are handed out at once, though the bytes follow later.
    if (source_ != source || offset != pending_start_ + pending_length_) FlushPending();
    if (pending_length_ == 0) {
      source_ = source;
      pending_start_ = offset;
    }
    pending_length_ += length;
    return Advance(length);
  }
  int64_t Write(const uint8_t* bytes, int32_t length) {
    // The waiting range already has its place in the output before these bytes, so it must be
    // written first; otherwise the offsets handed out would not match the file.
    FlushPending();
    if (length > 0 && !out_->Write(bytes, static_cast<uint32_t>(length))) throw MergeAbandoned{0};
    return Advance(length);
  }
  // Must also be called once after the last block, since Copy() alone leaves its final range
  // unwritten. The piece size keeps each length within the 32 bits CopyRange() takes: 2.5 GiB goes
  // out as 1, 1 and 0.5 GiB.
  void FlushPending() {
    // A run of unchanged blocks can be longer than one copy can take.
    constexpr int64_t kPiece = int64_t{1} << 30;
    while (pending_length_ > 0) {
      const int64_t n = std::min(pending_length_, kPiece);
      if (!source_->CopyRange(out_, pending_start_, static_cast<uint32_t>(n), waited_, realtime_,
                              stop_)) {
        throw MergeAbandoned{source_->stopped() ? stop_point_ : 0};
      }
      pending_start_ += n;
      pending_length_ -= n;
    }
    pending_length_ = 0;
    source_ = nullptr;
  }

 private:
  int64_t Advance(int64_t length) {
    const int64_t at = position_;
    // Compared by subtraction, so that a huge length from a damaged record cannot overflow the
    // sum. Passing the limit of the output stream abandons the merge as an error.
    if (length > static_cast<int64_t>(out_->stream()->max_size()) - position_) {
      throw MergeAbandoned{0};
    }
    position_ += length;
    return at;
  }

  TMemoryFile* out_;
  TStopCheck* stop_;
  bool realtime_;
  double* waited_;
  int stop_point_;
  int64_t position_ = 0;
  TMemoryFile* source_ = nullptr;
  int64_t pending_start_ = 0;
  int64_t pending_length_ = 0;
};

void WriteRecord(TMemoryFile* out, const WordRecord& r) {
  char buf[kWordRecordSize];
  EncodeWordRecord(r, buf);
  if (!out->Write(buf, kWordRecordSize)) throw MergeAbandoned{0};
}

uint32_t RecordCountOf(TINDXSTREAM* level) { return level == nullptr ? 0 : level->RecordCount(); }

}  // namespace

// ---------------------------------------------------------------- counters

JoinCounters TINDX::counters() const {
  const TIndxHeader& h = files_->header();
  return JoinCounters{
      h.reference_flush_time, h.flush_count, h.join_count, h.join_sum, h.join_step, h.first_join};
}

// Changes the header in memory alone; WriteCounters() stores it. Callers take a copy with
// counters(), change that, and set it back once the levels have really been replaced, so a failed
// step is not counted.
void TINDX::SetCounters(const JoinCounters& c) {
  TIndxHeader& h = files_->header();
  h.reference_flush_time = c.reference_flush_time;
  h.flush_count = c.flush_count;
  h.join_count = c.join_count;
  h.join_sum = c.join_sum;
  h.join_step = c.join_step;
  h.first_join = c.first_join;
}

void TINDX::WriteCounters() {
  // Live mode writes the counters and leaves dates and the interrupted flag alone.
  if (!files_->WriteIndxHeaderInfo(files_->index_name(), files_->header().total_text_length,
                                   files_->header().interrupted, kWorkLive,
                                   platform::NowLocalDateTime())) {
    Log("[INDX_PROC_WORDS_TO_FILE] the header could not be written");
  }
}

// ---------------------------------------------------------------- INDX_WORDS_TO_FILE

bool TINDX::CheckDiskRoom(std::string_view what) {
  const int64_t free_bytes = options_.free_disk_bytes ? options_.free_disk_bytes()
                                                      : platform::FreeDiskBytes(index_dir_);
  // A negative value means the free space could not be determined, which is not reported as a full
  // disk.
  if (free_bytes < 0) return true;
  // A flush writes the main level anew beside the old one, and the buffers.
  int64_t needed = int64_t{memory_->postings_total()} + memory_->views_used() +
                   int64_t{memory_->doc_count()} * kDocRecordSize + (int64_t{16} << 20);
  if (TINDXSTREAM* main = files_->main_level(); main != nullptr && main->is_open()) {
    needed += std::max<int64_t>(main->postings()->Size(), 0) +
              std::max<int64_t>(main->words()->Size(), 0);
  }
  if (free_bytes >= needed) return true;
  const std::string text =
      "Indexing stopped: the disk of the index folder " + index_dir_ + " is full (" +
      std::to_string(free_bytes >> 20) + " MB free, about " + std::to_string(needed >> 20) +
      " MB needed to save " + std::string(what) + ")." +
      (rebuilding_beside() ? " The rebuild is given up; the previous index is kept as it was "
                             "and stays searchable. Free some space and rebuild again."
                           : " The documents saved so far stay searchable; free some space "
                             "and update the index.");
  Log("[INDX_PROC_WORDS_TO_FILE] " + text, 1);
  // The exchange lets the notice reach the user once, however many saves fail afterwards; the log
  // gets every one.
  if (!disk_full_.exchange(true) && options_.ui != nullptr) options_.ui->Notice(text);
  return false;
}

bool TINDX::SaveViewsAndRecords() {
  // Postings must never name a document whose record is not stored: the
  // views go first (a record is only valid with its views), then the records.
  if (memory_->views_used() > 0 && !files_->ViewsFlush(false, false, false)) return false;
  if (memory_->doc_count() > 0 && !files_->DocsFlush(false)) return false;
  return true;
}

// Takes one of three ways: a fast final save in real-time mode does nothing and returns false; a
// normal final save in live mode puts the words into the fast-save files; everything else stores
// the documents and merges the words into the main level. False means the words were not saved,
// and *stopped tells whether a stop was the reason.
bool TINDX::INDX_WORDS_TO_FILE(TStopCheck* stop, bool final, bool* stopped, bool keep_last_doc,
                               bool fast) {
  Log("[INDX_WORDS_TO_FILE] WORDS_TO_FILE_FROM_MEM");
  *stopped = false;
  // False is returned with the words still in memory. TO_FILE_FROM_MEM() then writes the header
  // with the interrupted flag set.
  const bool be_fast = fast && final && realtime_;
  Log(be_fast ? "[INDX_WORDS_TO_FILE] be_fast, exit" : "[INDX_WORDS_TO_FILE] not be_fast, continue",
      3);
  if (be_fast) return false;
  const bool temp_file = !fast && final && realtime_ && files_->work_mode() == kWorkLive;
  if (temp_file) Log("[INDX_WORDS_TO_FILE] be_fast_temp_file, save fast in temp", 3);
  files_->set_saving_state(kSavingDictionary);
  NotifyStatus();
  (void)stop->IdleWait();
  bool result = false;
  // This way does not store views and records itself. It relies on TO_FILE_FROM_MEM(), which saves
  // them before it asks for the words.
  if (temp_file) {
    result = WORDS_FAST_FROM_MEM_TO_FILE();
    // The mark makes the files the words of the last session: the next start
    // loads them back for the documents up to it.
    if (result && !WriteWordsSaved(files_->paths().fast_mark,
                                   static_cast<int32_t>(files_->FileDocCount()))) {
      Log("[WORDS_FAST_FROM_MEM_TO_FILE] the mark could not be written");
      result = false;
    }
  } else if (!SaveViewsAndRecords()) {
    Log("[INDX_WORDS_TO_FILE] documents could not be saved; the words stay in memory");
    (void)CheckDiskRoom("the documents");
  } else {
    Log("[INDX_WORDS_TO_FILE] Try SortWLists");
    LockConnectionSet();
    // MergeWordsToFile() walks the memory entries and the old dictionary side by side and compares
    // terms, so the entries must be in ascending term order before it starts.
    memory_->SortWLists();
    UnlockConnectionSet();
    Log("[INDX_WORDS_TO_FILE] SortWLists");
    (void)stop->IdleWait();
    result = MergeWordsToFile(stop, keep_last_doc, final, stopped) && !*stopped;
  }
  (void)stop->IdleWait();
  files_->set_saving_state(kSavingNone);
  return result;
}

// Merges the sorted words in memory with the main level into the merge files, swaps these in as
// the new main level, then stores counters and marks, resets the word memory and runs a join if
// one is due. The old level stays in use until the swap, so a stop or error before that loses
// nothing. The outcome of the join at the end does not change the result: by then the words are in
// the main level.
bool TINDX::MergeWordsToFile(TStopCheck* stop, bool keep_last_doc, bool final, bool* stopped) {
  Log("[INDX_PROC_WORDS_TO_FILE] INSERT WORDS TO FILE START, wcount=" +
          std::to_string(memory_->word_count()),
      5);
  const TINDX_FILE_INFO& paths = files_->paths();
  // The document still being indexed, or 0 when there is none. Its postings are incomplete, so
  // they are left out of the flush and kept in memory for the next one.
  const int32_t current_doc = keep_last_doc ? files_->current_doc_id() : 0;
  if (files_->work_mode() != kWorkLive) FitWordBudget();
  // While a join or level merge is half published, its commit note still asks for a level to be
  // emptied. Words flushed now could be emptied with it, so the flush waits.
  if ((join_publish_pending_ && !RetryJoinPublish()) ||
      (level_publish_pending_ && !RetryLevelPublish())) {
    Log("[INDX_PROC_WORDS_TO_FILE] a join is not published yet; the words stay in memory");
    return false;
  }
  if (realtime_ && memory_->word_count() > 0 && JoinIsDue(counters(), last_flush_time_, false)) {
    // The join a stop interrupted at the previous flush runs first, with the
    // memory words parked in the fast-save files meanwhile.
    Log("[INDX_PROC_WORDS_TO_FILE] Deside to make Join, that was terminated last time", 5);
    // The fast-save records have no field for the last document, so these two values are kept
    // here. They are matched by index: saving writes the entries in order and loading appends them
    // in the same order.
    std::vector<std::pair<int32_t, int32_t>> last_doc_fields;
    if (keep_last_doc) {
      Log("[INDX_PROC_WORDS_TO_FILE] Save last_doc_pos etc. cause not_insert_last_doc=true", 4);
      last_doc_fields.reserve(static_cast<size_t>(memory_->word_count()));
      for (int32_t k = 0; k < memory_->word_count(); ++k) {
        last_doc_fields.emplace_back(memory_->entry(k).last_doc,
                                     memory_->entry(k).last_doc_positions);
      }
    }
    if (WORDS_FAST_FROM_MEM_TO_FILE()) {
      bool join_stopped = false;
      (void)INDX_JOIN(stop, &last_join_time_, final, &join_stopped);
      Log("[INDX_PROC_WORDS_TO_FILE] after JOIN, ReallocMem");
      Log("[INDX_WORDS_TO_FILE] Try ReAlloc Words Mem");
      LockConnectionSet();
      (void)memory_->SetSize(0, WordCapacity(), false, 0, true, false, false);
      WORDS_FROM_FILE_TO_MEM(-1);
      // Loading may end early, so only as many entries are restored as both sides have.
      const auto restored = std::min<size_t>(last_doc_fields.size(),
                                             static_cast<size_t>(memory_->word_count()));
      for (size_t k = 0; k < restored; ++k) {
        TWordEntry& e = memory_->mutable_entry(static_cast<int32_t>(k));
        e.last_doc = last_doc_fields[k].first;
        e.last_doc_positions = last_doc_fields[k].second;
      }
      UnlockConnectionSet();
      Log("[INDX_WORDS_TO_FILE] ReAlloc Words Mem");
      Log("[INDX_PROC_WORDS_TO_FILE] Join made, words updateted from file", 4);
      if (stop->Terminated()) {
        Log("[INDX_PROC_WORDS_TO_FILE] Teminated = 1", 5);
        *stopped = true;
        return false;
      }
    } else {
      Log("[INDX_PROC_WORDS_TO_FILE] the words cannot be parked; the join waits");
    }
  }
  last_flush_time_ = 0;
  // With no words the dictionary stays as it is, but the mark still moves on, because the
  // documents up to it have no postings waiting. With document 120 unfinished the mark is 119.
  if (memory_->word_count() == 0) {
    Log("[INDX_PROC_WORDS_TO_FILE] NO WORDS, Try ReAlloc Words");
    (void)WriteWordsSaved(paths.words_saved,
                          current_doc != 0 ? current_doc - 1 : files_->last_doc_id());
    if (lexicon_.SaveDue(final)) (void)lexicon_.Save(paths.lexicon, log_);
    LockConnectionSet();
    if (final) {
      memory_->MEM_CLEAR(false, true, false);
    } else {
      (void)memory_->SetSize(0, WordCapacity(), false, 0, true, false, false);
    }
    UnlockConnectionSet();
    Log("[INDX_PROC_WORDS_TO_FILE] Exit");
    return true;
  }
  const auto started = Clock::now();
  double waited = 0;
  TINDXSTREAM* main = files_->main_level();
  if (main == nullptr) return false;
  // Set when a block has postings of the unfinished document cut off; it decides below whether the
  // memory may simply be reset.
  bool preserve = false;
  bool ok = false;
  {
    // The output streams live in this inner block, so they are gone before the merge files are
    // renamed or removed further down.
    auto out_words = TBigFileStream::Create(paths.merge_words, kModeCreate, log_);
    auto out_postings = TBigFileStream::Create(paths.merge_postings, kModeCreate, log_);
    if (out_words && out_postings) {
      try {
        TMemoryFile words_out(out_words.get(), kFlushWordsBuffer, log_);
        TMemoryFile postings_out(out_postings.get(), kFlushPostingsBuffer, log_);
        TMemoryFile postings_in(main->postings(), kFlushReadWindow, log_);
        BlockWriter blocks(&postings_out, stop, realtime_, &waited, 3);
        RecordReader old(main->words(), main->RecordCount());
        // Time spent waiting is collected so that it can be taken out of the flush time. A stop
        // abandons the merge in real-time mode only; otherwise the merge runs to its end.
        auto check = [&](int point) {
          waited += stop->IdleWait();
          if (stop->Terminated() && realtime_) throw MergeAbandoned{point};
        };
        const int32_t count = memory_->word_count();
        uint32_t since_check = 0;
        int32_t i = 0;
        // Memory block of entry `e` without the unfinished current document.
        auto memory_part = [&](const TWordEntry& e, WordRecord* r) {
          r->term = e.term;
          r->length = e.used;
          r->positions = e.total_positions;
          r->docs = e.doc_count;
          // The last document's postings are the tail of the block, so shortening the length is
          // enough to leave them out. The tail is 4 bytes for an entry without positions, else 8
          // plus 2 for each position: 3 positions make 14 bytes. The entry itself is not changed.
          if (current_doc != 0 && e.last_doc == current_doc && e.doc_count > 0) {
            const int32_t cut = e.total_positions == 0 ? 4 : 8 + 2 * e.last_doc_positions;
            r->length -= cut;
            r->positions -= e.last_doc_positions;
            r->docs -= 1;
            preserve = true;
          }
        };
        while (i < count || !old.AtEnd()) {
          if (++since_check >= kRecordBatch) {
            since_check = 0;
            check(2);
          }
          const bool have_old = !old.AtEnd();
          const bool have_mem = i < count;
          // The word is only in the old dictionary, or comes before the next one in memory. Its
          // block is copied unchanged and gets a new offset. With one side used up, the other is
          // taken without a comparison.
          if (have_old && (!have_mem || old.Current().term < memory_->entry(i).term)) {
            WordRecord r = old.Current();
            r.offset = blocks.Copy(&postings_in, r.offset, r.length);
            WriteRecord(&words_out, r);
            old.Advance();
            continue;
          }
          const TWordEntry& e = memory_->entry(i);
          WordRecord m;
          memory_part(e, &m);
          // The word is on both sides: the old block is copied and the new postings are written
          // right behind it, so one record covers both. An old block of 100 bytes and 30 new ones
          // give length 130 at the offset of the old part.
          if (have_old && old.Current().term == e.term) {
            WordRecord r = old.Current();
            const int64_t offset = blocks.Copy(&postings_in, r.offset, r.length);
            if (m.docs > 0) (void)blocks.Write(e.postings, m.length);
            r.offset = offset;
            r.length += m.length;
            r.positions += m.positions;
            r.docs += m.docs;
            WriteRecord(&words_out, r);
            // A word found only in the unfinished document has m.docs 0 after the cut and gets no
            // record yet; without that test the dictionary would name a word with no documents.
            old.Advance();
          } else if (m.docs > 0) {
            m.offset = blocks.Write(e.postings, m.length);
            WriteRecord(&words_out, m);
          }
          ++i;
        }
        // The last range is still waiting here. It has to be out before the buffers are flushed
        // and both files synced, because the files take the place of the old level next.
        blocks.FlushPending();
        check(5);
        ok = words_out.Flush() && postings_out.Flush() && out_words->Sync() && out_postings->Sync();
      } catch (const MergeAbandoned& a) {
        if (a.check_point > 0) {
          Log("[INDX_PROC_WORDS_TO_FILE] Teminated = " + std::to_string(a.check_point), 5);
          *stopped = true;
        }
        ok = false;
      } catch (const std::exception& ex) {
        Log(std::string("Exception INDX_PROC_WORDS_TO_FILE ") + ex.what());
        ok = false;
      }
    }
  }
  if (ok && StepFails("flush-write")) ok = false;
  // Nothing of the index has been changed yet: the merge files are dropped and the words stay in
  // memory for the next flush. The disk is checked only when no stop explains the failure.
  if (!ok) {
    Log("[INDX_PROC_WORDS_TO_FILE][WordsInsertionTerminated]", 4);
    LockConnectionSet();
    memory_->Rehash(0);
    UnlockConnectionSet();
    (void)platform::RemoveFile(paths.merge_words);
    (void)platform::RemoveFile(paths.merge_postings);
    if (!*stopped) (void)CheckDiskRoom("the dictionary");
    return false;
  }
  // Waiting is left out, because the join policy compares flush times and pauses would make a
  // flush look slower than it was. The floor of 0 guards against a negative difference.
  last_flush_time_ = std::max(0.0, SecondsSince(started) - waited);
  // Works on a copy that is set back after the level was replaced, so a flush that fails at the
  // swap is not counted.
  JoinCounters c = counters();
  ++c.flush_count;
  // The main level is joined once it holds kLevelRatio units, whatever the
  // timing policy says, so that no flush rewrites more than that.
  const bool main_full =
      options_.join_every <= 0 &&
      static_cast<int64_t>(platform::GetFileInfo(paths.merge_postings).size) >=
          MainLevelCapacity();
  // Three reasons lead to a join: it was asked for, the new main level has reached its capacity,
  // or the policy says so. The size test looks at the merge file, which is about to become the
  // main level, and is skipped when join_every sets a fixed rhythm.
  const bool join_due = force_join_ || main_full || JoinIsDue(c, last_flush_time_, true);
  if (main_full) Log("[INDX_PROC_WORDS_TO_FILE] The main level is full, join", 3);
  // The decision is already made; this call only finds out whether it is a first join, for the
  // log.
  if (join_due && !force_join_ && options_.join_every <= 0) {
    bool first_join = false;
    (void)JoinDue(c, last_flush_time_, &first_join);
    if (first_join) {
      Log("[INDX_PROC_WORDS_TO_FILE] First Join Decision", 3);
    } else {
      Log("[INDX_PROC_WORDS_TO_FILE] Next Join Decision, hist_count=" +
              std::to_string(c.flush_count),
          3);
    }
  }
  force_join_ = false;

  Log("[INDX_PROC_WORDS_TO_FILE] Words Saved To File, Try Rename It To Indx Dict File");
  // The order matters: searches are locked out and their files closed, then the level is swapped,
  // then the files are opened again on the new level. They are reopened before the result is
  // looked at, so searches go on after a failed swap too.
  LockConnectionSet();
  Log("[INDX_PROC_WORDS_TO_FILE] Try Close Search Conns Files");
  CloseSearchFiles();
  Log("[INDX_PROC_WORDS_TO_FILE] Close Search Conns Files, Try Change File");
  bool replaced;
  {
    // Searches in other processes open a level only under the shared lock.
    platform::SharedExclusiveLock levels;
    (void)levels.LockExclusive(platform::LevelLockPath(files_->folder()));
    replaced = main->ReplaceBy(paths.merge_words, paths.merge_postings);
  }
  Log("[INDX_PROC_WORDS_TO_FILE] Change File, Try Open Search Conns Files");
  OpenSearchFiles();
  Log("[INDX_PROC_WORDS_TO_FILE] Open Search Conns Files");
  // The old level is still the valid one, so the words must stay in memory. The merge files are
  // removed, and counters and marks are left as they were.
  if (!replaced) {
    Log("[INDX_PROC_WORDS_TO_FILE] the dictionary could not be replaced; the words stay in memory");
    memory_->Rehash(0);
    UnlockConnectionSet();
    (void)platform::RemoveFile(paths.merge_words);
    (void)platform::RemoveFile(paths.merge_postings);
    return false;
  }
  // Starting from -2, the first flush gives -1 and the second stores its own time, say 3.2
  // seconds; later flushes leave that value alone. A flush followed by a join does not take part.
  if (!join_due) {
    // The first flush into an empty main level is no reference; the second is.
    if (c.reference_flush_time == -2) {
      c.reference_flush_time = -1;
    } else if (c.reference_flush_time == -1) {
      c.reference_flush_time = last_flush_time_;
    }
  }
  // Must come before the join below, since INDX_JOIN() starts from counters() and would otherwise
  // miss this flush.
  SetCounters(c);
  WriteCounters();
  // Everything but the unfinished current document now has its postings stored.
  if (!WriteWordsSaved(paths.words_saved,
                       current_doc != 0 ? current_doc - 1 : files_->last_doc_id())) {
    Log("[INDX_PROC_WORDS_TO_FILE] the words-saved mark could not be written");
  }
  // The word list follows the postings; between the final saves only when
  // enough words wait to be worth rewriting it.
  if (lexicon_.SaveDue(final)) (void)lexicon_.Save(paths.lexicon, log_);
  Log("[INDX_PROC_WORDS_TO_FILE] Try Realloc Words Mem");
  bool reload_preserved = false;
  // Resets the word memory. Before a join, the words of an unfinished document are cut down to
  // that document and parked in the fast-save files, so that the join runs with the word memory
  // cleared. Without a join they stay in place. If nothing has to be kept, the memory is cleared
  // or set up again.
  if (final || join_due) {
    if (!preserve || final) {
      memory_->MEM_CLEAR(false, true, false);
      if (!final) (void)memory_->SetSize(0, WordCapacity(), false, 0, true, false, false);
    } else {
      Log("[INDX_PROC_WORDS_TO_FILE] PreserveWordsForLastDocId Before Join", 4);
      memory_->PreserveWordsForLastDocId(current_doc, false);
      // The fast save takes this lock itself, so it is released for the call and taken again
      // afterwards.
      UnlockConnectionSet();
      reload_preserved = WORDS_FAST_FROM_MEM_TO_FILE();
      LockConnectionSet();
    }
  } else if (preserve) {
    Log("[INDX_PROC_WORDS_TO_FILE] PreserveWordsForLastDocId", 4);
    memory_->PreserveWordsForLastDocId(current_doc, true);
  } else {
    (void)memory_->SetSize(0, WordCapacity(), false, 0, true, false, false);
  }
  Log("[INDX_PROC_WORDS_TO_FILE] Realloc Words Mem");
  UnlockConnectionSet();
  // Requested by FitWordBudget() when the budget shrank. It is done here because the word memory
  // has just been resized, so the freed pages can go back now.
  if (trim_after_flush_) {
    trim_after_flush_ = false;
    platform::ReturnFreeHeapPages();
  }
  waited += stop->IdleWait();
  Log("[INDX_PROC_WORDS_TO_FILE] END of INSERT WORDS TO FILE");

  // Runs after the connection lock is released, because the join takes that lock itself and its
  // long merge should not keep searches waiting.
  if (join_due) {
    Log("[INDX_PROC_WORDS_TO_FILE] Bottom Join", 4);
    bool join_stopped = false;
    (void)INDX_JOIN(stop, &last_join_time_, final, &join_stopped);
    if (!final) {
      Log("[INDX_PROC_WORDS_TO_FILE] after JOIN, ReallocMem");
      Log("[INDX_WORDS_TO_FILE] Try ReAlloc Words Mem");
      LockConnectionSet();
      (void)memory_->SetSize(0, WordCapacity(), false, 0, true, false, false);
      // The parked words hold postings of this document alone, so loading marks it as the last
      // document of each word and counts all their positions as its own. The next flush can then
      // cut it off again if it is still unfinished.
      if (reload_preserved) WORDS_FROM_FILE_TO_MEM(current_doc);
      UnlockConnectionSet();
      Log("[INDX_WORDS_TO_FILE] ReAlloc Words Mem");
    }
  }
  return true;
}

// ---------------------------------------------------------------- fast save

bool TINDX::WORDS_FAST_FROM_MEM_TO_FILE() {
  Log("[WORDS_FAST_FROM_MEM_TO_FILE] Begin...", 5);
  const TINDX_FILE_INFO& paths = files_->paths();
  (void)platform::RemoveFile(paths.fast_mark);
  const int32_t count = memory_->word_count();
  // Nothing is written for an empty memory, and this counts as success.
  if (count == 0) {
    LockConnectionSet();
    memory_->MEM_CLEAR(false, true, false);
    UnlockConnectionSet();
    return true;
  }
  Log("[WORDS_FAST_FROM_MEM_TO_FILE] Step 1...");
  std::string records;
  std::string blocks;
  try {
    Log("[WORDS_FAST_FROM_MEM_TO_FILE] Step 2...");
    records.resize(static_cast<size_t>(count) * kWordRecordSize);
    blocks.reserve(static_cast<size_t>(memory_->postings_total()));
    Log("[WORDS_FAST_FROM_MEM_TO_FILE] Step 3... wcount=" + std::to_string(count) +
            ", possize=" + std::to_string(memory_->postings_total()),
        5);
    for (int32_t i = 0; i < count; ++i) {
      const TWordEntry& e = memory_->entry(i);
      // The offset is the size of the postings collected so far: blocks of 40, 25 and 60 bytes
      // start at 0, 40 and 65.
      WordRecord r{e.term, static_cast<int64_t>(blocks.size()), e.used, e.total_positions,
                   e.doc_count};
      EncodeWordRecord(r, records.data() + static_cast<size_t>(i) * kWordRecordSize);
      blocks.append(reinterpret_cast<const char*>(e.postings), static_cast<size_t>(e.used));
    }
  } catch (const std::bad_alloc&) {
    Log("[WORDS_FAST_FROM_MEM_TO_FILE] out of memory; the words stay in memory");
    return false;
  }
  Log("[WORDS_FAST_FROM_MEM_TO_FILE] Step 4...");
  // The postings go first: a records file never names blocks that are missing.
  (void)platform::RemoveFile(paths.fast_words);
  if (!platform::WriteFileAtomic(paths.fast_postings, blocks) ||
      !platform::WriteFileAtomic(paths.fast_words, records)) {
    Log("[WORDS_FAST_FROM_MEM_TO_FILE] the files could not be written; the words stay in memory");
    (void)platform::RemoveFile(paths.fast_words);
    (void)platform::RemoveFile(paths.fast_postings);
    return false;
  }
  // The word list has no fast form: its words are merged in now.
  if (lexicon_.SaveDue(true)) (void)lexicon_.Save(paths.lexicon, log_);
  Log("[WORDS_FAST_FROM_MEM_TO_FILE] Step 5...");
  // Cleared only now that both files are written, since until then memory holds the only copy.
  LockConnectionSet();
  memory_->MEM_CLEAR(false, true, false);
  UnlockConnectionSet();
  Log("[WORDS_FAST_FROM_MEM_TO_FILE] End...", 3);
  return true;
}

// Loads the fast-save files into word memory that the caller has set up, with the connection lock
// held. A negative last_doc loads the words without a last document; any other value makes it the
// last document of every word loaded.
void TINDX::WORDS_FROM_FILE_TO_MEM(int32_t last_doc) {
  Log("[WORDS_FROM_FILE_TO_MEM] Try...", 3);
  const TINDX_FILE_INFO& paths = files_->paths();
  if (!platform::FileExists(paths.fast_words) || !platform::FileExists(paths.fast_postings)) return;
  Log("[WORDS_FROM_FILE_TO_MEM] Continue...");
  const platform::FileInfo wi = platform::GetFileInfo(paths.fast_words);
  const platform::FileInfo pi = platform::GetFileInfo(paths.fast_postings);
  const uint64_t n = wi.size / kWordRecordSize;
  // Checked before anything is read, so that oversized files cost no memory. The words must fit
  // the present capacity and the postings the present limit.
  if (n == 0 || n > static_cast<uint64_t>(memory_->word_capacity()) || pi.size == 0 ||
      pi.size > static_cast<uint64_t>(memory_->limits().postings_total)) {
    Log("[WORDS_FROM_FILE_TO_MEM] Excep: files toooo big");
    return;
  }
  std::string records;
  std::string blocks;
  if (!platform::ReadFile(paths.fast_words, &records, wi.size) ||
      !platform::ReadFile(paths.fast_postings, &blocks, pi.size)) {
    Log("[WORDS_FROM_FILE_TO_MEM] Excep: do not open files");
    return;
  }
  for (uint64_t i = 0; i < n; ++i) {
    const WordRecord r = DecodeWordRecord(records.data() + i * kWordRecordSize);
    // A record must lie wholly inside the postings read; otherwise the pointer passed below would
    // reach outside the buffer.
    if (r.offset < 0 || r.length <= 0 ||
        static_cast<uint64_t>(r.offset) + r.length > blocks.size()) {
      Log("[WORDS_FROM_FILE_TO_MEM] a record points outside the postings; loading ends");
      break;
    }
    if (!memory_->AppendLoadedWord(
            r.term, reinterpret_cast<const uint8_t*>(blocks.data()) + r.offset,
            static_cast<int32_t>(r.length),
            r.positions, r.docs, last_doc, last_doc < 0 ? 0 : r.positions)) {
      Log("[WORDS_FROM_FILE_TO_MEM] Excep: do not alloc mem, when parsing files");
      break;
    }
  }
  // The words are in memory again and have to be saved again, so the flag that would make
  // TO_FILE_FROM_MEM() skip them is taken back. The files go, so that a later load does not bring
  // the same words a second time.
  files_->set_saved_words(false);
  (void)platform::RemoveFile(paths.fast_words);
  (void)platform::RemoveFile(paths.fast_postings);
}

// ---------------------------------------------------------------- end-of-run save

void TINDX::TO_FILE_FROM_MEM(TStopCheck* stop, bool interrupted, bool fast) {
  Log("[TO_FILE_FROM_MEM] Begin, words=" + std::to_string(memory_->word_count()), 3);
  // Records and views before words, so that no posting names an unsaved document.
  bool other_saved = files_->saved_other();
  if (!other_saved) {
    other_saved = files_->ViewsFlush(true, false, false) && files_->DocsFlush(true);
    if (!other_saved) Log("[TO_FILE_FROM_MEM] documents or views could not be saved");
  }
  bool words_saved = files_->saved_words();
  // Words are not written when the documents failed. An interrupted run asks for the fast way,
  // which in real-time mode leaves the words unsaved.
  if (!words_saved && other_saved) {
    bool stopped = false;
    words_saved = INDX_WORDS_TO_FILE(stop, true, &stopped, false, interrupted || fast);
  }
  LockConnectionSet();
  // The header is written whatever happened above. Its interrupted flag is set not only for a real
  // interruption but also when words or documents are missing, so the index is not taken for
  // complete.
  if (!files_->WriteIndxHeaderInfo(files_->index_name(), files_->header().total_text_length,
                                   interrupted || !words_saved || !other_saved || hold_interrupted_,
                                   files_->work_mode(), platform::NowLocalDateTime())) {
    Log("[TO_FILE_FROM_MEM] the header could not be written");
  }
  if (words_saved) files_->set_saved_words(true);
  if (other_saved) files_->set_saved_other(true);
  UnlockConnectionSet();
}

// ---------------------------------------------------------------- join

bool TINDX::JoinIsDue(const JoinCounters& c, double last_flush_time, bool after_flush) const {
  // A positive join_every replaces the timing policy by a fixed rhythm: with 3, the flushes
  // numbered 3, 6 and 9 are each followed by a join.
  if (options_.join_every > 0) {
    if (after_flush) return c.flush_count % options_.join_every == 0;
    // Before a flush: a join of an earlier flush is still owed.
    const int32_t joins_done = c.join_count == 0 ? 0 : c.join_count - 1;
    // Whole division gives the joins that should have been made. With join_every 3, 6 flushes and
    // join_count 2, 2 is more than 1 and a join is owed; with join_count 3 it is not.
    return c.flush_count / options_.join_every > joins_done;
  }
  return JoinDue(c, last_flush_time, nullptr);
}

// Does the part of publishing that can be repeated: the target takes over the merge files, then
// the source is emptied. The order must stay so, because the source's postings are in the target
// only after the replace. A failed replace leaves the source untouched. The exclusive lock covers
// both steps, so that other processes do not see the same postings in two levels.
bool TINDX::FinishPublishing(TINDXSTREAM* target, TINDXSTREAM* source,
                             std::string_view replace_step, std::string_view empty_step) {
  const TINDX_FILE_INFO& paths = files_->paths();
  platform::SharedExclusiveLock levels;
  (void)levels.LockExclusive(platform::LevelLockPath(files_->folder()));
  bool ok = true;
  // If the merge files are no longer both there, an earlier attempt has already put them in place,
  // and only the emptying is left to do.
  if (platform::FileExists(paths.merge_words) && platform::FileExists(paths.merge_postings)) {
    ok = !StepFails(replace_step) && target->ReplaceBy(paths.merge_words, paths.merge_postings);
  }
  return ok && !StepFails(empty_step) && source->Empty();
}

// Finishes a join whose merge was done but whose publishing failed. True means that no join is
// waiting any more, also when none was.
bool TINDX::RetryJoinPublish() {
  if (!join_publish_pending_) return true;
  const TINDX_FILE_INFO& paths = files_->paths();
  TINDXSTREAM* main = files_->main_level();
  TINDXSTREAM* join = files_->join_level();
  if (main == nullptr || join == nullptr) return false;
  Log("[INDX_JOIN] Try to publish the last join again");
  LockConnectionSet();
  CloseSearchFiles();
  bool ok = FinishPublishing(join, main, "join-replace", "join-empty");
  JoinCounters c;
  // The counters come from the note, which holds the values after the join; the header still has
  // those from before it. The note is removed last, so an end before that point lets the work be
  // finished from it again.
  if (ok && ReadJoinCommit(paths.join_commit, &c)) {
    SetCounters(c);
    WriteCounters();
    (void)platform::RemoveFile(paths.join_commit);
    join_publish_pending_ = false;
    Log("[INDX_JOIN] the last join is published");
  } else {
    ok = false;
  }
  OpenSearchFiles();
  UnlockConnectionSet();
  return ok;
}

// Shares the run's word memory with the document table: what the table takes is taken from the
// words, down to kMinWordMemoryBytes. With 512 MB for the run and a table of 100 MB, 412 MB are
// left for words.
void TINDX::FitWordBudget() {
  if (docs_ == nullptr) return;
  const int64_t table = docs_->MemoryBytes();
  const int64_t budget =
      std::clamp(run_word_memory_bytes_ - table, kMinWordMemoryBytes, run_word_memory_bytes_);
  // Compared in whole megabytes, so that small growth of the table does not resize the word memory
  // at every flush.
  if (budget >> 20 == fitted_budget_mb_) return;
  // A smaller budget than before: the memory freed at this flush goes back to
  // the system, else the table's growth would come on top of it.
  if (fitted_budget_mb_ >= 0 && budget >> 20 < fitted_budget_mb_) trim_after_flush_ = true;
  fitted_budget_mb_ = budget >> 20;
  memory_->SetBudget(budget);
  Log("[INDX_PROC_WORDS_TO_FILE] word memory budget " + std::to_string(budget >> 20) +
          " MB (the document table holds " + std::to_string(table >> 20) + " MB)",
      3);
}

// The unit for the deeper levels comes from the run's full word memory, not from the budget
// FitWordBudget() has reduced, so their capacities do not shrink as the document table grows.
int64_t TINDX::LevelUnit() const {
  if (options_.level_unit_bytes > 0) return options_.level_unit_bytes;
  return WordMemoryLimits(run_word_memory_bytes_).postings_total;
}

int64_t TINDX::MainLevelCapacity() const {
  // The postings of a full word memory as it is sized now (a flush adds about
  // that much): the main level takes kLevelRatio flushes whatever the budget,
  // the smaller one of live mode and of a run with a large document table too.
  const int64_t flush_unit = options_.level_unit_bytes > 0 ? options_.level_unit_bytes
                                                           : memory_->limits().postings_total;
  return LevelCapacity(0, flush_unit);
}

// Merges two levels into the merge files and leaves both levels as they are; publishing is the
// caller's part. The result is false with the files removed when the merge fails or is stopped.
// *stopped is only ever set to true here, so the caller must clear it first.
bool TINDX::WriteMergedLevels(TINDXSTREAM* older, TINDXSTREAM* newer, TStopCheck* stop,
                              double* waited, bool* stopped) {
  const TINDX_FILE_INFO& paths = files_->paths();
  bool ok = false;
  {
    auto out_words = TBigFileStream::Create(paths.merge_words, kModeCreate, log_);
    auto out_postings = TBigFileStream::Create(paths.merge_postings, kModeCreate, log_);
    if (out_words && out_postings) {
      try {
        auto check = [&](int point) {
          *waited += stop->IdleWait();
          if (stop->Terminated() && realtime_) throw MergeAbandoned{point};
        };
        TMemoryFile words_out(out_words.get(), kFlushWordsBuffer, log_);
        TMemoryFile postings_out(out_postings.get(), kJoinPostingsBuffer, log_);
        TMemoryFile older_in(older->postings(), kJoinReadWindow, log_);
        TMemoryFile newer_in(newer->postings(), kJoinReadWindow, log_);
        BlockWriter blocks(&postings_out, stop, realtime_, waited, 1);
        RecordReader a(older->words(), older->RecordCount());
        RecordReader b(newer->words(), newer->RecordCount());
        uint32_t since_check = 0;
        while (!a.AtEnd() || !b.AtEnd()) {
          if (++since_check >= kRecordBatch) {
            since_check = 0;
            check(1);
          }
          // A side that is used up has no current record, so AtEnd() is tested before any terms
          // are compared. The last branch is reached only when both sides have a record with the
          // same term.
          if (!a.AtEnd() && (b.AtEnd() || a.Current().term < b.Current().term)) {
            WordRecord r = a.Current();
            r.offset = blocks.Copy(&older_in, r.offset, r.length);
            WriteRecord(&words_out, r);
            a.Advance();
          } else if (!b.AtEnd() && (a.AtEnd() || b.Current().term < a.Current().term)) {
            WordRecord r = b.Current();
            r.offset = blocks.Copy(&newer_in, r.offset, r.length);
            WriteRecord(&words_out, r);
            b.Advance();
          } else {
            // Older documents first, then the newer ones.
            WordRecord r = a.Current();
            const WordRecord& m = b.Current();
            // The two copies land next to each other in the output, as the second source makes the
            // writer send off the first range. The record therefore starts at the older block and
            // spans both: 100 and 40 bytes give a length of 140.
            r.offset = blocks.Copy(&older_in, r.offset, r.length);
            (void)blocks.Copy(&newer_in, m.offset, m.length);
            r.length += m.length;
            r.positions += m.positions;
            r.docs += m.docs;
            WriteRecord(&words_out, r);
            a.Advance();
            b.Advance();
          }
        }
        // Sends off the last waiting range, then gives a stop one more chance before the buffers
        // are flushed and synced.
        blocks.FlushPending();
        check(2);
        ok = words_out.Flush() && postings_out.Flush() && out_words->Sync() && out_postings->Sync();
      } catch (const MergeAbandoned& abandoned) {
        if (abandoned.check_point > 0) *stopped = true;
      } catch (const std::exception& ex) {
        Log(std::string("Exception INDX_JOIN_STEP_TEST 1 ") + ex.what());
      }
    }
  }
  if (!ok) {
    (void)platform::RemoveFile(paths.merge_words);
    (void)platform::RemoveFile(paths.merge_postings);
  }
  return ok;
}

// Finishes a level merge from its note, which names the upper level; the lower one is the next. If
// the note cannot be read, the merge stays pending and flushes keep waiting.
bool TINDX::RetryLevelPublish() {
  if (!level_publish_pending_) return true;
  const TINDX_FILE_INFO& paths = files_->paths();
  int from = 0;
  if (!ReadLevelCommit(paths.level_commit, &from)) return false;
  TINDXSTREAM* source = files_->level(from);
  TINDXSTREAM* target = files_->level(from + 1);
  if (source == nullptr || target == nullptr) return false;
  Log("[INDX_JOIN] Try to publish the last level merge again");
  LockConnectionSet();
  CloseSearchFiles();
  bool ok = FinishPublishing(target, source, "level-replace", "level-empty");
  // The merge counts as published only when the note is gone. A note left behind would still ask
  // for the upper level to be emptied, even after new words had reached it.
  if (ok && platform::RemoveFile(paths.level_commit)) {
    level_publish_pending_ = false;
    Log("[INDX_JOIN] the last level merge is published");
  } else {
    ok = false;
  }
  OpenSearchFiles();
  UnlockConnectionSet();
  return ok;
}

// Merges level `from` into the next deeper one and empties it. It refuses while another publishing
// is pending, because both use the same merge files. True means that the merge is fully published.
bool TINDX::MergeLevelDown(int from, TStopCheck* stop, bool* stopped) {
  *stopped = false;
  if (join_publish_pending_ || level_publish_pending_) return false;
  const TINDX_FILE_INFO& paths = files_->paths();
  TINDXSTREAM* source = files_->level(from);
  if (from < 1 || from >= kMaxLevel || source == nullptr || RecordCountOf(source) == 0) {
    return false;
  }
  if (files_->level(from + 1) == nullptr) {
    LockConnectionSet();
    // A new level can be added only directly below the deepest one; a gap in between makes this
    // fail.
    const bool attached = files_->deepest_level() == from && files_->AttachLowerLevel();
    UnlockConnectionSet();
    if (!attached) {
      Log("[INDX_JOIN] dictionary level " + std::to_string(from + 1) + " cannot be created");
      return false;
    }
  }
  TINDXSTREAM* target = files_->level(from + 1);
  Log("[INDX_JOIN] Merge dictionary level " + std::to_string(from) + " into level " +
          std::to_string(from + 1),
      3);
  double waited = 0;
  // The target holds the older documents, so it goes first. Merging runs without the connection
  // lock, and searches keep using both levels meanwhile.
  if (!WriteMergedLevels(target, source, stop, &waited, stopped)) {
    if (!*stopped) (void)CheckDiskRoom("the dictionary");
    return false;
  }
  // Publishing, as for a join: the note makes the replace of the lower level
  // and the emptying of this one a single step for a crash.
  LockConnectionSet();
  CloseSearchFiles();
  // The note is the turning point. If it cannot be written, the merge files are dropped and both
  // levels stay as they were. Once it is there, a failure keeps the merge files, because the retry
  // needs them.
  const bool committed = WriteLevelCommit(paths.level_commit, from);
  if (!committed) {
    (void)platform::RemoveFile(paths.merge_words);
    (void)platform::RemoveFile(paths.merge_postings);
  }
  const bool published =
      committed && FinishPublishing(target, source, "level-replace", "level-empty");
  if (published) {
    (void)platform::RemoveFile(paths.level_commit);
  } else if (committed) {
    level_publish_pending_ = true;
    Log("[INDX_JOIN] the level merge could not be published; flushes wait until it is");
  }
  OpenSearchFiles();
  UnlockConnectionSet();
  return published;
}

// A merge may fill the level below, so the levels are looked at in order from 1 down. The first
// one that is missing or not full ends the pass, as does a failed or stopped merge.
void TINDX::MergeFullLevels(TStopCheck* stop) {
  const int64_t unit = LevelUnit();
  for (int k = 1; k < kMaxLevel; ++k) {
    TINDXSTREAM* level = files_->level(k);
    if (level == nullptr || level->postings()->Size() < LevelCapacity(k, unit)) return;
    bool stopped = false;
    if (!MergeLevelDown(k, stop, &stopped)) return;
  }
}

// Merges the main level into the join level and empties the main level. True means that the join
// is fully published; false also covers an empty main level, a stop, and a join left pending with
// its note.
bool TINDX::INDX_JOIN(TStopCheck* stop, double* last_join_time, bool final, bool* stopped) {
  (void) final;
  *last_join_time = 0;
  *stopped = false;
  Log("[INDX_JOIN] Start", 5);
  // Pending work goes first: its merge files would otherwise be overwritten by the merge below.
  if (join_publish_pending_ && !RetryJoinPublish()) return false;
  if (level_publish_pending_ && !RetryLevelPublish()) return false;
  const TINDX_FILE_INFO& paths = files_->paths();
  TINDXSTREAM* main = files_->main_level();
  if (main == nullptr || RecordCountOf(main) == 0) return false;
  LockConnectionSet();
  // Before the first join, files under the join names do not belong to a valid level. They are
  // removed so that the level attached here starts empty.
  if (files_->header().join_count == 0 || files_->join_level() == nullptr) {
    for (const std::string& p : {paths.words_join, paths.postings_join}) {
      (void)platform::RemoveFile(p);
    }
    Log("[INDX_JOIN] Attach Join Files ot indx.u, join_count=0");
    if (!files_->AttachJoinLevel()) {
      UnlockConnectionSet();
      Log("[INDX_JOIN] the join files cannot be created");
      return false;
    }
  }
  UnlockConnectionSet();
  TINDXSTREAM* join = files_->join_level();
  const auto started = Clock::now();
  double waited = 0;
  // Only the log text differs: an empty join level goes through the same merge, which then amounts
  // to a copy of the main level.
  if (join->RecordCount() == 0) {
    Log("[INDX_JOIN] NEW_INDX_JOIN Copy Dict File To Join, u.indxjj.wfile.size=0");
  } else {
    Log("[INDX_JOIN] Start Join Files To Temp File");
  }
  if (!WriteMergedLevels(join, main, stop, &waited, stopped)) {
    if (*stopped) Log("[INDX_JOIN][CheckTerminateJoin] Call Terminate Join, jj_only=0", 5);
    return false;
  }
  Log("[INDX_JOIN] End Join Files To Temp File");
  *last_join_time = std::max(0.0, SecondsSince(started) - waited);

  // Publishing. The commit note makes the three steps (new join level, empty
  // main level, counters in the header) one: whatever a crash interrupts is
  // finished when the index is opened next, so no posting is lost or doubled.
  JoinCounters c = counters();
  // Advanced on a copy. The note stores these values, and the header takes them over only after
  // both levels are changed.
  AdvanceJoinCounters(&c);
  Log("[INDX_JOIN] Finish Join, Try Close Search Conns Files");
  LockConnectionSet();
  CloseSearchFiles();
  Log("[INDX_JOIN] Recalc pars: firstjoin=" + std::to_string(c.first_join) + ", sumjoin=" +
          std::to_string(c.join_sum) + ", historyjointcount=" + std::to_string(c.join_count) +
          ", sumjoinstep=" + std::to_string(c.join_step),
      3);
  Log("[INDX_JOIN] Close Search Conns Files");
  // One exclusive hold over both levels: a search in another process never
  // sees the new join level beside the old main level.
  platform::SharedExclusiveLock levels;
  (void)levels.LockExclusive(platform::LevelLockPath(files_->folder()));
  // Nothing has been changed up to here, so without a note the merge files are simply removed.
  // With the note written, a failure in a later step keeps them for RetryJoinPublish().
  const bool committed = WriteJoinCommit(paths.join_commit, c);
  bool published = committed;
  if (published) {
    Log("[INDX_JOIN] Try Change jj File");
    published =
        !StepFails("join-replace") && join->ReplaceBy(paths.merge_words, paths.merge_postings);
    Log("[INDX_JOIN] Change jj File");
  } else {
    (void)platform::RemoveFile(paths.merge_words);
    (void)platform::RemoveFile(paths.merge_postings);
  }
  if (published) {
    Log("[INDX_JOIN] Try Empty s File");
    // Reached only with the new join level in place; emptying the main level earlier would leave
    // its postings in the merge files alone.
    published = !StepFails("join-empty") && main->Empty();
    Log("[INDX_JOIN] Empty s File");
  }
  levels.Release();
  if (published) {
    SetCounters(c);
    WriteCounters();
    (void)platform::RemoveFile(paths.join_commit);
  } else if (committed) {
    // The note says the main level is to be emptied: flushing into it now
    // would lose those words when the join is finished. Nothing is flushed
    // until the join is published (retried before every flush and join, and
    // finished by the next start at the latest).
    join_publish_pending_ = true;
    Log("[INDX_JOIN] the join could not be published; flushes wait until it is");
  }
  Log("[INDX_JOIN] Try Open Search Conns Files");
  OpenSearchFiles();
  Log("[INDX_JOIN] Open Search Conns Files");
  UnlockConnectionSet();
  // Comes after the locks are released, since MergeLevelDown() takes them itself. The join has
  // just made the join level larger, so this is when it may have reached its capacity.
  if (published) MergeFullLevels(stop);
  return published;
}

}  // namespace engine

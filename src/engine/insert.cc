// Document insertion: an item collected by the spider becomes term
// occurrences in the word memory, compressed text views, a document record and
// a document table entry.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "collection/skipped_items.h"
#include "engine/indx.h"
#include "foundation/categories.h"
#include "foundation/coding.h"
#include "foundation/name_case.h"
#include "language/criteria_kinds.h"
#include "language/text_crc32.h"
#include "language/word_chars.h"

namespace engine {
namespace {

using collection::TSpiderFile;

constexpr uint32_t kChunkSize = 3000;
constexpr int32_t kPredictFullWords = 38999;
// Words of a body added under one hold of the connection set lock.
constexpr int32_t kWordsPerLock = 64;
// The longest body indexed: one document's text, its views and its words stay
// within the memory of a run whatever the document holds.
constexpr size_t kMaxIndexedBody = size_t{16} << 20;
constexpr size_t kTitleMax = 121;

bool IsFileKind(int kind) { return kind == 1 || kind == 3 || kind == 4 || kind == 5 || kind == 9; }

int SizeClass(int32_t kb) {
  if (kb <= 10) return 1;
  if (kb <= 50) return 2;
  if (kb <= 100) return 3;
  if (kb <= 500) return 4;
  if (kb <= 1000) return 5;
  return 6;
}

std::string Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// A body as it is cut into words: at least one character and a separator
// after its last word.
void EndWithSeparator(std::string* body) {
  if (body->empty()) *body = " ";
  if (language::IsWordChar(body->back())) *body += ' ';
}

// Makes an item's text ready for indexing on the read-ahead's thread: the
// body ended as the indexer ends it and its chunks compressed. A body past
// the limit is left to the indexer, which cuts it and says so.
void PrepareText(TSpiderFile* item, ChunkDeflater* deflater) {
  item->PreparedLength = 0;
  item->PreparedStreams.clear();
  item->PreparedOffsets.clear();
  if (item->Body.size() > kMaxIndexedBody) return;
  EndWithSeparator(&item->Body);
  const auto length = static_cast<uint32_t>(item->Body.size());
  const std::vector<TChunkSpan> plan = PlanChunks(item->Body.data(), length, kChunkSize);
  if (!deflater->CompressAll(item->Body.data(), plan, &item->PreparedStreams,
                             &item->PreparedOffsets)) {
    item->PreparedStreams.clear();
    item->PreparedOffsets.clear();
    return;
  }
  item->PreparedLength = length;
}

std::string FormatDuration(int32_t ms) {
  if (ms < 0) ms = 0;
  const int32_t seconds = ms / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buf;
}

}  // namespace

std::string ItemKey(const TSpiderFile& item) {
  switch (item.Group) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 9:
      return item.FileName;
    case 2:
      if (item.FormatId == 7) {
        char date[40];
        std::snprintf(date, sizeof date, "%.15g", item.Date);
        return item.ItemId + item.MailTitle + item.SenderName + date + item.MailFolder;
      }
      if (item.FormatId == 6) return item.ItemId;
      return {};
    case 7:
      return item.Url;
    case 8:
      return item.ItemId + item.ContactName + item.ContactEmail + item.ContactCompany;
    default:
      return {};
  }
}

bool TINDX::FlashIfDocChanged(const TSpiderFile& item) {
  LockConnectionSet();
  bool deleted = false;
  const TSearchDoc* doc = docs_->FindByKey(static_cast<int32_t>(language::TextCrc32(ItemKey(item))),
                                           nullptr, nullptr, &deleted);
  const bool changed = doc == nullptr || deleted || TSearchDocsMemory::DateOf(*doc) != item.Date;
  UnlockConnectionSet();
  return changed || ReadAgainDue(item);
}

bool TINDX::ItemNeedsText(const TSpiderFile& item) {
  if (realtime_ && item.FlashItem != 0 &&
      (item.Action == collection::kActionDelete || item.Action == collection::kActionDeleteFolder ||
       item.Action == collection::kActionPruneFolder))
    return false;
  // Only an update skips reading what the table holds unchanged. A real-time
  // pass reads every item: its deletions (a changed message goes, then comes
  // back) reach the table only when the indexer gets to them, after this
  // decision is made for the items behind them.
  const int32_t mode = files_->work_mode();
  if (mode != kWorkUpdate) return true;
  LockConnectionSet();
  bool deleted = false;
  const TSearchDoc* doc = docs_->FindByKey(static_cast<int32_t>(language::TextCrc32(ItemKey(item))),
                                           nullptr, nullptr, &deleted);
  const bool unchanged = doc != nullptr && !deleted && TSearchDocsMemory::DateOf(*doc) == item.Date;
  UnlockConnectionSet();
  return !unchanged || ReadAgainDue(item);
}

std::unique_ptr<collection::TSpiderReadAhead> TINDX::MakeReadAhead() {
  collection::ReadAheadLimits limits;
  limits.items = static_cast<size_t>(std::max(0, options_.read_ahead_items));
  limits.bytes = static_cast<size_t>(std::max<int64_t>(0, options_.read_ahead_bytes));
  // The reading thread also compresses the text of the items it reads: the
  // indexer's thread, the busier one, is left to cut the words.
  auto deflater = std::make_shared<ChunkDeflater>();
  return std::make_unique<collection::TSpiderReadAhead>(
      spider_.get(), limits, [this](const TSpiderFile& item) { return ItemNeedsText(item); },
      [deflater](TSpiderFile* item) { PrepareText(item, deflater.get()); });
}

void TINDX::INDX_INSERT_DOC(TINDXThread* thread) {
  TSpiderFile& item = item_;
  {
    std::lock_guard<std::mutex> guard(stat_mutex_);
    current_file_ = item.FileName;
  }
  Log("[INDX_INSERT_DOC] " + std::to_string(stat().items) +
          " Insert Doc filename=" + item.FileName + ",msg_id=" + item.ItemId,
      8);
  NotifyStatus();
  // Every item waits while the user works, whether or not it needs reading;
  // so do the conversions of the items read ahead.
  if (read_ahead_ != nullptr) {
    const std::unique_lock<std::mutex> hold = read_ahead_->HoldPauses();
    (void)thread->IdleWait();
  } else {
    (void)thread->IdleWait();
  }
  if (thread->Terminated()) return;
  if (disk_full_) {
    // Nothing more can be saved in this run (logged and told when found).
    thread->Terminate();
    return;
  }
  if (realtime_ && item.FlashItem != 0 &&
      (item.Action == collection::kActionDelete || item.Action == collection::kActionDeleteFolder ||
       item.Action == collection::kActionPruneFolder)) {
    RealtimeDelete(thread);
    return;
  }
  int32_t slot = -1;
  const int32_t mode = files_->work_mode();
  if (mode == kWorkUpdate || (mode == kWorkLive && realtime_)) {
    Log("[INDX_INSERT_DOC] Doc must be index, Try Find In Index");
    const int32_t key = static_cast<int32_t>(language::TextCrc32(ItemKey(item)));
    int32_t index = -1;
    bool deleted = false;
    LockConnectionSet();
    const TSearchDoc* doc = docs_->FindByKey(key, &index, &slot, &deleted);
    if (doc == nullptr) {
      UnlockConnectionSet();
      Log("[INDX_INSERT_DOC] Doc not found, must Index");
    } else if (deleted) {
      UnlockConnectionSet();
    } else if (TSearchDocsMemory::DateOf(*doc) != item.Date || ReadAgainDue(item)) {
      // An unchanged document whose text a passing converter failure cost is
      // read again like a changed one.
      Log("[INDX_INSERT_DOC] Doc was changed, Try Del old version");
      files_->set_saved_words(false);
      files_->set_saved_other(false);
      if (!docs_->MarkDeleted(index)) Log("[INDX_INSERT_DOC] the old version stays searchable");
      UnlockConnectionSet();
      Log("[INDX_INSERT_DOC] Old doc version delted");
    } else {
      files_->set_saved_words(false);
      files_->set_saved_other(false);
      Log("[INDX_INSERT_DOC] Doc was not changed, Checked indx version");
      (void)docs_->SetState(index, kDocSeen);
      UnlockConnectionSet();
      std::lock_guard<std::mutex> guard(stat_mutex_);
      stat_.kilobytes += static_cast<int32_t>(std::nearbyint(item.Size / 1024.0));
      ++stat_.items;
      return;
    }
  }
  if (item.FileName.size() > kDocNameMax) {
    // The record holds at most 255 bytes of the path (a name in UTF-8 takes
    // two or three bytes a letter): said rather than dropped without a word.
    Log("[INDX_INSERT_DOC] path longer than " + std::to_string(kDocNameMax) +
            " bytes, not indexed: " + item.FileName,
        3);
    if (IsFileKind(item.Group) && item.InArchive == 0)
      NoteNotIndexed(item.FileName, collection::kReasonPathTooLong, false);
    return;
  }
  Log("[INDX_INSERT_DOC] Doc would indexed");
  Log("[INDX_INSERT_DOC] Try Read Doc Body");
  if (item.TextRead != 0) {
    // Read ahead.
  } else if (read_ahead_ != nullptr) {
    read_ahead_->ReadLate(&item);
  } else {
    spider_->ReadItemText(&item);
  }
  Log("[INDX_INSERT_DOC] Read Doc Body");
  if (thread->Terminated()) return;
  if (item.BodyRead == 0) {
    Log("[INDX_INSERT_DOC] Doc Body failed, Cannot Index");
    return;
  }
  if (PROC_INSERT_DOC(thread, &item, slot)) {
    if (item.InArchive == 0) {
      if (item.NotIndexedReason.empty()) {
        ForgetNotIndexed(item.FileName);
      } else {
        NoteNotIndexed(item.FileName, item.NotIndexedReason, item.NameOnly != 0);
      }
    }
    std::lock_guard<std::mutex> guard(stat_mutex_);
    stat_.kilobytes += static_cast<int32_t>(std::nearbyint(item.Size / 1024.0));
    ++stat_.items;
    if (item.FlashItem != 0) ++flash_stat_.indexed;
  }
}

// ---------------------------------------------------------------- pieces

TINDX::AddResult TINDX::AddOccurrence(TStopCheck* stop, int32_t term, uint16_t position,
                                      bool* flushed) {
  const int32_t doc_id = files_->current_doc_id();
  LockConnectionSet();
  bool ok = memory_->AddWord(0, term, position, doc_id);
  UnlockConnectionSet();
  if (ok) return AddResult::kOk;
  Log("[INDX_PROC_INSERT_DOC] Cannot Add, Save Words To File");
  bool stopped = false;
  (void)INDX_WORDS_TO_FILE(stop, false, &stopped, true, false);
  if (flushed != nullptr) *flushed = true;
  if (stopped) return AddResult::kStopped;
  LockConnectionSet();
  ok = memory_->AddWord(0, term, position, doc_id);
  UnlockConnectionSet();
  return ok ? AddResult::kOk : AddResult::kFailed;
}

TINDX::AddResult TINDX::AddSpecialTerm(TStopCheck* stop, std::string_view key,
                                       std::string_view value) {
  if (stop->Terminated()) return AddResult::kStopped;
  term_text_.assign(key);
  term_text_ += ':';
  term_text_ += value;
  const auto term = static_cast<int32_t>(language::TextCrc32(term_text_));
  if (term == 0) return AddResult::kOk;
  Log("[INDX_PROC_INSERT_DOC] Try Add 1 Crc");
  bool flushed = false;
  const AddResult added = AddOccurrence(stop, term, 0, &flushed);
  if (added == AddResult::kOk) {
    Log(flushed ? "[INDX_PROC_INSERT_DOC] Add 1 Crc After Saving"
                : "[INDX_PROC_INSERT_DOC] Add 1 Crc");
  } else if (added == AddResult::kFailed) {
    Log("[INDX_PROC_INSERT_DOC] Cannot Add 1 Crc After Saving");
  }
  return added;
}

TINDX::AddResult TINDX::AddWordsOfText(TStopCheck* stop, std::string_view text, uint16_t position,
                                       int criterion_kind) {
  AddResult result = AddResult::kOk;
  language::ForEachWord(text, [&](std::string_view word, size_t) {
    if (result != AddResult::kOk) return;
    if (stop->Terminated()) {
      result = AddResult::kStopped;
      return;
    }
    uint8_t lang = 0;
    uint8_t stop_flag = 0;
    uint32_t weight = 0;
    int32_t term = 0;
    try {
      term = ispell_->WordTerm(word, criterion_kind, &lang, &weight, &stop_flag, &normalized_);
    } catch (...) {
      Log("Exception TINDX.PROC_INSERT_DOC 1");
      return;
    }
    if (term == 0) return;
    lexicon_.Note(static_cast<uint8_t>(criterion_kind), word);
    Log("[INDX_PROC_INSERT_DOC] Try Add Multy Crc");
    bool flushed = false;
    result = AddOccurrence(stop, term, position, &flushed);
    if (result == AddResult::kOk) {
      Log(flushed ? "[INDX_PROC_INSERT_DOC] Add Multy Crc After Saving"
                  : "[INDX_PROC_INSERT_DOC] Add Multy Crc");
    } else if (result == AddResult::kFailed) {
      Log("[INDX_PROC_INSERT_DOC] Cannot Add After Save Words To File");
    }
  });
  return result;
}

bool TINDX::StoreChunk(const char* data, uint32_t length) {
  const uint32_t offset = memory_->data_scratch().used;
  char coord[4];
  foundation::EncodeFixed32(coord, offset);
  Log("[INDX_Proc_Insert_Doc] Try Write Coord to TempBin");
  if (!memory_->BinTemp_Coords_Write(coord, 4)) return false;
  Log("[INDX_PROC_INSERT_DOC] Write Coord to TempBin");
  Log("[INDX_PROC_INSERT_DOC] Try Compress Freg to TempBin");
  if (!zstream_ready_) {
    if (deflateInit(&zstream_, 1) != Z_OK) return false;
    zstream_ready_ = true;
  } else if (deflateReset(&zstream_) != Z_OK) {
    return false;
  }
  const uint32_t bound = static_cast<uint32_t>(deflateBound(&zstream_, length));
  if (!memory_->BinTemp_Data_Reserve(offset + bound)) return false;
  TScratchBuffer& out = memory_->data_scratch();
  zstream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  zstream_.avail_in = length;
  zstream_.next_out = out.bytes.data() + offset;
  zstream_.avail_out = out.capacity() - offset;
  if (deflate(&zstream_, Z_FINISH) != Z_STREAM_END) return false;
  out.used = offset + static_cast<uint32_t>(zstream_.total_out);
  Log("[INDX_PROC_INSERT_DOC] Compress Frag to TempBin");
  return true;
}

// A chunk compressed by the helper thread while the words were cut: the same
// steps (and log lines) as StoreChunk, the compression being done already.
bool TINDX::StoreCompressedChunk(const char* stream, uint32_t length) {
  const uint32_t offset = memory_->data_scratch().used;
  char coord[4];
  foundation::EncodeFixed32(coord, offset);
  Log("[INDX_Proc_Insert_Doc] Try Write Coord to TempBin");
  if (!memory_->BinTemp_Coords_Write(coord, 4)) return false;
  Log("[INDX_PROC_INSERT_DOC] Write Coord to TempBin");
  Log("[INDX_PROC_INSERT_DOC] Try Compress Freg to TempBin");
  if (static_cast<uint64_t>(offset) + length > UINT32_MAX) return false;
  if (!memory_->BinTemp_Data_Reserve(offset + length)) return false;
  TScratchBuffer& out = memory_->data_scratch();
  if (length > 0) std::memcpy(out.bytes.data() + offset, stream, length);
  out.used = offset + length;
  Log("[INDX_PROC_INSERT_DOC] Compress Frag to TempBin");
  return true;
}

void TINDX::UndoDocument(TSpiderFile* item, bool words) {
  compressor_.Discard();  // it may still read the body
  item->FolderTerms.clear();
  LockConnectionSet();
  const int32_t doc_id = files_->current_doc_id();
  if (words) memory_->DeleteWordsForLastDocId(doc_id);
  files_->set_last_doc_id(files_->last_doc_id() - 1);
  files_->set_current_doc_id(0);
  memory_->BinTemp_Reset();
  UnlockConnectionSet();
}

// ---------------------------------------------------------------- PROC_INSERT_DOC

bool TINDX::PROC_INSERT_DOC(TStopCheck* thread, TSpiderFile* item_ptr, int32_t key_slot) {
  TSpiderFile& item = *item_ptr;
  if (item.FileName.size() > kDocNameMax) return false;
  Log("[INDX_PROC_INSERT_DOC] Indexing doc");
  files_->set_saved_words(false);
  files_->set_saved_other(false);
  Log("[INDX_PROC_INSERT_DOC] BEGIN Inserting doc=" + item.FileName);
  const int kind = item.Group;

  compressor_.Discard();
  // The body with a separator after its last word.
  body_.swap(item.Body);
  item.Body.clear();
  EndWithSeparator(&body_);
  if (body_.size() > kMaxIndexedBody) {
    // Whatever produced it (a converter, a mail part), a body past the limit
    // is indexed up to the last separator before it.
    size_t cut = kMaxIndexedBody;
    while (cut > kMaxIndexedBody - 4096 && language::IsWordChar(body_[cut - 1])) --cut;
    Log("[INDX_PROC_INSERT_DOC] only the first " + std::to_string(cut) + " of " +
            std::to_string(body_.size()) + " characters of " + item.FileName + " are indexed",
        3);
    body_.resize(cut);
    if (language::IsWordChar(body_.back())) body_ += ' ';
  }
  const auto body_length = static_cast<uint32_t>(body_.size());

  LockConnectionSet();
  memory_->BinTemp_Reset();
  const int32_t doc_id = files_->last_doc_id() + 1;
  files_->set_last_doc_id(doc_id);
  files_->set_current_doc_id(doc_id);
  UnlockConnectionSet();

  TDocRecord record;
  record.kind = static_cast<uint8_t>(kind);
  if (IsFileKind(kind)) {
    record.size_kb = item.Size <= 0 ? 0
                                    : static_cast<uint16_t>(std::min<int32_t>(
                                          std::max<int32_t>(item.Size / 1024, 1), 65535));
    record.in_archive = item.InArchive == 1 ? 1 : 0;
  }
  record.views_offset = files_->views_size();
  record.id = doc_id;
  record.date = item.Date;

  std::string subject;
  switch (kind) {
    case 2:
      record.name = item.MailTitle + '\x01' + item.ItemId;
      subject = item.MailTitle.size() > 2 ? item.MailTitle.substr(2) : std::string();
      break;
    case 6: {
      // The profile folder (the favorites folder's parent) is cut off, so the
      // description starts with the favorites folder's own name.
      const std::string& profile = conf_->profile_dir();
      record.description =
          !profile.empty() && item.FileName.compare(0, profile.size(), profile) == 0
              ? item.FileName.substr(profile.size())
              : item.FileName;
      record.name = item.Url;
      break;
    }
    case 7:
      record.description = item.PageTitle;
      record.name = item.Url;
      break;
    case 8: {
      record.description = item.ContactName + '\x01' + item.ContactCompany + '\x02';
      std::string name = item.ContactEmail + '\x01' + item.BusinessPhone + '\x02' + item.HomePhone +
                         '\x03' + item.MobilePhone + '\x04';
      const std::string full = name + item.ItemId;
      if (full.size() > 256 && name.size() < kDocNameMax) {
        const size_t fits = kDocNameMax - name.size();
        record.description += item.ItemId.substr(std::min(fits, item.ItemId.size()));
      }
      record.name = full;
      break;
    }
    default:
      record.name = item.FileName;
      break;
  }
  if (record.name.size() > kDocNameMax) record.name.resize(kDocNameMax);
  // Cut here, before the words of a favorite's or a page's description are
  // indexed: only what the record keeps is searchable by it.
  if (record.description.size() > kDocDescriptionMax) {
    record.description.resize(kDocDescriptionMax);
  }

  if (memory_->word_count() > WordCapacity() - (kMaxWords - kPredictFullWords)) {
    Log("[INDX_PROC_INSERT_DOC] Predict WORDS Full, Try Save To File");
    bool stopped = false;
    (void)INDX_WORDS_TO_FILE(thread, false, &stopped, true, false);
    if (stopped) {
      Log("[INDX_PROC_INSERT_DOC] Decide Terminate 1");
      UndoDocument(&item, false);
      return false;
    }
  }

  // Special terms.
  const int32_t size_kb_for_class = IsFileKind(kind) ? record.size_kb : 0;
  AddResult r = AddResult::kOk;
  auto add_special = [&](std::string_view key, std::string_view value) {
    if (r == AddResult::kOk) r = AddSpecialTerm(thread, key, value);
  };
  auto add_term = [&](int32_t term) {
    if (r != AddResult::kOk || term == 0) return;
    if (thread->Terminated()) {
      r = AddResult::kStopped;
      return;
    }
    Log("[INDX_PROC_INSERT_DOC] Try Add 1 Crc");
    bool flushed = false;
    r = AddOccurrence(thread, term, 0, &flushed);
    if (r == AddResult::kOk) {
      Log(flushed ? "[INDX_PROC_INSERT_DOC] Add 1 Crc After Saving"
                  : "[INDX_PROC_INSERT_DOC] Add 1 Crc");
    } else if (r == AddResult::kFailed) {
      Log("[INDX_PROC_INSERT_DOC] Cannot Add 1 Crc After Saving");
    }
  };
  if (IsFileKind(kind)) add_special("filedir1983", FolderOf(item.FileName));
  add_special("size1983", std::to_string(SizeClass(size_kb_for_class)));
  add_special("fileext1983", std::to_string(kind));
  if (kind == 1) add_special("filter1983", std::to_string(item.FormatId));
  if (IsFileKind(kind)) {
    auto user_term = [](int32_t id) {
      return static_cast<int32_t>(language::TextCrc32("user1983:" + std::to_string(id)));
    };
    if (item.SourceCopied != 0) {
      // The spider may have moved on: its terms and users came with the item.
      for (int32_t t : item.FolderTerms) add_term(t);
      item.FolderTerms.clear();
      for (int32_t id : item.UserList) add_term(user_term(id));
    } else {
      if (item.FlashItem != 0 && !item.FolderTerms.empty()) {
        for (int32_t t : item.FolderTerms) add_term(t);
        item.FolderTerms.clear();
      } else if (item.Source != nullptr) {
        for (int32_t t : item.Source->folder_terms()) add_term(t);
      }
      if (item.Source != nullptr) {
        for (int32_t id : item.Source->user_list()) add_term(user_term(id));
      }
      for (int32_t id : spider_->rights().unrestricted()) add_term(user_term(id));
    }
  } else {
    for (const TUserRecord& u : files_->users()) add_term(u.term);
  }
  if (r != AddResult::kOk || thread->Terminated()) {
    Log("[INDX_PROC_INSERT_DOC] Decide Terminate 2");
    UndoDocument(&item, true);
    return false;
  }

  // Body scan. The text is cut into chunks at the first separator past each
  // chunk's length; the plan is made up front so the chunks are compressed on
  // the helper thread while the words are cut here.
  Log("[INDX_PROC_INSERT_DOC] Begin Indx Doc Body");
  const uint16_t cap = foundation::GroupPositionCap(kind);
  const char* body = body_.data();
  // Chunks compressed ahead by the reading thread are used when they were
  // made of this very text.
  bool prepared = false;
  {
    std::vector<TChunkSpan> plan = PlanChunks(body, body_length, kChunkSize);
    prepared = item.PreparedLength == body_length && item.PreparedOffsets.size() == plan.size();
    if (!prepared) compressor_.Start(body, body_length, std::move(plan));
  }
  // Chunks the scan has passed; the rest forms the last chunk.
  size_t chunks_passed = 0;
  uint32_t chunk_start = 1;  // 1-based
  uint32_t word_start = 0;   // 1-based, 0 outside a word
  uint32_t last_position = 0;
  uint32_t title_start = 0;
  uint32_t title_end = 0;
  int separators = 0;
  bool complete = true;
  bool abandoned = false;
  // The words of the body go into the memory under the connection set lock
  // taken for a run of up to kWordsPerLock words, not for each word; it is
  // never held across a wait, a stop or a flush.
  int32_t words_locked = 0;
  auto unlock_words = [&] {
    if (words_locked > 0) {
      UnlockConnectionSet();
      words_locked = 0;
    }
  };
  // A word goes into the memory kWordsAhead words after the scan met it, in the
  // order met: its hash slot and then its entry are fetched meanwhile, so the
  // memory's cache misses overlap instead of following one another. What the
  // scan had counted at each word is kept, for a scan that ends at that word.
  struct PendingWord {
    int32_t term;
    uint32_t start;
    uint32_t length;
    uint32_t position;  // not yet capped
    size_t chunks_passed;
    uint32_t chunk_start;
    uint32_t title_end;
  };
  constexpr size_t kWordsAhead = 8;
  PendingWord pending[kWordsAhead];
  size_t pending_first = 0;
  size_t pending_count = 0;
  bool terminated = false;
  // Adds the oldest pending word; false when the scan ends (stop or no room).
  auto add_oldest = [&]() -> bool {
    const PendingWord& w = pending[pending_first];
    pending_first = (pending_first + 1) % kWordsAhead;
    --pending_count;
    if (pending_count >= kWordsAhead / 2) {
      memory_->PrefetchEntry(pending[(pending_first + kWordsAhead / 2 - 1) % kWordsAhead].term);
    }
    const uint16_t position = static_cast<uint16_t>(std::min<uint32_t>(w.position, cap));
    if (words_locked == 0) {
      (void)thread->IdleWait();
      if (thread->Terminated()) {
        Log("[INDX_PROC_INSERT_DOC] Decide Terminate 4");
        terminated = true;
        return false;
      }
      LockConnectionSet();
    }
    ++words_locked;
    bool added = memory_->AddWord(0, w.term, position, doc_id);
    if (added) {
      if (words_locked >= kWordsPerLock) unlock_words();
      return true;
    }
    unlock_words();
    Log("[INDX_PROC_INSERT_DOC] Cannot Ad Word To Mem, Try Save Mem To File");
    bool stopped = false;
    (void)INDX_WORDS_TO_FILE(thread, false, &stopped, true, false);
    if (stopped) {
      Log("[INDX_PROC_INSERT_DOC] Decide Terminate 5");
      terminated = true;
      return false;
    }
    LockConnectionSet();
    added = memory_->AddWord(0, w.term, position, doc_id);
    UnlockConnectionSet();
    if (!added) {
      Log("[INDX_PROC_INSERT_DOC] Break from Doc Body Indexing");
      // The scan ends at this word, as if it had gone no further.
      complete = false;
      last_position = w.position;
      chunks_passed = w.chunks_passed;
      chunk_start = w.chunk_start;
      title_end = w.title_end;
      pending_count = 0;
      return false;
    }
    if (log_ != nullptr && log_->enabled()) {
      Log("[INDX_PROC_INSERT_DOC] Insert Word \"" + std::string(body + w.start - 1, w.length) +
              "\" in pos \"" + std::to_string(w.start) + ":" + std::to_string(body_length) +
              "\" from \"" + item.FileName + "\" after saving words",
          4);
    }
    return true;
  };
  for (uint32_t i = 1; i <= body_length; ++i) {
    // The idle wait and stop check also run inside long stretches without a
    // word to add (one wait per block: it asks the system for the idle time).
    if ((i & 0xFFF) == 0) {
      unlock_words();
      (void)thread->IdleWait();
      if (thread->Terminated()) {
        Log("[INDX_PROC_INSERT_DOC] Decide Terminate 3");
        UndoDocument(&item, true);
        return false;
      }
    }
    const char ch = body[i - 1];
    if (language::IsWordChar(ch)) {
      if (word_start == 0) {
        word_start = i;
        if (kind == 1 && title_start == 0) title_start = i;
      }
      if (kind == 1 && title_end == 0) separators = 0;
      continue;
    }
    if (kind == 1 && title_start != 0 && title_end == 0) {
      ++separators;
      if (separators == 9 || i - title_start > 120 || ch == '\r' || ch == '\n') title_end = i - 1;
    }
    if (i - chunk_start > kChunkSize) {
      ++chunks_passed;
      chunk_start += kChunkSize;
    }
    if (word_start == 0) continue;
    const std::string_view word(body + word_start - 1, i - word_start);
    const uint32_t start = word_start;
    word_start = 0;
    int32_t term = 0;
    try {
      term = term_cache_.BodyTerm(*ispell_, word, &normalized_);
    } catch (...) {
      Log("Exception TINDX.PROC_INSERT_DOC 1");
      continue;
    }
    if (term == 0) continue;
    lexicon_.Note(0, word);
    const uint32_t position = start / 100 + 1;
    last_position = position;
    if (pending_count == kWordsAhead && !add_oldest()) break;
    memory_->PrefetchSlot(term);
    pending[(pending_first + pending_count) % kWordsAhead] = PendingWord{
        term,        start,    static_cast<uint32_t>(word.size()), position, chunks_passed,
        chunk_start, title_end};
    ++pending_count;
  }
  while (!terminated && pending_count > 0 && add_oldest()) {
  }
  if (terminated) {
    unlock_words();
    UndoDocument(&item, true);
    return false;
  }
  unlock_words();
  Log("[INDX_PROC_INSERT_DOC] End Indx Doc Body");
  // The chunks the scan passed, and the last one too when the scan reached the
  // end; a scan that broke off stores the rest of the text as its last chunk.
  bool last_chunk_stored = false;
  {
    const std::string* streams = &item.PreparedStreams;
    const std::vector<uint32_t>* offsets = &item.PreparedOffsets;
    const bool compressed = prepared || compressor_.Wait(&streams, &offsets);
    const size_t take = chunks_passed + (complete && chunk_start < body_length ? 1 : 0);
    if (!compressed || offsets->size() < take) {
      abandoned = true;
    } else {
      for (size_t k = 0; k < take && !abandoned; ++k) {
        const uint32_t from = (*offsets)[k];
        const uint32_t to =
            k + 1 < offsets->size() ? (*offsets)[k + 1] : static_cast<uint32_t>(streams->size());
        abandoned = !StoreCompressedChunk(streams->data() + from, to - from);
      }
      last_chunk_stored = take > chunks_passed;
    }
  }
  if (abandoned) {
    Log("[INDX_PROC_INSERT_DOC] a text chunk could not be compressed; the document is left out");
    UndoDocument(&item, true);
    return false;
  }

  // Name and field words.
  r = AddResult::kOk;
  auto words = [&](std::string_view text, uint16_t position, int criterion_kind) {
    if (r == AddResult::kOk) r = AddWordsOfText(thread, text, position, criterion_kind);
  };
  switch (kind) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 9: {
      const std::string name_words = foundation::NameWordsText(item.FileName);
      if (complete) words(name_words, 0xFFFF, 0);
      words(name_words, 0, 6);
      if (kind == 3) {
        words(item.AudioAlbum, 0xFFFC, 0);
        words(item.AudioAlbum, 0, 10);
        words(item.AudioGenre, 0xFFFB, 0);
        words(item.AudioGenre, 0, 11);
        words(item.AudioArtist, 0xFFFD, 0);
        words(item.AudioArtist, 0, 9);
        words(item.AudioTitle, 0xFFFE, 0);
        words(item.AudioTitle, 0, 12);
      }
      break;
    }
    case 6:
      // The description of a favorite is its file's path.
      if (complete)
        words(record.name + ' ' + foundation::NameWordsText(record.description), 0xFFFF, 0);
      break;
    case 7:
      if (complete) words(record.name + ' ' + record.description, 0xFFFF, 0);
      break;
    case 8:
      words(item.ContactName, 0xFFFE, 0);
      words(item.ContactName, 0, 16);
      words(item.ContactCompany, 0xFFFC, 0);
      words(item.ContactCompany, 0, 17);
      words(item.ContactEmail, 0xFFFD, 0);
      words(item.BusinessPhone, 0xFFFB, 0);
      words(item.HomePhone, 0xFFFA, 0);
      words(item.MobilePhone, 0xFFF9, 0);
      break;
    case 2:
      words(subject, 0xFFFD, 0);
      words(subject, 0, 4);
      words(item.Recipient, 0xFFFD, 0);
      words(item.Recipient, 0, 7);
      words(item.MailFolder, 0xFFFF, 0);
      words(item.SenderName + ' ' + item.SenderAddress, 0xFFFE, 0);
      words(item.SenderName + ' ' + item.SenderAddress, 0, 5);
      if (r == AddResult::kOk)
        r = AddSpecialTerm(thread, "mail_prior1983", std::to_string(item.Importance));
      break;
    default:
      break;
  }
  if (r == AddResult::kStopped || thread->Terminated()) {
    Log("[INDX_PROC_INSERT_DOC] Decide Terminate 6");
    UndoDocument(&item, true);
    return false;
  }

  // Descriptions.
  switch (kind) {
    case 1: {
      std::string_view title;
      if (title_start != 0 && title_end != 0) {
        title = std::string_view(body_).substr(
            title_start - 1, std::min<size_t>(kTitleMax, title_end - title_start + 1));
      } else {
        const size_t cr = body_.find('\r');
        if (cr == std::string::npos || cr == 0) {
          title = std::string_view(body_).substr(0, std::min<size_t>(kTitleMax, body_length));
        } else {
          title = std::string_view(body_).substr(0, std::min(cr, kTitleMax));
        }
      }
      record.description = Trim(title);
      break;
    }
    case 2:
      record.description = item.SenderName + '\x01' + item.SenderAddress + '\x02' + item.Recipient +
                           '\x03' + item.MailFolder;
      break;
    case 3:
      record.description = item.AudioTitle + '\x01' + item.AudioArtist + '\x02' + item.AudioAlbum +
                           '\x03' + item.AudioGenre + '\x04' + FormatDuration(item.Duration);
      break;
    default:
      break;
  }
  if (record.description.size() > kDocDescriptionMax) {
    record.description.resize(kDocDescriptionMax);
  }

  // The last chunk of a scan that broke off.
  if (!last_chunk_stored && chunk_start < body_length) {
    if (!StoreChunk(body + chunk_start - 1, body_length - chunk_start + 1)) {
      Log("[INDX_PROC_INSERT_DOC] a text chunk could not be compressed; the document is left out");
      UndoDocument(&item, true);
      return false;
    }
  }
  record.body_length = static_cast<int32_t>(body_length);
  record.last_position = static_cast<uint16_t>(std::min<uint32_t>(cap, last_position));
  record.coords_length = static_cast<int32_t>(memory_->coords_scratch().used);
  record.compressed_length = static_cast<int32_t>(memory_->data_scratch().used);

  // Views.
  LockConnectionSet();
  bool ok = true;
  for (int part = 0; part < 2 && ok; ++part) {
    Log(part == 0 ? "[INDX_PROC_INSERT_DOC] Try TempCoords To Bin"
                  : "[INDX_PROC_INSERT_DOC] Try TempBin To Bin");
    bool never_fits = false;
    bool fits = part == 0 ? memory_->CoordsToViews(&never_fits) : memory_->DataToViews(&never_fits);
    if (!fits) {
      Log("[INDX_PROC_INSERT_DOC] Can't, try save Bin To File");
      ok = files_->ViewsFlush(false, part == 0 && never_fits, part == 1 && never_fits);
      if (ok && !never_fits) {
        ok = part == 0 ? memory_->CoordsToViews(&never_fits) : memory_->DataToViews(&never_fits);
      }
    }
    if (ok) {
      Log(part == 0 ? "[INDX_PROC_INSERT_DOC] TempCoords To Bin"
                    : "[INDX_PROC_INSERT_DOC] TempBin To Bin");
    }
  }
  if (ok) {
    files_->set_views_size(files_->views_size() + record.coords_length + record.compressed_length);
  }
  UnlockConnectionSet();
  if (!ok) {
    Log("[INDX_PROC_INSERT_DOC] the views could not be stored; the document is left out");
    // Views that went to the file already cannot be taken back, so the next
    // document's views start after them.
    if (files_->views_file() != nullptr && files_->views_file()->Size() >= 0) {
      files_->set_views_size(files_->views_file()->Size() + memory_->views_used());
    }
    UndoDocument(&item, true);
    return false;
  }

  // Record.
  char encoded[kDocRecordSize];
  EncodeDocRecord(record, encoded);
  LockConnectionSet();
  Log("[INDX_PROC_INSERT_DOC] Try Add Doc to Docs");
  if (memory_->AddDocRecord(encoded) < 0) {
    Log("[INDX_PROC_INSERT_DOC] Can't, try Save Docs To File");
    // Views first: a stored record whose views are not stored would be cut
    // off again when the index is opened after a crash.
    if (!files_->ViewsFlush(false, false, false) || !files_->DocsFlush(false) ||
        memory_->AddDocRecord(encoded) < 0) {
      Log("[INDX_PROC_INSERT_DOC] Can't, exit");
      // Document ids stay consecutive in the documents file, so the id is given
      // back; the stored views of the document are simply never referenced.
      UnlockConnectionSet();
      UndoDocument(&item, true);
      return false;
    }
  }
  Log("[INDX_PROC_INSERT_DOC] Add Doc to Docs");
  Log("[INDX_PROC_INSERT_DOC] Try Add Doc to SearchDocs");
  if (!docs_->AddRecord(doc_id, record.kind, key_slot, ItemKey(item), item.Date,
                        record.last_position)) {
    Log("[INDX_PROC_INSERT_DOC] Can't ");
  }
  TIndxHeader& h = files_->header();
  h.total_text_length += std::max<int64_t>(body_length, 0);
  Log("[INDX_PROC_INSERT_DOC] Add Doc to SearchDocs");
  files_->set_current_doc_id(0);
  UnlockConnectionSet();
  collection::ReleaseBuffer(&body_);
  Log("[INDX_PROC_INSERT_DOC] END Inserting", 5);
  return true;
}

}  // namespace engine

// The walk over every match of a query and the ranking that keeps only the
// first rows of it. A plain intersection (words and criteria joined by AND,
// the common case) reads each word's postings as a stream, a block of the
// postings file at a time, so a word found in every document never has its
// postings held whole; other queries combine the words' sets as before and
// are walked over the combined set.
#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/coding.h"
#include "search/phrase_match.h"
#include "search/result_docs.h"
#include "search/search_exec.h"

namespace search {

namespace {

using foundation::LogWrite;

// Bytes read from a postings file at a time.
constexpr size_t kStreamChunk = 256u << 10;
// A block larger than this is damaged (as for a whole read).
constexpr int64_t kMaxStreamBlock = 512ll << 20;

// Documents in increasing id order.
class TDocCursor {
 public:
  virtual ~TDocCursor() = default;
  // To the next document; false at the end.
  virtual bool Next() = 0;
  // To the first document whose id is `doc_id` or above (never backwards);
  // false at the end.
  virtual bool SeekTo(int32_t doc_id) = 0;
  [[nodiscard]] virtual int32_t doc() const = 0;
};

// One word's postings in document order, read from its holders (the levels
// from the oldest, then the word memory) as they are walked. Entries of
// documents the result leaves out are passed over.
class TPostingStream final : public TDocCursor {
 public:
  using Keep = std::function<bool(int32_t doc_id, bool from_file)>;

  // `chunk`: bytes read from a postings file at a time, at most.
  TPostingStream(std::vector<TPostingHolder> holders, const engine::TINDXMEMORY* memory, Keep keep,
                 foundation::TIndxLog* log, TQueryWord* word = nullptr, size_t chunk = kStreamChunk)
      : holders_(std::move(holders)),
        memory_(memory),
        keep_(std::move(keep)),
        log_(log),
        word_(word),
        chunk_(chunk) {}

  // To the next entry kept; false at the end.
  bool Next() override {
    while (NextRaw()) {
      if (!keep_ || keep_(doc_, from_file_)) return true;
    }
    return false;
  }
  // To the first entry kept whose id is `doc_id` or above (never backwards).
  bool SeekTo(int32_t doc_id) override {
    if (started_ && !ended_ && doc_ >= doc_id) return true;
    while (Next()) {
      if (doc_ >= doc_id) return true;
    }
    return false;
  }
  [[nodiscard]] int32_t doc() const override { return doc_; }
  [[nodiscard]] std::span<const uint16_t> positions() const { return positions_; }
  [[nodiscard]] TQueryWord* word() const { return word_; }

 private:
  // To the next entry of the holders, whatever its document.
  bool NextRaw() {
    started_ = true;
    for (;;) {
      if (ended_) return false;
      if (!open_) {
        if (next_holder_ >= holders_.size()) {
          ended_ = true;
          return false;
        }
        OpenHolder(holders_[next_holder_++]);
        continue;
      }
      if (ReadEntry()) return true;
      open_ = false;
    }
  }

  void OpenHolder(const TPostingHolder& h) {
    open_ = true;
    pos_ = end_ = 0;
    if (h.level != nullptr) {
      from_file_ = true;
      level_ = h.level;
      with_positions_ = h.record.positions > 0;
      const int64_t size = level_->postings()->Size();
      if (h.record.offset < 0 || h.record.length < 0 || h.record.length > kMaxStreamBlock ||
          h.record.offset > size || h.record.length > size - h.record.offset) {
        LogWrite(log_, "Exception TIndx.New_Search_Word: posting block outside filename=" +
                           level_->postings_path());
        open_ = false;
        return;
      }
      file_next_ = h.record.offset;
      file_left_ = h.record.length;
      bytes_ = nullptr;
      return;
    }
    from_file_ = false;
    level_ = nullptr;
    const engine::TWordEntry& e = memory_->entry(h.memory_index);
    if (e.postings == nullptr || e.used <= 0) {
      open_ = false;
      return;
    }
    with_positions_ = e.total_positions > 0;
    bytes_ = e.postings;
    end_ = std::min<uint32_t>(static_cast<uint32_t>(e.used), e.capacity);
    file_left_ = 0;
  }

  // Makes `need` bytes from pos_ available; false when the holder has fewer.
  bool Have(size_t need) {
    if (end_ - pos_ >= need) return true;
    if (level_ == nullptr || file_left_ == 0) return false;
    // Keep the unread tail, at an even offset so positions stay aligned.
    const size_t tail = end_ - pos_;
    // Never more room than the rest of the block: a rare word's block is small.
    const size_t want = std::max(need, std::min(chunk_, tail + static_cast<size_t>(file_left_)));
    if (buffer_.size() * 2 < want) buffer_.resize((want + 1) / 2);
    char* base = reinterpret_cast<char*>(buffer_.data());
    if (tail > 0 && pos_ > 0) std::memmove(base, base + pos_, tail);
    pos_ = 0;
    end_ = tail;
    const size_t room = buffer_.size() * 2 - end_;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(file_left_, static_cast<int64_t>(room)));
    if (!level_->postings()->ReadExactAt(static_cast<uint64_t>(file_next_), base + end_, n)) {
      LogWrite(log_, "Exception TIndx.New_Search_Word: read filename=" + level_->postings_path());
      file_left_ = 0;
      return false;
    }
    file_next_ += n;
    file_left_ -= n;
    end_ += n;
    return end_ - pos_ >= need;
  }

  [[nodiscard]] const char* At(size_t pos) const {
    return bytes_ != nullptr ? reinterpret_cast<const char*>(bytes_) + pos
                             : reinterpret_cast<const char*>(buffer_.data()) + pos;
  }

  bool ReadEntry() {
    const size_t head = with_positions_ ? 8 : 4;
    if (!Have(head)) {
      if (end_ - pos_ >= 4) LogWrite(log_, "Exception TIndx.New_Search_Word: truncated block", 0);
      return false;
    }
    const auto doc_id = static_cast<int32_t>(foundation::DecodeFixed32(At(pos_)));
    uint32_t n = 0;
    if (with_positions_) n = foundation::DecodeFixed32(At(pos_ + 4));
    const uint64_t length = head + 2ull * n;
    if (length > static_cast<uint64_t>(kMaxStreamBlock) || !Have(static_cast<size_t>(length))) {
      LogWrite(log_, "Exception TIndx.New_Search_Word: truncated block", 0);
      return false;
    }
    const char* values = At(pos_ + head);
    if (bytes_ == nullptr && std::endian::native == std::endian::little) {
      // The read buffer holds 16-bit values at even offsets.
      positions_ = std::span<const uint16_t>(reinterpret_cast<const uint16_t*>(values), n);
    } else {
      scratch_.resize(n);
      for (uint32_t i = 0; i < n; ++i) scratch_[i] = foundation::DecodeFixed16(values + 2 * i);
      positions_ = scratch_;
    }
    pos_ += static_cast<size_t>(length);
    if (started_entry_ && doc_id <= doc_) {
      LogWrite(log_, "OOOOOOOO! Problem for word search bpos=" + std::to_string(doc_id), 0);
    }
    started_entry_ = true;
    doc_ = doc_id;
    return true;
  }

  std::vector<TPostingHolder> holders_;
  const engine::TINDXMEMORY* memory_;
  Keep keep_;
  foundation::TIndxLog* log_;
  TQueryWord* word_;
  size_t chunk_;
  size_t next_holder_ = 0;
  bool open_ = false;
  bool ended_ = false;
  bool started_ = false;
  bool started_entry_ = false;
  bool from_file_ = true;
  bool with_positions_ = false;
  const engine::TINDXSTREAM* level_ = nullptr;
  int64_t file_next_ = 0;
  int64_t file_left_ = 0;
  const uint8_t* bytes_ = nullptr;  // a word memory block, else the read buffer
  std::vector<uint16_t> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  int32_t doc_ = 0;
  std::span<const uint16_t> positions_;
  std::vector<uint16_t> scratch_;
};

// The documents of any of several words (an OR of words, the words of a
// prefix): a merge of their streams by a heap, so that each entry of each
// word is read once and only the streams' read buffers are held. The streams
// on the current document are kept aside, for the caller to read.
class TUnionCursor final : public TDocCursor {
 public:
  explicit TUnionCursor(std::vector<std::unique_ptr<TPostingStream>> members)
      : members_(std::move(members)) {}

  bool Next() override {
    if (!started_) return Start(INT32_MIN);
    for (TPostingStream* m : on_doc_)
      if (m->Next()) Push(m);
    return Land();
  }
  bool SeekTo(int32_t doc_id) override {
    if (!started_) return Start(doc_id);
    if (ended_) return false;
    if (doc_ >= doc_id) return true;
    for (TPostingStream* m : on_doc_)
      if (m->SeekTo(doc_id)) Push(m);
    on_doc_.clear();
    while (!heap_.empty() && heap_.front().stream->doc() < doc_id) {
      TPostingStream* m = Pop();
      if (m->SeekTo(doc_id)) Push(m);
    }
    return Land();
  }
  [[nodiscard]] int32_t doc() const override { return doc_; }
  // The members on the current document, in the order of the word list.
  [[nodiscard]] std::span<TPostingStream* const> on_doc() const { return on_doc_; }

 private:
  // The document and then the word's place in the word list, in one number
  // kept beside the stream: the heap compares without reading the streams.
  struct Slot {
    uint64_t key;
    TPostingStream* stream;
  };
  static bool Later(const Slot& a, const Slot& b) { return a.key > b.key; }
  static uint64_t KeyOf(const TPostingStream* m) {
    const auto doc = static_cast<uint64_t>(static_cast<uint32_t>(m->doc()) ^ 0x80000000u);
    return doc << 32 | m->word()->list_index;
  }
  void Push(TPostingStream* m) {
    heap_.push_back({KeyOf(m), m});
    std::push_heap(heap_.begin(), heap_.end(), Later);
  }
  TPostingStream* Pop() {
    std::pop_heap(heap_.begin(), heap_.end(), Later);
    TPostingStream* m = heap_.back().stream;
    heap_.pop_back();
    return m;
  }
  bool Start(int32_t doc_id) {
    started_ = true;
    heap_.reserve(members_.size());
    for (auto& m : members_) {
      if (doc_id == INT32_MIN ? m->Next() : m->SeekTo(doc_id)) Push(m.get());
    }
    return Land();
  }
  // Takes the members on the least document aside.
  bool Land() {
    on_doc_.clear();
    if (heap_.empty()) {
      ended_ = true;
      return false;
    }
    doc_ = heap_.front().stream->doc();
    const uint64_t doc_key = heap_.front().key >> 32;
    while (!heap_.empty() && heap_.front().key >> 32 == doc_key) on_doc_.push_back(Pop());
    return true;
  }

  std::vector<std::unique_ptr<TPostingStream>> members_;
  std::vector<Slot> heap_;
  std::vector<TPostingStream*> on_doc_;
  bool started_ = false;
  bool ended_ = false;
  int32_t doc_ = 0;
};

// A query that is an AND of words, ORs of words (prefixes among them) and
// phrases, without negation: walked by streams, each word's postings read
// once, so that neither a word's whole postings nor the documents of the
// result are held.
struct TStreamPlan {
  // What the AND joins: words and ORs of words.
  std::vector<TQueryWord*> words;
  std::vector<std::vector<TQueryWord*>> unions;
  std::vector<const TQueryPhrase*> phrases;
  bool nothing = false;  // an OR of no word: no document matches
};

// Fills `plan` when the tree has that form.
bool PlanStreams(const TQueryNode* tree, const TQueryWordList& list, TStreamPlan* plan) {
  if (tree == nullptr) return false;
  std::vector<const TQueryNode*> spine;
  std::unordered_set<const TQueryWord*> seen;
  const auto all_words = [](const TQueryNode* node) {
    for (const TQueryChild& child : node->children)
      if (child.negated || child.word == nullptr) return false;
    return true;
  };
  const auto add_union = [&](const TQueryNode* node) {
    if (!all_words(node)) return false;
    if (node->children.empty()) plan->nothing = true;
    std::vector<TQueryWord*> members;
    std::unordered_set<const TQueryWord*> in_union;
    for (const TQueryChild& child : node->children) {
      if (in_union.insert(child.word).second) members.push_back(child.word);
      seen.insert(child.word);
    }
    if (members.size() == 1) {
      plan->words.push_back(members[0]);
    } else {
      plan->unions.push_back(std::move(members));
    }
    return true;
  };
  if (tree->type == kNodeOr) {
    if (tree->phrase || !add_union(tree)) return false;
  } else {
    spine.push_back(tree);
  }
  while (!spine.empty()) {
    const TQueryNode* node = spine.back();
    spine.pop_back();
    if (node->prefix) return false;
    // An undecided group of several children is no AND of them.
    if (node->type == kNodeUndecided && node->children.size() > 1) return false;
    if (node->type != kNodeAnd && node->type != kNodeUndecided) return false;
    if (node->phrase) {
      if (!all_words(node)) return false;
      plan->phrases.push_back(node->phrase.get());
    }
    for (const TQueryChild& child : node->children) {
      if (child.negated) return false;
      if (child.word != nullptr) {
        plan->words.push_back(child.word);
        seen.insert(child.word);
      } else if (!child.node) {
        return false;
      } else if (child.node->type == kNodeOr) {
        if (child.node->phrase || !add_union(child.node.get())) return false;
      } else {
        spine.push_back(child.node.get());
      }
    }
  }
  if (plan->words.empty() && plan->unions.empty() && !plan->nothing) return false;
  // Every weighing word must be one the walk reads, or rows would weigh
  // differently from a walk over the combined sets.
  for (const auto& w : list) {
    if (w->criterion_kind == 0 && !w->negated_only && seen.count(w.get()) == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool TSearchConnections::WalkMatches(TIndx_Search* c, std::optional<uint64_t>* known_total,
                                     const MatchFn& on_match) {
  known_total->reset();
  std::vector<TQueryWord*> present;
  std::vector<std::span<const uint16_t>> positions;

  if (c->query_empty_) {
    // Every live document that passes the date filter.
    ForEachLiveDoc(c->date_filter_, [&](int32_t id) { return on_match(id, {}, {}); });
    return true;
  }

  for (size_t i = 0; i < c->words_.size(); ++i) c->words_[i]->list_index = static_cast<uint32_t>(i);

  if (c->fastand_) {
    std::vector<TQueryWord*> weighting;
    std::vector<std::unique_ptr<TPostingStream>> streams;
    std::vector<size_t> weighting_stream;  // stream of each weighting word
    const auto keep = [this, c](int32_t doc_id, bool from_file) {
      return KeepPosting(c, doc_id, from_file);
    };
    bool can_drop = c->date_filter_.active || index_->current_doc_id() != 0;
    if (const engine::TSearchDocsMemory* docs = index_->docs())
      can_drop = can_drop || docs->deleted_count() > 0 || !docs->deleted_ids().empty();
    uint64_t listed = 0;
    for (auto& owned : c->words_) {
      TQueryWord* w = owned.get();
      std::vector<TPostingHolder> holders;
      FindHolders(c, w, &holders);
      if (holders.empty()) return true;  // a word no document holds: no match
      listed = w->doc_count;
      if (w->criterion_kind == 0) {
        weighting.push_back(w);
        weighting_stream.push_back(streams.size());
      }
      streams.push_back(
          std::make_unique<TPostingStream>(std::move(holders), index_->memory(), keep, log()));
    }
    // One word alone: its documents are the matches, and its counts say how
    // many there are unless some are left out.
    if (streams.size() == 1 && !can_drop) *known_total = listed;
    const auto call = [&](int32_t doc_id) {
      positions.clear();
      for (size_t k : weighting_stream) positions.push_back(streams[k]->positions());
      return on_match(doc_id, weighting, positions);
    };
    if (!streams[0]->Next()) return true;
    int32_t target = streams[0]->doc();
    for (;;) {
      // Every stream to the first document at or above the target; a stream
      // that passes it sets a new target.
      bool all_on_target = true;
      for (auto& stream : streams) {
        if (!stream->SeekTo(target)) return true;
        if (stream->doc() != target) {
          target = stream->doc();
          all_on_target = false;
          break;
        }
      }
      if (!all_on_target) continue;
      if (!call(target)) return true;
      if (!streams[0]->Next()) return true;
      target = streams[0]->doc();
    }
  }

  TStreamPlan plan;
  if (PlanStreams(c->tree_.get(), c->words_, &plan)) {
    if (plan.nothing) return true;
    // Without a date filter, deletions or a document being inserted every
    // entry is kept: no question per entry.
    bool can_drop = c->date_filter_.active || index_->current_doc_id() != 0;
    if (const engine::TSearchDocsMemory* docs = index_->docs())
      can_drop = can_drop || docs->deleted_count() > 0 || !docs->deleted_ids().empty();
    TPostingStream::Keep keep;
    if (can_drop) {
      keep = [this, c](int32_t doc_id, bool from_file) {
        return KeepPosting(c, doc_id, from_file);
      };
    }
    size_t stream_count = plan.words.size();
    for (const auto& members : plan.unions) stream_count += members.size();
    // Many streams share a bounded amount of read buffers.
    const size_t chunk =
        std::clamp<size_t>((16u << 20) / std::max<size_t>(stream_count, 1), 4u << 10, kStreamChunk);
    std::unordered_map<int32_t, std::vector<TPostingHolder>> holders_of;
    const auto stream_of = [&](TQueryWord* w) -> std::unique_ptr<TPostingStream> {
      auto it = holders_of.find(w->term);
      if (it == holders_of.end()) {
        std::vector<TPostingHolder> holders;
        FindHolders(c, w, &holders);
        it = holders_of.emplace(w->term, std::move(holders)).first;
      }
      if (it->second.empty()) return nullptr;
      return std::make_unique<TPostingStream>(it->second, index_->memory(), keep, log(), w, chunk);
    };
    std::vector<std::unique_ptr<TDocCursor>> owned;
    std::vector<TDocCursor*> factors;
    std::vector<TPostingStream*> word_streams;
    std::vector<TUnionCursor*> unions;
    for (TQueryWord* w : plan.words) {
      auto stream = stream_of(w);
      if (!stream) return true;  // a word no document holds: no match
      word_streams.push_back(stream.get());
      factors.push_back(stream.get());
      owned.push_back(std::move(stream));
    }
    for (const auto& members : plan.unions) {
      std::vector<std::unique_ptr<TPostingStream>> streams;
      for (TQueryWord* w : members) {
        if (auto stream = stream_of(w)) streams.push_back(std::move(stream));
      }
      if (streams.empty()) return true;
      auto cursor = std::make_unique<TUnionCursor>(std::move(streams));
      unions.push_back(cursor.get());
      factors.push_back(cursor.get());
      owned.push_back(std::move(cursor));
    }
    holders_of.clear();
    // Each phrase reads the positions of its words from their streams.
    struct PhraseWalk {
      std::unique_ptr<TPhraseCheck> check;
      std::vector<TPostingStream*> streams;
      std::vector<std::span<const uint16_t>> positions;
    };
    std::vector<PhraseWalk> phrases;
    const language::TISPELL* ispell = index_->ispell();
    for (const TQueryPhrase* phrase : plan.phrases) {
      if (ispell == nullptr) return true;
      PhraseWalk walk;
      walk.check = std::make_unique<TPhraseCheck>(c, *phrase, *ispell);
      for (const TQueryWord* w : phrase->words) {
        const auto it = std::find_if(word_streams.begin(), word_streams.end(),
                                     [&](const TPostingStream* s) { return s->word() == w; });
        if (it == word_streams.end()) return false;  // a phrase's words are words of the AND
        walk.streams.push_back(*it);
      }
      walk.positions.resize(walk.streams.size());
      phrases.push_back(std::move(walk));
    }
    std::vector<std::pair<uint32_t, std::span<const uint16_t>>> on_doc;
    const auto call = [&](int32_t doc_id) {
      for (PhraseWalk& walk : phrases) {
        for (size_t k = 0; k < walk.streams.size(); ++k)
          walk.positions[k] = walk.streams[k]->positions();
        if (!walk.check->Holds(doc_id, walk.positions)) return true;
      }
      // The weighing words in the document, in the order of the word list.
      on_doc.clear();
      const auto note = [&](const TPostingStream* s) {
        if (s->word()->criterion_kind == 0)
          on_doc.emplace_back(s->word()->list_index, s->positions());
      };
      for (const TPostingStream* s : word_streams) note(s);
      for (const TUnionCursor* u : unions)
        for (const TPostingStream* s : u->on_doc()) note(s);
      const auto by_index = [](const auto& a, const auto& b) { return a.first < b.first; };
      if (std::is_sorted(on_doc.begin(), on_doc.end(), by_index)) {
        // An OR alone gives its words in order.
      } else if (on_doc.size() > 24) {
        std::sort(on_doc.begin(), on_doc.end(), by_index);
      } else {
        // Few words a document as a rule: an insertion sort.
        for (size_t i = 1; i < on_doc.size(); ++i) {
          for (size_t j = i; j > 0 && by_index(on_doc[j], on_doc[j - 1]); --j)
            std::swap(on_doc[j], on_doc[j - 1]);
        }
      }
      present.clear();
      positions.clear();
      for (size_t k = 0; k < on_doc.size(); ++k) {
        if (k > 0 && on_doc[k].first == on_doc[k - 1].first) continue;
        present.push_back(c->words_[on_doc[k].first].get());
        positions.push_back(on_doc[k].second);
      }
      return on_match(doc_id, present, positions);
    };
    if (!factors[0]->Next()) return true;
    int32_t target = factors[0]->doc();
    for (;;) {
      bool all_on_target = true;
      for (TDocCursor* f : factors) {
        if (!f->SeekTo(target)) return true;
        if (f->doc() != target) {
          target = f->doc();
          all_on_target = false;
          break;
        }
      }
      if (!all_on_target) continue;
      if (!call(target)) return true;
      if (!factors[0]->Next()) return true;
      target = factors[0]->doc();
    }
  }

  // Any other query: the words' sets combined along the tree.
  for (auto& w : c->words_) (void)LookupWord(c, w.get(), LookupMode::kNormal);
  c->negation_base_.reset();
  c->negation_base_built_ = false;
  bool none = true;
  std::unique_ptr<TFINDDOCS> set = ExecuteNode(c, c->tree_.get(), &none);
  c->negation_base_.reset();
  c->negation_base_built_ = false;
  if (!set) {
    for (auto& w : c->words_) w->postings.reset();
    return true;
  }
  *known_total = set->count();
  std::vector<TQueryWord*> remaining;
  for (auto& owned : c->words_) {
    TQueryWord* w = owned.get();
    if (w->criterion_kind == 0 && w->postings != nullptr && !w->negated_only)
      remaining.push_back(w);
  }
  for (uint32_t row = 0; row < set->count(); ++row) {
    const int32_t doc = set->entry(row).doc_id;
    present.clear();
    positions.clear();
    for (auto it = remaining.begin(); it != remaining.end();) {
      uint32_t k = 0;
      const FindResult found = (*it)->postings->Find(doc, &k);
      if (found == FindResult::kBeyond) {
        it = remaining.erase(it);
        continue;
      }
      if (found == FindResult::kFound) {
        present.push_back(*it);
        positions.push_back((*it)->postings->values(k));
      }
      ++it;
    }
    if (!on_match(doc, present, positions)) break;
  }
  for (auto& w : c->words_) w->postings.reset();
  return true;
}

bool TSearchConnections::RankResult(TIndx_Search* c, const TRowOrder& order, uint32_t rows,
                                    const RowKeyFn& key) {
  std::lock_guard<std::recursive_mutex> guard(c->lock_);
  try {
    using Key = TRowOrder::Key;
    const size_t limit = rows == 0 ? SIZE_MAX : rows;
    TTopRows top(order, limit);
    const TRankStats stats = RankStats();
    const engine::TSearchDocsMemory* docs = index_->docs();
    // The weight no row can pass, worked out with the first weighed row
    // (the words' counts are known by then).
    std::optional<int32_t> ceiling;
    const auto query_ceiling = [&] {
      std::vector<TQueryWord*> all;
      for (auto& w : c->words_)
        if (w->criterion_kind == 0 && !w->negated_only) all.push_back(w.get());
      return all.size() > kMaxWeighWords ? INT32_MAX : WeightBound(all, stats);
    };
    const bool weight_breaks_ties = order.key == Key::kNumber || order.key == Key::kText;
    const bool weight_is_key = order.key == Key::kNumber && order.column == 10;
    std::optional<uint64_t> known_total;
    uint64_t total = 0;
    std::vector<uint32_t> frequencies;
    TWeighed weighed;
    const bool walked = WalkMatches(
        c, &known_total,
        [&](int32_t doc_id, std::span<TQueryWord* const> words,
            std::span<const std::span<const uint16_t>> positions) {
          ++total;
          TRankedRow row;
          row.doc_id = doc_id;
          if (order.key == Key::kDate) {
            row.number = DocDate(doc_id).value_or(0);
          } else if ((order.key == Key::kNumber && !weight_is_key) || order.key == Key::kText) {
            if (key) key(c, &row);
          }
          if (!words.empty()) {
            if (!ceiling) ceiling = query_ceiling();
            // Ask with the best weight the row can have: most rows of a
            // common word are passed over without being weighed.
            if (!weight_is_key) {
              TRankedRow best = row;
              if (order.key == Key::kWeight || weight_breaks_ties) {
                frequencies.clear();
                for (const auto& p : positions)
                  frequencies.push_back(static_cast<uint32_t>(p.size()));
                best.weight = WeightBound(words, stats, frequencies);
              }
              if (!top.Enters(best)) return KeepWalking(order, top, known_total, *ceiling);
            }
            const engine::TSearchDoc* r = docs != nullptr ? docs->FindById(doc_id) : nullptr;
            WeighDoc(words, positions, stats, r != nullptr ? r->last_position : -1, &weighed);
            row.weight = weighed.weight;
            row.data = weighed.data;
            if (weight_is_key) row.number = row.weight;
          } else if (weight_is_key) {
            row.number = row.weight;
          }
          (void)top.Offer(std::move(row));
          return KeepWalking(order, top, known_total, ceiling.value_or(INT32_MAX));
        });
    if (!walked) return false;
    std::vector<TRankedRow> kept = top.TakeInOrder();
    size_t pool = 0;
    for (const TRankedRow& r : kept) pool += r.data.size();
    if (!c->result_.InitSet(std::max<size_t>(1, kept.size()),
                            pool == 0 ? TFINDDOCS::kNoPool : static_cast<int64_t>(pool) + 1,
                            false)) {
      Log("Exception TIndx.RankResult: out of memory", 0);
      return false;
    }
    for (const TRankedRow& r : kept) {
      if (!c->result_.AppendEntry(r.doc_id, r.weight, false)) break;
      if (!r.data.empty()) (void)c->result_.SetRowData(c->result_.count() - 1, r.data);
    }
    const uint64_t count = known_total.value_or(total);
    c->total_count_ = static_cast<uint32_t>(
        std::max<uint64_t>(std::min<uint64_t>(count, INT32_MAX), c->result_.count()));
    c->order_ = order;
    c->row_key_ = key;
    return true;
  } catch (const std::exception& e) {
    Log(std::string("Exception TIndx.RankResult ") + e.what(), 0);
    for (auto& w : c->words_) w->postings.reset();
    return false;
  }
}

bool TSearchConnections::KeepWalking(const TRowOrder& order, const TTopRows& top,
                                     const std::optional<uint64_t>& known_total, int32_t ceiling) {
  // Only a walk whose count is known may end early, and only once no later
  // document (a greater id, so it loses every tie) can enter.
  if (!known_total || !top.full()) return true;
  if (order.key == TRowOrder::Key::kDocument) return false;
  if (order.key == TRowOrder::Key::kWeight) return ceiling > top.worst().weight;
  return true;
}

bool TSearchConnections::EnsureRows(TIndx_Search* c, uint32_t rows) {
  std::lock_guard<std::recursive_mutex> guard(c->lock_);
  if (rows <= c->result_.count() || !c->partial()) return true;
  if (!c->open_) return false;
  // Twice as many rows each time, so paging through a long result ranks it
  // again only a few times.
  const uint32_t want = std::max<uint32_t>(rows, c->result_.count() * 2);
  Log("[SEARCH] ranking " + std::to_string(want) + " rows of " + std::to_string(c->total_count_));
  const RowKeyFn key = c->row_key_;
  return RankResult(c, c->order_, std::min(want, c->total_count_), key);
}

}  // namespace search

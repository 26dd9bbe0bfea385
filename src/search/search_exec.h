#pragma once
// Running one search: search connections with their own read-only handles on
// the index files, the word lookups over the join level, the main level and
// the word memory, the combination of the postings along the query tree, the
// date filter and deleted documents, weighting, sorting, and the special search
// that lists the documents below a folder.
//
// A connection reads through a TSearchIndex. Inside the engine process it is
// backed by the engine object (word memory, document record buffer, views
// buffer, the connection set lock); a separate read-only process (the
// command-line search) uses TReadOnlyIndex, which reads only what is on disk
// and never writes or locks anything but the shared level lock.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/big_file_stream.h"
#include "engine/indx.h"
#include "engine/indx_memory.h"
#include "engine/indx_stream.h"
#include "engine/lexicon.h"
#include "engine/search_docs_memory.h"
#include "foundation/indx_log.h"
#include "language/ispell.h"
#include "search/criteria.h"
#include "search/find_docs.h"
#include "search/query_parser.h"
#include "search/query_word.h"
#include "search/ranking.h"
#include "search/top_rows.h"
#include "search/word_list.h"

namespace search {

// Everything a search reads besides its own file handles.
class TSearchIndex {
 public:
  virtual ~TSearchIndex() = default;
  [[nodiscard]] virtual foundation::TIndxLog* log() const = 0;
  [[nodiscard]] virtual const language::TISPELL* ispell() const = 0;
  // Index folder with its trailing "/" and the index name ("1").
  [[nodiscard]] virtual std::string index_folder() const = 0;
  [[nodiscard]] virtual std::string index_name() const = 0;
  // The index is in a state that allows searching.
  [[nodiscard]] virtual bool CanSearch() const = 0;
  // The document table; null when there is none.
  [[nodiscard]] virtual const engine::TSearchDocsMemory* docs() const = 0;
  // The word memory with the document record and views buffers; null outside
  // the engine process.
  [[nodiscard]] virtual const engine::TINDXMEMORY* memory() const { return nullptr; }
  // The document being inserted right now (0: none).
  [[nodiscard]] virtual int32_t current_doc_id() const { return 0; }
  [[nodiscard]] virtual bool realtime() const { return false; }
  // Words indexed by this process but not yet in the word list file; null
  // outside the engine process.
  [[nodiscard]] virtual const engine::TLexicon* pending_words() const { return nullptr; }
  [[nodiscard]] virtual int64_t total_text_length() const = 0;
  // Whether the level files may be written by another process, so opening
  // them must take the shared level lock.
  [[nodiscard]] virtual bool shared_with_writer() const { return true; }
  // The engine's list of connections whose lock it takes around its steps and
  // whose files it closes while it replaces them.
  // Called while the shared level lock is held, before the files are opened:
  // false when the files are no longer those of the set the document table
  // was loaded from (a rebuilt set took their place).
  [[nodiscard]] virtual bool SameSet() const { return true; }
  virtual void AddConnection(engine::TSearchConnectionFiles* /*connection*/) {}
  virtual void RemoveConnection(engine::TSearchConnectionFiles* /*connection*/) {}
  // The index's word list, kept between the searches of every connection
  // list over this index (a running instance makes one for each request).
  [[nodiscard]] TWordListCache& word_list_cache() const { return word_list_cache_; }

 private:
  mutable TWordListCache word_list_cache_;
};

// The engine object as a search index.
class TEngineSearchIndex : public TSearchIndex {
 public:
  explicit TEngineSearchIndex(engine::TINDX* engine) : engine_(engine) {}
  foundation::TIndxLog* log() const override { return engine_->log(); }
  const language::TISPELL* ispell() const override { return engine_->ispell(); }
  std::string index_folder() const override { return engine_->files()->folder(); }
  std::string index_name() const override { return engine_->index_name(); }
  bool CanSearch() const override { return engine_->files_open(); }
  // While a rebuild writes its new files beside the index, the searches of
  // the engine's process see the index as it was, as other processes do.
  const engine::TSearchDocsMemory* docs() const override { return engine_->search_docs(); }
  const engine::TINDXMEMORY* memory() const override { return engine_->search_memory(); }
  int32_t current_doc_id() const override { return engine_->search_current_doc_id(); }
  bool realtime() const override { return engine_->realtime(); }
  const engine::TLexicon* pending_words() const override { return engine_->search_lexicon(); }
  int64_t total_text_length() const override { return engine_->search_total_text_length(); }
  bool shared_with_writer() const override { return false; }
  void AddConnection(engine::TSearchConnectionFiles* c) override {
    engine_->AddSearchConnection(c);
  }
  void RemoveConnection(engine::TSearchConnectionFiles* c) override {
    engine_->RemoveSearchConnection(c);
  }

 private:
  engine::TINDX* engine_;
};

// An index read by a process that does not write it: header, document table
// and morphology loaded from the index folder; no word memory.
class TReadOnlyIndex : public TSearchIndex {
 public:
  // `index_folder` ends with "/". Nothing is created or changed there.
  TReadOnlyIndex(std::string index_folder, foundation::TIndxLog* log,
                 std::string_view index_name = "1");
  foundation::TIndxLog* log() const override { return log_; }
  const language::TISPELL* ispell() const override { return &ispell_; }
  std::string index_folder() const override { return folder_; }
  std::string index_name() const override { return name_; }
  bool CanSearch() const override { return loaded_; }
  const engine::TSearchDocsMemory* docs() const override { return loaded_ ? &docs_ : nullptr; }
  int64_t total_text_length() const override { return header_.total_text_length; }
  // The words a resident engine saved at its last quit (the fast save), which
  // its next start takes back; null when there are none.
  const engine::TINDXMEMORY* memory() const override { return saved_words_.get(); }
  bool SameSet() const override;
  // Why the index could not be loaded (empty when it was).
  [[nodiscard]] const std::string& problem() const { return problem_; }

 private:
  std::string folder_;
  std::string name_;
  foundation::TIndxLog* log_;
  language::TISPELL ispell_;
  engine::TSearchDocsMemory docs_;
  engine::TIndxHeader header_;
  std::unique_ptr<engine::TINDXMEMORY> saved_words_;
  bool loaded_ = false;
  std::string problem_;

  void LoadSavedWords(const engine::TINDX_FILE_INFO& paths);
};

// Where one word's postings are: a block of a dictionary level or the word
// memory's entry.
struct TPostingHolder {
  const engine::TINDXSTREAM* level = nullptr;
  engine::WordRecord record;
  int32_t memory_index = -1;
};

// Rows a result holds ranked when its caller sets no row limit (the window):
// the first screens. Further rows are ranked when they are asked for.
inline constexpr uint32_t kHeadRows = 1000;

// Search result codes.
inline constexpr int kSearchNothingToSearch = 1;  // empty word list or parse failure
inline constexpr int kSearchNoConnection = 2;
inline constexpr int kSearchNoResult = 3;
inline constexpr int kSearchResult = 4;

// Sort modes and states.
inline constexpr int32_t kSortNone = 0;
inline constexpr int32_t kSortByWeight = 1;
inline constexpr int32_t kSortByDate = 2;

inline constexpr int kDisplayFields = 20;  // column ids 1-20
inline constexpr size_t kMaxFieldWords = 101;

// Query word indexes highlighted in one display column.
using TFieldWordTable = std::vector<uint16_t>;
using TFieldWordTables = std::array<TFieldWordTable, kDisplayFields + 1>;  // by column id

// Work buffers of the citation reader.
struct TSearch_Bins {
  std::string offsets;     // two chunk offsets
  std::string compressed;  // one compressed chunk
  std::string text;        // one inflated chunk
  std::string citation;
  bool ready = false;  // sized by New_search_InitSearchBins
  [[nodiscard]] bool allocated() const { return ready; }
};

// Display settings passed through to result delivery unchanged.
struct THTMLVisualSC {
  bool citations = true;
};

class TSearchConnections;

// TIndx_Search: one search context with its own read handles and result.
class TIndx_Search : public engine::TSearchConnectionFiles {
 public:
  TIndx_Search(TSearchConnections* owner, std::string id);
  ~TIndx_Search() override;
  TIndx_Search(const TIndx_Search&) = delete;
  TIndx_Search& operator=(const TIndx_Search&) = delete;

  // engine::TSearchConnectionFiles
  void Lock() override { lock_.lock(); }
  void Unlock() override { lock_.unlock(); }
  void CloseFiles() override;
  void OpenFiles() override;

  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] bool is_open() const { return open_; }
  // The rows ranked so far: the first result().count() rows of the result,
  // in order. The result has total_count() rows (exact); EnsureRows ranks
  // more of them.
  [[nodiscard]] const TFINDDOCS& result() const { return result_; }
  [[nodiscard]] uint32_t total_count() const { return total_count_; }
  [[nodiscard]] bool partial() const { return total_count_ > result_.count(); }
  [[nodiscard]] const TRowOrder& row_order() const { return order_; }
  TFINDDOCS& mutable_result() { return result_; }
  [[nodiscard]] const TQueryWordList& words() const { return words_; }
  // The query's phrases as the highlighter joins them (call under the lock).
  [[nodiscard]] const TQueryPhraseTexts& phrase_texts() const { return phrase_texts_; }
  [[nodiscard]] int32_t sort_state() const { return sort_state_; }
  // After a sort by a grid column (call under the connection's lock).
  void set_sort_state(int32_t state) { sort_state_ = state; }
  [[nodiscard]] int32_t selected_row() const { return selected_row_; }
  [[nodiscard]] int32_t search_kind() const { return search_kind_; }
  [[nodiscard]] const TDateFilter& date_filter() const { return date_filter_; }
  [[nodiscard]] const TFieldWordTables& field_tables() const { return field_tables_; }
  TFieldWordTables& mutable_field_tables() { return field_tables_; }
  [[nodiscard]] const std::vector<int>& column_layout() const { return column_layout_; }
  [[nodiscard]] const THTMLVisualSC& display() const { return display_; }
  [[nodiscard]] const std::string& user() const { return user_; }
  [[nodiscard]] int32_t visible_rows() const { return visible_rows_; }
  void set_visible_rows(int32_t rows) { visible_rows_ = rows; }
  [[nodiscard]] double last_access() const { return last_access_; }
  TSearch_Bins& bins() { return bins_; }
  [[nodiscard]] TSearchConnections* owner() const { return owner_; }
  std::recursive_mutex& lock() { return lock_; }

  // Read handles; null when closed or when the file does not exist.
  engine::TBigFileStream* docs_file() { return docs_file_.get(); }
  engine::TBigFileStream* views_file() { return views_file_.get(); }

 private:
  friend class TSearchConnections;
  [[nodiscard]] bool OpenFilesLocked();
  void CloseFilesLocked();
  void Reset();

  TSearchConnections* owner_;
  std::string id_;
  std::recursive_mutex lock_;
  TQueryWordList words_;
  std::unique_ptr<TFINDDOCS> negation_base_;
  bool negation_base_built_ = false;
  TDateFilter date_filter_;
  int32_t sort_state_ = kSortNone;
  TFINDDOCS result_;
  // What ranking the result again needs: the query, and the order.
  std::unique_ptr<TQueryNode> tree_;
  TQueryPhraseTexts phrase_texts_;
  bool query_empty_ = false;
  bool fastand_ = false;
  TRowOrder order_;
  std::function<void(TIndx_Search*, TRankedRow*)> row_key_;
  uint32_t total_count_ = 0;
  THTMLVisualSC display_;
  std::string user_;
  // The dictionary levels present, oldest documents first.
  std::vector<std::unique_ptr<engine::TINDXSTREAM>> levels_;
  std::unique_ptr<engine::TBigFileStream> docs_file_;
  std::unique_ptr<engine::TBigFileStream> views_file_;
  bool open_ = false;
  TSearch_Bins bins_;
  int32_t selected_row_ = -1;
  std::vector<int> column_layout_;
  int32_t visible_rows_ = 0;
  int32_t search_kind_ = 0;
  TFieldWordTables field_tables_;
  double last_access_ = 0;
};

// Words of the index near a query word that is in no document.
struct TWordSuggestion {
  std::string word;  // as written in the query, lower case
  int32_t criterion_kind = 0;
  std::vector<std::string> suggestions;  // at most kMaxSuggestions, best first
};
inline constexpr size_t kMaxSuggestions = 3;
// Suggestions differ from the word by at most this many edits (a letter
// added, dropped, changed, or two neighbours swapped).
inline constexpr int kMaxSuggestionEdits = 2;

// What a search has to tell its user besides the result. Given to
// TSearchCallbacks::on_notes at the end of every search whose text was read.
struct TQueryNotes {
  // The query was refused for a reason the user can mend (empty otherwise),
  // such as a prefix of one letter.
  std::string problem;
  // The query's words that are in no document, each with the words of the
  // index close to it (possibly none).
  std::vector<TWordSuggestion> suggestions;
  // Every prefix of the query: how many words of the index begin with it, how
  // many terms they made, and whether the expansion was cut.
  std::vector<TQueryPrefix> prefixes;
  [[nodiscard]] bool any_prefix_cut() const {
    for (const TQueryPrefix& p : prefixes)
      if (p.cut) return true;
    return false;
  }
};

// Callbacks of a search run (the search thread supplies them).
struct TSearchCallbacks {
  // The query's notes (suggestions, prefixes, why it was refused).
  std::function<void(const TQueryNotes&)> on_notes;
  // The connection the search works on (none when there is none).
  std::function<void(TIndx_Search*)> on_connection;
  // A connection was created: its id becomes the current one.
  std::function<void(const std::string&)> on_new_connection;
  // Filled by the results grid: the columns shown for a search kind.
  std::function<std::vector<int>(int32_t search_kind)> column_layout;
};

// Whether a search thread works on a connection, and stopping it; provided by
// the search thread list.
class TConnectionUsers {
 public:
  virtual ~TConnectionUsers() = default;
  [[nodiscard]] virtual bool IsBusy(const std::string& connection_id) = 0;
  virtual void TerminateAndWait(const std::string& connection_id) = 0;
};

// Word lookup modes.
enum class LookupMode { kNormal, kRaw };

// The list of search connections over one index.
class TSearchConnections {
 public:
  explicit TSearchConnections(TSearchIndex* index);
  ~TSearchConnections();
  TSearchConnections(const TSearchConnections&) = delete;
  TSearchConnections& operator=(const TSearchConnections&) = delete;

  [[nodiscard]] TSearchIndex* index() const { return index_; }
  foundation::TIndxLog* log() const { return index_->log(); }
  void set_users(TConnectionUsers* users) { users_ = users; }

  // The id of the connection the main window searches on ("" when none yet).
  [[nodiscard]] std::string current_id() const;
  void SetCurrentConnection(std::string_view id);

  [[nodiscard]] int New_Search_Start_With_Empty(
      const std::string& connection_id, const std::string& user, const THTMLVisualSC& display,
      int32_t selected_row, int32_t sort_mode, const TSearchCriterias& criterias, int count,
      const TDateFilter& date_filter, const TSearchCallbacks& callbacks);

  [[nodiscard]] TIndx_Search* New_Search_Get_Connection_By_Id(std::string_view id, bool touch);
  TIndx_Search* GetOrCreateConnection(const std::string& id, const std::string& user,
                                      const TSearchCallbacks* callbacks);
  [[nodiscard]] bool New_Search_Open_Files(TIndx_Search* connection);
  void New_search_Close_Files(TIndx_Search* connection);
  // Removes a connection; false when refused because a thread works on it.
  bool CloseConnection(TIndx_Search* connection, bool terminate, bool busy_check,
                       const std::function<void(TIndx_Search*)>& callback = {});
  bool CloseConnection(std::string_view id, bool terminate, bool busy_check,
                       const std::function<void(TIndx_Search*)>& callback = {});
  // Closes every connection except the one with `keep_id` (all when empty).
  void CloseAllConnections(std::string_view keep_id = {});
  [[nodiscard]] size_t connection_count() const;

  // The documents below `folder` (lower case, trailing "/"): `receive` gets the
  // raw postings of the folder term, or none.
  int NEW_SEARCH_SPECIAL(const std::string& connection_id, const std::string& user,
                         const std::string& folder,
                         const std::function<void(const TFINDDOCS*)>& receive);

  void New_search_InitSearchBins(TIndx_Search* connection, size_t offsets, size_t citation,
                                 size_t compressed, size_t text);

  // Looks one word up in the connection's levels and the word memory; false
  // when no document remains. Call under the connection's lock.
  bool LookupWord(TIndx_Search* connection, TQueryWord* word, LookupMode mode);

  // Orders the result rows (sort modes above). With a row limit set, only the
  // first `limit` rows are put in order (the same rows, in the same order, a
  // full sort gives); the rest follow in no particular order.
  void SortResult(TIndx_Search* connection, int32_t sort_mode);
  // For a caller that only ever reads the first `rows` rows of a result (0 = all).
  void set_sorted_row_limit(uint32_t rows) { sorted_row_limit_ = rows; }
  [[nodiscard]] uint32_t sorted_row_limit() const { return sorted_row_limit_; }
  // Rows a search ranks at first when no row limit is set (at least 1).
  void set_head_rows(uint32_t rows) { head_rows_ = std::max<uint32_t>(rows, 1); }

  // The key of a row in a column order, for RankResult (reads the row's
  // document record).
  using RowKeyFn = std::function<void(TIndx_Search* c, TRankedRow* row)>;
  // Ranks the connection's query again in `order` and keeps the first `rows`
  // rows (all rows with 0); every match is looked at, none is held. Call
  // with the connection's lock free or held by this thread. False (and the
  // result as it was) when the index cannot be read.
  bool RankResult(TIndx_Search* c, const TRowOrder& order, uint32_t rows, const RowKeyFn& key = {});
  // Makes sure the first `rows` rows of the result are ranked (as many as
  // there are); false when they cannot be.
  bool EnsureRows(TIndx_Search* c, uint32_t rows);

  // The system icon number of a file (its name in the internal encoding), for
  // the icon of a grid row; the desktop sets it, must be callable from any
  // thread. Without one every file gets icon number 0.
  using IconIndexFn = std::function<int(const std::string& name)>;
  void set_icon_index(IconIndexFn fn) { icon_index_ = std::move(fn); }
  [[nodiscard]] int IconIndexOf(const std::string& name) const {
    return icon_index_ ? icon_index_(name) : 0;
  }

  // How many times the word list file was read so far.
  [[nodiscard]] uint64_t word_list_reads() const { return index_->word_list_cache().file_reads(); }

  // Figures for weighting.
  [[nodiscard]] TRankStats RankStats() const;
  // A document's date from the document table, none when it is not there.
  [[nodiscard]] std::optional<double> DocDate(int32_t doc_id) const;
  [[nodiscard]] bool PassesDateFilter(const TDateFilter& filter, int32_t doc_id) const;

 private:
  [[nodiscard]] TIndx_Search* FindLocked(std::string_view id) const;
  std::unique_ptr<TFINDDOCS> ExecuteNode(TIndx_Search* c, TQueryNode* node, bool* none);
  TFINDDOCS* NegationBase(TIndx_Search* c);
  // Appends the live documents that pass `filter` to `set`, in ascending order.
  void AppendLiveDocs(const TDateFilter& filter, bool hashed, TFINDDOCS* set) const;
  // Calls `fn` with the id of every live document that passes `filter`, in
  // ascending order, while it returns true.
  void ForEachLiveDoc(const TDateFilter& filter, const std::function<bool(int32_t)>& fn) const;
  // Fills the prefix nodes of `tree` with the terms of the words that begin
  // with their prefix.
  void ExpandPrefixes(TIndx_Search* c, TQueryNode* tree, TQueryNotes* notes);
  // Suggestions for the query's words that are in no document.
  void SuggestWords(TIndx_Search* c, TQueryNotes* notes);
  // The index's word list with the words not saved yet, read again only
  // when either changed.
  [[nodiscard]] std::shared_ptr<const TWordList> WordList();
  // How many documents hold a term over all levels (deleted ones included); 0
  // when none does. Call under the connection's lock.
  [[nodiscard]] uint32_t TermDocCount(TIndx_Search* c, int32_t term) const;
  // The holders of a word's postings in reading order; sets its counts.
  void FindHolders(TIndx_Search* c, TQueryWord* word, std::vector<TPostingHolder>* holders);
  // Whether a document of a word's postings belongs to the result.
  [[nodiscard]] bool KeepPosting(TIndx_Search* c, int32_t doc_id, bool from_file) const;
  // Calls on_match for every document of the connection's query, in
  // increasing id order, with the weighing words present in it and their
  // positions. `known_total` is set before the first call when the number of
  // matches is known without the walk; then on_match may end the walk by
  // returning false. False when the index could not be read.
  using MatchFn = std::function<bool(int32_t doc_id, std::span<TQueryWord* const> words,
                                     std::span<const std::span<const uint16_t>> positions)>;
  bool WalkMatches(TIndx_Search* c, std::optional<uint64_t>* known_total, const MatchFn& on_match);
  // Whether a ranking walk goes on after a row: false once its count is known
  // and no later document can enter the rows kept (`ceiling`: the greatest
  // weight a row can have).
  [[nodiscard]] static bool KeepWalking(const TRowOrder& order, const TTopRows& top,
                                        const std::optional<uint64_t>& known_total,
                                        int32_t ceiling);
  void Log(std::string_view message, int level = 7) const;

  TSearchIndex* index_;
  TConnectionUsers* users_ = nullptr;
  mutable std::recursive_mutex list_lock_;
  std::vector<std::unique_ptr<TIndx_Search>> list_;
  std::string current_id_;
  uint32_t sorted_row_limit_ = 0;
  uint32_t head_rows_ = kHeadRows;
  IconIndexFn icon_index_;
  friend class TIndx_Search;
};

// The connection id made from the number of connections and the time.
[[nodiscard]] std::string MakeConnectionId(size_t existing, double now);

}  // namespace search

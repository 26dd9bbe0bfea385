/*
 * Turns query text into a tree of AND and OR groups, phrases and prefixes, and enters each
 * distinct term once in a word list that the tree's children point into. One pass over the
 * characters keeps a stack of frames, one for each open bracket and one for the whole text. A word
 * or a closed group stays pending until the separators after it are read, since that run decides
 * which kind of group it joins. The functions after the parser walk finished trees to classify,
 * describe or free them and to collect phrase texts.
 */
#include "search/query_parser.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/lexicon.h"
#include "foundation/name_case.h"
#include "language/criteria_kinds.h"
#include "language/word_chars.h"

namespace search {
namespace {

// What a run of separators asks for. kOpNone means that no separator was read since the last child
// was added. kOpNot groups like AND and negates the child that follows.
enum Operator { kOpNone = 0, kOpAnd = 1, kOpOr = 2, kOpNot = 3 };

constexpr bool IsStrongSeparator(char ch) {
  return ch == ' ' || ch == '&' || ch == '+' || ch == '|' || ch == '-';
}

// Separators that mean AND but never override an operator of the same run.
constexpr std::string_view kWeakSeparators = "!#$%'*,./:;<=>?@[\\]^_{}";

constexpr bool IsWeakSeparator(char ch) {
  return kWeakSeparators.find(ch) != std::string_view::npos;
}

constexpr bool IsSeparator(char ch) { return IsStrongSeparator(ch) || IsWeakSeparator(ch); }

// Characters that make up query tokens (not the indexer's word characters).
constexpr bool IsTokenChar(char ch) {
  return !IsSeparator(ch) && ch != '(' && ch != ')' && ch != '"';
}

Operator SeparatorOperator(char ch) {
  if (ch == '|') return kOpOr;
  if (ch == '-') return kOpNot;
  return kOpAnd;
}

// Trims what the indexer never puts into a word (typographic quotes, dashes,
// symbols of the upper code page half) from both ends of a query word, so that
// "word" pasted with such marks still meets the indexed word. A word made only
// of such characters is kept as written and simply matches nothing.
std::string_view TrimToWordChars(std::string_view word) {
  size_t begin = 0;
  size_t end = word.size();
  while (begin < end && !language::IsWordChar(word[begin])) ++begin;
  while (end > begin && !language::IsWordChar(word[end - 1])) --end;
  if (begin == end) return word;
  return word.substr(begin, end - begin);
}

class Parser {
 public:
  Parser(std::string_view text, const language::TISPELL& ispell, TQueryWordList* words,
         foundation::TIndxLog* log, std::string* problem)
      : text_(text), ispell_(ispell), words_(words), log_(log), problem_(problem) {
    // A list that already has words is extended: their terms are found instead of entered again.
    // With two records of one term, emplace keeps the first.
    for (const auto& word : *words_) by_term_.emplace(word->term, word.get());
  }

  std::unique_ptr<TQueryNode> Run();

 private:
  // State of one bracket level. The boundary checks in Run keep a token and a closed group from
  // being pending at the same time.
  struct Frame {
    std::unique_ptr<TQueryNode> current;    // null while the OR parent is the current node
    std::unique_ptr<TQueryNode> or_parent;  // an OR group the current AND node will join
    ptrdiff_t token_start = -1;
    ptrdiff_t token_end = -1;
    std::unique_ptr<TQueryNode> pending_node;
    Operator pending_op = kOpNone;
    bool negate_next = false;
    bool quoted = false;
    bool prefix = false;  // the pending token was followed by "*"

    // The node that takes the next child. When AddChild empties `current`, it leaves `or_parent`
    // set, so one of the two is there.
    TQueryNode* node() { return current ? current.get() : or_parent.get(); }
  };

  bool Fail(ptrdiff_t index, std::string_view reason);
  [[nodiscard]] bool Boundary(ptrdiff_t index, char bracket) const;
  // Skips the separators a (sub-)text starts with; false when the text ends there.
  bool LeadingScan(Frame* frame, ptrdiff_t* index);
  bool AddPending(Frame* frame, Operator op);
  void AddChild(Frame* frame, TQueryChild child, Operator op);
  bool TakePendingChild(Frame* frame, bool negated, TQueryChild* child);
  std::unique_ptr<TQueryNode> Finish(Frame* frame, bool* ok);
  TQueryWord* WordFromToken(std::string_view token, bool negated, bool* ok);
  // A phrase node, a prefix node or a word from a token.
  bool ChildFromToken(std::string_view token, bool negated, bool prefix, TQueryChild* child);
  TQueryWord* EnterWord(int32_t term, uint8_t lang_mark, uint8_t stop_flag, int kind, bool negated,
                        std::string typed);
  // Kind and value of a criterion atom; false for an unknown kind.
  bool SplitAtom(std::string_view token, int* kind, std::string* value);

  std::string_view text_;
  const language::TISPELL& ispell_;
  TQueryWordList* words_;
  foundation::TIndxLog* log_;
  std::string* problem_;
  std::string normalized_;
  std::unordered_map<int32_t, TQueryWord*> by_term_;  // the first record of each term
};

// Returns false so that callers can fail in one statement. The position is logged counting from 1.
// The reason goes to the log alone; `problem_` is filled by the one caller that has a fuller
// message.
bool Parser::Fail(ptrdiff_t index, std::string_view reason) {
  if (log_ != nullptr && log_->enabled()) {
    std::string line = "[QParser] Parse failed at position ";
    line += std::to_string(index + 1);
    line += ": ";
    line += reason;
    foundation::LogWrite(log_, line, foundation::kLogSearch);
  }
  return false;
}

bool Parser::Boundary(ptrdiff_t index, char bracket) const {
  if (index < 0 || index >= static_cast<ptrdiff_t>(text_.size())) return true;
  const char ch = text_[static_cast<size_t>(index)];
  return IsSeparator(ch) || ch == bracket;
}

bool Parser::LeadingScan(Frame* frame, ptrdiff_t* index) {
  const auto n = static_cast<ptrdiff_t>(text_.size());
  ptrdiff_t i = *index;
  while (i < n && IsSeparator(text_[static_cast<size_t>(i)])) {
    if (text_[static_cast<size_t>(i)] == '-') {
      frame->negate_next = true;
      // The AND type is set before the first child so that the NOT stays in a group of its own:
      // "-a | b" becomes OR(AND(NOT a), b), where an undecided node would have become OR(NOT a,
      // b).
      frame->node()->type = kNodeAnd;
    }
    ++i;
  }
  *index = i;
  if (i >= n) return Fail(i, "nothing but separators");
  return true;
}

TQueryWord* Parser::WordFromToken(std::string_view token, bool negated, bool* ok) {
  *ok = true;
  if (!token.empty() && token.front() == '"') {
    token = token.size() >= 2 ? token.substr(1, token.size() - 2) : token.substr(1);
  }
  int32_t term = 0;
  uint8_t lang_mark = language::kLangOther;
  uint8_t stop_flag = 0;
  uint32_t weight = 1;
  int kind = 0;
  normalized_.clear();

  std::string typed;
  if (token.find(kAtomKindMark) != std::string_view::npos) {
    std::string value;
    if (!SplitAtom(token, &kind, &value)) {
      *ok = false;
      return nullptr;
    }
    const auto& info = language::kCriterionKinds[static_cast<size_t>(kind)];
    // Kinds made of words get the term of a single word here, since ChildFromToken has already
    // turned two or more into a phrase. Other kinds make one term from the whole value.
    if (info.words) {
      const std::string_view word = TrimToWordChars(value);
      if (!word.empty()) {
        term = ispell_.WordTerm(word, kind, &lang_mark, &weight, &stop_flag, &normalized_);
        typed = engine::LexiconForm(word);
      }
    } else {
      // The folder tree is compared without regard to case, as the indexer
      // made its terms.
      term = kind == language::kFolderTreeKind
                 ? language::CriterionTerm(kind, foundation::NameFoldKey(value))
                 : language::CriterionTerm(kind, value);
      lang_mark = language::kLangOther;
      normalized_ = std::move(value);
    }
  } else {
    const std::string_view word = TrimToWordChars(token);
    if (!word.empty()) {
      term = ispell_.WordTerm(word, 0, &lang_mark, &weight, &stop_flag, &normalized_);
      typed = engine::LexiconForm(word);
    }
  }
  return EnterWord(term, lang_mark, stop_flag, kind, negated, std::move(typed));
}

// Reads one or two digits before the first mark as the kind: "15" gives 1, then 1 * 10 + 5 = 15.
// Empty, longer or non-digit text leaves -1. Later marks stay part of the value.
bool Parser::SplitAtom(std::string_view token, int* kind, std::string* value) {
  const size_t mark = token.find(kAtomKindMark);
  const std::string_view kind_text = token.substr(0, mark);
  *kind = -1;
  if (!kind_text.empty() && kind_text.size() <= 2) {
    *kind = 0;
    for (char ch : kind_text) {
      if (ch < '0' || ch > '9') {
        *kind = -1;
        break;
      }
      *kind = *kind * 10 + (ch - '0');
    }
  }
  if (!language::IsCriterionKind(*kind)) {
    Fail(0, "criterion atom of an unknown kind");
    return false;
  }
  value->assign(token.substr(mark + 1));
  // A real quote inside the atom would end its quoted token in Run, so the text carries kAtomQuote
  // in its place and the quote is put back here.
  for (char& ch : *value)
    if (ch == kAtomQuote) ch = '"';
  return true;
}

// For kinds made of words, the number of words in the token decides: one word followed by "*"
// gives a prefix node, two or more give a phrase, with or without a star, and the rest goes to
// WordFromToken. A plain unquoted word is not cut at all.
bool Parser::ChildFromToken(std::string_view token, bool negated, bool prefix, TQueryChild* child) {
  const bool quoted = !token.empty() && token.front() == '"';
  std::string_view inner = token;
  if (quoted) inner = token.size() >= 2 ? token.substr(1, token.size() - 2) : token.substr(1);
  int kind = 0;
  std::string value;
  if (inner.find(kAtomKindMark) != std::string_view::npos) {
    if (!SplitAtom(inner, &kind, &value)) return false;
  } else {
    value.assign(inner);
  }
  const bool atom = inner.find(kAtomKindMark) != std::string_view::npos;
  const bool words_kind = language::kCriterionKinds[static_cast<size_t>(kind)].words;
  if (words_kind && (prefix || (quoted && !atom) || atom)) {
    // The words of the text, cut as the indexer cuts text.
    std::vector<std::string_view> cut;
    // The pieces are views into `value`, which therefore must stay unchanged until the phrase is
    // built.
    language::ForEachWord(value, [&](std::string_view w, size_t) { cut.push_back(w); });
    if (prefix && cut.size() == 1) {
      if (cut[0].size() < kMinPrefixLetters) {
        if (problem_ != nullptr) {
          *problem_ = "A prefix needs at least " + std::to_string(kMinPrefixLetters) +
                      " letters: \"" + std::string(cut[0]) + "*\"";
        }
        return Fail(0, "prefix of fewer than two letters");
      }
      auto node = std::make_unique<TQueryNode>();
      node->type = kNodeOr;
      node->prefix = std::make_unique<TQueryPrefix>();
      node->prefix->criterion_kind = kind;
      node->prefix->prefix = engine::LexiconForm(cut[0]);
      child->node = std::move(node);
      return true;
    }
    if (cut.size() >= 2) {
      auto node = std::make_unique<TQueryNode>();
      node->type = kNodeAnd;
      node->phrase = std::make_unique<TQueryPhrase>();
      node->phrase->criterion_kind = kind;
      node->phrase->text = value;
      for (std::string_view w : cut) {
        uint8_t lang_mark = language::kLangOther;
        uint8_t stop_flag = 0;
        uint32_t weight = 1;
        const int32_t term =
            ispell_.WordTerm(w, kind, &lang_mark, &weight, &stop_flag, &normalized_);
        TQueryWord* word =
            EnterWord(term, lang_mark, stop_flag, kind, negated, engine::LexiconForm(w));
        // The phrase keeps each word in its place, repeats included, while the children list each
        // record once: "to be to" gives three phrase words and two children.
        node->phrase->words.push_back(word);
        bool listed = false;
        for (const TQueryChild& c : node->children) listed = listed || c.word == word;
        if (!listed) {
          TQueryChild member;
          member.word = word;
          node->children.push_back(std::move(member));
        }
      }
      child->node = std::move(node);
      return true;
    }
  }
  bool ok = true;
  child->word = WordFromToken(token, negated, &ok);
  return ok;
}

TQueryWord* Parser::EnterWord(int32_t term, uint8_t lang_mark, uint8_t stop_flag, int kind,
                              bool negated, std::string typed) {
  // One record serves a term wherever it occurs. It keeps the texts of its first use, and
  // `negated_only` is cleared by the first use without NOT and not set again.
  if (const auto it = by_term_.find(term); it != by_term_.end()) {
    if (it->second->negated_only && !negated) it->second->negated_only = false;
    return it->second;
  }
  auto record = std::make_unique<TQueryWord>();
  // `normalized_` was left by the term lookup just before this call, so nothing may overwrite it
  // in between. Only the text is cut to the limit; the term was made beforehand.
  record->term_text = normalized_.substr(0, TQueryWord::kMaxTextLength);
  record->display_text = record->term_text;
  record->lang_mark = lang_mark;
  record->term = term;
  record->weight = 1;
  record->criterion_kind = kind;
  record->stop_flag = stop_flag;
  record->negated_only = negated;
  record->typed = std::move(typed);
  words_->push_back(std::move(record));
  by_term_.emplace(term, words_->back().get());
  return words_->back().get();
}

bool Parser::TakePendingChild(Frame* frame, bool negated, TQueryChild* child) {
  child->negated = negated;
  if (frame->token_start >= 0) {
    const std::string_view token =
        text_.substr(static_cast<size_t>(frame->token_start),
                     static_cast<size_t>(frame->token_end - frame->token_start));
    frame->token_start = -1;
    frame->token_end = -1;
    const bool prefix = frame->prefix;
    frame->prefix = false;
    return ChildFromToken(token, negated, prefix, child);
  }
  if (frame->pending_node) {
    child->node = std::move(frame->pending_node);
    return true;
  }
  return false;
}

// `op` is the operator that follows the child, not the one before it. For "a b | c d", "a" opens
// an AND; "b", followed by OR, completes it and moves it under a new OR parent; "c" opens the next
// AND. The last word, "d", comes through Finish, and the result is OR(AND(a, b), AND(c, d)).
void Parser::AddChild(Frame* frame, TQueryChild child, Operator op) {
  const int32_t group = op == kOpOr ? kNodeOr : kNodeAnd;
  TQueryNode* node = frame->node();
  if (node->type == kNodeUndecided) {
    node->type = group;
    node->children.push_back(std::move(child));
  } else if (node->type == group) {
    node->children.push_back(std::move(child));
  } else if (node->type == kNodeAnd) {
    // "a b | ...": the AND group is complete and joins an OR group.
    node->children.push_back(std::move(child));
    TQueryChild joined;
    joined.node = std::move(frame->current);
    if (frame->or_parent) {
      frame->or_parent->children.push_back(std::move(joined));
    } else {
      frame->or_parent = std::make_unique<TQueryNode>();
      frame->or_parent->type = kNodeOr;
      frame->or_parent->children.push_back(std::move(joined));
    }
  } else {
    // "... | a b": a new AND group starts; it joins the OR group at the next
    // OR operator or when the node is finished.
    if (frame->current) {
      if (frame->or_parent) {
        TQueryChild joined;
        joined.node = std::move(frame->current);
        frame->or_parent->children.push_back(std::move(joined));
      } else {
        frame->or_parent = std::move(frame->current);
      }
    }
    frame->current = std::make_unique<TQueryNode>();
    frame->current->type = kNodeAnd;
    frame->current->children.push_back(std::move(child));
  }
}

bool Parser::AddPending(Frame* frame, Operator op) {
  if (frame->token_start < 0 && !frame->pending_node) return true;
  // The NOT read before this child applies to it; the operator read after it can only set the NOT
  // for the next child.
  const bool negated = frame->negate_next;
  TQueryChild child;
  if (!TakePendingChild(frame, negated, &child)) return false;
  frame->negate_next = op == kOpNot;
  AddChild(frame, std::move(child), op);
  return true;
}

std::unique_ptr<TQueryNode> Parser::Finish(Frame* frame, bool* ok) {
  *ok = true;
  TQueryChild child;
  if (frame->token_start >= 0 || frame->pending_node) {
    if (!TakePendingChild(frame, frame->negate_next, &child)) {
      *ok = false;
      return nullptr;
    }
    // No operator follows the last child, so it joins the group as it stands. A lone word thus
    // leaves its node undecided.
    frame->node()->children.push_back(std::move(child));
  }
  frame->pending_op = kOpNone;
  if (frame->current && frame->or_parent) {
    TQueryChild joined;
    joined.node = std::move(frame->current);
    frame->or_parent->children.push_back(std::move(joined));
  }
  return frame->current ? std::move(frame->current) : std::move(frame->or_parent);
}

std::unique_ptr<TQueryNode> Parser::Run() {
  const auto n = static_cast<ptrdiff_t>(text_.size());
  std::vector<Frame> frames;
  frames.emplace_back();
  frames.back().current = std::make_unique<TQueryNode>();
  ptrdiff_t i = 0;
  if (!LeadingScan(&frames.back(), &i)) return nullptr;

  for (;;) {
    // Taken anew for each character, because opening or closing a bracket changes `frames` and may
    // move its elements.
    Frame& frame = frames.back();
    const bool inner = frames.size() > 1;
    if (i >= n) {
      if (inner) return Fail(i, "unclosed group"), nullptr;
      if (frame.quoted) return Fail(i, "unclosed quote"), nullptr;
      bool ok = true;
      auto root = Finish(&frame, &ok);
      return ok ? std::move(root) : nullptr;
    }
    const char ch = text_[static_cast<size_t>(i)];

    if (ch == '"') {
      if (frame.quoted) {
        if (!Boundary(i + 1, ')')) return Fail(i, "closing quote glued to a word"), nullptr;
        frame.quoted = false;
      } else {
        if (!Boundary(i - 1, '(')) return Fail(i, "opening quote glued to a word"), nullptr;
        frame.quoted = true;
      }
      if (frame.token_start < 0) frame.token_start = i;
      frame.token_end = ++i;
      continue;
    }
    if (frame.quoted || IsTokenChar(ch)) {
      if (frame.token_start < 0) frame.token_start = i;
      frame.token_end = ++i;
      continue;
    }
    if (ch == ')') {
      if (!inner) return Fail(i, "unmatched \")\""), nullptr;
      if (!Boundary(i + 1, ')')) return Fail(i, "\")\" glued to a word"), nullptr;
      bool ok = true;
      auto group = Finish(&frame, &ok);
      if (!ok) return nullptr;
      frames.pop_back();
      // The finished group becomes the pending child of the level around it, where the next
      // separators decide how it is joined. A NOT read before its "(" has waited there in
      // `negate_next`.
      frames.back().pending_node = std::move(group);
      ++i;
      continue;
    }
    if (ch == '(') {
      if (!Boundary(i - 1, '(')) return Fail(i, "\"(\" glued to a word"), nullptr;
      // The outermost frame is no group, so up to kMaxQueryDepth brackets may be open at once.
      if (frames.size() > static_cast<size_t>(kMaxQueryDepth)) {
        return Fail(i, "groups nested too deep"), nullptr;
      }
      frames.emplace_back();
      frames.back().current = std::make_unique<TQueryNode>();
      ++i;
      if (!LeadingScan(&frames.back(), &i)) return nullptr;
      continue;
    }

    // A separator outside quotes: it ends the pending token. A "*" right
    // after a token that no word character follows makes it a prefix.
    if (ch == '*' && frame.token_start >= 0 && frame.token_end == i &&
        (i + 1 >= n || !IsTokenChar(text_[static_cast<size_t>(i + 1)]))) {
      // In "ab*c" the star is a plain separator, as a token character follows it; "ab* c" and
      // "ab*)" make a prefix.
      frame.prefix = true;
    }
    // Trailing separators join nothing: the pending child is left to Finish. This also keeps the
    // read of the next character within the text.
    if (i == n - 1) {
      ++i;
      continue;
    }
    const Operator op = SeparatorOperator(ch);
    // The first separator sets the operator and a later "&", "+", "|" or "-" replaces it, so the
    // last of these wins: "a |-b" ends as NOT, which gives AND(a, NOT b).
    if (frame.pending_op == kOpNone) {
      frame.pending_op = op;
    } else if (IsStrongSeparator(ch) && ch != ' ') {
      frame.pending_op = op;
    }
    const char next = text_[static_cast<size_t>(i + 1)];
    // Only the end of the run adds the child, as the operator may still change before that. Before
    // ")" the child stays pending for Finish.
    if (!IsSeparator(next) && next != ')') {
      if (!AddPending(&frame, frame.pending_op)) return nullptr;
      frame.pending_op = kOpNone;
    }
    ++i;
  }
}

}  // namespace

// Takes the subtrees apart with a list instead of letting destructors call each other, so that a
// deep tree does not exhaust the call stack. Each node is destroyed after its child nodes were
// moved out.
TQueryNode::~TQueryNode() {
  std::vector<std::unique_ptr<TQueryNode>> pending;
  for (TQueryChild& child : children)
    if (child.node) pending.push_back(std::move(child.node));
  while (!pending.empty()) {
    std::unique_ptr<TQueryNode> node = std::move(pending.back());
    pending.pop_back();
    for (TQueryChild& child : node->children)
      if (child.node) pending.push_back(std::move(child.node));
  }
}

// Null means failure; words entered before it stay in `words`. An exception from the parse, such
// as a failed allocation, is logged and also ends in null.
std::unique_ptr<TQueryNode> QParser(std::string_view text, const language::TISPELL& ispell,
                                    TQueryWordList* words, foundation::TIndxLog* log,
                                    std::string* problem) {
  if (problem != nullptr) problem->clear();
  if (words == nullptr) return nullptr;
  try {
    Parser parser(text, ispell, words, log, problem);
    return parser.Run();
  } catch (const std::exception& e) {
    foundation::LogWrite(log, std::string("Exception QParser ") + e.what(), foundation::kLogSearch);
  }
  return nullptr;
}

bool IsFastAnd(const TQueryNode* tree) {
  if (tree == nullptr) return false;
  std::vector<const TQueryNode*> pending{tree};
  while (!pending.empty()) {
    const TQueryNode* node = pending.back();
    pending.pop_back();
    if (node->type != kNodeUndecided && node->type != kNodeAnd) return false;
    // A phrase node has the type AND, so the check above would let it through although it also
    // asks for word order.
    if (node->phrase || node->prefix) return false;
    for (const TQueryChild& child : node->children) {
      if (child.negated) return false;
      if (child.node) pending.push_back(child.node.get());
    }
  }
  return true;
}

// Gathers the texts of each phrase and, in `phrase_only`, those that occur in phrases but not also
// as words of their own: for a phrase of a and b followed by a separate b, only a is listed there.
// Later sibling groups are visited first, so the phrases need not come in query order.
TQueryPhraseTexts PhraseTexts(const TQueryNode* tree) {
  TQueryPhraseTexts out;
  if (tree == nullptr) return out;
  std::vector<std::string> in_phrases;
  std::vector<std::string> alone;
  std::vector<const TQueryNode*> pending{tree};
  while (!pending.empty()) {
    const TQueryNode* node = pending.back();
    pending.pop_back();
    if (node->phrase) {
      std::vector<std::string> texts;
      for (const TQueryWord* w : node->phrase->words) texts.push_back(w->term_text);
      if (texts.size() < 2) {
        alone.insert(alone.end(), texts.begin(), texts.end());
      } else {
        in_phrases.insert(in_phrases.end(), texts.begin(), texts.end());
        out.phrases.push_back(std::move(texts));
      }
      continue;
    }
    for (const TQueryChild& child : node->children) {
      if (child.negated) continue;  // negated words are never marked
      if (child.node) {
        pending.push_back(child.node.get());
      } else if (child.word != nullptr) {
        alone.push_back(child.word->term_text);
      }
    }
  }
  std::sort(alone.begin(), alone.end());
  std::sort(in_phrases.begin(), in_phrases.end());
  in_phrases.erase(std::unique(in_phrases.begin(), in_phrases.end()), in_phrases.end());
  // Needs both lists sorted. Repeats in `alone` do no harm, since one occurrence there is enough
  // to drop a text.
  std::set_difference(in_phrases.begin(), in_phrases.end(), alone.begin(), alone.end(),
                      std::back_inserter(out.phrase_only));
  return out;
}

void FreeQueryTree(std::unique_ptr<TQueryNode>* tree) {
  if (tree != nullptr) tree->reset();
}

// For "a -b" the result is AND(a, NOT b), written with the term texts. A child that has neither
// word nor node shows as "?".
std::string DescribeQueryTree(const TQueryNode* tree) {
  if (tree == nullptr) return "none";
  // Iterative so that it works on any tree: a stack of (node, next child).
  std::string out;
  std::vector<std::pair<const TQueryNode*, size_t>> stack;
  auto open = [&](const TQueryNode* node) {
    out += node->phrase ? "PHRASE("
           : node->prefix
               ? "PREFIX(" + node->prefix->prefix + "*" + (node->children.empty() ? "" : ": ")
           : node->type == kNodeAnd ? "AND("
           : node->type == kNodeOr  ? "OR("
                                    : "GROUP(";
    stack.emplace_back(node, 0);
  };
  open(tree);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == node->children.size()) {
      out += ')';
      stack.pop_back();
      continue;
    }
    const TQueryChild& child = node->children[next];
    if (next > 0) out += ", ";
    // Advanced before `open`, which may grow the stack and so invalidate `node` and `next`;
    // `child` refers to the tree and stays valid.
    ++next;
    if (child.negated) out += "NOT ";
    if (child.word != nullptr) {
      out += child.word->term_text;
    } else if (child.node) {
      open(child.node.get());
    } else {
      out += "?";
    }
  }
  return out;
}

}  // namespace search

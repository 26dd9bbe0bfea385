#pragma once
// The query parser ("QParser" in the log). Reads the query text built from the
// free text and the criteria and produces the query tree of AND and OR groups
// with plain and negated children, and the query word list with one record per
// distinct term code.
//
// Syntax: words separated by blanks or punctuation mean AND, "|" means OR, "-"
// negates the following term, parentheses group, double quotes protect a token
// (they carry criterion atoms: a kind, byte 0x01, and the value with every
// double quote as byte 0x02). AND binds tighter than OR.
//
// The parser keeps its own stack instead of recursing, and groups nest at most
// kMaxQueryDepth deep, so a tree it returns can be walked recursively.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/indx_log.h"
#include "language/ispell.h"
#include "search/query_word.h"

namespace search {

inline constexpr int32_t kNodeUndecided = 0;
inline constexpr int32_t kNodeAnd = 1;
inline constexpr int32_t kNodeOr = 2;

// Parenthesised groups nested deeper than this fail the parse.
inline constexpr int kMaxQueryDepth = 200;

// Bytes that turn a criterion atom back into kind and value.
inline constexpr char kAtomKindMark = '\x01';
inline constexpr char kAtomQuote = '\x02';

// A prefix ("budg*") shorter than this is refused.
inline constexpr size_t kMinPrefixLetters = 2;
// A prefix stands for at most this many terms; the query says when it was cut.
inline constexpr size_t kMaxPrefixTerms = 10000;

struct TQueryNode;

// A quoted text of several words: its node is the AND of the distinct words,
// and a document counts only when the words stand one after the other in this
// order (stop words included: they take their places like any word).
struct TQueryPhrase {
  int32_t criterion_kind = 0;
  std::vector<TQueryWord*> words;  // in text order, repeats kept
  std::string text;                // as written, for messages
};

// "budg*": the node becomes the OR of the terms of every word of the index's
// word list that begins with the prefix (filled before the lookups).
struct TQueryPrefix {
  int32_t criterion_kind = 0;
  std::string prefix;  // lower case, as the word list keeps words
  size_t words_matched = 0;
  size_t terms = 0;
  bool cut = false;  // more words matched than kMaxPrefixTerms terms
};

// Exactly one of `word` and `node` is set.
struct TQueryChild {
  TQueryWord* word = nullptr;  // owned by the query word list
  bool negated = false;
  std::unique_ptr<TQueryNode> node;
};

struct TQueryNode {
  int32_t type = kNodeUndecided;
  std::vector<TQueryChild> children;
  std::unique_ptr<TQueryPhrase> phrase;  // a phrase node (type AND)
  std::unique_ptr<TQueryPrefix> prefix;  // a prefix node (type OR)

  TQueryNode() = default;
  TQueryNode(const TQueryNode&) = delete;
  TQueryNode& operator=(const TQueryNode&) = delete;
  ~TQueryNode();  // frees sub-nodes without recursion
};

// Parses `text`. Words are normalised with `ispell` and entered into `words`
// (records already there are reused by term code). Returns none when the text
// does not parse; the reason is logged, and words appended so far stay in the
// list. Never throws. `problem`, when given, receives a message for the user
// when the query is refused for a reason the user can mend (a prefix of one
// letter), and stays empty otherwise.
//
// A quoted text that holds several words (cut as the indexer cuts text) is a
// phrase; a token followed directly by "*" is a prefix.
[[nodiscard]] std::unique_ptr<TQueryNode> QParser(std::string_view text,
                                                  const language::TISPELL& ispell,
                                                  TQueryWordList* words,
                                                  foundation::TIndxLog* log = nullptr,
                                                  std::string* problem = nullptr);

// True when the root and every sub-node are undecided or AND groups, no child
// anywhere is negated and there is no phrase or prefix: the query is a plain
// intersection.
[[nodiscard]] bool IsFastAnd(const TQueryNode* tree);

// The phrases of a query that are not negated, as the term texts of their
// words in order, and the term texts that stand in such phrases only: the
// highlighter marks those words only where their whole phrase stands.
struct TQueryPhraseTexts {
  std::vector<std::vector<std::string>> phrases;
  std::vector<std::string> phrase_only;
};
[[nodiscard]] TQueryPhraseTexts PhraseTexts(const TQueryNode* tree);

// Frees a tree; the word records stay in their list.
void FreeQueryTree(std::unique_ptr<TQueryNode>* tree);

// A readable form of a tree for logs and tests: AND(a, NOT b, OR(c, d)), words
// by their term text, an undecided node as GROUP(...).
[[nodiscard]] std::string DescribeQueryTree(const TQueryNode* tree);

}  // namespace search

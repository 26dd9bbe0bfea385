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

struct TQueryNode;

// Exactly one of `word` and `node` is set.
struct TQueryChild {
  TQueryWord* word = nullptr;  // owned by the query word list
  bool negated = false;
  std::unique_ptr<TQueryNode> node;
};

struct TQueryNode {
  int32_t type = kNodeUndecided;
  std::vector<TQueryChild> children;

  TQueryNode() = default;
  TQueryNode(const TQueryNode&) = delete;
  TQueryNode& operator=(const TQueryNode&) = delete;
  ~TQueryNode();  // frees sub-nodes without recursion
};

// Parses `text`. Words are normalised with `ispell` and entered into `words`
// (records already there are reused by term code). Returns none when the text
// does not parse; the reason is logged, and words appended so far stay in the
// list. Never throws.
[[nodiscard]] std::unique_ptr<TQueryNode> QParser(std::string_view text,
                                                  const language::TISPELL& ispell,
                                                  TQueryWordList* words,
                                                  foundation::TIndxLog* log = nullptr);

// True when the root and every sub-node are undecided or AND groups and no
// child anywhere is negated: the query is a plain intersection.
[[nodiscard]] bool IsFastAnd(const TQueryNode* tree);

// Frees a tree; the word records stay in their list.
void FreeQueryTree(std::unique_ptr<TQueryNode>* tree);

// A readable form of a tree for logs and tests: AND(a, NOT b, OR(c, d)), words
// by their term text, an undecided node as GROUP(...).
[[nodiscard]] std::string DescribeQueryTree(const TQueryNode* tree);

}  // namespace search

/*
 * Runs the query parser on one input in two ways: as a typed query, where a null tree is an
 * accepted answer, and as the value of criteria of four kinds, where a null tree is a fault. Each
 * tree that comes back is walked against the word list filled by the same parse, since its
 * children point at records of that list. The first fault found ends the check with its
 * description in `problem`.
 */
#include "search/query_check.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "language/ispell.h"
#include "search/criteria.h"
#include "search/query_parser.h"

namespace search {
namespace {

// Checks a tree against its word list; false with `problem` set on a fault.
bool ValidateTree(const TQueryNode& tree, const TQueryWordList& words, std::string* problem) {
  std::unordered_set<const TQueryWord*> known;
  std::unordered_set<int32_t> terms;
  for (const auto& word : words) {
    known.insert(word.get());
    if (!terms.insert(word->term).second) {
      *problem = "two word records share a term code";
      return false;
    }
    if (word->term_text.size() > TQueryWord::kMaxTextLength) {
      *problem = "term text longer than 32 characters";
      return false;
    }
  }
  // An explicit stack of nodes with their depths, the root at 0, so that a very deep tree is
  // reported as a fault and does not exhaust the call stack.
  std::vector<std::pair<const TQueryNode*, int>> pending{{&tree, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxQueryDepth) {
      *problem = "tree deeper than the group limit";
      return false;
    }
    if (node->type != kNodeUndecided && node->type != kNodeAnd && node->type != kNodeOr) {
      *problem = "node of an unknown type";
      return false;
    }
    for (const TQueryChild& child : node->children) {
      if ((child.word != nullptr) == (child.node != nullptr)) {
        *problem = "child with both or neither of word and group";
        return false;
      }
      // Records are compared by address: a word with a known term but from another list is a
      // fault.
      if (child.word != nullptr && known.count(child.word) == 0) {
        *problem = "child word not in the word list";
        return false;
      }
      if (child.node) pending.emplace_back(child.node.get(), depth + 1);
    }
  }
  return true;
}

}  // namespace

bool CheckQueryParse(std::string_view input, std::string* problem) {
  static const language::TISPELL ispell;
  {
    TQueryWordList words;
    auto tree = QParser(input, ispell, &words);
    if (tree) {
      if (!ValidateTree(*tree, words, problem)) return false;
      (void)IsFastAnd(tree.get());
      (void)DescribeQueryTree(tree.get());
    }
  }
  // Criterion fields: whatever their value, the query text parses.
  for (int kind : {3, 4, 5, 15}) {
    TSearchCriterias criterias;
    criterias[0] = {std::string(input), kind};
    criterias[1] = {"2", kCategoryKind};
    const TCriteriaQuery query = CriteriaToQuery(criterias, 2);
    TQueryWordList words;
    auto tree = QParser(query.text, ispell, &words);
    if (!tree) {
      *problem = "query text of a criterion of kind " + std::to_string(kind) + " does not parse";
      return false;
    }
    if (!ValidateTree(*tree, words, problem)) return false;
  }
  return true;
}

}  // namespace search

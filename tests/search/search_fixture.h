/*
 * Builds a throwaway index and gives tests a short way to search it. The TestIndex constructor
 * writes the files, stamps their times, has the command-line program index them, then calls Open
 * to load the result read-only. Search packs one query string into SearchCriteria, which runs it
 * and gathers the callbacks' values and the found file names into an Outcome.
 */
#pragma once
// A small real index for the search tests: files written to a temporary
// folder, indexed by varudara-cli, then opened read-only in the test process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/indx_log.h"
#include "search/criteria.h"
#include "search/result_docs.h"
#include "search/search_exec.h"
#include "test_util.h"

namespace searchtest {

// Seconds since 1970 of a local date at noon.
inline time_t LocalNoon(int year, int month, int day) {
  // Years count from 1900 and months from 0, so 2020, 1, 6 becomes tm_year 120, tm_mon 0, tm_mday
  // 6.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  // A negative value makes mktime work out itself whether summer time applies.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

struct FileSpec {
  std::string name;
  std::string text;
  time_t mtime;
};

class TestIndex {
 public:
  explicit TestIndex(const std::vector<FileSpec>& files) {
    for (const FileSpec& f : files) {
      const std::string path = dir_.Write("docs/" + f.name, f.text);
      // Stamped before "update" runs, because indexing has to see these times and not the moment
      // of writing.
      utimbuf times{f.mtime, f.mtime};
      ::utime(path.c_str(), &times);
    }
    home_ = dir_.path() + "home/";
    ::mkdir(home_.c_str(), 0700);
    Run({"folders", "add", docs()});
    Run({"update"});
    Open();
  }
  // Returns void because ASSERT_ macros need that; a failure leaves only this function, not its
  // caller.
  void Run(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"--home", home_};
    full.insert(full.end(), args.begin(), args.end());
    const testutil::RunResult r = testutil::RunCli(full);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // (Re)loads the index read-only.
  void Open() {
    // The connections hold a raw pointer to the index, so they go before the index is replaced.
    connections_.reset();
    index_ = std::make_unique<search::TReadOnlyIndex>(home_ + "INDX/", &log_);
    ASSERT_TRUE(index_->CanSearch()) << index_->problem();
    connections_ = std::make_unique<search::TSearchConnections>(index_.get());
  }
  std::string docs() const { return dir_.path() + "docs/"; }
  const std::string& home() const { return home_; }
  const testutil::TempDir& dir() const { return dir_; }
  search::TSearchConnections& connections() { return *connections_; }
  search::TReadOnlyIndex& index() { return *index_; }

  struct Outcome {
    int code = 0;
    std::vector<std::string> names;  // file names in row order
    // Not owned; stays null when the search reports no connection, and then names stays empty too.
    search::TIndx_Search* connection = nullptr;
    search::TQueryNotes notes;
  };
  Outcome Search(const std::string& query, int32_t sort = search::kSortNone,
                 search::TDateFilter dates = {}, int32_t selected_row = -1,
                 const std::string& id = {}) {
    search::TSearchCriterias criterias{};
    criterias[0] = {query, 0};
    // An empty query passes a count of 0, a search without criteria, instead of one blank
    // criterion.
    return SearchCriteria(criterias, query.empty() ? 0 : 1, sort, dates, selected_row, id);
  }
  Outcome SearchCriteria(const search::TSearchCriterias& criterias, int count, int32_t sort = 0,
                         search::TDateFilter dates = {}, int32_t selected_row = -1,
                         const std::string& id = {}) {
    Outcome out;
    search::TSearchCallbacks callbacks;
    callbacks.on_connection = [&](search::TIndx_Search* c) { out.connection = c; };
    callbacks.on_notes = [&](const search::TQueryNotes& notes) { out.notes = notes; };
    out.code = connections_->New_Search_Start_With_Empty(id, "", {}, selected_row, sort, criterias,
                                                         count, dates, callbacks);
    if (out.connection != nullptr) {
      for (const auto& e : out.connection->result().entries()) {
        search::TDocView view;
        if (search::New_Search_READDOCHEADER(out.connection, e.doc_id, &view)) {
          const std::string& n = view.record.name;
          // A name without a slash is kept whole: rfind gives npos, and npos + 1 wraps to 0.
          out.names.push_back(n.substr(n.rfind('/') + 1));
        }
      }
    }
    return out;
  }

 private:
  testutil::TempDir dir_;
  std::string home_;
  foundation::TIndxLog log_{"/nonexistent/"};
  // Members are destroyed in reverse order: connections, index, log, then the folder, so nothing
  // outlives what it points to.
  std::unique_ptr<search::TReadOnlyIndex> index_;
  std::unique_ptr<search::TSearchConnections> connections_;
};

// Drops row order and repeats, for comparisons where only membership matters.
inline std::set<std::string> AsSet(const std::vector<std::string>& v) {
  return {v.begin(), v.end()};
}

}  // namespace searchtest

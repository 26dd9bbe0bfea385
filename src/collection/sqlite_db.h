#pragma once
// Reading other programs' SQLite databases (address books, browser bookmarks
// and history). A database another program has open is never read in place:
// it is copied to the TEMP folder with its write-ahead log first, and the copy
// is opened with the defences SQLite offers for files of unknown origin.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/indx_log.h"

struct sqlite3;
struct sqlite3_stmt;

namespace collection {

// A copy of a database (and its "-wal" file) in a temporary folder, removed
// with the object.
class TempDbCopy {
 public:
  TempDbCopy() = default;
  ~TempDbCopy();
  TempDbCopy(const TempDbCopy&) = delete;
  TempDbCopy& operator=(const TempDbCopy&) = delete;
  // `target` is the path of the copy (a new name in the TEMP folder).
  [[nodiscard]] bool Make(const std::string& source, const std::string& target);
  void Remove();
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class SqliteDb {
 public:
  explicit SqliteDb(foundation::TIndxLog* log) : log_(log) {}
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Opens a private copy; false (logged) when it is not a readable database.
  [[nodiscard]] bool Open(const std::string& path);
  void Close();
  // True when the database has a table of that name.
  [[nodiscard]] bool HasTable(std::string_view name);
  [[nodiscard]] sqlite3* handle() const { return db_; }
  [[nodiscard]] const std::string& path() const { return path_; }
  void LogError(std::string_view what) const;

 private:
  foundation::TIndxLog* log_;
  sqlite3* db_ = nullptr;
  std::string path_;
};

// One statement stepped row by row. Column texts are UTF-8 as stored.
class SqliteQuery {
 public:
  SqliteQuery(SqliteDb* db, const char* sql);
  ~SqliteQuery();
  SqliteQuery(const SqliteQuery&) = delete;
  SqliteQuery& operator=(const SqliteQuery&) = delete;
  [[nodiscard]] bool ok() const { return stmt_ != nullptr; }
  // The next row; false at the end or on an error (logged).
  [[nodiscard]] bool Step();
  [[nodiscard]] std::string Text(int column) const;
  [[nodiscard]] int64_t Int(int column) const;
  [[nodiscard]] bool IsNull(int column) const;

 private:
  SqliteDb* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace collection

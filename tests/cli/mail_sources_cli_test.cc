// varudara-cli over a home folder with mail stores, address books and browser
// data: every source is found by its own words with its category and
// criteria; mbox messages keep their documents when an earlier one is
// deleted; a home without any of them only leaves one log line per source.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/conf_test_env.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using testutil::RunCli;
using testutil::RunResult;

// Parent folders are made first because an ofstream creates only the file itself. Binary mode
// keeps line ends as given, such as the CRLF of the vCard, and an existing file is replaced whole,
// which the later rewrite of the mbox relies on.
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Runs the whole script, several statements long, in one sqlite3_exec call. The database is closed
// before returning, so the tool started later finds it complete and unlocked. On success `error`
// stays null, which sqlite3_free accepts.
void WriteDb(const std::string& path, const std::string& sql) {
  fs::create_directories(fs::path(path).parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  sqlite3_free(error);
  sqlite3_close(db);
}

// `word` goes into both the subject and the body, so one message can be found either way. `extra`
// lands among the headers and must be whole lines ending in a newline, because the newline after
// it makes the blank line that closes the headers.
std::string Message(const std::string& word, const std::string& extra = "") {
  return "From: Quentin Zarkov <qz@example.org>\nTo: Yolanda Brisk <yb@example.org>\n"
         "Subject: Report " + word + "\nDate: Tue, 15 Dec 2026 08:47:28 +0000\n" + extra +
         "\nThe body of " + word + ".\n";
}

// Each message gets its own "From " separator line and a blank line after it. The same word always
// yields the same bytes, so dropping a word from the list moves the later messages without
// altering them.
std::string Mbox(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += "From - Tue Dec 15 08:47:28 2026\n" + Message(w) + "\n";
  return out;
}

// Two folders are in play: `data_` is what the tool gets as --home and holds its logs, while
// `home_` is where the tests plant the mail, contact and browser stores.
class MailSourcesCliTest : public ::testing::Test {
 protected:
  MailSourcesCliTest() : data_(env_.data()), home_(env_.home()) {}

  RunResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--home", data_});
    return RunCli(args);
  }
  // Document ids of the rows of a search, in rank order; the kind of each row
  // must be `kind`.
  std::vector<std::string> Ids(std::vector<std::string> args, int kind) {
    // Cli later puts --home in front of this, so the final order is --home, data folder, search,
    // --json, then the caller's arguments.
    args.insert(args.begin(), {"search", "--json"});
    const RunResult r = Cli(args);
    std::vector<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("\"id\":");
      if (at == std::string::npos) continue;
      // The 5 is the length of the "id": key, and the value runs up to the next comma: from
      // "id":12, it takes 12. Lines without the key were skipped above, so a search without rows
      // gives an empty list.
      ids.push_back(line.substr(at + 5, line.find(',', at) - at - 5));
      EXPECT_NE(line.find("\"kind\":" + std::to_string(kind)), std::string::npos) << line;
    }
    return ids;
  }
  // Joins every file directly in the data folder whose name starts with "log_". Directory order is
  // unspecified, so callers may count lines but not rely on their order across files.
  std::string Log() const {
    std::string all;
    for (const auto& e : fs::directory_iterator(data_))
      if (e.path().filename().string().rfind("log_", 0) == 0) {
        std::ifstream in(e.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
      }
    return all;
  }

  // Must stay declared before the two strings: members are initialised in declaration order, and
  // both strings are read from it.
  foundation::ConfEnv env_;
  std::string data_;
  std::string home_;
};

TEST_F(MailSourcesCliTest, EverySourceIsFoundByItsWords) {
  WriteFile(home_ + "Maildir/cur/1.M1.host:2,S",
            "From: Quentin Zarkov <qz@example.org>\nTo: Yolanda Brisk <yb@example.org>\n"
            "Subject: Report zqmaildir\nDate: Tue, 15 Dec 2026 08:47:28 +0000\nX-Priority: 1\n"
            "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
            "--b\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
            "Body with zqbodyword =D0=BF=D0=B8=D1=81=D1=8C=D0=BC=D0=BE\n"
            "--b\nContent-Type: text/plain; name=\"notes.txt\"\nContent-Disposition: attachment\n\n"
            "zqattachword inside\n--b--\n");
  // The relative path p makes .thunderbird/p the profile folder, so the mbox and the address book
  // below have to lie under it.
  WriteFile(home_ + ".thunderbird/profiles.ini", "[Profile0]\nPath=p\nIsRelative=1\n");
  const std::string box = home_ + ".thunderbird/p/Mail/Local Folders/Archive";
  WriteFile(box, Mbox({"zqfirst", "zqsecond", "zqthird"}));
  // A card is spread over rows sharing its id: the three rows of c1 together make one contact.
  WriteDb(home_ + ".thunderbird/p/abook.sqlite",
          "CREATE TABLE properties (card TEXT COLLATE NOCASE, name TEXT, value TEXT);"
          "CREATE TABLE lists (uid TEXT PRIMARY KEY, localId INTEGER, name TEXT, nickName TEXT,"
          " description TEXT);"
          "INSERT INTO properties VALUES ('c1','DisplayName','Xavier Quillfeather'),"
          "('c1','PrimaryEmail','xq@plum.example'),('c1','Company','Plumcorp');");
  WriteFile(home_ + "Contacts/people.vcf",
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Vivienne Grimsworth\r\nORG:Ostrichworks\r\nEND:VCARD\r\n");
  WriteFile(home_ + ".mozilla/firefox/profiles.ini", "[Profile0]\nPath=ff\nIsRelative=1\n");
  // Page 1 is only bookmarked (fk 1) and page 2 only visited (place_id 2), so a hit in category 6
  // or 7 can come from just one of the two tables.
  WriteDb(home_ + ".mozilla/firefox/ff/places.sqlite",
          "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR,"
          " last_visit_date INTEGER, guid TEXT);"
          "CREATE TABLE moz_historyvisits (id INTEGER PRIMARY KEY, from_visit INTEGER,"
          " place_id INTEGER, visit_date INTEGER, visit_type INTEGER, session INTEGER);"
          "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER,"
          " parent INTEGER, position INTEGER, title LONGVARCHAR, dateAdded INTEGER,"
          " lastModified INTEGER, guid TEXT);"
          "INSERT INTO moz_places VALUES (1,'https://wobbly.example/','Wobblyfox home',NULL,'g1'),"
          "(2,'https://snorkle.example/','Snorklepage news',NULL,'g2');"
          "INSERT INTO moz_historyvisits (place_id, visit_date) VALUES (2, 1797324448000000);"
          "INSERT INTO moz_bookmarks VALUES (1,2,NULL,0,0,'',0,0,'root________'),"
          "(2,2,NULL,1,0,'menu',0,0,'menu________'),"
          "(3,1,1,2,0,'Wobblyfox home',0,1797324448000000,'b1');");

  const RunResult run = Cli({"--log", "rebuild"});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // Mail: body words (through the message converter), an attachment by its
  // own text, and the subject, sender, recipient and importance criteria.
  EXPECT_EQ(Ids({"--category", "2", "zqbodyword", "\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C\xD0\xBC\xD0\xBE"}, 2).size(), 1u);
  EXPECT_EQ(Ids({"--category", "2", "zqattachword"}, 2).size(), 1u);
  EXPECT_EQ(Ids({"--category", "2", "zqsecond", "body"}, 2).size(), 1u);
  EXPECT_EQ(Ids({"--category", "2", "--subject", "zqmaildir"}, 2).size(), 1u);
  EXPECT_EQ(Ids({"--category", "2", "--subject", "zqsecond", "--sender", "zarkov"}, 2).size(), 1u);
  // Three mbox messages, the Maildir message and its attachment make five: the attachment is a
  // document of its own that answers to its message's recipient.
  EXPECT_EQ(Ids({"--category", "2", "--recipient", "brisk"}, 2).size(), 5u);  // with the attachment
  // The Maildir message with X-Priority 1 and its attachment. The three mbox messages carry no
  // such header and count as normal below, so the two searches split all five mail documents.
  EXPECT_EQ(Ids({"--category", "2", "--importance", "high"}, 2).size(), 2u);
  EXPECT_EQ(Ids({"--category", "2", "--importance", "normal"}, 2).size(), 3u);
  EXPECT_EQ(Ids({"--category", "2", "archive", "zqthird"}, 2).size(), 1u);  // the folder name
  // Contacts: name and company criteria.
  EXPECT_EQ(Ids({"--category", "8", "--contact-name", "quillfeather"}, 8).size(), 1u);
  EXPECT_EQ(Ids({"--category", "8", "--company", "plumcorp"}, 8).size(), 1u);
  EXPECT_EQ(Ids({"--category", "8", "--company", "ostrichworks"}, 8).size(), 1u);
  // Bookmarks and visited pages.
  EXPECT_EQ(Ids({"--category", "6", "wobblyfox"}, 6).size(), 1u);
  EXPECT_EQ(Ids({"--category", "7", "snorklepage"}, 7).size(), 1u);
  // The word is indexed, as the line above shows, so an empty result here proves that the category
  // filters.
  EXPECT_TRUE(Ids({"--category", "2", "snorklepage"}, 2).empty());

  // The first message of the mbox is deleted: the others keep their documents.
  const std::string second = Ids({"--subject", "zqsecond"}, 2).at(0);
  // Both ids are taken before the mbox changes. at(0) throws when the row is missing, which fails
  // the test at once.
  const std::string third = Ids({"--subject", "zqthird"}, 2).at(0);
  // Both remaining messages now start earlier in the file by the length of the removed one, so an
  // update that matched messages by position would give them other ids.
  WriteFile(box, Mbox({"zqsecond", "zqthird"}));
  const RunResult update = Cli({"--log", "update"});
  ASSERT_EQ(update.exit_code, 0) << update.err;
  // Comparing the whole list checks two things: the id is unchanged, and no second copy of the
  // message was added.
  EXPECT_EQ(Ids({"--subject", "zqsecond"}, 2), std::vector<std::string>{second});
  EXPECT_EQ(Ids({"--subject", "zqthird"}, 2), std::vector<std::string>{third});
  EXPECT_TRUE(Ids({"--subject", "zqfirst"}, 2).empty());
  EXPECT_EQ(Ids({"--category", "8", "--company", "plumcorp"}, 8).size(), 1u);
}

TEST_F(MailSourcesCliTest, NoStoresLeaveOneLogLinePerSource) {
  WriteFile(home_ + "notes/plain.txt", "nothing but a note");
  const RunResult run = Cli({"--log", "update"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string log = Log();
  for (const char* tag : {"[MAIL] No local mail store found", "[MAIL] No message store folder",
                          "[CONTACTS] No address book found", "[FAVORITES] No browser bookmarks",
                          "[HISTORY] No browser history"}) {
    size_t count = 0;
    for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << tag;
  }
  // The first loop pins the expected texts; this one counts bare tags, so an additional line from
  // a source fails too. [MAIL] is allowed two because two of the texts above carry it, and
  // [SQLITE] none.
  for (const char* tag : {"[MAIL]", "[CONTACTS]", "[FAVORITES]", "[HISTORY]", "[SQLITE]"}) {
    size_t count = 0;
    for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) ++count;
    EXPECT_EQ(count, std::string(tag) == "[MAIL]" ? 2u : std::string(tag) == "[SQLITE]" ? 0u : 1u)
        << tag;
  }
  // These are the categories the first test fills with mail, bookmarks, visited pages and
  // contacts. Here the plain note belongs to none of them, so each search must end with exit code
  // 3 instead of 0.
  for (int category : {2, 6, 7, 8}) {
    const RunResult r = Cli({"search", "--category", std::to_string(category)});
    EXPECT_EQ(r.exit_code, 3) << category << r.out;
  }
}

}  // namespace

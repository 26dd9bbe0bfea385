// Address books (Thunderbird and vCard), browser bookmarks and history, from
// fixtures in the programs' own schemas.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "collection/browser_sources.h"
#include "collection/contacts_source.h"
#include "collection/json_value.h"
#include "foundation/categories.h"
#include "foundation/conf_test_env.h"
#include "platform/dir_stream.h"
#include "test_util.h"

namespace collection {
namespace {

namespace fs = std::filesystem;

// A database written with the given statements; the connection stays open
// (with its write-ahead log unmerged) while the object lives.
class FixtureDb {
 public:
  // SQLite creates a missing database file but not its directories, so these are made first. An
  // empty sql is accepted and leaves the schema to a later Exec. The checks are EXPECT because
  // gtest's ASSERT macros return from the function, which a constructor does not allow.
  FixtureDb(const std::string& path, const std::string& sql) {
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    Exec(sql);
  }
  // Closing the last connection to a database in write-ahead mode merges its log into the main
  // file and removes the log, so a fixture has to outlive the Collect call that is meant to find
  // the log.
  ~FixtureDb() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    // SQLite runs the statements in order and stops at the first that fails. It sets error only on
    // failure, hence the null test in the message; freeing a null pointer afterwards does nothing.
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << "\n" << sql;
    sqlite3_free(error);
  }

 private:
  sqlite3* db_ = nullptr;
};

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete when the function returns. Binary mode keeps CRLF and other bytes as given.
  std::ofstream(path, std::ios::binary) << text;
}

// Drives a source through its whole protocol: Start gives the first item or false, Next each later
// one, ReadText fills in the current item, and Close comes last even when Start found nothing.
// Checks of the temporary directory after this call therefore see the state after Close.
template <typename Source>
std::vector<TSpiderFile> Collect(Source* source) {
  std::vector<TSpiderFile> items;
  TSpiderFile item;
  // One item object is reused for the whole walk, so ReadText must run before the copy is stored
  // and before Next moves on.
  for (bool more = source->Start(nullptr, &item); more; more = source->Next(nullptr, &item)) {
    source->ReadText(nullptr, &item);
    items.push_back(item);
  }
  source->Close();
  return items;
}

TEST(VCard, VersionsFoldingAndEncodings) {
  // The first card's name is quoted-printable with a soft line break: the "=" at the end of the
  // line joins it to the next one. The second card has a folded FN and another card nested in it,
  // and the text ends with a line without a colon and an END that closes nothing.
  const std::string text =
      "BEGIN:VCARD\r\nVERSION:2.1\r\n"
      "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D0=B5=D1=82=D1=80=D0=BE=D0=B2;=D0=98=D0=B2=\r\n"
      "=D0=B0=D0=BD\r\n"
      "TEL;WORK;VOICE:+1 555 0100\r\nTEL;CELL:+1 555 0101\r\n"
      "EMAIL;INTERNET:ivan@example.ru\r\nORG:Roga i Kopyta;Sales\r\n"
      "ADR;HOME:;;Lenina 1;Moskva;;101000;Russia\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\n  Smith\nEMAIL;TYPE=home:ann@home.org\n"
      "EMAIL;TYPE=work,pref:ann@work.org\nORG:Smith\\, Jones & Co\nTEL;TYPE=home,voice:555-1\n"
      "TEL;TYPE=fax,work:555-9\nURL;TYPE=work:http://work.example\nURL:http://ann.example\n"
      "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ==\nUID:ann-1\nREV:2026-12-15T08:47:28Z\n"
      "BEGIN:VCARD\nFN:Nested agent card\nEND:VCARD\nEND:VCARD\n"
      "BEGIN:VCARD\nVERSION:4.0\nFN:Carl\nADR;TYPE=\"work\";LABEL=\"a:b\":;;Main St 5;Springfield;IL;;USA\n"
      "TEL;VALUE=uri;TYPE=\"cell\";PREF=1:tel:+1-555-0199\nEND:VCARD\n"
      "garbage line without colon\nEND:VCARD\n";
  const std::vector<TMyContact> cards = ParseVCards(text, "~/Contacts/all.vcf");
  // Three, not four: the card nested in the second is not counted as a card of its own, and the
  // stray lines at the end add none.
  ASSERT_EQ(cards.size(), 3u);
  const auto& ivan = cards[0].slots;
  // N lists the family name first, but the slot has the given name first. The ten Cyrillic letters
  // and the space take eleven bytes here, where UTF-8 needs two bytes a letter, so slots hold a
  // single-byte encoding.
  EXPECT_EQ(ivan[TMyContact::kName], "\xC8\xE2\xE0\xED \xCF\xE5\xF2\xF0\xEE\xE2");
  EXPECT_EQ(ivan[TMyContact::kBusinessPhone], "+1 555 0100");
  EXPECT_EQ(ivan[TMyContact::kMobilePhone], "+1 555 0101");
  EXPECT_EQ(ivan[TMyContact::kEmail], "ivan@example.ru");
  // ORG is split at semicolons and only the organization is kept; the department "Sales" is
  // dropped.
  EXPECT_EQ(ivan[TMyContact::kCompany], "Roga i Kopyta");
  // Street, city and country are joined by single spaces. The empty parts leave no gaps, and the
  // postal code 101000 is left out.
  EXPECT_EQ(ivan[TMyContact::kHomeAddress], "Lenina 1 Moskva Russia");
  const auto& ann = cards[1].slots;
  // Unfolding removes the line break and one space; the second space of the folded line is what
  // separates the two words. The nested card's FN does not replace this name.
  EXPECT_EQ(ann[TMyContact::kName], "Ann Smith");
  // The address marked pref wins although the home address comes first in the card.
  EXPECT_EQ(ann[TMyContact::kEmail], "ann@work.org");
  // The backslash makes the comma part of the name, so it is unescaped and not taken as a
  // separator.
  EXPECT_EQ(ann[TMyContact::kCompany], "Smith, Jones & Co");
  EXPECT_EQ(ann[TMyContact::kHomePhone], "555-1");
  // The card's only work number is also marked fax, and a fax is not taken for a business phone.
  EXPECT_EQ(ann[TMyContact::kBusinessPhone], "");
  // The address without a type comes first, although the card lists the work one before it.
  EXPECT_EQ(ann[TMyContact::kWebPages], "http://ann.example http://work.example");
  EXPECT_NE(cards[1].date, 0);
  // The quoted LABEL contains a colon, which must not be taken for the one that starts the value.
  // The region IL is kept.
  EXPECT_EQ(cards[2].slots[TMyContact::kBusinessAddress], "Main St 5 Springfield IL USA");
  EXPECT_EQ(cards[2].slots[TMyContact::kMobilePhone], "tel:+1-555-0199");
  // Entry ids: by UID when there is one, else by file and position.
  EXPECT_NE(ivan[TMyContact::kEntryId], ann[TMyContact::kEntryId]);
  // Parsing the same text under the same path again must give the same id, so an entry can be
  // recognized from one run to the next.
  EXPECT_EQ(ParseVCards(text, "~/Contacts/all.vcf")[0].slots[TMyContact::kEntryId],
            ivan[TMyContact::kEntryId]);
  // A card counts only once its END is reached; one cut short is dropped whole.
  EXPECT_TRUE(ParseVCards("BEGIN:VCARD\nFN:never ended\n", "x").empty());
}

TEST(Json, HostileDocumentsFailCleanly) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(ParseJson(R"({"a":[1,2,{"b":"\u00e9\ud83d\ude00"}],"c":true})", &v, &error));
  EXPECT_EQ(v.Get("a")->items[2].String("b"), "\xC3\xA9\xF0\x9F\x98\x80");
  // The 100000 open brackets would exhaust the stack of a parser that recursed without a depth
  // limit. The others are an object cut off after its colon, an escape with two of its four
  // digits, text after a faulty array, and a key without a colon.
  for (const std::string& bad : {std::string(100000, '['), std::string("{\"a\":"), std::string("\"\\u12"),
                                std::string("[1,]x"), std::string("{\"a\" 1}")})
    EXPECT_FALSE(ParseJson(bad, &v, &error)) << bad.substr(0, 20);
}

class SourcesTest : public ::testing::Test {
 protected:
  SourcesTest() : conf_(foundation::TINDXCONF::Kind::kFull, env_.Options()) {
    conf_.LoadDefault();
  }
  // The parts are joined without a separator, so home() has to end in a slash.
  std::string Home(const std::string& relative) const { return env_.home() + relative; }
  // Sources that work on copies of databases must have removed them by the time this is asked. A
  // missing directory makes is_empty throw, which fails the test too.
  bool TempIsEmpty() const { return fs::is_empty(conf_.temp_dir()); }

  // Has to stay declared before conf_: members are built in this order, and conf_ takes its
  // options from env_.
  foundation::ConfEnv env_;
  foundation::TINDXCONF conf_;
};

TEST_F(SourcesTest, ThunderbirdAddressBookAndVCardFiles) {
  WriteFile(Home(".thunderbird/profiles.ini"), "[Profile0]\nName=default\nIsRelative=1\nPath=p1\n");
  // The properties table has one row per field, so c1 is put together from seven rows, while c2
  // keeps its name, address and company inside one _vCard value. The list l1 has c1 as its only
  // member.
  FixtureDb book(Home(".thunderbird/p1/abook.sqlite"),
                 "CREATE TABLE properties (card TEXT COLLATE NOCASE, name TEXT, value TEXT);"
                 "CREATE TABLE lists (uid TEXT PRIMARY KEY, localId INTEGER, name TEXT, "
                 "nickName TEXT, description TEXT);"
                 "CREATE TABLE list_cards (list TEXT, card TEXT, PRIMARY KEY(list, card));"
                 "INSERT INTO properties VALUES "
                 "('c1','DisplayName','Zelda Quux'),('c1','PrimaryEmail','zelda@quux.org'),"
                 "('c1','Company','Quuxcorp'),('c1','WorkPhone','555-7'),"
                 "('c1','HomeCity','Ulm'),('c1','LastModifiedDate','1797324448'),"
                 "('c1','Notes','Met at the falconry fair'),"
                 "('c2','_vCard','BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Vera Card\r\n"
                 "EMAIL:vera@card.org\r\nORG:Cardworks\r\nEND:VCARD\r\n'),"
                 "('c2','PopularityIndex','3');"
                 "INSERT INTO lists VALUES ('l1', 1, 'Team list', 'team', 'Weekly kestrelwatch');"
                 "INSERT INTO list_cards VALUES ('l1','c1');");
  WriteFile(Home("Contacts/friends.vcf"),
            "BEGIN:VCARD\nVERSION:3.0\nFN:Otto Vcf\nNOTE:Owes a book; the gyrfalcon one\n"
            "END:VCARD\n");
  // Checks three things at once: a subdirectory is searched, the extension matches in capitals,
  // and a card without FN takes its name from N, "Deep;Dora" giving "Dora Deep".
  WriteFile(Home(".local/share/contacts/sub/more.VCF"),
            "BEGIN:VCARD\nVERSION:3.0\nN:Deep;Dora\nEND:VCARD\n");
  TMyWAB wab(&conf_, env_.home());
  const auto items = Collect(&wab);
  std::map<std::string, const TSpiderFile*> by_name;
  // The map points into items, which must stay unchanged while it is used. Entries with equal
  // names would share one key.
  for (const TSpiderFile& i : items) by_name[i.ContactName] = &i;
  // Two cards from the address book, its mailing list and one card from each of the two files.
  // This is an ASSERT because at() below throws for a missing name.
  ASSERT_EQ(by_name.size(), 5u);
  const TSpiderFile& z = *by_name.at("Zelda Quux");
  EXPECT_EQ(z.Group, foundation::kGroupContacts);
  EXPECT_EQ(z.FormatId, foundation::kFormatContacts);
  EXPECT_EQ(z.ContactEmail, "zelda@quux.org");
  EXPECT_EQ(z.ContactCompany, "Quuxcorp");
  EXPECT_EQ(z.BusinessPhone, "555-7");
  EXPECT_EQ(z.BodyRead, 1);
  EXPECT_NE(z.Body.find("Ulm"), std::string::npos);  // the home address is the city alone
  // LastModifiedDate is in Unix seconds, hence the factor of 1000000000 to get nanoseconds.
  // 1797324448 is 2026-12-15 08:47:28 UTC.
  EXPECT_NEAR(z.Date, platform::UnixNanosToLocalDateTime(1797324448ll * 1000000000), 1e-6);
  EXPECT_EQ(by_name.at("Vera Card")->ContactCompany, "Cardworks");
  ASSERT_TRUE(by_name.count("Otto Vcf"));
  EXPECT_TRUE(by_name.count("Dora Deep"));
  // Notes are the entry's text; a mailing list is an entry under its name,
  // its description and members' addresses its text.
  EXPECT_NE(z.Body.find("falconry"), std::string::npos) << z.Body;
  EXPECT_NE(by_name.at("Otto Vcf")->Body.find("gyrfalcon"), std::string::npos);
  ASSERT_TRUE(by_name.count("Team list"));
  const TSpiderFile& list = *by_name.at("Team list");
  EXPECT_NE(list.Body.find("kestrelwatch"), std::string::npos) << list.Body;
  EXPECT_NE(list.Body.find("zelda@quux.org"), std::string::npos) << list.Body;
  EXPECT_NE(list.ItemId, z.ItemId);
  EXPECT_TRUE(TempIsEmpty());
}

// Fills a database with a small Firefox profile that the bookmark and history tests share. The
// caller must keep db open while a source reads it.
void WriteFirefoxPlaces(FixtureDb* db) {
  // Without automatic checkpoints the rows stay in the write-ahead log, so a reader of the main
  // file alone would miss them. The special cases are page 2 without a title, page 3 with an
  // about: address, page 4 without a visit and bookmarked only under a tag, two bookmarks with the
  // same title in one folder, a folder name containing a slash, and folder 16, which is its own
  // parent.
  db->Exec(
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
      "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, "
      "rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL, "
      "typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL, "
      "last_visit_date INTEGER, guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL, "
      "url_hash INTEGER DEFAULT 0 NOT NULL, description TEXT, preview_image_url TEXT, "
      "origin_id INTEGER);"
      "CREATE TABLE moz_historyvisits (id INTEGER PRIMARY KEY, from_visit INTEGER, "
      "place_id INTEGER, visit_date INTEGER, visit_type INTEGER, session INTEGER);"
      "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL, "
      "parent INTEGER, position INTEGER, title LONGVARCHAR, keyword_id INTEGER, folder_type TEXT, "
      "dateAdded INTEGER, lastModified INTEGER, guid TEXT, syncStatus INTEGER NOT NULL DEFAULT 0, "
      "syncChangeCounter INTEGER NOT NULL DEFAULT 1);"
      "INSERT INTO moz_places (id, url, title, last_visit_date) VALUES "
      "(1,'https://fox.example/a','Foxtrot page',1797324448000000),"
      "(2,'http://fox.example/untitled',NULL,1797324449000000),"
      "(3,'about:config','Config',1797324450000000),"
      "(4,'https://fox.example/tagged','Tagged',NULL);"
      "INSERT INTO moz_historyvisits (place_id, visit_date) VALUES "
      "(1,1797324000000000),(1,1797324448000000),(2,1797324449000000),(3,1797324450000000);"
      "INSERT INTO moz_bookmarks (id,type,fk,parent,position,title,dateAdded,lastModified,guid) VALUES "
      "(1,2,NULL,0,0,'',0,0,'root________'),(2,2,NULL,1,0,'menu',0,0,'menu________'),"
      "(3,2,NULL,1,1,'toolbar',0,0,'toolbar_____'),(4,2,NULL,1,2,'tags',0,0,'tags________'),"
      "(10,2,NULL,2,0,'Dev/Docs',0,0,'f1'),(11,1,1,10,0,'Fox A',1,1797324448000000,'b1'),"
      "(12,1,1,10,1,'Fox A',1,1797324448000000,'b2'),(13,1,2,3,0,NULL,1,1797324448000000,'b3'),"
      "(14,2,NULL,4,0,'mytag',0,0,'t1'),(15,1,4,14,0,NULL,0,0,'t2'),"
      "(16,2,NULL,16,0,'self loop',0,0,'f2'),(17,1,1,16,0,'In loop',0,0,'b4');");
}

TEST_F(SourcesTest, FirefoxAndChromiumBookmarks) {
  WriteFile(Home(".mozilla/firefox/profiles.ini"), "[Profile0]\nPath=ff.default\nIsRelative=1\n");
  FixtureDb places(Home(".mozilla/firefox/ff.default/places.sqlite"), "");
  WriteFirefoxPlaces(&places);
  // The raw string needs a delimiter such as json because the script's address contains a
  // parenthesis followed by a quote, which would end a plain one. That script bookmark and the
  // empty folder must yield no items.
  WriteFile(Home(".config/chromium/Default/Bookmarks"),
            R"json({"checksum":"x","roots":{"bookmark_bar":{"children":[
                {"date_added":"13441798048000000","name":"Chromo site","type":"url","url":"https://chromo.example/"},
                {"children":[{"name":"Deep","type":"url","url":"https://deep.example/"}],"name":"Folder","type":"folder"},
                {"name":"Script","type":"url","url":"javascript:alert(1)"}],
              "name":"Bookmarks bar","type":"folder"},
              "other":{"children":[],"name":"Other bookmarks","type":"folder"}},"version":1})json");
  TBookmarks bookmarks(&conf_, env_.home());
  std::map<std::string, std::string> got;
  for (const TSpiderFile& i : Collect(&bookmarks)) {
    EXPECT_EQ(i.Group, foundation::kGroupFavorites);
    EXPECT_EQ(i.FormatId, foundation::kFormatFavorites);
    EXPECT_EQ(i.BodyRead, 1);
    // Keyed by file name, so two bookmarks given the same name would collapse into one and the
    // comparison below would fail.
    got[i.FileName] = i.Url;
  }
  // The slash in "Dev/Docs" becomes a space so that it does not add a folder level, and the second
  // "Fox A" gets a number. A bookmark without a title is named by its address, its slashes
  // replaced in the same way. The folder that is its own parent appears once instead of looping,
  // and the tag entry is absent.
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"Firefox/Bookmarks Menu/Dev Docs/Fox A", "https://fox.example/a"},
                     {"Firefox/Bookmarks Menu/Dev Docs/Fox A (2)", "https://fox.example/a"},
                     {"Firefox/Bookmarks Toolbar/http:  fox.example untitled",
                      "http://fox.example/untitled"},
                     {"Firefox/self loop/In loop", "https://fox.example/a"},
                     {"Chromium/Bookmarks bar/Chromo site", "https://chromo.example/"},
                     {"Chromium/Bookmarks bar/Folder/Deep", "https://deep.example/"}}));
  EXPECT_TRUE(TempIsEmpty());
}

// Ubuntu's Chromium is a Snap; Flatpak keeps a browser's profile under
// ~/.var/app; Brave, Vivaldi and Edge keep Chromium's files.
TEST_F(SourcesTest, BookmarksOfEveryBrowserBuiltOnChromiumWhereverItIsInstalled) {
  // The name serves as both title and host, so each result shows which browser's file it came
  // from.
  auto bookmarks_file = [](const std::string& name) {
    return R"json({"roots":{"bookmark_bar":{"children":[{"name":")json" + name +
           R"json(","type":"url","url":"https://)json" + name +
           R"json(.example/"}],"name":"Bar","type":"folder"}},"version":1})json";
  };
  WriteFile(Home("snap/chromium/common/chromium/Default/Bookmarks"), bookmarks_file("snapped"));
  WriteFile(Home(".config/chromium/Default/Bookmarks"), bookmarks_file("native"));
  // This profile is called "Profile 1", so profiles other than Default must be found as well.
  WriteFile(Home(".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/Profile 1/"
                 "Bookmarks"),
            bookmarks_file("brave"));
  WriteFile(Home(".config/vivaldi/Default/Bookmarks"), bookmarks_file("vivaldi"));
  WriteFile(Home(".config/microsoft-edge/Default/Bookmarks"), bookmarks_file("edge"));
  TBookmarks bookmarks(&conf_, env_.home());
  std::map<std::string, std::string> got;
  for (const TSpiderFile& i : Collect(&bookmarks)) got[i.FileName] = i.Url;
  // The Snap and native installations of Chromium are both read, and the suffix keeps their
  // folders apart. The profile's name does not appear in the path.
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"Chromium/Bar/native", "https://native.example/"},
                     {"Chromium (Snap)/Bar/snapped", "https://snapped.example/"},
                     {"Brave (Flatpak)/Bar/brave", "https://brave.example/"},
                     {"Vivaldi/Bar/vivaldi", "https://vivaldi.example/"},
                     {"Microsoft Edge/Bar/edge", "https://edge.example/"}}));
}

TEST_F(SourcesTest, HistoryFromCopiesWithTheirLogs) {
  WriteFile(Home(".mozilla/firefox/profiles.ini"), "[Profile0]\nPath=ff\nIsRelative=1\n");
  const std::string places_path = Home(".mozilla/firefox/ff/places.sqlite");
  FixtureDb places(places_path, "");
  WriteFirefoxPlaces(&places);
  // Only in the write-ahead log, which the browser has not merged yet.
  places.Exec("INSERT INTO moz_places (id, url, title) VALUES (5,'https://wal.example/','In the log');"
              "INSERT INTO moz_historyvisits (place_id, visit_date) VALUES (5,1797324460000000);");
  // Guards the fixture itself: without a log on disk the test would not show that logs are read.
  ASSERT_TRUE(fs::exists(places_path + "-wal"));
  const auto places_size = fs::file_size(places_path);
  // Chromium counts microseconds from 1601, which is 11644473600 seconds before the Unix epoch:
  // 13441798048 - 11644473600 = 1797324448, the same moment as in the Firefox data. Page 2 is also
  // in the Firefox history, and page 3 is a local file.
  FixtureDb chrome(Home(".config/google-chrome/Default/History"),
                   "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT,url LONGVARCHAR,"
                   "title LONGVARCHAR,visit_count INTEGER DEFAULT 0 NOT NULL,"
                   "typed_count INTEGER DEFAULT 0 NOT NULL,last_visit_time INTEGER NOT NULL,"
                   "hidden INTEGER DEFAULT 0 NOT NULL);"
                   "CREATE TABLE visits(id INTEGER PRIMARY KEY AUTOINCREMENT,url INTEGER NOT NULL,"
                   "visit_time INTEGER NOT NULL,from_visit INTEGER,"
                   "transition INTEGER DEFAULT 0 NOT NULL,segment_id INTEGER,"
                   "visit_duration INTEGER DEFAULT 0 NOT NULL);"
                   "INSERT INTO urls (id,url,title,last_visit_time) VALUES "
                   "(1,'https://chromo.example/','Chromo',13441798048000000),"
                   "(2,'https://fox.example/a','Seen in both',13441798048000000),"
                   "(3,'file:///etc/passwd','local',13441798048000000);"
                   "INSERT INTO visits (url, visit_time) VALUES (1,13441798047000000),"
                   "(1,13441798048000000),(2,13441798048000000),(3,13441798048000000);");
  // A damaged database is logged and passed over.
  WriteFile(Home(".config/chromium/Default/History"), "SQLite format 3" + std::string(5000, '\x7F'));

  THistory history(&conf_, env_.home());
  std::map<std::string, std::string> got;
  std::map<std::string, double> dates;
  for (const TSpiderFile& i : Collect(&history)) {
    EXPECT_EQ(i.Group, foundation::kGroupHistory);
    EXPECT_EQ(i.FormatId, foundation::kFormatHistory);
    EXPECT_EQ(i.BodyRead, 1);
    EXPECT_TRUE(i.Body.empty());
    // Keyed by address, so a later item with the same address replaces the earlier one here.
    got[i.Url] = i.PageTitle;
    dates[i.Url] = i.Date;
  }
  // The about: and file: pages are left out, as is the tagged page, which has no visit. The
  // untitled page is shown by its address, and the page visited in both browsers has Firefox's
  // title. The damaged Chromium file adds nothing and does not stop the others.
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"https://fox.example/a", "Foxtrot page"},
                     {"http://fox.example/untitled", "http://fox.example/untitled"},
                     {"https://wal.example/", "In the log"},
                     {"https://chromo.example/", "Chromo"}}));
  // The last visit, to two seconds.
  EXPECT_NEAR(dates["https://chromo.example/"],
              platform::UnixNanosToLocalDateTime(1797324448ll * 1000000000), 1e-9);
  // The visit was at 1797324449, an odd second, and comes out one second earlier, at the even
  // 1797324448.
  EXPECT_NEAR(dates["http://fox.example/untitled"],
              platform::UnixNanosToLocalDateTime(1797324448ll * 1000000000), 1e-9);
  EXPECT_EQ(fs::file_size(places_path), places_size);  // the live database was not touched
  EXPECT_TRUE(TempIsEmpty());
}

// Nothing is written under the home directory first, so each source has to cope with missing
// profiles and folders, and with Close after a Start that returned false.
TEST_F(SourcesTest, NoBrowserOrAddressBookYieldsNothing) {
  TMyWAB wab(&conf_, env_.home());
  TBookmarks bookmarks(&conf_, env_.home());
  THistory history(&conf_, env_.home());
  EXPECT_TRUE(Collect(&wab).empty());
  EXPECT_TRUE(Collect(&bookmarks).empty());
  EXPECT_TRUE(Collect(&history).empty());
}

}  // namespace
}  // namespace collection

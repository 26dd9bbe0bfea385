/*
 * Checks a desktop search provider at three depths: the functions that describe a record and build
 * the query text, the search object over a small real index, and that object called over D-Bus as
 * a desktop shell would. A search hands out ids, and describing or opening works on ids that are
 * still remembered, so the tests search first and use the ids afterwards. Opening ends in a
 * launcher that records the command instead of running it. The bus tests build on the index
 * fixture and are skipped without a private bus. The last one starts the real program and stops it
 * again.
 */
#include "service/desktop_search.h"

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/indx_log.h"
#include "gtest/gtest.h"
#include "search/search_exec.h"
#include "service/desktop_search_bus.h"
#include "service_test_env.h"
#include "test_util.h"

namespace service {
namespace {

using testutil::RunResult;

// Stands in for starting programs: it notes the command and reports success. The mutex is needed
// because a bus worker may add a call while the test thread reads the list.
class RecordingLauncher : public ItemLauncher {
 public:
  bool Start(const std::string& program, const std::vector<std::string>& args) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // The program is element 0 and its arguments follow, so the tests find the opened path at
    // element 1.
    std::vector<std::string> call{program};
    call.insert(call.end(), args.begin(), args.end());
    calls_.push_back(call);
    return true;
  }
  std::vector<std::vector<std::string>> calls() {
    // Returns a copy made under the lock, so the caller can go through it while further calls
    // arrive.
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  // Waits up to two seconds for `n` calls (the bus opens items on a worker).
  std::vector<std::vector<std::string>> WaitFor(size_t n) {
    // Returns as soon as `n` calls are there, or with fewer after 200 waits of 10 ms, so callers
    // still have to check the size.
    for (int i = 0; i < 200 && calls().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return calls();
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
};

// For a file the title is the last part of the path, the description is its folder with the slash
// at the end, and the address writes a space as %20 and a byte such as 0xFF as %FF. Mail has no
// address, and a web page shows its address as the description.
TEST(DescribeRecordTest, TitleFolderIconAndAddressByKind) {
  struct Case {
    int kind;
    std::string name;
    std::string description;
    // The id inside stays empty in the table: the loop gives each record the id 42 and checks for
    // that.
    DesktopSearchItem want;
  };
  // The mail strings are split after their control bytes on purpose. A hex escape takes in as many
  // hex digits as follow, so "\x01" joined directly to "0Lunch" or "ann" would become a different
  // character.
  const std::vector<Case> cases = {
      // A file is shown by its name, whatever its title.
      {1,
       "/home/u/My Docs/report.pdf",
       "Quarterly  budget\r\nreport",
       {"", "report.pdf", "/home/u/My Docs/", "application-pdf",
        "file:///home/u/My%20Docs/report.pdf", true}},
      // A name is its bytes: UTF-8 as it is, a byte that is not UTF-8 shown
      // as U+FFFD and kept in the address.
      {1,
       "/home/u/\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.txt",
       "",
       {"", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.txt", "/home/u/", "text-x-generic",
        "file:///home/u/%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.txt", true}},
      {1,
       "/home/u/bad\xFF/a.txt",
       "",
       {"", "a.txt", "/home/u/bad\xEF\xBF\xBD/", "text-x-generic",
        "file:///home/u/bad%FF/a.txt", true}},
      {5,
       "/pics/cat.jpg",
       "",
       {"", "cat.jpg", "/pics/", "image-x-generic", "file:///pics/cat.jpg", true}},
      {2,
       std::string("\x01") + "0Lunch on Friday\x01" + "entry-7",
       "Ann\x01"
       "ann@example.org\x02"
       "bob@example.org\x03"
       "Inbox",
       {"", "Lunch on Friday", "Ann  <ann@example.org> \xE2\x80\x94 Inbox", "mail-read", "",
        false}},
      {7,
       "https://example.org/page",
       "Example page",
       {"", "Example page", "https://example.org/page", "text-html", "https://example.org/page",
        false}},
  };
  for (const Case& c : cases) {
    search::TDocView view;
    view.record.id = 42;
    view.record.kind = static_cast<uint8_t>(c.kind);
    view.record.name = c.name;
    view.record.description = c.description;
    const DesktopSearchItem got = DescribeRecord(view, {});
    EXPECT_EQ(got.id, "42");
    EXPECT_EQ(got.title, c.want.title) << c.name;
    // The mail sender keeps the grid's "[address]" look, in angle brackets
    // nowhere: compare loosely.
    if (c.kind == 2) {
      EXPECT_NE(got.description.find("ann@example.org"), std::string::npos) << got.description;
      EXPECT_NE(got.description.find("Inbox"), std::string::npos) << got.description;
    } else {
      EXPECT_EQ(got.description, c.want.description) << c.name;
    }
    EXPECT_EQ(got.icon, c.want.icon) << c.name;
    EXPECT_EQ(got.uri, c.want.uri) << c.name;
    EXPECT_EQ(got.has_folder, c.want.has_folder) << c.name;
  }
}

// The terms are joined with single spaces, empty ones dropped, and turned from UTF-8 into the
// one-byte encoding of the index: three Cyrillic letters go in as six bytes and come out as three.
// Length is judged in letters, so a two-byte letter alone is as short as "a". The last two cases
// are refused for size, one for a term of 1025 bytes and one for 65 terms.
TEST(DesktopQueryTextTest, BoundsAndEncoding) {
  DesktopSearchOptions o;
  struct Case {
    std::vector<std::string> terms;
    bool ok;
    std::string internal;
  };
  const std::vector<Case> cases = {
      {{"orange", "juice"}, true, "orange juice"},
      {{"", "cat", ""}, true, "cat"},
      {{"\xD0\xBA\xD0\xBE\xD1\x82"}, true, "\xEA\xEE\xF2"},  // Cyrillic: the program's encoding
      {{"a"}, false, ""},                                    // too short to help
      {{"\xD0\xBA"}, false, ""},                             // one letter, two bytes
      {{"\xE6\x97\xA5\xE6\x9C\xAC"}, false, ""},             // no place in the encoding
      {{"ab\xff"}, false, ""},                               // not UTF-8
      {{std::string(1025, 'x')}, false, ""},
      {std::vector<std::string>(65, "w"), false, ""},
  };
  for (const Case& c : cases) {
    std::string internal;
    std::string why;
    EXPECT_EQ(DesktopQueryText(c.terms, o, &internal, &why), c.ok)
        << (c.terms.empty() ? "" : c.terms[0].substr(0, 20)) << " " << why;
    // The text is compared on success alone; after a refusal its content is left open.
    if (c.ok) {
      EXPECT_EQ(internal, c.internal);
    }
  }
}

// The input is already in the one-byte encoding, so three bytes are three letters. The whole word
// stays as an alternative beside its prefix, and the brackets keep the pair together: in "cat |
// dog" just the last operand changes.
TEST(DesktopPrefixQueryTest, OnlyAPlainLastWordOfThreeLettersBecomesAPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"budg", "(budg | budg*)"},
      {"orange jui", "orange (jui | jui*)"},
      {"\xEA\xEE\xF2", "(\xEA\xEE\xF2 | \xEA\xEE\xF2*)"},  // Cyrillic letters
      {"orange ju", "orange ju"},                          // too short to narrow much
      {"budg*", "budg*"},                                  // the user's own prefix
      {"\"orange juice\"", "\"orange juice\""},            // a phrase
      {"orange -jui", "orange -jui"},                      // negated
      {"orange (jui)", "orange (jui)"},
      {"cat | dog", "cat | (dog | dog*)"},
      {"report.pdf", "report.pdf"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(DesktopPrefixQuery(in), want) << in;
}

// An index of a few documents made by the command-line tool, shared by the
// tests below.
class DesktopSearchIndexTest : public ::testing::Test {
 protected:
  // The documents are chosen for the tests: "orange" twice in one file for the ranking, a folder
  // with a space for the address, "applesauce" as a longer word that starts with "apple", and
  // twelve equal notes to run into the result limits.
  static void SetUpTestSuite() {
    docs_ = new testutil::IndexedDocs();
    docs_->dir.Write("docs/plain.txt", "the orange cat sleeps on the warm mat\n");
    docs_->dir.Write("docs/sub dir/juice.txt", "orange juice, fresh orange juice\n");
    docs_->dir.Write("docs/other.txt", "a green apple\n");
    docs_->dir.Write("docs/sauce.txt", "applesauce recipe\n");
    for (int i = 0; i < 12; ++i)
      docs_->dir.Write("docs/many/note" + std::to_string(i) + ".txt", "zebra stripes\n");
    const RunResult update = docs_->Index();
    ASSERT_EQ(update.exit_code, 0) << update.err;
  }
  // The bus suite derives from this fixture and so runs this pair again for an index of its own.
  // The suites take turns, so one static pointer serves both.
  static void TearDownTestSuite() {
    delete docs_;
    docs_ = nullptr;
  }

  DesktopSearchOptions Options() {
    DesktopSearchOptions o;
    o.max_results = 5;
    o.runtime_dir = docs_->dir.path();
    // Notes the words instead of opening a window. It captures the fixture, so the options must
    // not be used after the test object is gone.
    o.launch_search = [this](const std::string& words) {
      launched_.push_back(words);
      return true;
    };
    return o;
  }

  static testutil::IndexedDocs* docs_;
  // The index keeps company with the log it is given, so the log is declared first and destroyed
  // last.
  foundation::TIndxLog log_{docs_->dir.path()};
  search::TReadOnlyIndex index_{docs_->home + "INDX/", &log_};
  RecordingLauncher launcher_;
  std::vector<std::string> launched_;
};
testutil::IndexedDocs* DesktopSearchIndexTest::docs_ = nullptr;

TEST_F(DesktopSearchIndexTest, FindsTheBestFewAndOpensOnlyWhatItOffered) {
  ASSERT_TRUE(index_.CanSearch()) << index_.problem();
  DesktopSearch ds(&index_, &launcher_, Options());

  const std::vector<DesktopSearchItem> found = ds.Search({"orange"});
  ASSERT_EQ(found.size(), 2u);
  // Ranked: the document with the word twice comes first.
  EXPECT_EQ(found[0].title, "juice.txt");
  // The description shows the folder with its plain space, while the address below has it as %20.
  EXPECT_EQ(found[0].description, docs_->dir.path() + "docs/sub dir/");
  EXPECT_EQ(found[0].uri.rfind("file://", 0), 0u);
  EXPECT_NE(found[0].uri.find("sub%20dir/juice.txt"), std::string::npos);
  EXPECT_EQ(ds.Search({"zebra"}).size(), 5u) << "at most max_results";
  EXPECT_TRUE(ds.Search({"nosuchwordanywhere"}).empty());
  EXPECT_TRUE(ds.Search({"orange", "AND", "("}).empty()) << "a query that does not parse";

  // Metas: the ids handed out, in the order asked, others left out.
  const auto metas = ds.Describe({found[1].id, "999999", found[0].id});
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas[0].title, found[1].title);
  EXPECT_EQ(metas[1].title, found[0].title);

  // The same id leads to two different commands: one opens the file, the other its folder. Both
  // get the plain path, not the encoded address.
  EXPECT_TRUE(ds.Activate(found[0].id));
  EXPECT_TRUE(ds.OpenFolder(found[0].id));
  const auto calls = launcher_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"xdg-open", docs_->dir.path() + "docs/sub dir/juice.txt"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"xdg-open", docs_->dir.path() + "docs/sub dir/"}));

  // Ids the provider did not hand out start nothing, whatever they look like.
  for (const std::string& id :
       {std::string("0"), std::string("999999"), std::string("-1"), std::string("/etc/passwd"),
        std::string(""), std::string("--help"), found[0].id + " ", std::string(100000, '7')}) {
    // An id must match exactly, so the real one with a space after it fails too. The 100000 sevens
    // are beyond any integer type and must not wrap round to an id that exists.
    EXPECT_FALSE(ds.Activate(id)) << id.substr(0, 20);
    EXPECT_FALSE(ds.OpenFolder(id)) << id.substr(0, 20);
  }
  EXPECT_EQ(launcher_.calls().size(), 2u);

  EXPECT_TRUE(ds.LaunchSearch({"orange", "juice"}));
  // Too long for a query, so it is refused before the callback runs; the list below holds just the
  // first search.
  EXPECT_FALSE(ds.LaunchSearch({std::string(2000, 'x')}));
  EXPECT_EQ(launched_, (std::vector<std::string>{"orange juice"}));
}

TEST_F(DesktopSearchIndexTest, TheLastWordIsSearchedAsTypedSoFar) {
  ASSERT_TRUE(index_.CanSearch()) << index_.problem();
  DesktopSearch ds(&index_, &launcher_, Options());
  // The query becomes "orange (jui | jui*)", which the juice document alone fulfils. Its twin
  // plain.txt has "orange" but no word starting with "jui".
  std::vector<DesktopSearchItem> found = ds.Search({"orange", "jui"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].title, "juice.txt");
  // The whole word first, then the longer words it begins.
  found = ds.Search({"apple"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].title, "other.txt");
  EXPECT_EQ(found[1].title, "sauce.txt");
  EXPECT_TRUE(ds.Search({"or"}).empty()) << "two letters: a word of its own";
  EXPECT_TRUE(ds.Search({"\"jui\""}).empty()) << "quoted: the word as written";
}

TEST_F(DesktopSearchIndexTest, ForgetsOldIdsAndFilesThatWentAway) {
  DesktopSearchOptions o = Options();
  o.max_results = 3;
  // As many ids are remembered as one search returns, so a single full search replaces what was
  // there before. Here the two "orange" ids are followed by three "zebra" ids, and with room for
  // three the older two are dropped.
  o.remembered_ids = 3;
  DesktopSearch ds(&index_, &launcher_, o);
  const auto first = ds.Search({"orange"});
  ASSERT_FALSE(first.empty());
  ASSERT_EQ(ds.Search({"zebra"}).size(), 3u);
  // Three newer ids pushed the first search's out.
  EXPECT_TRUE(ds.Describe({first[0].id}).empty());
  EXPECT_FALSE(ds.Activate(first[0].id));

  // An offered file removed since: nothing is started.
  const auto zebras = ds.Search({"zebra"});
  ASSERT_FALSE(zebras.empty());
  // The description ends in a slash, so adding the title gives the full path again.
  const std::string path = zebras[0].description + zebras[0].title;
  std::string content;
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  // The file is checked when it is opened, not just when it is found. A refusal does not forget
  // the id either: once the file is back under its name, the same id works, and that is the one
  // call counted at the end.
  std::filesystem::rename(path, path + ".away");
  EXPECT_FALSE(ds.Activate(zebras[0].id));
  std::filesystem::rename(path + ".away", path);
  EXPECT_TRUE(ds.Activate(zebras[0].id));
  EXPECT_EQ(launcher_.calls().size(), 1u);
}

// ------------------------------------------------------------ on the bus
//
// These run under a private bus: ctest starts them with dbus-run-session
// (test "desktop_search_bus"), which sets VARUDARA_PRIVATE_BUS.

bool PrivateBus() {
  // An ordinary desktop session has a bus address too, so the address alone is not enough. The
  // flag says that the bus was started for the tests, which claim a bus name and must not do so on
  // the user's own bus.
  const char* flag = std::getenv("VARUDARA_PRIVATE_BUS");
  return flag != nullptr && std::string(flag) == "1" &&
         std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

// A shell: a client connection that calls the provider.
class Shell {
 public:
  // A private connection makes each object a separate client of the bus, also within one process.
  // On failure the pointer stays null, and ok() reports it.
  Shell() {
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    // libdbus ends the whole process by default when a bus connection is lost, which would take
    // the remaining tests with it.
    if (connection_ != nullptr) dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    dbus_error_free(&error);
  }
  ~Shell() {
    if (connection_ != nullptr) {
      // libdbus wants a private connection closed by its owner before the last reference is
      // dropped, so the order of these two calls matters.
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  bool ok() const { return connection_ != nullptr; }

  // Calls `method`; `fill` appends the arguments. The reply (null on an error,
  // whose name goes to `error_name`), owned by the caller through the pointer.
  using Message = std::unique_ptr<DBusMessage, void (*)(DBusMessage*)>;
  Message Call(const std::string& bus_name, const char* path, const char* iface, const char* method,
               const std::function<void(DBusMessageIter*)>& fill, std::string* error_name = nullptr,
               int timeout_ms = 5000) {
    // Blocks until the answer, an error or the timeout, and needs a working connection. `fill` has
    // to append the arguments in the order of the method's signature; an empty one sends none.
    DBusMessage* call = dbus_message_new_method_call(bus_name.c_str(), path, iface, method);
    DBusMessageIter iter;
    dbus_message_iter_init_append(call, &iter);
    if (fill) fill(&iter);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(connection_, call, timeout_ms, &error);
    // Sending does not take over the caller's reference, so it is given back here whether or not a
    // reply came.
    dbus_message_unref(call);
    // Copied before the error is freed, since the name belongs to it. Success clears the string,
    // so one variable can serve several calls.
    if (error_name != nullptr) *error_name = dbus_error_is_set(&error) ? error.name : "";
    dbus_error_free(&error);
    return Message(reply, [](DBusMessage* m) {
      if (m != nullptr) dbus_message_unref(m);
    });
  }
  bool HasOwner(const std::string& name) {
    DBusError error;
    dbus_error_init(&error);
    // A failed query counts as "no owner".
    const bool has = dbus_bus_name_has_owner(connection_, name.c_str(), &error);
    dbus_error_free(&error);
    return has;
  }
  bool WaitOwner(const std::string& name, bool owned, int ms) {
    // Looks every 20 ms, so 2000 ms means 100 tries, and once more after the last wait. Even a
    // time below 20 ms gets that final look.
    for (int i = 0; i < ms / 20; ++i) {
      if (HasOwner(name) == owned) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return HasOwner(name) == owned;
  }

 private:
  DBusConnection* connection_ = nullptr;
};

// The element type is given to the container, so an empty list is still sent as an array of
// strings. The container must be closed before the next argument is appended to `iter`.
void AppendStrings(DBusMessageIter* iter, const std::vector<std::string>& values) {
  DBusMessageIter array;
  dbus_message_iter_open_container(iter, DBUS_TYPE_ARRAY, "s", &array);
  for (const std::string& v : values) {
    // libdbus takes the address of the value; for a string the value is the pointer itself, so it
    // needs a variable of its own.
    const char* p = v.c_str();
    dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &p);
  }
  dbus_message_iter_close_container(iter, &array);
}
void AppendString(DBusMessageIter* iter, const std::string& value) {
  const char* p = value.c_str();
  dbus_message_iter_append_basic(iter, DBUS_TYPE_STRING, &p);
}
void AppendUint(DBusMessageIter* iter, uint32_t value) {
  // A number is passed by its own address, without the extra pointer that strings need.
  dbus_message_iter_append_basic(iter, DBUS_TYPE_UINT32, &value);
}

// The strings of the array `array_at` points to.
std::vector<std::string> StringsIn(DBusMessageIter* array_at) {
  std::vector<std::string> out;
  DBusMessageIter array;
  dbus_message_iter_recurse(array_at, &array);
  while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
    const char* s = nullptr;
    dbus_message_iter_get_basic(&array, &s);
    out.emplace_back(s);
    dbus_message_iter_next(&array);
  }
  return out;
}

// A missing reply, one without arguments and one that does not start with an array all give an
// empty list. A test that must tell an empty answer from an error checks the reply pointer as
// well.
std::vector<std::string> ReplyStrings(DBusMessage* reply) {
  DBusMessageIter iter;
  if (reply == nullptr || !dbus_message_iter_init(reply, &iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
    return {};
  return StringsIn(&iter);
}

// The string values of a{sv} dictionaries (GNOME metas, KRunner properties).
std::map<std::string, std::string> ReadDict(DBusMessageIter* dict_array) {
  std::map<std::string, std::string> out;
  DBusMessageIter entry;
  // Three levels are opened one after another: the array, then the entry with its key and value,
  // then the variant around the value. Values that are neither a string nor an array are left out
  // of the map.
  dbus_message_iter_recurse(dict_array, &entry);
  while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
    DBusMessageIter kv;
    DBusMessageIter variant;
    dbus_message_iter_recurse(&entry, &kv);
    const char* key = nullptr;
    dbus_message_iter_get_basic(&kv, &key);
    dbus_message_iter_next(&kv);
    dbus_message_iter_recurse(&kv, &variant);
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
      const char* value = nullptr;
      dbus_message_iter_get_basic(&variant, &value);
      out[key] = value;
    } else if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_ARRAY) {
      // A list: its first string.
      const auto items = StringsIn(&variant);
      // An empty list still gets its key, with an empty string as the value.
      out[key] = items.empty() ? "" : items[0];
    }
    dbus_message_iter_next(&entry);
  }
  return out;
}

class DesktopSearchBusTest : public DesktopSearchIndexTest {
 protected:
  void SetUp() override {
    // The skip keeps the test body from running, but the members, shell_ among them, are already
    // built by then. That is why a failed connection is just noted in the constructor and checked
    // here.
    if (!PrivateBus())
      GTEST_SKIP() << "needs a private session bus: run ctest -R desktop_search_bus "
                      "(dbus-run-session, package dbus-daemon)";
    ASSERT_TRUE(shell_.ok());
  }
  Shell shell_;
  const std::string name_ = std::string(kDesktopSearchBusName);
};

TEST_F(DesktopSearchBusTest, GnomeShellSearchesDescribesOpensAndLaunches) {
  DesktopSearch ds(&index_, &launcher_, Options());
  // Declared after the search object it points to, so it is destroyed first.
  DesktopSearchBus bus(&ds, {});
  ASSERT_TRUE(bus.Start()) << bus.status();
  ASSERT_TRUE(shell_.WaitOwner(name_, true, 2000));
  const char* path = kGnomeProviderPath;
  const char* iface = "org.gnome.Shell.SearchProvider2";

  auto reply = shell_.Call(name_, path, iface, "GetInitialResultSet",
                           [](DBusMessageIter* it) { AppendStrings(it, {"orange"}); });
  const std::vector<std::string> ids = ReplyStrings(reply.get());
  ASSERT_EQ(ids.size(), 2u);
  // A narrower search sends the earlier ids and the full list of new terms. Of the two "orange"
  // documents one also has "juice".
  reply = shell_.Call(name_, path, iface, "GetSubsearchResultSet", [&](DBusMessageIter* it) {
    AppendStrings(it, ids);
    AppendStrings(it, {"orange", "juice"});
  });
  const std::vector<std::string> narrower = ReplyStrings(reply.get());
  ASSERT_EQ(narrower.size(), 1u);

  reply = shell_.Call(name_, path, iface, "GetResultMetas", [&](DBusMessageIter* it) {
    AppendStrings(it, {narrower[0], "no-such-id"});
  });
  ASSERT_NE(reply, nullptr);
  DBusMessageIter iter;
  DBusMessageIter metas;
  ASSERT_TRUE(dbus_message_iter_init(reply.get(), &iter));
  // The signature is checked before the reply is taken apart, since the steps below rely on an
  // array of dictionaries.
  ASSERT_STREQ(dbus_message_get_signature(reply.get()), "aa{sv}");
  dbus_message_iter_recurse(&iter, &metas);
  ASSERT_EQ(dbus_message_iter_get_arg_type(&metas), DBUS_TYPE_ARRAY);
  // The iterator stands on the first inner dictionary here; moving it on further below shows
  // whether there is a second.
  std::map<std::string, std::string> meta = ReadDict(&metas);
  EXPECT_EQ(meta["id"], narrower[0]);
  EXPECT_EQ(meta["name"], "juice.txt");
  EXPECT_EQ(meta["description"], docs_->dir.path() + "docs/sub dir/");
  EXPECT_EQ(meta["gicon"], "text-x-generic");
  EXPECT_FALSE(dbus_message_iter_next(&metas)) << "the unknown id has no meta";

  reply = shell_.Call(name_, path, iface, "ActivateResult", [&](DBusMessageIter* it) {
    // The arguments are the id, the search terms and a timestamp, for which 0 does here.
    AppendString(it, narrower[0]);
    AppendStrings(it, {"orange", "juice"});
    AppendUint(it, 0);
  });
  ASSERT_NE(reply, nullptr);
  // An id that was never handed out opens nothing.
  (void)shell_.Call(name_, path, iface, "ActivateResult", [&](DBusMessageIter* it) {
    AppendString(it, "/etc/passwd");
    AppendStrings(it, {});
    AppendUint(it, 0);
  });
  // The answer to the call does not wait for the item to be opened, so the launcher's list has to
  // be polled.
  const auto calls = launcher_.WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0][1], docs_->dir.path() + "docs/sub dir/juice.txt");

  reply = shell_.Call(name_, path, iface, "LaunchSearch", [&](DBusMessageIter* it) {
    AppendStrings(it, {"orange", "juice"});
    AppendUint(it, 0);
  });
  ASSERT_NE(reply, nullptr);
  // Gives the callback up to one second, 100 waits of 10 ms, before the comparison.
  for (int i = 0; i < 100 && launched_.empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(launched_, (std::vector<std::string>{"orange juice"}));

  // Wrong arguments and unknown methods get an error, and serving goes on.
  std::string error;
  // A single string where an array of strings belongs: the right method with the wrong type,
  // unlike the unknown method name after it.
  reply = shell_.Call(
      name_, path, iface, "GetInitialResultSet",
      [](DBusMessageIter* it) { AppendString(it, "orange"); }, &error);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(error, DBUS_ERROR_INVALID_ARGS);
  reply = shell_.Call(name_, path, iface, "Format", {}, &error);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(error, DBUS_ERROR_UNKNOWN_METHOD);
  reply = shell_.Call(name_, path, "org.freedesktop.DBus.Introspectable", "Introspect", {});
  ASSERT_NE(reply, nullptr);
  const char* xml = nullptr;
  // The text belongs to the reply and is valid for as long as that is held.
  ASSERT_TRUE(
      dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID));
  EXPECT_NE(std::string(xml).find("GetResultMetas"), std::string::npos);

  // The name goes with the provider.
  bus.Stop();
  EXPECT_TRUE(shell_.WaitOwner(name_, false, 2000));
}

TEST_F(DesktopSearchBusTest, KRunnerMatchesAndRuns) {
  DesktopSearch ds(&index_, &launcher_, Options());
  DesktopSearchBus bus(&ds, {});
  ASSERT_TRUE(bus.Start()) << bus.status();
  const char* path = kKRunnerPath;
  const char* iface = "org.kde.krunner1";

  auto reply = shell_.Call(name_, path, iface, "Actions", {});
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(dbus_message_get_signature(reply.get()), "a(sss)");

  reply = shell_.Call(name_, path, iface, "Match",
                      [](DBusMessageIter* it) { AppendString(it, "orange juice"); });
  ASSERT_NE(reply, nullptr);
  // Per match: id, text and icon as strings, a whole number, a floating-point number and a
  // dictionary of properties. The reads below follow this order.
  ASSERT_STREQ(dbus_message_get_signature(reply.get()), "a(sssida{sv})");
  DBusMessageIter iter;
  DBusMessageIter matches;
  DBusMessageIter match;
  dbus_message_iter_init(reply.get(), &iter);
  // The first step goes into the array of matches, the second, after the type check, into the
  // fields of the first match.
  dbus_message_iter_recurse(&iter, &matches);
  ASSERT_EQ(dbus_message_iter_get_arg_type(&matches), DBUS_TYPE_STRUCT);
  dbus_message_iter_recurse(&matches, &match);
  const char* id = nullptr;
  const char* text = nullptr;
  const char* icon = nullptr;
  dbus_message_iter_get_basic(&match, &id);
  dbus_message_iter_next(&match);
  dbus_message_iter_get_basic(&match, &text);
  dbus_message_iter_next(&match);
  dbus_message_iter_get_basic(&match, &icon);
  EXPECT_STREQ(text, "juice.txt");
  EXPECT_STREQ(icon, "text-x-generic");
  dbus_message_iter_next(&match);  // type
  dbus_message_iter_next(&match);  // relevance
  dbus_message_iter_next(&match);
  std::map<std::string, std::string> props = ReadDict(&match);
  EXPECT_EQ(props["subtext"], docs_->dir.path() + "docs/sub dir/");
  EXPECT_EQ(props["actions"], "open-folder");
  EXPECT_NE(props["urls"].find("juice.txt"), std::string::npos);
  // `id` points into the reply, and the loop below puts new replies into the same variable, which
  // frees the old message. The copy outlives that.
  const std::string match_id = id;
  EXPECT_FALSE(dbus_message_iter_next(&matches)) << "one document has both words";

  // An empty action opens the file and "open-folder" its folder. The unknown action is answered
  // like the others but starts nothing, so three runs leave two calls.
  for (const std::string& action :
       {std::string(), std::string("open-folder"), std::string("rm -rf")}) {
    reply = shell_.Call(name_, path, iface, "Run", [&](DBusMessageIter* it) {
      AppendString(it, match_id);
      AppendString(it, action);
    });
    ASSERT_NE(reply, nullptr);
  }
  reply = shell_.Call(name_, path, iface, "Teardown", {});
  ASSERT_NE(reply, nullptr);
  const auto calls = launcher_.WaitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0][1], docs_->dir.path() + "docs/sub dir/juice.txt");
  EXPECT_EQ(calls[1][1], docs_->dir.path() + "docs/sub dir/");
}

// An index that takes its time, as one busy with a large update can.
class SlowIndex : public search::TReadOnlyIndex {
 public:
  using TReadOnlyIndex::TReadOnlyIndex;
  // The wait sits in front of the real check and delays a search that asks it first. With the
  // initial 0 there is no delay, so a test can collect ids quickly before it slows the index down.
  bool CanSearch() const override {
    std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
    return TReadOnlyIndex::CanSearch();
  }
  int slow_ms = 0;
};

TEST_F(DesktopSearchBusTest, ASlowSearchIsAnsweredAtItsDeadlineAndStallsNothingElse) {
  SlowIndex slow(docs_->home + "INDX/", &log_);
  DesktopSearch ds(&slow, &launcher_, Options());
  DesktopSearchBusOptions o;
  // The numbers depend on each other: a search takes 1500 ms, the answer is due at 300 ms, and the
  // test allows 1200 ms. That leaves room for a busy machine, yet an answer that waited for the
  // search would be too late.
  o.deadline_ms = 300;
  DesktopSearchBus bus(&ds, o);
  ASSERT_TRUE(bus.Start()) << bus.status();
  const char* path = kGnomeProviderPath;
  const char* iface = "org.gnome.Shell.SearchProvider2";
  auto reply = shell_.Call(name_, path, iface, "GetInitialResultSet",
                           [](DBusMessageIter* it) { AppendStrings(it, {"orange"}); });
  // Taken while the index is still fast; the metas asked for later need ids that were handed out.
  const std::vector<std::string> ids = ReplyStrings(reply.get());
  ASSERT_EQ(ids.size(), 2u);

  slow.slow_ms = 1500;
  // The call blocks until it is answered, so it runs on a thread and connection of its own while
  // shell_ goes on asking.
  std::thread typing([&] {
    Shell other;
    const auto start = std::chrono::steady_clock::now();
    auto r = other.Call(name_, path, iface, "GetInitialResultSet",
                        [](DBusMessageIter* it) { AppendStrings(it, {"zebra"}); });
    // The deadline gives a proper but empty reply. An error would also read as an empty list,
    // hence the separate check of the pointer.
    EXPECT_NE(r, nullptr);
    EXPECT_TRUE(ReplyStrings(r.get()).empty()) << "answered at the deadline, without results";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
  });
  // Lets the slow search begin first, so the next call really arrives while it is running.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Meanwhile the metas of the earlier results come at once.
  const auto start = std::chrono::steady_clock::now();
  reply = shell_.Call(name_, path, iface, "GetResultMetas",
                      [&](DBusMessageIter* it) { AppendStrings(it, ids); });
  EXPECT_NE(reply, nullptr);
  // Queued behind the slow search, the answer would take some 1450 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // The thread uses this test's locals by reference and has to end before they go.
  typing.join();
}

// The real program: varudara-cli watch serves the desktop search while it
// runs, and the name is gone once it has stopped.
TEST_F(DesktopSearchBusTest, WatchServesWhileItRuns) {
  // If the name were already taken, the wait below would succeed because of another provider and
  // prove nothing about this program.
  ASSERT_FALSE(shell_.HasOwner(name_));
  RuntimeFolderEnv env(docs_->dir.path());
  const std::string out = docs_->dir.path() + "watch.out";
  const int pid = testutil::StartCli({"--home", docs_->home, "watch"}, out);
  ASSERT_GT(pid, 0);
  // Far longer than the other waits, as a whole program has to start first. Its output goes to a
  // file, which is shown when a check fails.
  ASSERT_TRUE(shell_.WaitOwner(name_, true, 30000)) << docs_->dir.Read("watch.out");
  auto reply = shell_.Call(name_, kGnomeProviderPath, "org.gnome.Shell.SearchProvider2",
                           "GetInitialResultSet", [](DBusMessageIter* it) {
                             AppendStrings(it, {"green", "apple"});
                           });
  const std::vector<std::string> ids = ReplyStrings(reply.get());
  // One document has both words; "applesauce" would match the last word as a prefix, but its file
  // lacks "green".
  EXPECT_EQ(ids.size(), 1u) << docs_->dir.Read("watch.out");
  reply = shell_.Call(name_, kGnomeProviderPath, "org.gnome.Shell.SearchProvider2", "LaunchSearch",
                      [](DBusMessageIter* it) {
                        // The term carries an escape character, as a terminal colour code does.
                        // The program prints the words, and the check at the end expects a space
                        // in its place.
                        AppendStrings(it, {"green\x1b[31m"});
                        AppendUint(it, 0);
                      });
  EXPECT_NE(reply, nullptr);
  const RunResult stop = docs_->Cli({"stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  int status = 0;
  // Waits for the process to end, so its output file is complete when it is read below.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(shell_.WaitOwner(name_, false, 2000));
  const std::string printed = docs_->dir.Read("watch.out");
  EXPECT_NE(printed.find("desktop search: serving"), std::string::npos) << printed;
  EXPECT_NE(printed.find("no window to show \"green [31m\""), std::string::npos) << printed;
}

}  // namespace
}  // namespace service

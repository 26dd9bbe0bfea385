/*
 * Runs the command-line program against a temporary home folder and checks its exit codes, its
 * output and the conf.txt it leaves. Folders and settings pass from one call to the next through
 * that home, so tests read conf.txt between calls or write it beforehand. Later tests choose the
 * home through environment variables, and the last one builds an index and searches it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "test_util.h"

namespace {

class FoldersCommandTest : public testing::Test {
 protected:
  // The folders to index are made up front because adding a missing one is refused. One name has a
  // space in it, to show that such a path survives the settings file and the listing.
  FoldersCommandTest() {
    home_ = dir_.path() + "home/";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(dir_.path() + "docs");
    std::filesystem::create_directories(dir_.path() + "music box");
  }
  testutil::RunResult Run(std::vector<std::string> args) {
    // The home option goes in front of the command, so that the tests touch only the temporary
    // settings.
    args.insert(args.begin(), {"--home", home_});
    return testutil::RunCli(args);
  }
  std::string Conf() const { return dir_.Read("home/conf.txt"); }

  testutil::TempDir dir_;
  std::string home_;
};

TEST_F(FoldersCommandTest, AddListRemove) {
  const std::string docs = dir_.path() + "docs/";
  const std::string music = dir_.path() + "music box/";
  auto r = Run({"folders", "add", dir_.path() + "docs", music});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Added: " + docs), std::string::npos);
  EXPECT_NE(Conf().find("[file_dirs]\n"), std::string::npos);
  // A folder is stored as a key with an empty value and gains a trailing slash. The newline in
  // front ties the match to the start of a line.
  EXPECT_NE(Conf().find("\n" + docs + "=\n"), std::string::npos);
  EXPECT_NE(Conf().find("\n" + music + "=\n"), std::string::npos);

  // This spelling reduces to the same docs/ path, so the folder is recognised as a duplicate,
  // which counts as success and not as an error.
  r = Run({"folders", "add", dir_.path() + "./docs/../docs//"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Already indexed: " + docs), std::string::npos);

  r = Run({"folders"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(docs + "\n"), std::string::npos);
  EXPECT_NE(r.out.find(music + "\n"), std::string::npos);

  r = Run({"folders", "remove", docs});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Conf().find("\n" + docs + "="), std::string::npos);
  EXPECT_NE(Conf().find("\n" + music + "=\n"), std::string::npos);
  r = Run({"folders"});
  EXPECT_EQ(r.out.find(docs + "\n"), std::string::npos);
}

TEST_F(FoldersCommandTest, RefusedFoldersChangeNothing) {
  // One stored folder gives the refused calls a settings file that they could damage.
  ASSERT_EQ(Run({"folders", "add", dir_.path() + "docs"}).exit_code, 0);
  const std::string before = Conf();
  const std::string file = dir_.Write("plain.txt", "text");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The second case puts a good folder before a plain file: the whole call must be refused, so the
  // good folder is not stored either.
  const Case cases[] = {
      {{"folders", "add", dir_.path() + "missing"}, "does not exist"},
      {{"folders", "add", dir_.path() + "music box", file}, "is not a folder"},
      {{"folders", "add", dir_.path() + "bad\xFF" + "name"}, "does not exist"},
      {{"folders", "add", "/media/someone/stick"}, ""},
      {{"folders", "remove", dir_.path() + "music box"}, "is not among"},
      {{"folders", "add"}, "needs at least one folder"},
      {{"folders", "shuffle"}, "unknown action"},
      {{"folders", "add", "--force", dir_.path() + "docs"}, "unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Comparing the whole file also catches a partial add or a needless rewrite.
    EXPECT_EQ(Conf(), before);
  }
}

TEST_F(FoldersCommandTest, NamesWithEqualsSignsAreRefused) {
  std::filesystem::create_directories(dir_.path() + "a=b");
  // In conf.txt the path stands before an equals sign, so a path that holds one could not be told
  // from its value when read back.
  const auto r = Run({"folders", "add", dir_.path() + "a=b"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("cannot be stored"), std::string::npos) << r.err;
}

TEST_F(FoldersCommandTest, FolderNamesOfAnyKindRoundTrip) {
  const std::string name =
      dir_.path() + "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B";
  const std::string bad = dir_.path() + "bad\xFF";  // not UTF-8
  std::filesystem::create_directories(name);
  std::filesystem::create_directories(bad);
  ASSERT_EQ(Run({"folders", "add", name, bad}).exit_code, 0);
  const auto r = Run({"folders"});
  EXPECT_NE(r.out.find(name + "/\n"), std::string::npos) << r.out;
  // The byte FF cannot be shown as UTF-8, so the listing prints the replacement character, EF BF
  // BD, in its place. The stored form keeps the real byte as %FF.
  EXPECT_NE(r.out.find(dir_.path() + "bad\xEF\xBF\xBD/\n"), std::string::npos) << r.out;
  // conf.txt is UTF-8 with a byte-order mark; a name that is not UTF-8 is
  // written in the %XX form.
  const std::string conf = Conf();
  EXPECT_TRUE(conf.starts_with("\xEF\xBB\xBF")) << conf;
  EXPECT_NE(conf.find("\n" + name + "/="), std::string::npos) << conf;
  EXPECT_NE(conf.find("\nbytes:" + dir_.path() + "bad%FF/="), std::string::npos) << conf;
  // Removed by the name it has.
  ASSERT_EQ(Run({"folders", "remove", bad}).exit_code, 0);
  EXPECT_EQ(Run({"folders"}).out.find("bad"), std::string::npos);
}

TEST_F(FoldersCommandTest, AnOlderSettingsFileIsReadAsWindows1251) {
  const std::string name =
      dir_.path() + "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B";
  std::filesystem::create_directories(name);
  // "Документы" as an older version wrote it: no mark, Windows-1251.
  dir_.Write("home/conf.txt",
             "[file_dirs]\n" + dir_.path() + "\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB/=\n");
  const auto r = Run({"folders"});
  // The nine single-byte letters in the file come out as eighteen bytes of UTF-8. Comparing the
  // whole output also shows that no other folder is listed.
  EXPECT_EQ(r.out, name + "/\n");
}

TEST_F(FoldersCommandTest, ConfigPrintsTheSettings) {
  dir_.Write("home/conf.txt",
             "[global]\nindx_update_intr=7200000\nindx_update_intr_tu=3\n"
             "indx_rebuild_intr=1209600000\nindx_rebuild_intr_tu=4\ncheck_system_idle=yes\n"
             "indx_system_idle_active=8000\n[1]\n3=.txt;.md\n[2]\n6=\n[update]\nurl=\n");
  const auto r = Run({"config"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Intervals are stored in milliseconds and printed in larger units: 7200000 / 3600000 is 2
  // hours, and 1209600000 / 86400000 is 14 days. The 30 seconds are not in the file, so they come
  // from a default. A section and key such as [1] and 3 are printed as [1/3].
  for (const std::string& line :
       {std::string("Index folder:      ") + home_ + "INDX/\n",
        std::string("Update interval:   2 hours (7200000 ms)\n"),
        std::string("Rebuild interval:  14 days (1209600000 ms), periodic rebuild on\n"),
        std::string("Pause while the user works: on\n"),
        std::string("8 seconds (8000 ms) while this program is active, 30 seconds (30000 ms)"),
        std::string("  [1/3] Plain Text documents: .txt;.md\n"),
        std::string("  [2/6] Outlook\n")}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n--- got:\n" << r.out;
  }
  // A format without a key in the file must not be listed.
  EXPECT_EQ(r.out.find("Word documents"), std::string::npos);
  // Reading the settings does not rewrite them.
  EXPECT_NE(Conf().find("[update]\nurl=\n"), std::string::npos);

  EXPECT_EQ(Run({"config", "extra"}).exit_code, 2);
  const auto help = Run({"config", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: varudara-cli config"), std::string::npos);
  EXPECT_EQ(Run({"folders", "--help"}).exit_code, 0);
}

TEST_F(FoldersCommandTest, LogSwitch) {
  ASSERT_EQ(Run({"config"}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(home_ + "log_0.txt"));
  dir_.Write("home/conf.txt", "[global]\nindx_update_intr=soon\n");
  // The interval "soon" is not a number. Loading goes on and the exit code stays 0, so the log is
  // where the failure shows.
  ASSERT_EQ(Run({"--log", "config"}).exit_code, 0);
  EXPECT_NE(dir_.Read("home/log_0.txt").find("Exception TIndxConf.LoadFromFile 2"),
            std::string::npos);
}

}  // namespace

namespace {

// Sets an environment variable for the lifetime of the object and puts the former state back at
// the end of the scope. An empty value removes the variable instead. The name is kept as a bare
// pointer, so it must outlive the object; the callers here pass literals.
class EnvOverride {
 public:
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    // The old value is copied at once, because the pointer from getenv may not survive the change
    // below.
    if (const char* old = std::getenv(name)) old_ = old;
    // Kept apart from the text, so that a variable that was set but empty is not restored as
    // unset.
    had_ = std::getenv(name) != nullptr;
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  ~EnvOverride() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(DataHomeTest, CommandLineThenEnvironmentThenXdg) {
  testutil::TempDir dir;
  const std::string flag_home = dir.path() + "flag";
  const std::string env_home = dir.path() + "env";
  const std::string xdg = dir.path() + "xdg";
  // Keeps a log setting inherited from the caller's environment out of these runs.
  EnvOverride log_off("VARUDARA_LOG", "");
  struct Case {
    std::string varudara_home;
    std::vector<std::string> args;
    std::string want;
  };
  // The first row sets both the option and the variable and expects the option's folder. The
  // second drops the option, and the last expects a varudara folder under the XDG one.
  const Case cases[] = {
      {env_home, {"--home", flag_home, "config"}, flag_home + "/"},
      {env_home, {"config"}, env_home + "/"},
      {"", {"config"}, xdg + "/varudara/"},
  };
  // Set for all rows, so the first two also show that XDG_DATA_HOME ranks below the others.
  EnvOverride xdg_data("XDG_DATA_HOME", xdg);
  for (const Case& c : cases) {
    EnvOverride home("VARUDARA_HOME", c.varudara_home);
    const auto r = testutil::RunCli(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Data folder:       " + c.want + "\n"), std::string::npos) << r.out;
    // The test does not create these folders, so the program must make them along with conf.txt.
    EXPECT_TRUE(std::filesystem::exists(c.want + "conf.txt")) << c.want;
  }
}

TEST_F(FoldersCommandTest, AFolderInsideAnotherIsIndexedOnce) {
  const std::string tree = dir_.path() + "tree/";
  dir_.Write("tree/top.txt", "nestword at the top\n");
  dir_.Write("tree/docs/inner.txt", "nestword inside\n");
  dir_.Write("tree/.hidden/secret.txt", "nestword hidden\n");
  ASSERT_EQ(Run({"folders", "add", tree}).exit_code, 0);
  // Both folders lie inside one already added. That is accepted with exit code 0, and the note
  // about the overlap goes to the error output.
  const auto inner = Run({"folders", "add", tree + "docs", tree + ".hidden"});
  ASSERT_EQ(inner.exit_code, 0) << inner.err;
  EXPECT_NE(inner.err.find("walked as part of " + tree), std::string::npos) << inner.err;
  ASSERT_EQ(Run({"rebuild"}).exit_code, 0);
  const auto found = Run({"search", "--limit", "0", "nestword"});
  // The dot-folder is not reached from the outer folder: it is walked on its own.
  for (const char* name : {"tree/top.txt", "tree/docs/inner.txt", "tree/.hidden/secret.txt"}) {
    const std::string path = dir_.path() + name;
    // The tab ends the path in a result line, so a longer path cannot match. The second search
    // starts just past the first hit and must find nothing: inner.txt would appear twice if it
    // were indexed through both tree/ and tree/docs/.
    const size_t first = found.out.find(path + "\t");
    ASSERT_NE(first, std::string::npos) << name << "\n" << found.out;
    EXPECT_EQ(found.out.find(path + "\t", first + 1), std::string::npos) << name << "\n"
                                                                         << found.out;
  }
}

}  // namespace

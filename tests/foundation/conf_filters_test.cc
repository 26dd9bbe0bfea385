/*
 * Checks how a TINDXCONF turns its list of enabled source formats into answers about file names,
 * and how its prohibited folder list shuts out paths. The extension tests choose formats with
 * SetSourceFormat, run FormatFilter_Build and then query through Find, a thin wrapper around
 * GetFileFormat; a change of formats is followed by a new build before the next query. The folder
 * tests fill the list by hand or with ProhibitFileDirs_BUild and then ask IsExcluded, with modes 1
 * and 2 for folder rules and mode 3 for extensions.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "conf_test_env.h"
#include "foundation/categories.h"
#include "foundation/indx_conf.h"

namespace foundation {
namespace {

// A configuration with every format enabled with its default extensions.
std::unique_ptr<TINDXCONF> DefaultConf() {
  auto conf = std::make_unique<TINDXCONF>(TINDXCONF::Kind::kLight);
  for (const SourceFormatInfo& row : kSourceFormats)
    (void)conf->SetSourceFormat(row.group, row.format_id, std::nullopt);
  // Runs after the loop, so the table is built once from the whole set of formats.
  conf->FormatFilter_Build();
  return conf;
}

// Keeps one GetFileFormat answer together, so a test can check the verdict and both ids apart.
struct Lookup {
  bool found;
  int format_id;
  int group;
};

// The ids start at zero so they are defined whether or not GetFileFormat writes them. With
// accept_known true, an extension that is known by default but not enabled is found too; with
// false it is rejected.
Lookup Find(const TINDXCONF& conf, const std::string& name, bool accept_known) {
  Lookup result{false, 0, 0};
  result.found = conf.GetFileFormat(name, accept_known, &result.format_id, &result.group);
  return result;
}

TEST(ExtensionTableTest, DefaultSourcesFindEveryFileFormat) {
  const auto conf = DefaultConf();
  struct Case {
    const char* name;
    bool found;
    int format_id;
    int group;
  };
  // Format ids repeat between groups: 10 is .ppt in group 1, .ivf in group 4 and .jpeg in group 5.
  // Both numbers are needed to name a format.
  const Case cases[] = {
      {"/home/u/report.doc", true, 1, 1},
      {"/home/u/REPORT.DOC", true, 1, 1},
      {"/home/u/sheet.xls", true, 2, 1},
      {"/home/u/main.cpp", true, 3, 1},
      {"/home/u/page.HTML", true, 4, 1},
      {"/home/u/data.xml", false, 0, 0},  // excluded whatever the sources say
      {"/home/u/slides.ppt", true, 10, 1},
      {"/home/u/paper.pdf", true, 14, 1},
      {"/home/u/song.mp3", true, 11, 3},
      {"/home/u/clip.mp2", true, 11, 3},   // listed for music first, video keeps nothing
      {"/home/u/movie.ivf", true, 10, 4},  // default list spells it in capitals
      {"/home/u/photo.jpeg", true, 10, 5},
      {"/home/u/pack.zip", true, 13, 9},
      {"/home/u/pack.tar.gz", true, 13, 9},
      {"/home/u/scratch.tmp", false, 0, 0},
      {"/home/u/README", false, 0, 0},
      {"/home/u/.bashrc", false, 0, 0},
      {"/home/u/dir.txt/file", false, 0, 0},  // the dot belongs to a folder
      {"/home/u/odd.", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    const Lookup got = Find(*conf, c.name, false);
    EXPECT_EQ(got.found, c.found) << c.name;
    // In the rows that expect no match the zeros are placeholders, so the ids are compared for
    // matches alone.
    if (c.found) {
      EXPECT_EQ(got.format_id, c.format_id) << c.name;
      EXPECT_EQ(got.group, c.group) << c.name;
    }
  }
  EXPECT_TRUE(conf->HasIndexedExts());
  // Excluded is not the same as unlisted: .xml and .log are excluded, in capitals too, while
  // notes.unknown is not.
  EXPECT_TRUE(conf->IsExcluded("/home/u/data.XML", 3));
  EXPECT_TRUE(conf->IsExcluded("/home/u/trace.log", 3));
  EXPECT_FALSE(conf->IsExcluded("/home/u/notes.txt", 3));
  EXPECT_FALSE(conf->IsExcluded("/home/u/notes.unknown", 3));
}

TEST(ExtensionTableTest, EveryItemIsReachableThroughTheHashIndex) {
  const auto conf = DefaultConf();
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(conf->ext_table().empty());
  for (const TConfFmtFltItem& item : conf->ext_table()) {
    // The extension carries its own dot, so "file" + ".doc" gives file.doc. accept_known is true
    // so that kExtExcluded is the one state expected to fail the lookup.
    const Lookup got = Find(*conf, "file" + item.ext, true);
    if (item.state == kExtExcluded) {
      EXPECT_FALSE(got.found) << item.ext;
    } else {
      EXPECT_TRUE(got.found) << item.ext;
      EXPECT_EQ(got.format_id, item.format_id) << item.ext;
      EXPECT_EQ(got.group, item.group) << item.ext;
    }
  }
  // Each extension is listed once.
  for (size_t i = 0; i < conf->ext_table().size(); ++i)
    for (size_t k = i + 1; k < conf->ext_table().size(); ++k)
      EXPECT_NE(conf->ext_table()[i].ext, conf->ext_table()[k].ext);
}

// Builds twice on one object: first with two formats of group 1, then with music added, so the
// different answers for song.mp3 come from the second build.
TEST(ExtensionTableTest, SourcesDecideStates) {
  TINDXCONF conf(TINDXCONF::Kind::kLight);
  // ".xml" in the HTML list, ".mp3" added to plain text, an extension in
  // capitals without its dot, and ";" as a separator.
  ASSERT_TRUE(conf.SetSourceFormat(1, 4, ".htm,.xml"));
  // The space before MD and the empty entries left by ",," must not spoil the list: notes.md still
  // has to resolve to format 3 below.
  ASSERT_TRUE(conf.SetSourceFormat(1, 3, ".txt;.mp3; MD ,,"));
  conf.FormatFilter_Build();
  // accept_known does not bring back an excluded extension, even though the HTML list names it.
  EXPECT_FALSE(Find(conf, "a.xml", true).found);
  EXPECT_TRUE(Find(conf, "a.htm", false).found);
  EXPECT_FALSE(Find(conf, "a.html", false).found);  // known by default but not enabled
  EXPECT_TRUE(Find(conf, "a.html", true).found);
  const Lookup md = Find(conf, "/x/notes.md", false);
  EXPECT_TRUE(md.found);
  EXPECT_EQ(md.format_id, 3);
  // ".mp3" keeps its music entry: rejected while music is not enabled ...
  EXPECT_FALSE(Find(conf, "song.mp3", false).found);
  // The answer is group 3 and not the plain text format that listed .mp3: the default owner of an
  // extension wins over a source that borrows it.
  const Lookup known = Find(conf, "song.mp3", true);
  EXPECT_TRUE(known.found);
  EXPECT_EQ(known.group, 3);
  // ... and treated as music once it is.
  ASSERT_TRUE(conf.SetSourceFormat(3, 11, ".mp3"));
  conf.FormatFilter_Build();
  const Lookup music = Find(conf, "song.mp3", false);
  EXPECT_TRUE(music.found);
  EXPECT_EQ(music.group, 3);
  EXPECT_EQ(music.format_id, 11);
  // The exclusion also has to hold in the list of indexed extensions, not just in single lookups.
  for (const TFileFilterExt& ext : conf.indexed_exts()) EXPECT_NE(ext.ext, ".xml");
}

TEST(ExtensionTableTest, NoEnabledExtensionMeansNoWalk) {
  TINDXCONF conf(TINDXCONF::Kind::kLight);
  ASSERT_TRUE(conf.SetSourceFormat(2, 6, std::nullopt));  // mail has no extensions
  ASSERT_TRUE(conf.SetSourceFormat(1, 3, "-"));           // an empty list as saved
  conf.FormatFilter_Build();
  EXPECT_FALSE(conf.HasIndexedExts());
  // The "-" marks an empty list and must not become an extension of its own.
  EXPECT_FALSE(Find(conf, "a.-", false).found);
  EXPECT_TRUE(Find(conf, "a.txt", true).found);  // still known
}

TEST(ExtensionTableTest, FindArchivePath) {
  const auto conf = DefaultConf();
  struct Case {
    const char* member;
    const char* archive;
  };
  // The innermost archive wins: outer.zip/inner.tar/file.txt gives the path up to inner.tar. The
  // result keeps the spelling of the input, as PACK.ZIP shows, and an empty string means that no
  // archive encloses the path.
  const Case cases[] = {
      {"/home/u/pack.zip/docs/readme.txt", "/home/u/pack.zip"},
      {"/home/u/PACK.ZIP/readme.txt", "/home/u/PACK.ZIP"},
      {"/home/u/outer.zip/inner.tar/file.txt", "/home/u/outer.zip/inner.tar"},
      {"/home/u/plain/readme.txt", ""},
      {"/home/u/pack.zip", ""},  // the archive itself is no member
      {"/pack.zip", ""},
      {"", ""},
      {"////", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(conf->FindArchivePath(c.member), c.archive) << c.member;

  // What counts as an archive follows the enabled list: with .tar alone in format 13, a path
  // through pack.zip has no archive.
  TINDXCONF no_zip(TINDXCONF::Kind::kLight);
  ASSERT_TRUE(no_zip.SetSourceFormat(9, 13, ".tar"));
  no_zip.FormatFilter_Build();
  EXPECT_EQ(no_zip.FindArchivePath("/home/u/pack.zip/readme.txt"), "");
  EXPECT_EQ(no_zip.FindArchivePath("/home/u/pack.tar/readme.txt"), "/home/u/pack.tar");
}

TEST(ExtensionTableTest, NameOnlyList) {
  TINDXCONF conf(TINDXCONF::Kind::kLight);
  // rfind with position 0 can match at the very start alone, so this tests for a prefix.
  EXPECT_EQ(conf.name_only_exts().rfind(".ppt,.pptx,.odp,.aa,", 0), 0u);
  // The list text holds an empty entry between .wma and .3g2, yet the empty extension must not
  // count as listed, which the last check covers.
  EXPECT_NE(conf.name_only_exts().find(".wma,,.3g2"), std::string::npos);
  EXPECT_TRUE(conf.IsNameOnlyExtension(".MP3"));
  EXPECT_TRUE(conf.IsNameOnlyExtension(".zip"));
  EXPECT_TRUE(conf.IsNameOnlyExtension(".tgz"));
  EXPECT_FALSE(conf.IsNameOnlyExtension(".doc"));
  EXPECT_FALSE(conf.IsNameOnlyExtension(""));
}

TEST(ProhibitedDirTest, EntriesEndWithASlash) {
  TINDXCONF conf(TINDXCONF::Kind::kLight);
  EXPECT_FALSE(conf.IsProhibitedDir("/home/u/"));  // empty list
  conf.AddProhibitedDir("/home/u/.Cookies");
  conf.AddProhibitedDir("/proc/");
  conf.AddProhibitedDir("/proc");  // listed once
  ASSERT_EQ(conf.prohibited_dirs().size(), 2u);
  // Entries are stored in lower case and ordered by length, not by the order of adding: /proc/ has
  // 6 characters and comes before /home/u/.cookies/ with 17.
  EXPECT_EQ(conf.prohibited_dirs()[0].dir, "/proc/");
  EXPECT_EQ(conf.prohibited_dirs()[1].dir, "/home/u/.cookies/");
  struct Case {
    const char* path;
    int mode;
    bool excluded;
  };
  // The closing slash of an entry makes the match end at a whole folder name: .cookiesjar has a
  // "j" where the entry has its slash. In mode 2 a folder matches with or without its own slash.
  const Case cases[] = {
      {"/home/u/.cookies/", 2, true},
      {"/home/u/.cookies", 2, true},
      {"/home/u/.COOKIES/deep/er/", 2, true},
      {"/home/u/.cookiesjar/", 2, false},
      {"/home/u/.cookies/site.txt", 1, true},  // a file inside
      {"/home/u/.cookiesjar/site.txt", 1, false},
      {"/home/u/", 1, false},
      {"/pro", 2, false},  // shorter than every entry
      {"/proc/1/status", 1, true},
      {"/", 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(conf.IsExcluded(c.path, c.mode), c.excluded) << c.path << " mode " << c.mode;
}

TEST(ProhibitedDirTest, BuiltFromSystemAndUserFolders) {
  ConfEnv env;
  // The templates folder is called Vorlagen here, so shutting it out depends on reading this file,
  // while Desktop from the same file must stay open.
  env.temp().Write("home/.config/user-dirs.dirs",
                   "# written by xdg-user-dirs-update\n"
                   "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                   "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n");
  env.env().Set("XDG_CACHE_HOME", env.temp().path() + "cache");
  TINDXCONF conf(TINDXCONF::Kind::kLight, env.Options());
  conf.LoadDefault();
  conf.ProhibitFileDirs_BUild();
  const auto& dirs = conf.prohibited_dirs();
  // Neighbours may have equal lengths but never a falling one, and the stored len has to agree
  // with the text.
  for (size_t i = 1; i < dirs.size(); ++i) {
    EXPECT_LE(dirs[i - 1].len, dirs[i].len);
    EXPECT_EQ(dirs[i].len, static_cast<int>(dirs[i].dir.size()));
  }
  const std::string home = env.home();
  // The trash folder name ends in the numeric user id: for uid 1000 it is .trash-1000/, in lower
  // case like the stored entries.
  const std::string trash = ".trash-" + std::to_string(::getuid()) + "/";
  for (const std::string& dir :
       {std::string("/proc/"), std::string("/usr/"), std::string("/etc/"), "/" + trash,
        env.temp().path() + "cache/", home + ".config/", home + ".local/share/",
        home + ".local/state/", home + ".local/share/trash/", home + ".thumbnails/",
        home + "vorlagen/", env.data(), env.data() + "indx/"}) {
    EXPECT_TRUE(conf.IsExcluded(dir, 2)) << dir;
  }
  // Shutting out .config/ and other subfolders must not spread to their parent or to its other
  // folders.
  EXPECT_FALSE(conf.IsExcluded(home, 2));
  EXPECT_FALSE(conf.IsExcluded(home + "Desktop/", 2));
  EXPECT_FALSE(conf.IsExcluded(home + "Documents/report.txt", 1));
  EXPECT_FALSE(conf.IsExcluded("/tmp/", 2));
  // A reload keeps the list.
  env.WriteConf("[global]\n");
  ASSERT_TRUE(conf.LoadFromFile(false, true, false));
  EXPECT_TRUE(conf.IsProhibitedDir("/proc/"));
}

// In user-dirs.dirs, pointing a folder at $HOME means that it is switched off. Taken literally,
// the entry would prohibit home and, because entries match by prefix, everything below it, such as
// work/.
TEST(ProhibitedDirTest, TemplatesSetToHomeDoesNotShutOutHome) {
  ConfEnv env;
  env.temp().Write("home/.config/user-dirs.dirs", "XDG_TEMPLATES_DIR=\"$HOME/\"\n");
  TINDXCONF conf(TINDXCONF::Kind::kLight, env.Options());
  conf.LoadDefault();
  conf.ProhibitFileDirs_BUild();
  EXPECT_FALSE(conf.IsExcluded(env.home(), 2));
  EXPECT_FALSE(conf.IsExcluded(env.home() + "work/", 2));
}

}  // namespace
}  // namespace foundation

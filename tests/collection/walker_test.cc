/*
 * Builds small folder trees on disk, walks them with TINDXDirsSpider and compares what comes out
 * with what the tree should give. A test writes its files, makes a configuration, constructs a
 * walker from it and passes both roots and rights to Walk, which drives Dirs_Start and Dirs_Next
 * and keys the results by relative path. The folder terms and user lists belong to the walker and
 * describe its current item, so they are copied before the next step. Archive tests inject a
 * factory of fake readers, and the number of readers made shows whether an archive was really
 * opened.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "collection/dirs_spider.h"
#include "collection/sec_dirs.h"
#include "foundation/categories.h"
#include "foundation/name_case.h"
#include "language/case_fold.h"
#include "language/criteria_kinds.h"
#include "platform/dir_stream.h"
#include "platform/files.h"
#include "spider_test_util.h"
#include "test_util.h"

namespace collection {
namespace {

namespace fs = std::filesystem;
using foundation::kFormatArchive;
using foundation::kFormatHtml;
using foundation::kFormatPlainText;
using foundation::kGroupArchives;
using foundation::kGroupDocuments;
using foundation::kGroupPictures;

// A copy of one yielded item together with the walker's lists at that moment. The item buffer and
// those lists are reused as the walk moves on, so tests compare these copies after it has ended.
struct Walked {
  int group = 0;
  int format_id = 0;
  int32_t size = 0;
  double date = 0;
  uint8_t in_archive = 0;
  std::vector<int32_t> terms;
  std::vector<int32_t> users;
};

// Every item of a walk by its path below `base`.
std::map<std::string, Walked> Walk(TINDXDirsSpider* walker, RecordingThread* thread,
                                   const std::vector<std::string>* roots, int mode,
                                   const TSecDirs* rights, const std::string& base) {
  std::map<std::string, Walked> items;
  TSpiderFile item;
  // Dirs_Start already delivers the first item, so the loop body runs before the first Dirs_Next.
  // The last argument is the read callback; it is null because no body is read here.
  bool more = walker->Dirs_Start(thread, roots, mode, &item, rights, nullptr);
  while (more) {
    EXPECT_EQ(item.Source, walker);
    std::string name = item.FileName;
    // Items outside `base` keep their full path, so a stray one shows up in the comparison instead
    // of being cut to a plausible name.
    if (name.starts_with(base)) name.erase(0, base.size());
    Walked w;
    w.group = item.Group;
    w.format_id = item.FormatId;
    w.size = item.Size;
    w.date = item.Date;
    w.in_archive = item.InArchive;
    // Must be taken before Dirs_Next, which may move the walker to another folder and change both
    // lists.
    w.terms.assign(walker->folder_terms().begin(), walker->folder_terms().end());
    w.users.assign(walker->user_list().begin(), walker->user_list().end());
    EXPECT_TRUE(items.emplace(name, w).second) << "yielded twice: " << name;
    more = walker->Dirs_Next(&item);
  }
  return items;
}

// The map sorts by bytes, so expected lists have to be written in that order, whatever order the
// directory was read in: ".dot.txt" comes before "a.txt".
std::vector<std::string> Names(const std::map<std::string, Walked>& items) {
  std::vector<std::string> names;
  for (const auto& [name, w] : items) names.push_back(name);
  return names;
}

// The terms of every level of `folder`, root first, spelled out.
std::vector<int32_t> ExpectedTerms(const std::string& folder) {
  // The folder must end in "/", or its last level gets no term. For "/home/a/" the slashes at 0, 5
  // and 7 give the terms of "/", "/home/" and "/home/a/", each prefix keeping its slash.
  const std::string lower = foundation::NameFoldKey(folder);
  std::vector<int32_t> terms;
  for (size_t i = 0; i < lower.size(); ++i)
    if (lower[i] == '/') terms.push_back(language::CriterionTerm(3, lower.substr(0, i + 1)));
  return terms;
}

// Gives each test a fresh temporary directory with the walked tree in "root/" below it. What a
// test puts beside "root/" is outside the walk, which the link tests depend on.
class WalkerTest : public ::testing::Test {
 protected:
  // root_ is built from dir_, so dir_ has to stay declared before it. root_ ends in "/" because
  // the tests append relative names to it directly.
  WalkerTest() : root_(dir_.path() + "root/") { fs::create_directories(root_); }
  std::string Write(const std::string& relative, const std::string& content = "x") {
    return dir_.Write("root/" + relative, content);
  }
  // Lists root_ as the configured folder, which is what a walk started with null roots goes
  // through.
  std::unique_ptr<foundation::TINDXCONF> TextAndHtml() {
    return MakeConf({{1, kFormatPlainText}, {1, kFormatHtml}}, {root_});
  }

  testutil::TempDir dir_;
  std::string root_;
  // Shared by the walks of one test, so the status lines of several walks add up here.
  RecordingThread thread_;
};

TEST_F(WalkerTest, YieldsFilesWithEnabledExtensionsOnly) {
  Write("a.txt", "hello");
  Write("b.HTML");
  Write("c.bin");
  Write("d.tmp");  // excluded whatever the sources say
  Write("e.rtf");  // known but not enabled
  Write(".dot.txt");
  Write("sub/f.txt");
  Write("sub/deeper/g.txt");
  Write(".cache/h.txt");  // dot-folders are not entered
  Write("folder.txt/i.txt");
  // The name has an enabled extension, but a pipe is not a regular file. The walk must pass it
  // over, since opening a pipe that has no writer can block.
  ASSERT_EQ(::mkfifo((root_ + "pipe.txt").c_str(), 0600), 0);
  const auto conf = TextAndHtml();
  TINDXDirsSpider walker(conf.get());
  const auto items = Walk(&walker, &thread_, nullptr, 0, nullptr, root_);

  EXPECT_EQ(Names(items),
            (std::vector<std::string>{".dot.txt", "a.txt", "b.HTML", "folder.txt/i.txt",
                                      "sub/deeper/g.txt", "sub/f.txt"}));
  const Walked& a = items.at("a.txt");
  EXPECT_EQ(a.group, kGroupDocuments);
  EXPECT_EQ(a.format_id, kFormatPlainText);
  EXPECT_EQ(a.size, 5);
  EXPECT_EQ(a.in_archive, 0);
  // Local date-time in days: the file was written moments ago.
  const double today = 25569.0 + static_cast<double>(::time(nullptr)) / 86400.0;
  // `today` is reckoned from UTC while the item's date is local. Time zones differ from UTC by at
  // most 14 hours, about 0.58 of a day, so a tolerance of one day holds everywhere.
  EXPECT_LT(std::fabs(a.date - today), 1.0);
  EXPECT_EQ(items.at("b.HTML").format_id, kFormatHtml);
  // Files passed over are shown in the status display.
  for (const char* skipped : {"c.bin", "d.tmp", "e.rtf"})
    EXPECT_NE(std::find(thread_.status.begin(), thread_.status.end(), root_ + skipped),
              thread_.status.end())
        << skipped;
}

TEST_F(WalkerTest, FolderTermsFollowTheWalkDownAndBackUp) {
  // Two subfolders side by side: whichever comes second is entered after the
  // walk came back up from the first.
  Write("top.txt");
  Write("Alpha/a.txt");
  Write("Alpha/Beta/b.txt");
  Write("Alpha/Gamma/c.txt");
  Write("Alpha/Gamma/Delta/d.txt");
  // Lies beside Beta/ and Gamma/, so wherever it falls in the walk its terms must be those of
  // Alpha/, with no level left over from a subfolder.
  Write("Alpha/z.txt");
  Write("Omega/o.txt");
  const auto conf = TextAndHtml();
  TINDXDirsSpider walker(conf.get());
  const auto items = Walk(&walker, &thread_, nullptr, 0, nullptr, root_);
  ASSERT_EQ(items.size(), 7u);
  for (const auto& [name, w] : items) {
    const std::string path = root_ + name;
    // Cuts after the last slash, so "Alpha/Beta/b.txt" is checked against the terms of root_ +
    // "Alpha/Beta/". Checking item by item keeps the test free of the order in which the file
    // system lists names.
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    EXPECT_EQ(w.terms, ExpectedTerms(folder)) << name;
  }
  // The first term is that of "/", as the drive root's.
  EXPECT_EQ(items.at("top.txt").terms.front(), language::CriterionTerm(3, "/"));
}

TEST(FolderTermsTest, AreComputedOnlyBeyondTheKnownLevels) {
  std::vector<int32_t> terms;
  // The vector is both input and result: the terms it already holds stand for the leading levels
  // of the path. Starting empty, this call adds four, for "/", "/home/", "/home/a/" and
  // "/home/a/b/".
  ExtendFolderTerms("/Home/A/B/", &terms);
  EXPECT_EQ(terms, ExpectedTerms("/home/a/b/"));
  // Back up to /Home/A/: lowering the count leaves exactly the terms of that folder.
  terms.pop_back();
  EXPECT_EQ(terms, ExpectedTerms("/home/a/"));
  // Down again into another folder: one term added.
  ExtendFolderTerms("/home/a/C/", &terms);
  EXPECT_EQ(terms, ExpectedTerms("/home/a/c/"));
  EXPECT_EQ(FolderTerm("/HOME/A/C/"), terms.back());
  // An archive counts as one more level.
  terms.clear();
  ExtendFolderTerms("/x/a.zip/sub/", &terms);
  // The four levels are "/", "/x/", "/x/a.zip/" and "/x/a.zip/sub/", which puts the archive's own
  // term at index 2.
  EXPECT_EQ(terms.size(), 4u);
  EXPECT_EQ(terms[2], language::CriterionTerm(3, "/x/a.zip/"));
}

TEST(FolderTermsTest, IgnoreCaseInEveryScriptAndKeepTheTermsOfWindows1251Names) {
  // A Cyrillic folder gives the term of its lower-case Windows-1251 spelling,
  // as it always did.
  EXPECT_EQ(FolderTerm("/\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82/"),  // "/Отчёт/"
            language::CriterionTerm(3, "/\xEE\xF2\xF7\xB8\xF2/"));
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Some literals are split after a hex escape because "b" and "e" are hex digits: written in one
  // piece, "\x9C" would swallow the letters that follow it.
  for (const Case& c : {
           Case{"/\xC3\x9C"
                "bersicht/",
                "/\xC3\xBC"
                "bersicht/",
                true},                                              // Ü, ü
           Case{"/\xCE\xA3\xCE\xB5/", "/\xCF\x83\xCE\xB5/", true},  // Σε, σε
           Case{"/caf\xC3\xA9/", "/cafe/", false},                  // é is not e
           Case{"/bad\xFF/", "/bad\xFF/", true},                    // invalid byte
           Case{"/bad\xFF/", "/bad\xFE/", false},
           Case{"/\xE6\x9D\xB1/", "/\xE6\x9D\xB1/", true},  // 東
       }) {
    EXPECT_EQ(FolderTerm(c.a) == FolderTerm(c.b), c.same) << c.a << " " << c.b;
    // Walked level by level, the terms are the same as at once.
    std::vector<int32_t> terms;
    ExtendFolderTerms(c.a, &terms);
    EXPECT_EQ(terms.back(), FolderTerm(c.a)) << c.a;
  }
}

TEST_F(WalkerTest, ProhibitedFoldersAreNotEntered) {
  Write("keep/a.txt");
  Write("index/b.txt");
  Write("index/deep/c.txt");
  struct Case {
    const char* label;
    std::vector<std::string> prohibited;
    std::vector<std::string> roots;  // below root_
    std::vector<std::string> expected;
  };
  // An empty root stands for root_ itself. The cases cover a prohibited folder met on the way
  // down, given as a root, and lying above a root; in the last one the walk has to carry on with
  // the roots that remain.
  const Case cases[] = {
      {"a prohibited subfolder", {"index/"}, {""}, {"keep/a.txt"}},
      {"case does not matter", {"INDEX/"}, {""}, {"keep/a.txt"}},
      {"a root that is prohibited", {"index/"}, {"index/"}, {}},
      {"a root below a prohibited folder", {"index/"}, {"index/deep/"}, {}},
      {"the other roots go on", {"index/"}, {"index/", "keep/"}, {"keep/a.txt"}},
  };
  for (const Case& c : cases) {
    // Made anew for each case, because AddProhibitedDir adds to the configuration and the folders
    // of one case would otherwise affect the next.
    auto conf = TextAndHtml();
    for (const std::string& p : c.prohibited) conf->AddProhibitedDir(root_ + p);
    std::vector<std::string> roots;
    for (const std::string& r : c.roots) roots.push_back(root_ + r);
    TINDXDirsSpider walker(conf.get());
    EXPECT_EQ(Names(Walk(&walker, &thread_, &roots, 0, nullptr, root_)), c.expected) << c.label;
  }
}

TEST_F(WalkerTest, RootsThatCannotBeWalkedAreSkipped) {
  Write("a/x.txt");
  Write("b/y.txt");
  const auto conf = TextAndHtml();
  TINDXDirsSpider walker(conf.get());
  // The first two roots yield nothing and must not end the walk. The third has no trailing slash
  // and is still walked as a folder.
  const std::vector<std::string> roots = {root_ + "missing/", "//server/share/", root_ + "a",
                                          root_ + "b/"};
  EXPECT_EQ(Names(Walk(&walker, &thread_, &roots, 0, nullptr, root_)),
            (std::vector<std::string>{"a/x.txt", "b/y.txt"}));
  // An empty list differs from a null one: it means no folders at all, so Dirs_Start returns false
  // instead of falling back to the configured folders.
  const std::vector<std::string> none;
  TSpiderFile item;
  EXPECT_FALSE(walker.Dirs_Start(&thread_, &none, 0, &item, nullptr, nullptr));
  // Without roots of its own the walk takes the configured folders.
  EXPECT_EQ(Walk(&walker, &thread_, nullptr, 0, nullptr, root_).size(), 2u);
}

TEST_F(WalkerTest, LinksToFoldersAreNotFollowedLinksToFilesAre) {
  const std::string target = dir_.Write("outside/target.txt", "0123456789");
  dir_.Write("outside/other.txt", "x");
  Write("sub/plain.txt");
  ASSERT_EQ(::symlink((dir_.path() + "outside").c_str(), (root_ + "to_outside").c_str()), 0);
  // Points back to the root. If it were followed, the same files would come up again under ever
  // longer paths.
  ASSERT_EQ(::symlink(root_.c_str(), (root_ + "sub/loop").c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), (root_ + "link.txt").c_str()), 0);
  ASSERT_EQ(::symlink((root_ + "gone.txt").c_str(), (root_ + "dangling.txt").c_str()), 0);
  // A folder link with an enabled extension: the target's type decides, not the name, so it is
  // neither entered nor yielded as a file.
  ASSERT_EQ(::symlink((dir_.path() + "outside").c_str(), (root_ + "dir_link.txt").c_str()), 0);
  const auto conf = TextAndHtml();
  TINDXDirsSpider walker(conf.get());
  const auto items = Walk(&walker, &thread_, nullptr, 0, nullptr, root_);
  EXPECT_EQ(Names(items), (std::vector<std::string>{"link.txt", "sub/plain.txt"}));
  // The size is that of the ten-byte target. The link's own size would be the length of the path
  // stored in it.
  EXPECT_EQ(items.at("link.txt").size, 10);  // what the link points to
}

TEST_F(WalkerTest, UnreadableFolderIsSkippedAndTheWalkGoesOn) {
  Write("open/a.txt");
  Write("closed/b.txt");
  Write("z.txt");
  // Mode 0 takes away reading and entering. It is put back at the end of the test, since an
  // ordinary user could not delete the file inside otherwise.
  ASSERT_EQ(::chmod((root_ + "closed").c_str(), 0), 0);
  const auto conf = TextAndHtml();
  const std::vector<std::string> expected = {"open/a.txt", "z.txt"};
  // Returns 0 for success, like an exit code. It runs without privileges because root can read a
  // folder whatever its mode, and the test would then find closed/b.txt.
  auto scenario = [&] {
    TINDXDirsSpider walker(conf.get());
    return Names(Walk(&walker, &thread_, nullptr, 0, nullptr, root_)) == expected ? 0 : 1;
  };
  EXPECT_EQ(RunUnprivileged(dir_.path(), scenario), 0);
  ::chmod((root_ + "closed").c_str(), 0700);
}

TEST_F(WalkerTest, NamesOfEveryScriptAndInvalidBytesAreWalkedAsTheyAre) {
  Write("\xD0\xBF\xD1\x80\xD0\xB8.txt");  // Cyrillic in UTF-8
  Write("\xE4\xB8\xAD.txt");              // a CJK character
  Write("\xFF\xFE.txt");                  // not UTF-8 at all
  Write("\xE4\xB8\xAD/inside.txt");       // a folder so named is entered
  Write("bad\xFE/deep.txt");
  Write("plain.txt");
  const auto conf = TextAndHtml();
  TINDXDirsSpider walker(conf.get());
  const auto items = Walk(&walker, &thread_, nullptr, 0, nullptr, root_);
  // Byte order again: ASCII names come before those starting with D0, E4 and FF, and "." (2E)
  // sorts before "/" (2F), so the CJK file precedes the folder of the same name.
  EXPECT_EQ(Names(items), (std::vector<std::string>{
                              "bad\xFE/deep.txt", "plain.txt", "\xD0\xBF\xD1\x80\xD0\xB8.txt",
                              "\xE4\xB8\xAD.txt", "\xE4\xB8\xAD/inside.txt", "\xFF\xFE.txt"}));
  EXPECT_EQ(items.at("bad\xFE/deep.txt").terms, ExpectedTerms(root_ + "bad\xFE/"));
}

TEST_F(WalkerTest, ExcludedFoldersMatchWithoutRegardToCaseBeyondAscii) {
  Write(
      "\xC3\xBC"
      "bersicht/u.txt");                                    // übersicht
  Write("\xD0\xB0\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2/a.txt");  // архив
  Write("keep/k.txt");
  auto conf = TextAndHtml();
  // The two spellings differ in their bytes, C3 9C against C3 BC, so a plain comparison or one
  // that folds ASCII alone would let the folder through.
  conf->AddProhibitedDir(root_ +
                         "\xC3\x9C"
                         "BERSICHT/");                                          // ÜBERSICHT
  conf->AddProhibitedDir(root_ + "\xD0\x90\xD0\xA0\xD0\xA5\xD0\x98\xD0\x92/");  // АРХИВ
  TINDXDirsSpider walker(conf.get());
  EXPECT_EQ(Names(Walk(&walker, &thread_, nullptr, 0, nullptr, root_)),
            (std::vector<std::string>{"keep/k.txt"}));
}

TEST_F(WalkerTest, VeryDeepTreesEndAtTheDepthLimit) {
  std::string shallow;
  std::string deep;
  for (size_t i = 0; i < TINDXDirsSpider::kMaxDepth + 10; ++i) {
    deep += "d/";
    // Copied at i == 9, after ten levels. near.txt thus lies ten folders down, while far.txt ends
    // up ten folders beyond kMaxDepth.
    if (i == 9) shallow = deep;
  }
  Write(shallow + "near.txt");
  Write(deep + "far.txt");
  const auto conf = TextAndHtml();
  TINDXDirsSpider walker(conf.get());
  EXPECT_EQ(Names(Walk(&walker, &thread_, nullptr, 0, nullptr, root_)),
            std::vector<std::string>{shallow + "near.txt"});
}

TEST_F(WalkerTest, StopsWhenTheThreadMustStop) {
  for (int i = 0; i < 20; ++i) Write("f" + std::to_string(i) + ".txt");
  const auto conf = TextAndHtml();
  TINDXDirsSpider walker(conf.get());
  int yielded = 0;
  // Captures the counter by reference, so the answer changes while the walk runs. Once the third
  // item is counted it turns true, and the next Dirs_Next must return false although 17 files
  // remain.
  thread_.stop_when = [&] { return yielded >= 3; };
  TSpiderFile item;
  bool more = walker.Dirs_Start(&thread_, nullptr, 0, &item, nullptr, nullptr);
  while (more) {
    ++yielded;
    more = walker.Dirs_Next(&item);
  }
  EXPECT_EQ(yielded, 3);
}

TEST_F(WalkerTest, RightsFollowThePermittedFolders) {
  Write("perm/a.txt");
  Write("perm/inner/b.txt");
  Write("perm/sub/c.txt");
  Write("sibling/d.txt");
  Write("e.txt");
  const auto conf = TextAndHtml();
  TSecDirs rights;
  // Pairs each user with the folders permitted to them. An empty folder list means no restriction,
  // which is why 1 and 7 appear in unrestricted() and not in the lists of single items.
  rights.Build({{1, {}},
                {5, {root_ + "PERM"}},  // any case, trailing "/" optional
                {6, {root_ + "perm/inner/"}},
                {7, {}}});
  EXPECT_EQ(rights.unrestricted(), (std::vector<int32_t>{1, 7}));
  TINDXDirsSpider walker(conf.get());
  const auto items = Walk(&walker, &thread_, nullptr, 0, &rights, root_);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items.at("perm/a.txt").users, (std::vector<int32_t>{5}));
  EXPECT_EQ(items.at("perm/sub/c.txt").users, (std::vector<int32_t>{5}));
  // A permitted folder inside another one keeps the outer folder's users.
  EXPECT_EQ(items.at("perm/inner/b.txt").users, (std::vector<int32_t>{6, 5}));
  EXPECT_TRUE(items.at("sibling/d.txt").users.empty());
  EXPECT_TRUE(items.at("e.txt").users.empty());

  // A root inside a permitted folder takes the users of that folder.
  const std::vector<std::string> inside = {root_ + "perm/sub/"};
  // The walk begins below perm/ and does not pass through it, so the users of folders above the
  // root must be picked up at the start.
  const auto sub = Walk(&walker, &thread_, &inside, 0, &rights, root_);
  EXPECT_EQ(sub.at("perm/sub/c.txt").users, (std::vector<int32_t>{5}));

  rights.Clear();
  EXPECT_TRUE(rights.empty());
  EXPECT_TRUE(rights.unrestricted().empty());
  EXPECT_TRUE(Walk(&walker, &thread_, nullptr, 0, &rights, root_).at("perm/a.txt").users.empty());
}

TEST(SecDirsTest, MarksEveryAncestorUpToTheRoot) {
  TSecDirs rights;
  rights.Build({{5, {"/home/u/docs/"}}});
  ASSERT_EQ(rights.size(), 4u);  // the folder, /home/u/, /home/ and /
  for (const char* ancestor : {"/", "/home/", "/home/u/"}) {
    // Entries are looked up by folder term, not by path. An ancestor entry has no users of its
    // own; it marks that a permitted folder lies somewhere below.
    const TSecDirs::Entry* entry = rights.Find(FolderTerm(ancestor));
    ASSERT_NE(entry, nullptr) << ancestor;
    EXPECT_TRUE(entry->ancestor);
    EXPECT_TRUE(entry->users.empty());
  }
  const TSecDirs::Entry* own = rights.Find(FolderTerm("/home/u/docs/"));
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(own->ancestor);
  EXPECT_EQ(own->users, (std::vector<int32_t>{5}));
  EXPECT_EQ(rights.Find(FolderTerm("/home/v/")), nullptr);
  // Nobody restricted: no table at all.
  rights.Build({{1, {}}});
  // Build replaces the earlier table: the four entries for user 5 are gone, though Clear was not
  // called.
  EXPECT_TRUE(rights.empty());
}

// An archive reader over a fixed member list, for the walker's side of archives.
class FakeArchive : public TMyArchSpider {
 public:
  struct Member {
    std::string name;
    std::string data;
  };
  explicit FakeArchive(std::vector<Member> members) : all_(std::move(members)) {}
  // Keeps the members whose extension is among `exts`, then moves to the first one. Returns false
  // if none is left. Names need a dot, because substr throws when find_last_of finds nothing.
  bool Start(std::string_view file_name, const std::vector<foundation::TFileFilterExt>& exts,
             TSpiderFile* item) override {
    archive_ = file_name;
    for (const Member& m : all_) {
      const std::string ext = m.name.substr(m.name.find_last_of('.'));
      for (const auto& e : exts)
        if (e.ext == ext) members_.push_back(m);
    }
    // GoNext increments before it reads, so -1 makes the first call land on member 0.
    index_ = -1;
    return GoNext(item);
  }
  // Fills in path, size and date alone. Group, format and the in-archive mark are left to the
  // walker, and the tests check that it sets them.
  bool GoNext(TSpiderFile* item) override {
    if (++index_ >= static_cast<int>(members_.size())) return false;
    const Member& m = members_[static_cast<size_t>(index_)];
    item->FileName = archive_ + "/" + m.name;
    item->Size = static_cast<int32_t>(m.data.size());
    item->Date = kDefaultArchiveDate;
    return true;
  }
  // Needs a current member, so a successful GoNext or SeekMember has to come first; the index is
  // not checked.
  bool Read(std::string* data) override {
    *data = members_[static_cast<size_t>(index_)].data;
    return true;
  }
  void Close() override {}
  // Reports the members left after the extension filter, without moving the current position.
  bool Listing(std::vector<ListedMember>* members) const override {
    members->clear();
    for (const Member& m : members_) members->push_back({m.name, m.data.size()});
    return true;
  }
  // Takes the full path as GoNext builds it, archive path included. If nothing matches, the
  // position stays as it was and the caller learns that the member is gone.
  bool SeekMember(std::string_view file_name) override {
    for (size_t i = 0; i < members_.size(); ++i) {
      if (archive_ + "/" + members_[i].name == file_name) {
        index_ = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<Member> all_;
  std::vector<Member> members_;
  std::string archive_;
  int index_ = -1;
};

class WalkerArchiveTest : public WalkerTest {
 protected:
  // Each call of the returned function makes a new reader and counts it in opened_. The function
  // holds `this`, so the fixture must outlive a walker that uses it.
  ArchSpiderFactory Factory() {
    return [this](foundation::TIndxLog*) -> std::unique_ptr<TMyArchSpider> {
      ++opened_;
      return std::make_unique<FakeArchive>(std::vector<FakeArchive::Member>{
          {"sub/m.txt", "member text"}, {"n.txt", ""}, {"pic.jpg", "jpeg"}, {"skip.bin", "?"}});
    };
  }
  // Sets the file's length without writing data, so even 30 MB costs next to nothing. The content
  // does not matter, as FakeArchive never reads the file.
  void Sized(const std::string& relative, off_t size) {
    const std::string path = Write(relative, "");
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
  }
  int opened_ = 0;
};

TEST_F(WalkerArchiveTest, MembersAreItemsBelowTheArchiveLevel) {
  Sized("x/a.zip", 100);
  Write("x/after.txt");
  const auto conf = MakeConf(
      {{1, kFormatPlainText}, {kGroupArchives, kFormatArchive}, {kGroupPictures, 10}}, {root_});
  TINDXDirsSpider walker(conf.get(), Factory());
  const auto items = Walk(&walker, &thread_, nullptr, 0, nullptr, root_);
  EXPECT_EQ(Names(items), (std::vector<std::string>{"x/a.zip/n.txt", "x/a.zip/pic.jpg",
                                                    "x/a.zip/sub/m.txt", "x/after.txt"}));
  const Walked& m = items.at("x/a.zip/sub/m.txt");
  EXPECT_EQ(m.in_archive, 1);
  EXPECT_EQ(m.size, 11);
  EXPECT_EQ(m.date, kDefaultArchiveDate);
  EXPECT_EQ(m.terms, ExpectedTerms(root_ + "x/a.zip/sub/"));
  EXPECT_EQ(items.at("x/a.zip/n.txt").terms, ExpectedTerms(root_ + "x/a.zip/"));
  EXPECT_EQ(items.at("x/a.zip/pic.jpg").group, kGroupPictures);
  // After the archive the folder's own terms are back.
  EXPECT_EQ(items.at("x/after.txt").terms, ExpectedTerms(root_ + "x/"));
}

TEST_F(WalkerArchiveTest, SizeLimitAndMissingReaderPassArchivesOver) {
  Sized("exact.zip", 30000000);
  Sized("over.zip", 30000001);
  const auto conf = MakeConf({{1, kFormatPlainText}, {kGroupArchives, kFormatArchive}}, {root_});
  TINDXDirsSpider walker(conf.get(), Factory());
  auto items = Walk(&walker, &thread_, nullptr, 0, nullptr, root_);
  // The limit is inclusive: 30000000 bytes pass and one more does not. The larger archive is
  // turned away before a reader is made, hence a single opening.
  EXPECT_EQ(Names(items), (std::vector<std::string>{"exact.zip/n.txt", "exact.zip/sub/m.txt"}));
  EXPECT_EQ(opened_, 1);
  // The program's own factory has no archive reader yet: nothing is yielded.
  TINDXDirsSpider plain(conf.get());
  EXPECT_TRUE(Walk(&plain, &thread_, nullptr, 0, nullptr, root_).empty());
}

TEST_F(WalkerArchiveTest, ArchivesAreNeverOpenedWithoutIndexedExtensions) {
  Sized("a.zip", 100);
  const auto conf = MakeConf({}, {root_});
  ASSERT_FALSE(conf->HasIndexedExts());
  TINDXDirsSpider walker(conf.get(), Factory());
  EXPECT_TRUE(Walk(&walker, &thread_, nullptr, 0, nullptr, root_).empty());
  // Second way to an archive: named as a root rather than met in a folder. It too must end before
  // the factory is called.
  const std::vector<std::string> archive_root = {root_ + "a.zip"};
  TSpiderFile item;
  EXPECT_FALSE(walker.Dirs_Start(&thread_, &archive_root, 0, &item, nullptr, nullptr));
  EXPECT_EQ(opened_, 0);
}

TEST_F(WalkerArchiveTest, AWalkStartedOnAnArchiveYieldsItsMembersAndEnds) {
  Sized("in/a.zip", 100);
  Write("in/sibling.txt");
  const auto conf = MakeConf({{1, kFormatPlainText}, {kGroupArchives, kFormatArchive}}, {root_});
  TINDXDirsSpider walker(conf.get(), Factory());
  const std::vector<std::string> roots = {root_ + "in/a.zip"};
  const auto items = Walk(&walker, &thread_, &roots, 0, nullptr, root_);
  EXPECT_EQ(Names(items), (std::vector<std::string>{"in/a.zip/n.txt", "in/a.zip/sub/m.txt"}));

  // Reading a member hands its bytes to the read callback as a stream.
  std::string seen_stream = "none";
  auto read = [&](SpiderThread*, int group, TSpiderFile*, std::string* text,
                  const std::string* stream, std::string_view, int) {
    seen_stream = stream != nullptr ? *stream : "null";
    *text = "read";
    // Succeeds for documents alone, so the read below also proves that the member's group reached
    // the callback.
    return group == kGroupDocuments;
  };
  TSpiderFile item;
  ASSERT_TRUE(walker.Dirs_Start(&thread_, &roots, 0, &item, nullptr, read));
  while (item.FileName != root_ + "in/a.zip/sub/m.txt") ASSERT_TRUE(walker.Dirs_Next(&item));
  EXPECT_TRUE(walker.Dirs_Read(&item));
  EXPECT_EQ(item.BodyRead, 1);
  EXPECT_EQ(item.Body, "read");
  EXPECT_EQ(seen_stream, "member text");
}

// An archive met again unchanged, whose members the index holds, yields them
// from the member list without being opened; one of them read after all
// opens it then.
TEST_F(WalkerArchiveTest, UnchangedArchivesYieldTheirMembersFromTheList) {
  Sized("a.zip", 100);
  Sized("gone.zip", 100);
  Write("b.txt");
  const auto conf = MakeConf({{1, kFormatPlainText}, {kGroupArchives, kFormatArchive}}, {root_});
  const std::string archive = root_ + "a.zip";
  const int64_t mtime = platform::GetFileInfo(archive).mtime_ns;
  const uint32_t exts = ExtensionsKey(conf->indexed_exts());
  ArchiveMemberList list(nullptr, "");
  bool changed = true;
  TINDXDirsSpider walker(conf.get(), Factory());
  // The callback tells the walker whether a member differs from what the index holds. It reads
  // `changed` by reference, so flipping the flag later alters the behaviour of the same walker.
  walker.set_member_list(&list, [&](const TSpiderFile&) { return changed; });
  const auto first = Walk(&walker, &thread_, nullptr, 0, nullptr, root_);
  EXPECT_EQ(opened_, 2);
  EXPECT_EQ(list.size(), 2u);

  // Members that changed (or are not in the index): the archives are opened.
  EXPECT_EQ(Walk(&walker, &thread_, nullptr, 0, nullptr, root_).size(), first.size());
  // Being on the list is not enough: with members reported as changed, both archives are opened
  // again, 2 + 2 = 4.
  EXPECT_EQ(opened_, 4);

  changed = false;
  ASSERT_TRUE(platform::RemoveFile(root_ + "gone.zip"));
  const auto again = Walk(&walker, &thread_, nullptr, 0, nullptr, root_);
  EXPECT_EQ(opened_, 4);
  EXPECT_EQ(walker.archives_from_list(), 1u);
  EXPECT_EQ(Names(again), (std::vector<std::string>{"a.zip/n.txt", "a.zip/sub/m.txt", "b.txt"}));
  const Walked& m = again.at("a.zip/sub/m.txt");
  EXPECT_EQ(m.size, first.at("a.zip/sub/m.txt").size);
  EXPECT_EQ(m.terms, first.at("a.zip/sub/m.txt").terms);
  EXPECT_EQ(m.in_archive, 1);
  // A member taken from the list carries the archive's own modification time, whereas one read
  // through FakeArchive carries kDefaultArchiveDate.
  EXPECT_EQ(m.date, platform::UnixNanosToLocalDateTime(mtime));
  // The archive that is gone left the list with the walk's end.
  EXPECT_EQ(list.size(), 1u);

  // A member read after all: the archive is opened for it.
  std::string seen_stream;
  auto read = [&](SpiderThread*, int, TSpiderFile*, std::string* text, const std::string* stream,
                  std::string_view, int) {
    seen_stream = stream != nullptr ? *stream : "null";
    *text = "read";
    return true;
  };
  TSpiderFile item;
  ASSERT_TRUE(walker.Dirs_Start(&thread_, nullptr, 0, &item, nullptr, read));
  while (item.FileName != root_ + "a.zip/sub/m.txt") ASSERT_TRUE(walker.Dirs_Next(&item));
  // Reaching the member has opened nothing; the reader is made by Dirs_Read, which raises the
  // count to 5.
  EXPECT_EQ(opened_, 4);
  EXPECT_TRUE(walker.Dirs_Read(&item));
  EXPECT_EQ(seen_stream, "member text");
  EXPECT_EQ(opened_, 5);
  walker.Dirs_Close();

  // An archive rewritten under the same size and date with other members:
  // the member asked for is not there, it is not read, and the archive is
  // listed again when it is next met.
  list.Remember(archive, 100, mtime, exts, {{"other.txt", 5}});
  ASSERT_TRUE(walker.Dirs_Start(&thread_, nullptr, 0, &item, nullptr, read));
  while (item.FileName != archive + "/other.txt") ASSERT_TRUE(walker.Dirs_Next(&item));
  EXPECT_FALSE(walker.Dirs_Read(&item));
  EXPECT_EQ(item.BodyRead, 0);
  walker.Dirs_Close();
  std::vector<ListedMember> listed;
  // The failed read dropped the entry: the same key that Remember stored no longer finds anything.
  EXPECT_FALSE(list.Find(archive, 100, mtime, exts, &listed));
}

}  // namespace
}  // namespace collection

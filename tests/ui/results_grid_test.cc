// The results grid, the preview pane and the item actions: the layout rules
// without widgets, then the grid and the pane over an index built here.
#include "ui/results_grid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QImageWriter>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "collection/mail_store.h"
#include "platform/files.h"
#include "test_util.h"
#include "ui/grid_layout.h"
#include "ui/item_actions.h"
#include "ui/main_window.h"
#include "ui/preview_pane.h"
#include "ui/resident_host.h"
#include "ui/results_area.h"
#include "ui/show_doc_thread.h"
#include "ui/thumbnails.h"

namespace ui {
namespace {

// Drives Qt's event loop in the calling thread while it waits, so timers, queued signals and
// results posted by workers can arrive; a plain sleep would starve them and the condition would
// stay false. Returns as soon as `done` holds, so the limit costs time in the failing case alone.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more after the time is up: the last round of events may have been the one that made
  // the condition true.
  return done();
}

// One pixel per character.
const MeasureFn kChars = [](const QString& s) { return static_cast<int>(s.size()); };

// ------------------------------------------------------------ layout rules

TEST(GridLayout, CategoryColumnsWidthsAndSortKeys) {
  // Indexed by category. Category 3 has 8 columns, which agrees with the eight ids listed for it
  // below; a changed column list has to be changed in both places.
  const int counts[10] = {5, 5, 5, 8, 5, 5, 4, 3, 6, 5};
  for (int c = 0; c < 10; ++c) EXPECT_EQ(CategoryColumns(c).size(), size_t(counts[c])) << c;
  EXPECT_EQ(CategoryColumnIds(3), (std::vector<int>{1, 12, 13, 14, 15, 6, 4, 3}));
  EXPECT_STREQ(CategoryColumns(8)[5].title, "Mobile Phone");
  // A category outside 0 to 9 falls back to the columns of category 0 instead of giving an empty
  // list.
  EXPECT_EQ(CategoryColumnIds(42), CategoryColumnIds(0));
  EXPECT_EQ(ColumnWidth(1), 250);
  EXPECT_EQ(ColumnWidth(6), 115);
  EXPECT_EQ(ColumnWidth(10), 0);
  EXPECT_EQ(ColumnWidth(20), 115);
  EXPECT_EQ(SortKeyOfGridColumn(1, 0), 10);  // "%": relevance
  EXPECT_EQ(SortKeyOfGridColumn(1, 1), 11);  // type
  EXPECT_EQ(SortKeyOfGridColumn(1, 3), 6);   // documents: Title, Date, ...
  // The category's own columns start at grid column 2, after "%" and the type. Three of them fill
  // 2 to 4, so 5 is the first one past the end and gives key 0, no sort key.
  EXPECT_EQ(SortKeyOfGridColumn(7, 5), 0);   // history has three columns
}

// At a font height of 14 the metrics equal the fixed constants, so the usual layout does not
// shift. For the larger font lower bounds are checked instead of exact pixels, which leaves the
// rounding and padding free to change.
TEST(GridLayout, RowsGrowWithALargerFont) {
  const RowMetrics usual = RowMetricsFor(14);
  EXPECT_EQ(usual.row, kRowHeight);
  EXPECT_EQ(usual.detailed, kDetailedRowHeight);
  EXPECT_EQ(usual.strip_top, 25);
  const RowMetrics large = RowMetricsFor(30);
  EXPECT_GE(large.row, 30 + 6);
  // The citation strip may overlap the title row by two pixels at most, otherwise the first
  // citation line would be drawn over the title.
  EXPECT_GE(large.strip_top, large.row - 2);
  EXPECT_GE(large.detailed - large.strip_top, 3 * 30);  // three citation lines fit
  EXPECT_GE(large.header, 30);
}

// The three dots count towards the width. At 10 the plain title keeps 7 characters plus "...".
// With the folder flag the cut falls in the middle so that the last name survives: at 20,
// "/home/use" (9) + "..." (3) + "/budget/" (8).
TEST(GridLayout, CellTextIsCutToFit) {
  struct Case {
    const char* text;
    int width;
    bool folder;
    const char* shown;
  };
  const Case cases[] = {
      {"short", 10, false, "short"},
      {"a rather long title", 10, false, "a rathe..."},
      {"/home/user/projects/budget/", 20, true, "/home/use.../budget/"},
      {"/home/user/report.txt", 16, true, "/h.../report.txt"},
      // Even "..." and the name do not fit: the end of the text.
      {"/a/very-long-file-name.txt", 12, true, "...-name.txt"},
  };
  for (const Case& c : cases) {
    const FittedText f = FitCellText(QString::fromLatin1(c.text), c.width, c.folder, kChars);
    EXPECT_EQ(f.shown.toStdString(), c.shown) << c.text;
    // `kChars` makes one character one pixel, so the length of the shown text can be compared with
    // the width directly. The expected texts are themselves no longer than their widths, so the
    // width is the bound that counts.
    EXPECT_LE(f.shown.size(), std::max<qsizetype>(c.width, qsizetype(strlen(c.shown))));
  }
  // A cut inside a highlighted word keeps the colour of its visible part.
  const FittedText f = FitCellText(QStringLiteral("plan budget now"), 11, false, kChars);
  // Width 11 less three dots leaves 8 characters, "plan bud".
  EXPECT_EQ(f.shown, "plan bud...");
  // The span counts from 1 and the runs from 0: "budget" starts at 6 in the span and at 5 in the
  // run. Of its 6 characters 3 are visible, which gives the runs "plan ", "bud" with word 3, and
  // the dots.
  const std::vector<ColouredRun> runs = HighlightRuns(f, {{6, 6, 3}});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].from, 5);
  EXPECT_EQ(runs[1].length, 3);
  EXPECT_EQ(runs[1].word, 3);
  EXPECT_EQ(runs[2].word, 0);  // the dots are plain
}

// The engine counts characters; Qt counts UTF-16 units, two for an emoji.
TEST(GridLayout, HighlightsAfterAnEmojiStayOnTheirWord) {
  using search::THighlightSpan;
  // Worked through: "budget" is character 3, but the emoji before it takes two units, so its span
  // starts at unit 4. "plan" is character 13 with three emoji before it and starts at unit 16. The
  // span {1, 2} covers an emoji and a space and grows to three units.
  const QString name = QStringLiteral("😀 budget 😀😀 plan.txt");
  const std::vector<THighlightSpan> spans = {
      {3, 6, 1}, {1, 2, 2}, {13, 4, 3}, {40, 2, 4}, {5, 0, 0}};
  const std::vector<THighlightSpan> units = SpansInUtf16(name, spans);
  ASSERT_EQ(units.size(), 4u);  // the one beyond the text goes
  EXPECT_EQ(name.mid(units[0].start - 1, units[0].length), QStringLiteral("budget"));
  EXPECT_EQ(name.mid(units[1].start - 1, units[1].length), QStringLiteral("😀 "));
  EXPECT_EQ(name.mid(units[2].start - 1, units[2].length), QStringLiteral("plan"));
  // A record of length 0 is passed through unconverted, although an emoji stands before character
  // 5. Such a record carries a number and not a stretch of text, like the closing record of a
  // citation, so shifting it would spoil that number.
  EXPECT_EQ(units[3], (THighlightSpan{5, 0, 0}));
  // Text without such characters keeps its spans as they are.
  EXPECT_EQ(SpansInUtf16(QStringLiteral("budget plan"), spans), spans);
}

// Lines break at spaces as long as a word fits. "one two " is 8 wide and "three" would pass 10, so
// it moves down; "three four" fills the 10 exactly. The last permitted line takes what is left,
// cut with dots to the same width.
TEST(GridLayout, CitationWrapsIntoThreeLines) {
  const QString text = QStringLiteral("one two three four five six seven eight nine ten");
  std::vector<FittedText> lines = WrapCitation(text, 10, 3, kChars);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].shown, "one two ");
  EXPECT_EQ(lines[1].shown, "three four");
  EXPECT_TRUE(lines[2].shown.endsWith("...")) << lines[2].shown.toStdString();
  EXPECT_LE(lines[2].shown.size(), 10);
  // Everything fits: no dots; a line break ends a line.
  lines = WrapCitation(QStringLiteral("ab\ncd"), 10, 3, kChars);
  // The line break itself is not part of either line, so nothing is drawn for it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].shown, "ab");
  EXPECT_EQ(lines[1].shown, "cd");
  // The citation's closing record gives the anchor and is no word.
  int32_t anchor = -1;
  const auto spans = CitationSpans({{3, 4, 1}, {2625, 0, 0}}, &anchor);
  EXPECT_EQ(anchor, 2625);
  EXPECT_EQ(spans.size(), 1u);
}

// ---------------------------------------------------------------- actions

class RecordingLauncher : public Launcher {
 public:
  // Locked because an action may run on a worker thread while the test looks at the list. It
  // reports success without starting a process, so no mail program or viewer opens during the
  // tests.
  bool Start(const QString& program, const QStringList& args) override {
    std::lock_guard<std::mutex> guard(mutex);
    started.push_back(QStringList{program} + args);
    return true;
  }
  // The call is recorded before the answer is given, so an attempt that the file manager refuses
  // is still counted in `shown_items`. The answer comes from `file_manager`, which lets a test
  // choose the fallback.
  bool ShowItems(const QStringList& uris) override {
    std::lock_guard<std::mutex> guard(mutex);
    shown_items.push_back(uris);
    return file_manager;
  }
  // Takes no lock: copying stays on the thread that asked for it, which is the one the tests read
  // `copied` from.
  void CopyText(const QString& text) override { copied = text; }
  bool StartBytes(const std::string& program, const std::vector<std::string>& args) override {
    {
      // The lock ends with this block, before the base class is called. That call comes back into
      // Start(), which takes the same mutex, and a std::mutex locked twice by one thread would
      // deadlock.
      std::lock_guard<std::mutex> guard(mutex);
      raw_started.push_back(args);
    }
    return Launcher::StartBytes(program, args);
  }
  // Keeps the bytes as given, then lets the base class turn them into text and pass that to
  // CopyText(). A test can so compare the raw path with the text on the clipboard.
  void CopyPath(const std::string& path) override {
    copied_path = path;
    Launcher::CopyPath(path);
  }
  std::vector<std::vector<std::string>> raw_started;
  std::string copied_path;
  // Returns a copy made under the lock, for tests whose actions may still be running elsewhere.
  // Tests that call Run() directly read `started` itself, since the action is over when Run()
  // returns.
  std::vector<QStringList> Started() {
    std::lock_guard<std::mutex> guard(mutex);
    return started;
  }
  std::mutex mutex;
  std::vector<QStringList> started;
  std::vector<QStringList> shown_items;
  QString copied;
  // Set to false to play a desktop without a file manager that can show items.
  bool file_manager = true;
};

// Fills the record and leaves the cells empty. Actions that read cells, such as replying to a
// mail, need the test to set them by column id afterwards.
ActionItem Item(int kind, const std::string& name, const std::string& description = {}) {
  ActionItem item;
  item.view.record.kind = static_cast<uint8_t>(kind);
  item.view.record.name = name;
  item.view.record.description = description;
  return item;
}

// The byte FF cannot occur in UTF-8, so passing this name through a QString would lose it and the
// opened path would name no file. The two launches are therefore compared as byte strings, and the
// file manager gets the byte percent-encoded as %FF.
TEST(ItemActions, AFileWhoseNameIsNotUtf8OpensByItsOwnBytes) {
  RecordingLauncher l;
  testutil::TempDir tmp;
  ItemActions actions(&l, tmp.path(), {});
  const ActionItem doc = Item(1, "/home/u/bad\xFF \xC3\xA9t\xC3\xA9.txt");
  EXPECT_TRUE(actions.Run(kActOpenFile, doc));
  EXPECT_TRUE(actions.Run(kActSendByMail, doc));
  EXPECT_TRUE(actions.Run(kActGoFolder, doc));
  // Three actions ran but two launches are expected: showing the folder went to ShowItems(), which
  // accepted it.
  ASSERT_EQ(l.raw_started.size(), 2u);
  EXPECT_EQ(l.raw_started[0], std::vector<std::string>{doc.view.record.name});
  EXPECT_EQ(l.raw_started[1], (std::vector<std::string>{"--attach", doc.view.record.name}));
  ASSERT_EQ(l.shown_items.size(), 1u);
  EXPECT_EQ(l.shown_items[0], QStringList{"file:///home/u/bad%FF%20%C3%A9t%C3%A9.txt"});
  // Shown and copied as text with the byte as U+FFFD, the path itself kept.
  EXPECT_TRUE(actions.Run(kActCopyPath, doc));
  EXPECT_EQ(l.copied_path, doc.view.record.name);
  EXPECT_EQ(l.copied, QString::fromUtf8("/home/u/bad\xEF\xBF\xBD \xC3\xA9t\xC3\xA9.txt"));
  // The path as text is the same string that went to the clipboard, with U+FFFD in place of the
  // bad byte.
  EXPECT_EQ(actions.FilePath(doc), l.copied);
}

TEST(ItemActions, ArgumentVectorsOfEveryAction) {
  RecordingLauncher l;
  testutil::TempDir tmp;
  ItemActions actions(&l, tmp.path(), {});
  // The space and the semicolon would split or end a command in a shell. Handed over as one
  // element of the argument vector, the name arrives whole and needs no quoting.
  const ActionItem doc = Item(1, "/home/u/My Docs/plan;rm -rf.txt");
  EXPECT_TRUE(actions.Run(kActOpenFile, doc));
  EXPECT_TRUE(actions.Run(kActSendByMail, doc));
  EXPECT_TRUE(actions.Run(kActGoFolder, doc));
  l.file_manager = false;
  EXPECT_TRUE(actions.Run(kActGoFolder, doc));
  // Four actions, three launches: the first request for the folder was answered by the file
  // manager, the second was refused and became the third launch. Both requests appear in
  // `shown_items`.
  ASSERT_EQ(l.started.size(), 3u);
  EXPECT_EQ(l.started[0], (QStringList{"xdg-open", "/home/u/My Docs/plan;rm -rf.txt"}));
  EXPECT_EQ(l.started[1],
            (QStringList{"xdg-email", "--attach", "/home/u/My Docs/plan;rm -rf.txt"}));
  ASSERT_EQ(l.shown_items.size(), 2u);
  EXPECT_EQ(l.shown_items[0], QStringList{"file:///home/u/My%20Docs/plan;rm%20-rf.txt"});
  EXPECT_EQ(l.started[2], (QStringList{"xdg-open", "/home/u/My Docs"}));  // no file manager

  l.started.clear();
  const ActionItem link = Item(6, "https://example.org/a/b?c=1", "Example.url");
  EXPECT_TRUE(actions.Run(kActUrlOpen, link));
  EXPECT_TRUE(actions.Run(kActGoSite, link));
  EXPECT_TRUE(actions.Run(kActCopyPath, link));
  EXPECT_EQ(l.copied, "https://example.org/a/b?c=1");
  // An address that a program would take for an option is not passed on.
  EXPECT_FALSE(actions.Run(kActUrlOpen, Item(7, "--help")));
  // Two launches, because copying starts no program and the address "--help" was refused before it
  // reached the launcher.
  ASSERT_EQ(l.started.size(), 2u);
  EXPECT_EQ(l.started[0], (QStringList{"xdg-open", "https://example.org/a/b?c=1"}));
  EXPECT_EQ(l.started[1], (QStringList{"xdg-open", "http://example.org"}));

  l.started.clear();
  // The first byte tells a message (1) from an attachment (2); the next byte 1 ends the subject,
  // and the entry id follows. The literals are split because a hex escape takes in all the hex
  // digits after it: written together, "\x01" and "6" or "abc" would become one number.
  ActionItem mail = Item(2, std::string("\x01") + "6Quarterly budget\x01" + "abc");
  // Cells are addressed by column id and not by position on screen: 1 holds the subject, 7 the
  // sender, 8 the recipient and 6 the date. For a contact, 7 holds its mail address.
  mail.cells[1].text = "Quarterly budget";
  mail.cells[7].text = "Ann Lee  [ann@example.org] ";
  mail.cells[8].text = "bob@example.org";
  mail.cells[6].text = "01-02-2024 10:00:00";
  mail.view.text = "Hello Bob,\r\nnumbers attached.";
  EXPECT_TRUE(actions.Run(kActMailReply, mail));
  EXPECT_TRUE(actions.Run(kActMailForward, mail));
  EXPECT_TRUE(actions.Run(kActMailOpen, mail));
  ASSERT_EQ(l.started.size(), 3u);
  const QStringList& reply = l.started[0];
  // Six arguments: the program, an option and the subject, an option and the body, then the
  // address at the end. A reply without a usable address is the same list one shorter.
  ASSERT_EQ(reply.size(), 6);
  EXPECT_EQ(reply[0], "xdg-email");
  EXPECT_EQ(reply[2], "Re: Quarterly budget");
  // The list shows an address in square brackets; the quoted header puts it back into angle
  // brackets.
  EXPECT_TRUE(reply[4].contains("From: Ann Lee  <ann@example.org>"));
  // The CRLF of the stored text becomes a plain line feed, and the quote mark is put before every
  // line, not just the first.
  EXPECT_TRUE(reply[4].contains("> Hello Bob,\n> numbers attached."));
  EXPECT_EQ(reply[5], "ann@example.org");
  EXPECT_EQ(l.started[1][2], "Fw: Quarterly budget");
  EXPECT_EQ(l.started[1].size(), 5);  // no recipient
  // No message store is set here, so the mail is rebuilt from its cells, written to cl.eml in the
  // runtime folder and opened from there.
  EXPECT_EQ(l.started[2], (QStringList{"xdg-open", QString::fromStdString(tmp.path() + "cl.eml")}));
  EXPECT_NE(tmp.Read("cl.eml").find("Subject: Quarterly budget\r\n"), std::string::npos);

  l.started.clear();
  ActionItem contact = Item(8, "x");
  contact.cells[7].text = "ann@example.org";
  EXPECT_TRUE(actions.Run(kActContactMail, contact));
  contact.cells[7].text = "";
  // An empty address refuses the action. The single launch checked below belongs to the call
  // before, so the refusal started nothing.
  EXPECT_FALSE(actions.Run(kActContactMail, contact));
  EXPECT_EQ(l.started, (std::vector<QStringList>{{"xdg-email", "ann@example.org"}}));
  // The buttons of the kinds and the double-click action.
  EXPECT_EQ(ActionsOfKind(2, false).size(), 3u);
  // The flag stands for a mail attachment, which gets one more button than a message: the one that
  // opens the attachment.
  EXPECT_EQ(ActionsOfKind(2, true).size(), 4u);
  EXPECT_EQ(DefaultAction(6), kActUrlOpen);
}

// A sender or contact address is handed to the mail program only when it is
// a bare address: a "mailto:" one could add attachments or recipients.
// A row of the list shows text as UTF-8; the mail rebuilt from it carries
// the body once converted, and a reply quotes it as written.
TEST(ItemActions, AMailOpenedFromTheListKeepsItsCyrillicBody) {
  RecordingLauncher l;
  testutil::TempDir tmp;
  ItemActions actions(&l, tmp.path(), {});
  // A grid row keeps its cells packed in the order of `columns`. ActionItemOfRow() spreads them
  // out by id, so here cells[0] lands in item cell 1 and cells[1] in item cell 7.
  TMyGrid::Row row;
  row.kind = 2;
  row.view = Item(2, std::string("\x01") + "6Report\x01" + "abc").view;
  // The body of the rebuilt mail comes from the row's citation, since the view made by Item() has
  // no text.
  row.citation.text = QStringLiteral("Привет, Боб: итоги квартала.");
  row.columns = {1, 7};
  row.cells.resize(2);
  row.cells[0].text = QStringLiteral("Отчёт");
  row.cells[1].text = QStringLiteral("Анна [anna@example.org]");
  const ActionItem item = ActionItemOfRow(row);
  EXPECT_EQ(item.cells[1].text, "Отчёт");
  EXPECT_TRUE(actions.Run(kActMailOpen, item));
  const std::string eml = tmp.Read("cl.eml");
  // The search starts at the empty line that ends the headers, so the body has to follow it
  // directly. Text converted to UTF-8 a second time would turn into other bytes and not be found.
  EXPECT_NE(eml.find("\r\n\r\nПривет, Боб: итоги квартала."), std::string::npos) << eml;
  EXPECT_NE(eml.find("Subject: Отчёт\r\n"), std::string::npos) << eml;
  EXPECT_TRUE(actions.Run(kActMailReply, item));
  ASSERT_FALSE(l.started.empty());
  EXPECT_TRUE(l.started.back().join(u' ').contains(QStringLiteral("> Привет, Боб")));
}

TEST(ItemActions, OnlyBareAddressesReachTheMailProgram) {
  RecordingLauncher l;
  testutil::TempDir tmp;
  ItemActions actions(&l, tmp.path(), {});
  struct Case {
    const char* cell;
    bool passed;
  };
  // An address in square brackets is taken out of them, and spaces around it do no harm. What
  // remains is passed on whole or refused whole: a "?", "&", "," or a "mailto:" prefix is not
  // trimmed off to rescue the rest.
  const Case cases[] = {
      {"ann@example.org", true},
      {"Ann  [ann.lee+x@mail.example.org] ", true},
      {"mailto:ann@example.org?attach=/home/u/.ssh/id_rsa", false},
      {"Ann [mailto:ann@example.org]", false},
      {"ann@example.org?bcc=eve@example.org", false},
      {"ann@example.org&bcc=eve@example.org", false},
      {"ann@example.org,eve@example.org", false},
      {"--attach=/etc/passwd", false},
      {"not an address", false},
  };
  for (const Case& c : cases) {
    l.started.clear();
    ActionItem contact = Item(8, "x");
    contact.cells[7].text = c.cell;
    EXPECT_EQ(actions.Run(kActContactMail, contact), c.passed) << c.cell;
    ActionItem mail = Item(2, "m");
    mail.cells[7].text = c.cell;
    // A reply succeeds even when the address is refused, so the user can fill in the recipient.
    // That differs from the contact action above, which has nothing to do without an address.
    EXPECT_TRUE(actions.Run(kActMailReply, mail));
    // The reply is composed either way; the address only when bare.
    const QStringList reply = l.started.back();
    // The address is the last of the six arguments; dropping it leaves five and moves none of the
    // others.
    EXPECT_EQ(reply.size(), c.passed ? 6 : 5) << c.cell;
    for (const QStringList& args : l.started)
      for (const QString& a : args) EXPECT_FALSE(a.startsWith("mailto:")) << c.cell;
  }
}

// With a pool the actions run off the calling thread (a mail store read or a
// file manager that does not answer never holds the window); copying to the
// clipboard stays where it was asked.
TEST(ItemActions, StartRunsOnAWorkerExceptTheClipboard) {
  RecordingLauncher l;
  testutil::TempDir tmp;
  ItemActions actions(&l, tmp.path(), {});
  std::vector<std::thread> workers;
  // Stands in for the program's pool: each task gets a thread of its own, kept in `workers` so
  // that the test can count and join it.
  actions.set_pool(
      [&workers](std::function<void()> task) { workers.emplace_back(std::move(task)); });
  std::atomic<bool> done{false};
  std::thread::id ran_on;
  EXPECT_TRUE(actions.Start(kActOpenFile, Item(1, "/home/u/a.txt"), [&](bool ok) {
    EXPECT_TRUE(ok);
    ran_on = std::this_thread::get_id();
    done = true;
  }));
  ASSERT_EQ(workers.size(), 1u);
  // Joined before `ran_on` is read. It is a plain variable written by the worker, and the join is
  // what makes that write visible here.
  workers[0].join();
  EXPECT_TRUE(done.load());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(l.Started(), (std::vector<QStringList>{{"xdg-open", "/home/u/a.txt"}}));
  EXPECT_TRUE(actions.Start(kActCopyPath, Item(1, "/home/u/b.txt")));
  // Still one worker: the copy did not go through the pool. The text can be checked at once
  // because it was copied before Start() returned.
  EXPECT_EQ(workers.size(), 1u);
  EXPECT_EQ(l.copied, "/home/u/b.txt");
}

// A mail item opens the message as it is in its folder, an attachment item
// its attachment saved under the runtime folder, a contact a vCard of it.
TEST(ItemActions, StoredMessagesAttachmentsAndContacts) {
  // Goes through the same two actions twice, first without the stores and then with them, to tell
  // a rebuilt message from the stored one.
  RecordingLauncher l;
  testutil::TempDir tmp;
  const std::string home = tmp.path() + "home/";
  const std::string message =
      "From: Ann <ann@example.org>\r\nSubject: figures\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
      "Content-Type: text/plain\r\n\r\nsee attached\r\n--b\r\n"
      "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"sums.txt\"\r\n"
      "\r\n1 2 3\r\n--b--\r\n";
  // The name follows the Maildir form, where the part after ":2," holds the flags and S marks a
  // message as seen.
  tmp.Write("home/Maildir/cur/1700000000.M1.host:2,S", message);
  collection::TLocalMailStore store(nullptr, home);
  ASSERT_TRUE(store.LogOn());
  collection::MailStoreMessage found;
  // The entry id is taken from the store itself and not made up, because the actions use it later
  // to find this message again.
  ASSERT_TRUE(store.NextMessage(&found));

  ItemActions actions(&l, tmp.path() + "run/", {});
  ActionItem mail = Item(2,
                         "\x01"
                         "6figures\x01" +
                             found.entry_id);
  // An attachment's id is that of its message followed by a space and a position. 0 stands for
  // "sums.txt", the one attachment the message has.
  ActionItem attachment = Item(2,
                               "\x02"
                               "6sums.txt\x01" +
                                   found.entry_id + " 0");
  // Without the stores: the message is rebuilt from the cells, no attachment.
  ASSERT_TRUE(platform::MakeDirs(tmp.path() + "run/"));
  EXPECT_TRUE(actions.Run(kActMailOpen, mail));
  // The words stand in the stored body but in none of the item's cells, so their absence shows
  // that the file was rebuilt.
  EXPECT_EQ(tmp.Read("run/cl.eml").find("see attached"), std::string::npos);
  EXPECT_FALSE(actions.Run(kActAttachOpen, attachment));

  // From here on the ids can be resolved. The same two items are used again, so the different
  // outcome comes from the stores alone.
  actions.set_stored_mail(std::make_shared<collection::StoredMail>(
      nullptr, home,
      std::make_shared<collection::ConverterClient>(
          nullptr, collection::ConverterSettings{VARUDARA_CONVERT_PATH})));
  l.started.clear();
  EXPECT_TRUE(actions.Run(kActMailOpen, mail));
  // Compared byte for byte: the stored message is written out as it is, boundaries and line ends
  // included.
  EXPECT_EQ(tmp.Read("run/cl.eml"), message);
  EXPECT_TRUE(actions.Run(kActAttachOpen, attachment));
  // No line end after the 3: in MIME the CRLF before a boundary belongs to the boundary and not to
  // the part.
  EXPECT_EQ(tmp.Read("run/attachments/sums.txt"), "1 2 3");
  EXPECT_FALSE(actions.Run(kActAttachOpen, mail));  // the message itself is no attachment
  // Two launches from three calls; opening the message as an attachment was refused and started
  // nothing.
  ASSERT_EQ(l.started.size(), 2u);
  EXPECT_EQ(l.started[0],
            (QStringList{"xdg-open", QString::fromStdString(tmp.path() + "run/cl.eml")}));
  EXPECT_EQ(
      l.started[1],
      (QStringList{"xdg-open", QString::fromStdString(tmp.path() + "run/attachments/sums.txt")}));

  ActionItem contact = Item(8, "x");
  // A comma and a semicolon separate values in a vCard, so both must come out with a backslash.
  // The four semicolons after N are the separators of its remaining, empty name parts.
  contact.cells[1].text = "Lee, Ann; jr";
  contact.cells[7].text = "ann@example.org";
  contact.cells[20].text = "+1 555 0100";
  EXPECT_TRUE(actions.Run(kActContactOpen, contact));
  EXPECT_EQ(tmp.Read("run/contact.vcf"),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Lee\\, Ann\\; jr\r\nN:Lee\\, Ann\\; jr;;;;\r\n"
            "EMAIL;TYPE=INTERNET:ann@example.org\r\nTEL;TYPE=CELL:+1 555 0100\r\nEND:VCARD\r\n");
  EXPECT_FALSE(actions.Run(kActContactOpen, mail));
}

// ---------------------------------------------------------------- preview

TEST(BodyPlanner, ChunksOfTenThousandWithCheckpointsAtTheWords) {
  // Without spans the planner gives nothing but text, cut at 10000 characters: 10000 + 10000 +
  // 5000 makes the three pieces counted below. The different last letter shows up a piece that
  // ends one character early.
  std::string body(25000, 'x');
  body[24999] = 'Z';
  const std::vector<search::THighlightSpan> none;
  BodyPlanner plain(&body, &none, 0);
  std::vector<BodyOp> batch;
  QString all;
  int texts = 0;
  while (plain.Next(&batch)) {
    for (const BodyOp& op : batch) {
      ASSERT_EQ(op.kind, BodyOp::kText);
      EXPECT_LE(op.text.size(), 10000);
      all += op.text;
      ++texts;
    }
  }
  EXPECT_EQ(texts, 3);
  EXPECT_EQ(all.size(), 25000);
  EXPECT_TRUE(all.endsWith("Z"));  // the last character is shown

  std::string doc = "alpha budget beta budget gamma budget end";
  // Starts count from 1: "alpha " is six characters long, so the first "budget" is at 7, and the
  // others follow at 19 and 32.
  const std::vector<search::THighlightSpan> spans = {{7, 6, 1}, {19, 6, 1}, {32, 6, 2}};
  // The offset picks the named checkpoint: the first word starts at offset 6, before 10, and the
  // second at 18, the first one past it. So there is one named checkpoint and the other two words
  // get plain ones.
  BodyPlanner marked(&doc, &spans, 10);  // the grid's citation starts at offset 10
  QString text;
  std::vector<BodyOp::Kind> kinds;
  // A small batch limit makes the planner stop and resume on the way. The joined text must be the
  // same wherever a batch happens to end.
  while (marked.Next(&batch, 8)) {
    for (const BodyOp& op : batch) {
      kinds.push_back(op.kind);
      if (op.kind == BodyOp::kText || op.kind == BodyOp::kWord) text += op.text;
      if (op.kind == BodyOp::kWord) {
        EXPECT_EQ(op.text, "budget");
      }
    }
  }
  // Text and word pieces joined give the whole document: highlighting neither repeats nor drops a
  // character at the edges of a word.
  EXPECT_EQ(text.toStdString(), doc);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), BodyOp::kCheckpoint), 2);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), BodyOp::kNamedCheckpoint), 1);
  EXPECT_TRUE(marked.anchor_placed());
}

// Sets no size, date or other field of the record, which is why the header of such an item shows
// its size as not available.
search::TDocView Doc(int kind, const std::string& name, const std::string& text,
                     std::vector<search::THighlightSpan> spans = {}) {
  search::TDocView v;
  v.record.kind = static_cast<uint8_t>(kind);
  v.record.name = name;
  v.text = text;
  v.spans = std::move(spans);
  return v;
}

TEST(PreviewPane, RendersInChunksJumpsBetweenCitationsAndStopsForANewerItem) {
  RecordingLauncher l;
  ItemActions actions(&l, {}, {});
  TPreviewPane pane(&actions);
  pane.resize(600, 400);
  int rendered = 0;
  pane.on_rendered = [&] { ++rendered; };
  // Before the first item the pane already explains itself instead of showing an empty body.
  EXPECT_TRUE(pane.BodyText().contains(kNoItemMessage));

  // A long document with a highlighted word in each line of 1000 characters.
  std::string big;
  std::vector<search::THighlightSpan> spans;
  for (int i = 0; i < 300; ++i) {
    // 993 letters and the seven characters of " word \n" make exactly 1000, so the word of line i
    // starts at offset i * 1000 + 994, or 995 counted from 1 as the spans do.
    big += std::string(993, 'a') + " word \n";
    spans.push_back({i * 1000 + 995, 4, static_cast<uint8_t>(1 + i % 3)});
  }
  search::CellRecStrArr cells;
  cells[1].text = "Big document";
  pane.ShowFullDoc(Doc(1, "/tmp/big.txt", big, spans), 1, 0, cells, 5);
  // A newer item replaces it before it is done.
  search::CellRecStrArr cells2;
  cells2[1].text = "Small";
  // Called without running the event loop in between, so the long document cannot have finished.
  // Its batches must not reach the body after this.
  pane.ShowFullDoc(
      Doc(1, "/tmp/small.txt", "one word and another word here", {{5, 4, 1}, {22, 4, 1}}), 1, 0,
      cells2, 5);
  ASSERT_TRUE(WaitFor([&] { return rendered >= 1 && !pane.rendering(); }));
  EXPECT_EQ(pane.BodyText(), "one word and another word here");
  EXPECT_TRUE(pane.HeaderText().contains("Title : Small"));
  EXPECT_TRUE(pane.HeaderText().contains("Size : [N/A]"));
  ASSERT_TRUE(pane.citation_bar_shown());
  // The bar counts words from 0, so two highlighted words give the range 0 to 1.
  EXPECT_EQ(pane.citation_bar()->maximum(), 1);
  pane.citation_bar()->setValue(1);
  EXPECT_EQ(pane.BodyCursor(), 21);  // before the second "word"

  // The long one alone: many batches, every character, the anchor's word.
  rendered = 0;
  pane.ShowFullDoc(Doc(1, "/tmp/big.txt", big, spans), 1, 5000, cells, 5);
  ASSERT_TRUE(WaitFor([&] { return rendered >= 1; }));
  // 300000 characters in pieces of at most 10000 need no fewer than 30 batches. That keeps the
  // window able to react while a long text is filled in.
  EXPECT_GE(pane.batches_applied(), 30);
  EXPECT_EQ(pane.BodyText().size(), static_cast<qsizetype>(big.size()));
  ASSERT_EQ(pane.checkpoints().size(), 300u);
  // Words start at 994, 1994 and so on. Word 4 is at 4994, just before the offset of 5000, so word
  // 5 at 5994 is the one to jump to; the bar and the cursor have to agree with it.
  EXPECT_EQ(pane.named_checkpoint(), 5);  // the first word after offset 5000
  EXPECT_EQ(pane.citation_bar()->value(), 5);
  EXPECT_EQ(pane.citation_bar()->maximum(), 299);
  EXPECT_EQ(pane.BodyCursor(), 5994);
  EXPECT_EQ(pane.BodyText().toStdString(), big);

  // Without highlights the citation bar hides.
  rendered = 0;
  pane.ShowFullDoc(Doc(1, "/tmp/x.txt", "plain"), 1, 0, cells, 5);
  ASSERT_TRUE(WaitFor([&] { return rendered >= 1; }));
  EXPECT_FALSE(pane.citation_bar_shown());
  EXPECT_EQ(pane.BodyText(), "plain");
}

// A launcher held until the test lets it go: a file manager or mail reader
// that does not answer.
class HeldLauncher : public RecordingLauncher {
 public:
  bool Start(const QString& program, const QStringList& args) override {
    // Set before the wait begins, so the test can be sure that the worker is held inside the
    // launcher when it asks for the next item.
    entered = true;
    // Waits at most 2000 times 5 ms, ten seconds, so a test that fails before it sets `release`
    // still comes to an end.
    for (int i = 0; i < 2000 && !release.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return RecordingLauncher::Start(program, args);
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
};

// A worker still busy with the last item (an open that hangs, a huge picture
// being decoded) is let go: the next item shows at once, nothing waits.
TEST(PreviewPane, ANewItemNeverWaitsForTheLastOnesWorker) {
  // Declared before the actions and the pane so that it is destroyed after them; a worker of the
  // pane may still be inside Start().
  HeldLauncher l;
  ItemActions actions(&l, {}, {});
  TPreviewPane pane(&actions);
  pane.resize(600, 400);
  int rendered = 0;
  pane.on_rendered = [&] { ++rendered; };
  search::CellRecStrArr cells;
  pane.ShowFullDoc(Doc(1, "/tmp/held.txt", "held"), 2, 0, cells, 5);  // open: runs the launcher
  ASSERT_TRUE(WaitFor([&] { return l.entered.load(); }));
  pane.ShowFullDoc(Doc(1, "/tmp/next.txt", "the next word", {{4, 4, 1}}), 1, 0, cells, 5);
  ASSERT_TRUE(WaitFor([&] { return rendered >= 1; }));
  EXPECT_EQ(pane.BodyText(), "the next word");
  // The launcher is still held, so the second item was shown while the first worker was blocked
  // and not after it had finished.
  EXPECT_FALSE(l.release.load());
  EXPECT_EQ(pane.retired_threads(), 1u);  // still held, and nobody waited for it
  // Frees the worker before the locals go out of scope. Otherwise it could sit in Start() for the
  // rest of its ten seconds.
  l.release = true;
}

// Highlighted words and the grid's colours read well on a light and on a
// dark palette.
TEST(Colours, ReadableOnLightAndDarkPalettes) {
  // The two ends of the scale: (1 + 0.05) / (0 + 0.05) = 21 for black on white, and 1 for a colour
  // on itself. The 4.5 used below is the usual minimum for body text.
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);
  EXPECT_NEAR(ContrastRatio(Qt::white, Qt::white), 1.0, 0.01);
  QPalette light;
  light.setColor(QPalette::Base, Qt::white);
  light.setColor(QPalette::Text, Qt::black);
  light.setColor(QPalette::Link, QColor(0, 0, 255));
  QPalette dark;  // Breeze Dark
  dark.setColor(QPalette::Base, QColor(0x23, 0x26, 0x29));
  dark.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
  dark.setColor(QPalette::Link, QColor(0x1d, 0x99, 0xf3));
  QPalette adwaita_dark;  // a link colour too dark for the base: the text colour
  adwaita_dark.setColor(QPalette::Base, QColor(0x2d, 0x2d, 0x2d));
  adwaita_dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  adwaita_dark.setColor(QPalette::Link, QColor(0x1b, 0x6a, 0xcb));
  EXPECT_EQ(DetailedTextColour(light), QColor(0, 0, 255));
  for (const QPalette& p : {light, dark, adwaita_dark})
    EXPECT_GE(ContrastRatio(DetailedTextColour(p), p.color(QPalette::Base)), 4.5);
  // The link colour is given up for the palette's text colour when it does not reach the contrast
  // on the base. On the light palette above, the link colour stays.
  EXPECT_EQ(DetailedTextColour(adwaita_dark), QColor(0xee, 0xee, 0xee));
  for (int word = 1; word <= 10; ++word) {
    const QColor back = HighlightColour(word);
    EXPECT_GE(ContrastRatio(TextOn(back), back), 4.5) << word;
  }

  // The preview's highlighted words carry their own text colour.
  ItemActions actions(nullptr, {}, {});
  TPreviewPane pane(&actions);
  pane.setPalette(dark);
  pane.resize(600, 400);
  int rendered = 0;
  pane.on_rendered = [&] { ++rendered; };
  search::CellRecStrArr cells;
  pane.ShowFullDoc(Doc(1, "/tmp/a.txt", "one word here", {{5, 4, 1}}), 1, 0, cells, 5);
  ASSERT_TRUE(WaitFor([&] { return rendered >= 1; }));
  auto* body = pane.findChild<QPlainTextEdit*>("RichView2");
  ASSERT_NE(body, nullptr);
  QTextCursor c(body->document());
  // charFormat() describes the character before the cursor. "word" covers offsets 4 to 7, so
  // position 6 reads its second letter, while position 4 would read the space in front of it.
  c.setPosition(6);  // inside "word"
  const QTextCharFormat f = c.charFormat();
  // A brush without a style means that no background was set, and the contrast below would then
  // compare a colour that is not drawn.
  ASSERT_TRUE(f.background().style() != Qt::NoBrush);
  EXPECT_GE(ContrastRatio(f.foreground().color(), f.background().color()), 4.5);
}

TEST(PreviewPane, UnreadableItemsAndPicturesShowAMessageOrTheirThumbnail) {
  ItemActions actions(nullptr, {}, {});
  TPreviewPane pane(&actions);
  pane.resize(600, 400);
  int rendered = 0;
  pane.on_rendered = [&] { ++rendered; };
  search::TDocView gone;
  // A view emptied by Reset() stands for an item that can no longer be read. The message is there
  // when ShowFullDoc() returns, so no wait is needed here.
  gone.Reset();
  pane.ShowFullDoc(gone, 1, 0, {}, 0);
  EXPECT_TRUE(pane.BodyText().contains(kItemGoneMessage));

  testutil::TempDir dir;
  const std::string picture = dir.path() + "photo.png";
  QImage image(800, 600, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));
  pane.ShowFullDoc(Doc(5, picture, ""), 1, 0, {}, 5);
  // The counter runs on through the whole test and the item that was gone has been counted too,
  // hence 2 here and then 3 and 4.
  ASSERT_TRUE(WaitFor([&] { return rendered >= 2; }));
  EXPECT_TRUE(pane.picture_shown());
  // Deleted since it was indexed: its header and the message.
  pane.ShowFullDoc(Doc(5, dir.path() + "deleted.png", ""), 1, 0, {}, 5);
  ASSERT_TRUE(WaitFor([&] { return rendered >= 3; }));
  EXPECT_FALSE(pane.picture_shown());
  EXPECT_TRUE(pane.BodyText().contains(kNoQuickPreview));
  EXPECT_TRUE(pane.HeaderText().contains("Filename : "));
  // An empty body gives the same message.
  pane.ShowFullDoc(Doc(1, "/tmp/empty.txt", "  \r\n "), 1, 0, {}, 5);
  // The body holds just spaces and a line break; white space alone counts as empty.
  ASSERT_TRUE(WaitFor([&] { return rendered >= 4; }));
  EXPECT_TRUE(pane.BodyText().contains(kNoQuickPreview));
}

TEST(PreviewPane, ButtonsOfTheKindAndTheOverflowMenu) {
  RecordingLauncher l;
  ItemActions actions(&l, {}, {});
  TPreviewPane pane(&actions);
  pane.resize(900, 400);
  // The pane has to be shown for its layout to run: which buttons are visible depends on the width
  // it really has.
  pane.show();
  int rendered = 0;
  pane.on_rendered = [&] { ++rendered; };
  auto names = [&] {
    QStringList out;
    for (QToolButton* b : pane.VisibleActionButtons()) out << b->objectName();
    return out;
  };
  // The first byte 2 makes the mail an attachment, which adds the fourth button; the same kind
  // with 1 below has three.
  pane.ShowFullDoc(Doc(2, std::string("\x02") + "6Budget\x01" + "id 1", "text"), 1, 0, {}, 5);
  ASSERT_TRUE(WaitFor([&] { return rendered >= 1; }));
  EXPECT_EQ(names(), (QStringList{"mail_reply", "mail_open", "mail_forward", "mailattachopen"}));
  pane.ShowFullDoc(Doc(2, std::string("\x01") + "6Budget\x01" + "id", "text"), 1, 0, {}, 5);
  ASSERT_TRUE(WaitFor([&] { return rendered >= 2; }));
  EXPECT_EQ(names().size(), 3);
  pane.ShowFullDoc(Doc(1, "/tmp/a.txt", "text"), 1, 0, {}, 5);
  ASSERT_TRUE(WaitFor([&] { return rendered >= 3; }));
  EXPECT_EQ(names(), (QStringList{"open_file", "go_folder", "send_by_mail"}));
  // Narrow: the rightmost buttons move into the menu, and come back.
  pane.resize(120, 400);
  // The buttons are laid out again after the resize and not within it, so the test waits. The same
  // holds for the way back to the full width.
  ASSERT_TRUE(WaitFor([&] { return names().size() < 3; }, 2000));
  EXPECT_FALSE(pane.overflow_menu()->actions().isEmpty());
  pane.resize(900, 400);
  ASSERT_TRUE(WaitFor([&] { return names().size() == 3; }, 2000));
  EXPECT_TRUE(pane.overflow_menu()->actions().isEmpty());
  // A button runs its action on the item shown.
  pane.VisibleActionButtons().front()->click();
  // No pool was set, so the click runs the action directly and the launch is recorded by the time
  // click() returns.
  EXPECT_EQ(l.Started(), (std::vector<QStringList>{{"xdg-open", "/tmp/a.txt"}}));
}

// ------------------------------------------------------------- thumbnails

TEST(Thumbnails, FreedesktopCacheByUriMd5AndScaledPictures) {
  testutil::TempDir dir;
  // The variable belongs to the whole process, so its value is kept and put back at the end.
  // Whether it was set at all is remembered through the pointer, since an empty value and a
  // missing one are different.
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_CACHE_HOME", (dir.path() + "cache").c_str(), 1);
  const std::string file = dir.path() + "big picture.png";
  const QString qfile = QString::fromStdString(file);
  QImage image(1000, 500, QImage::Format_RGB32);
  image.fill(Qt::blue);
  ASSERT_TRUE(image.save(qfile));
  EXPECT_TRUE(CachedThumbnailPath(file).isEmpty());
  QImage made = LoadThumbnail(file, QSize(112, 49), false);
  // The picture is scaled by the tighter side and keeps its shape: 49 / 500 = 0.098, and 1000 *
  // 0.098 = 98, within the 112 allowed.
  EXPECT_EQ(made.size(), QSize(98, 49));
  EXPECT_TRUE(LoadThumbnail(file, QSize(112, 49), true).isNull());  // a video without a thumbnail

  // The cache names a thumbnail after the MD5 of the file's encoded URI, so the space in the name
  // has to be hashed as %20; the plain path would give another name.
  const QByteArray md5 =
      QCryptographicHash::hash(QUrl::fromLocalFile(qfile).toEncoded(), QCryptographicHash::Md5)
          .toHex();
  const QString cached = QString::fromStdString(dir.path()) + "cache/thumbnails/normal/" +
                         QString::fromLatin1(md5) + ".png";
  ASSERT_TRUE(QDir().mkpath(QFileInfo(cached).absolutePath()));
  QImage thumb(128, 64, QImage::Format_RGB32);
  thumb.fill(Qt::green);
  // The thumbnail records the modification time of its picture in seconds. It counts when that
  // equals the time of the file now.
  thumb.setText("Thumb::MTime",
                QString::number(QFileInfo(qfile).lastModified().toSecsSinceEpoch()));
  ASSERT_TRUE(thumb.save(cached));
  EXPECT_EQ(CachedThumbnailPath(file), cached);
  made = LoadThumbnail(file, QSize(112, 49), true);
  ASSERT_FALSE(made.isNull());
  // The picture is blue and the thumbnail green, so the colour tells which of the two was loaded.
  EXPECT_EQ(made.pixelColor(1, 1), QColor(Qt::green));
  // A thumbnail of an older version of the file does not count.
  thumb.setText("Thumb::MTime", "12345");
  ASSERT_TRUE(thumb.save(cached));
  EXPECT_TRUE(CachedThumbnailPath(file).isEmpty());

  // A name that is not UTF-8: the picture is still made, and the cache is
  // looked up by the URI of the name's bytes.
  const std::string odd = dir.path() + "odd\xFF name.png";
  // Renaming keeps the picture but changes its URI, so the thumbnail stored under the old name no
  // longer applies. The blue pixel below confirms that the file itself was read.
  ASSERT_EQ(std::rename(file.c_str(), odd.c_str()), 0);
  made = LoadThumbnail(odd, QSize(112, 49), false);
  EXPECT_EQ(made.size(), QSize(98, 49));
  EXPECT_EQ(made.pixelColor(1, 1), QColor(Qt::blue));
  // The URI is put together from bytes here, because a QString could not carry the FF. The slashes
  // are exempted from the encoding, as they are in a file URI.
  const QByteArray odd_md5 =
      QCryptographicHash::hash(QByteArray("file://") +
                                   QByteArray::fromStdString(dir.path()).toPercentEncoding("/") +
                                   "odd%FF%20name.png",
                               QCryptographicHash::Md5)
          .toHex();
  const QString odd_cached = QString::fromStdString(dir.path()) + "cache/thumbnails/normal/" +
                             QString::fromLatin1(odd_md5) + ".png";
  // With an empty time the thumbnail is not compared with the file's and is accepted, unlike the
  // wrong time tried above.
  thumb.setText("Thumb::MTime", "");
  ASSERT_TRUE(thumb.save(odd_cached));
  EXPECT_EQ(CachedThumbnailPath(odd), odd_cached);
  if (old != nullptr) {
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

TEST(Thumbnails, LoaderTakesTheLatestRequestAndSkipsRowsScrolledAway) {
  testutil::TempDir dir;
  QImage image(300, 300, QImage::Format_RGB32);
  image.fill(Qt::red);
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(dir.path() + "p" + std::to_string(i) + ".png");
    ASSERT_TRUE(image.save(QString::fromStdString(files.back())));
  }
  // The loader gets a pointer to this and looks at it when it handles a request, so it has to
  // outlive the loader and is declared before it. Row 1 lies above the top row 10; rows 11 and 12
  // are among the five in view.
  ThumbnailLoader::Visibility v;
  v.top = 10;
  v.rows = 5;
  ThumbnailLoader loader(&v, QSize(112, 49));
  std::vector<int32_t> delivered;
  loader.deliver = [&](int32_t row, const QImage& img) {
    EXPECT_LE(img.width(), 112);
    delivered.push_back(row);
  };
  loader.Request(1, files[0], false);  // scrolled away
  loader.Request(11, files[1], false);
  loader.Request(12, files[2], false);
  ASSERT_TRUE(WaitFor([&] { return delivered.size() >= 2; }, 5000));
  // A little more time after the two expected pictures, so that a late one for row 1 would still
  // arrive and be noticed by the count.
  QTest::qWait(50);
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(), 1), 0);
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(), 11), 1);
}

// -------------------------------------------- the grid over a real index

class GridOverIndex : public ::testing::Test {
 protected:
  // Builds the index once for all tests of the suite; they read it and write no documents. The
  // word "budget" is in two texts, the picture's name and the song's title, and "ledger" is in 60
  // files, so the row counts in the tests depend on this list.
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir;
    home_ = dir_->path() + "home/";
    dir_->Write("docs/alpha.txt", "the quarterly budget report\nwith budget tables\n");
    dir_->Write("docs/beta.txt", "holiday plans and a budget\n");
    dir_->Write("docs/gamma.txt", "nothing of interest\n");
    for (int i = 0; i < 60; ++i)
      dir_->Write("docs/sub/ledger" + std::to_string(100 + i) + ".txt",
                  "ledger page " + std::to_string(i) + "\n");
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(QString::fromStdString(dir_->path() + "docs/budget-chart.png"));
    // A song with an ID3v1 tag.
    std::string tag = "TAG";
    // ID3v1 fields have fixed widths, so short texts are filled up with zero bytes. 3 + 30 + 30 +
    // 30 + 4 + 30 + 1 make the 128 bytes of the tag, which must be the last of the file.
    auto field = [](std::string s, size_t n) {
      s.resize(n, '\0');
      return s;
    };
    tag += field("Budget Blues", 30) + field("The Accountants", 30) + field("Ledgers", 30) +
           field("1999", 4) + field("", 30) + std::string(1, '\x11');
    dir_->Write("docs/song.mp3", std::string(2048, '\0') + tag);
    ASSERT_EQ(
        testutil::RunCli({"--home", home_, "folders", "add", dir_->path() + "docs"}).exit_code, 0);
    ASSERT_EQ(testutil::RunCli({"--home", home_, "rebuild"}).exit_code, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    service::ResidentOptions o;
    o.home = home_;
    // Each test has its own host in the test process, so none of them needs to listen for other
    // programs.
    o.serve_socket = false;
    host_ = std::make_unique<ResidentHost>(std::move(o));
    ASSERT_TRUE(host_->ok()) << host_->problem();
    TForm1::Options wo;
    wo.program_dir = home_;
    wo.create_tray_icon = false;
    window_ = std::make_unique<TForm1>(host_.get(), wo);
    window_->set_launcher(&launcher_);
    // Counts the listings shown. Tests note the count before they act and wait for it to rise,
    // which works for a listing that looks the same as the last one too.
    window_->on_search_shown = [this] { ++shown_; };
    window_->resize(1100, 800);
    window_->show();
  }
  void TearDown() override {
    // The window goes first because it holds a plain pointer to the host.
    window_.reset();
    host_.reset();
  }
  // Searches `text` in category button `button` and waits for the rows.
  void Search(const char* button, const char* text) {
    const int before = shown_;
    window_->findChild<QToolButton*>(button)->click();
    // A click on a category already brings up a listing of its own. It is waited for here, or it
    // could be taken for the result of the text typed next.
    ASSERT_TRUE(WaitFor([&] { return shown_ > before; }));
    auto* edit = window_->findChild<QLineEdit*>("Edit2");
    edit->setText(QString::fromLatin1(text));
    const int after = shown_;
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return shown_ > after; }));
  }
  QStringList Headers() const {
    QStringList out;
    TMyGrid* g = window_->results();
    for (int c = 0; c < g->columnCount(); ++c)
      out << g->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return out;
  }
  QString Cell(int row, int column) const {
    // Rows count from 1 here, as in RowAt() and Thumbnail(), while the model's index counts from
    // 0. Columns count from 0 in both.
    TMyGrid* g = window_->results();
    return g->data(g->index(row - 1, column), Qt::DisplayRole).toString();
  }

  static testutil::TempDir* dir_;
  static std::string home_;
  RecordingLauncher launcher_;
  std::unique_ptr<ResidentHost> host_;
  std::unique_ptr<TForm1> window_;
  int shown_ = 0;
};
testutil::TempDir* GridOverIndex::dir_ = nullptr;
std::string GridOverIndex::home_;

TEST_F(GridOverIndex, ColumnsCellsAndHighlightsPerCategory) {
  TMyGrid* g = window_->results();
  Search("ToolButton26", "budget");  // documents
  EXPECT_EQ(Headers(), (QStringList{"%", "Type", "Title", "Date", "Size", "Folder", "Filename"}));
  ASSERT_EQ(g->rowCount(), 2);
  // Both texts hold the word and their order depends on relevance, so either may come first.
  const QString first = Cell(1, 6);
  EXPECT_TRUE(first == "alpha.txt" || first == "beta.txt") << first.toStdString();
  EXPECT_TRUE(Cell(1, 4).endsWith(" KB"));
  EXPECT_TRUE(Cell(1, 5).endsWith("/docs/"));
  // Ten characters of date, a space and eight of time make 19.
  EXPECT_EQ(Cell(1, 3).size(), 19);  // dd-mm-yyyy hh:mm:nn
  // The citation of the detailed view with its highlighted words.
  const TMyGrid::Row* row = g->RowAt(1);
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(row->has_citation);
  ASSERT_FALSE(row->citation.spans.empty());
  for (const search::THighlightSpan& s : row->citation.spans)
    EXPECT_EQ(row->citation.text.mid(s.start - 1, s.length).toLower(), "budget");
  // Icon numbers from 100 up stand for system file icons; less 100 they are the index into the
  // grid's list of file icons.
  EXPECT_GE(row->icon, 100);  // a system file icon
  EXPECT_TRUE(g->file_icons()->MimeName(row->icon - 100).startsWith("text/"));

  Search("ToolButton29", "budget");  // music
  EXPECT_EQ(Headers(), (QStringList{"%", "Type", "Title", "Artist", "Album", "Genre", "Time",
                                    "Duration", "Filename", "Folder"}));
  ASSERT_EQ(g->rowCount(), 1);
  EXPECT_EQ(Cell(1, 2), "Budget Blues");
  EXPECT_EQ(Cell(1, 3), "The Accountants");
  EXPECT_EQ(Cell(1, 8), "song.mp3");
  const TMyGrid::Row* song = g->RowAt(1);
  ASSERT_NE(song, nullptr);
  ASSERT_FALSE(song->cells.empty());
  // A row's cells leave out "%" and the type, so cells[0] is the title shown in grid column 2.
  EXPECT_FALSE(song->cells[0].spans.empty());  // "Budget" of the title

  Search("ToolButton28", "budget");  // pictures: a thumbnail under the row
  ASSERT_EQ(g->rowCount(), 1);
  EXPECT_EQ(Headers().mid(2), (QStringList{"Title", "Size", "Date", "Filename", "Folder"}));
  // The picture is made by a loader in the background, so the row is there before its thumbnail.
  EXPECT_TRUE(WaitFor([&] { return !g->Thumbnail(1).isNull(); }, 10000));

  Search("ToolButton23", "budget");  // all
  EXPECT_EQ(Headers().mid(2), (QStringList{"Title/Subject", "From", "Date", "Filename", "Folder"}));
  // The two texts, the song and the picture.
  EXPECT_EQ(g->rowCount(), 4);
}

TEST_F(GridOverIndex, SortingByColumnsAndRowsReadOnlyAsTheyComeIntoView) {
  TMyGrid* g = window_->results();
  TMyGridView* view = window_->results_area()->view();
  Search("ToolButton26", "ledger");
  ASSERT_EQ(g->rowCount(), 60);
  // Rows are read as they come into view, so a row further down has no data yet and RowAt() gives
  // null for it. Callers have to check for that.
  EXPECT_LT(g->loaded_rows(), 60u);
  EXPECT_EQ(g->RowAt(60), nullptr);
  // A new column sorts with direction 1 (descending); the same column again
  // turns it.
  auto sort_by = [&](int column) {
    const int before = shown_;
    // Emits the header's signal instead of clicking at a position, so the test does not depend on
    // the column being scrolled into view. Sorting shows the listing again, which is what the wait
    // looks for.
    emit view->horizontalHeader()->sectionClicked(column);
    ASSERT_TRUE(WaitFor([&] { return shown_ > before; }));
  };
  sort_by(6);
  EXPECT_EQ(g->sorted_column(), 6);
  EXPECT_EQ(g->direction(), 1);
  EXPECT_EQ(view->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
  // The files run from ledger100 to ledger159, so the first row tells the direction.
  EXPECT_EQ(Cell(1, 6), "ledger159.txt");
  sort_by(6);
  EXPECT_EQ(g->direction(), 0);
  EXPECT_EQ(Cell(1, 6), "ledger100.txt");
  sort_by(0);  // relevance
  EXPECT_EQ(g->sorted_column(), 0);
  EXPECT_EQ(g->direction(), 1);
  sort_by(0);
  EXPECT_EQ(g->direction(), 0);
  // Scrolling to the end reads the last rows.
  view->scrollToBottom();
  ASSERT_TRUE(WaitFor([&] { return g->RowAt(60) != nullptr; }));
  // Switching the detailed view off makes rows one line high; on again, the
  // citations of the rows in view are read again.
  window_->findChild<QToolButton*>("ToolButton32")->click();
  EXPECT_FALSE(g->detailed());
  EXPECT_EQ(view->verticalHeader()->defaultSectionSize(), kRowHeight);
  window_->findChild<QToolButton*>("ToolButton32")->click();
  EXPECT_EQ(view->verticalHeader()->defaultSectionSize(), kDetailedRowHeight);
  ASSERT_TRUE(WaitFor([&] {
    // rowAt(0) gives the row at the top edge of the view, counted from 0, and RowAt() counts from
    // 1. The list is still scrolled down here, so the top row is not the first one.
    const TMyGrid::Row* r = g->RowAt(view->rowAt(0) + 1);
    return r != nullptr && r->has_citation && !r->citation.text.isEmpty();
  }));
}

TEST_F(GridOverIndex, SelectionPreviewsAndDoubleClickOpens) {
  TMyGrid* g = window_->results();
  TMyGridView* view = window_->results_area()->view();
  TPreviewPane* pane = window_->results_area()->pane();
  int rendered = 0;
  pane->on_rendered = [&] { ++rendered; };
  Search("ToolButton26", "budget");
  ASSERT_EQ(g->rowCount(), 2);
  // The first row is current after a search: its preview follows timer 9
  // (the listing of the category before may have been previewed first).
  ASSERT_TRUE(WaitFor([&] { return rendered >= 1 && pane->citation_bar_shown(); }));
  EXPECT_TRUE(pane->BodyText().contains("budget"));
  EXPECT_TRUE(pane->HeaderText().contains("Filename : "));
  EXPECT_TRUE(pane->citation_bar_shown());
  // Selecting the second row previews it (a preview of the first one still
  // under way may show before it).
  const QString second = Cell(2, 6);
  // An empty name would make the check below pass for whatever item the pane shows.
  ASSERT_FALSE(second.isEmpty());
  // Selects by the model's count from 0, so this is the row that Cell() calls 2.
  view->selectRow(1);
  EXPECT_TRUE(WaitFor([&] { return pane->HeaderText().contains("Filename : " + second); }));
  // A row dragged into another program is its file.
  std::unique_ptr<QMimeData> dragged(g->mimeData({g->index(1, 3), g->index(1, 4)}));
  ASSERT_NE(dragged, nullptr);
  // Two cells of the same row give one file and not two. The caller owns the data mimeData()
  // returns, hence the unique_ptr.
  ASSERT_EQ(dragged->urls().size(), 1);
  EXPECT_TRUE(dragged->urls()[0].isLocalFile());
  EXPECT_TRUE(dragged->urls()[0].toLocalFile().endsWith("/docs/" + second));
  // Double click: the default action of the kind, without a preview.
  const QRect cell = view->visualRect(g->index(1, 3));
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  // The action may run on a worker, so its launch is waited for and read through Started(), under
  // the lock.
  ASSERT_TRUE(WaitFor([&] { return !launcher_.Started().empty(); }));
  const QStringList open = launcher_.Started().front();
  EXPECT_EQ(open.first(), "xdg-open");
  EXPECT_TRUE(open.last().endsWith("/docs/" + second)) << open.last().toStdString();
  // The close button stops previews; the show button brings the pane back.
  pane->close_button()->click();
  EXPECT_TRUE(pane->isHidden());
  auto* show = window_->findChild<QToolButton*>("SpeedButton7");
  EXPECT_FALSE(show->isHidden());
  show->click();
  EXPECT_FALSE(pane->isHidden());
  // To the right and back.
  pane->right_button()->click();
  EXPECT_TRUE(window_->results_area()->pane_right());
  // With the pane at its right the list must keep a usable share of the window's 1100 pixels.
  EXPECT_GE(view->width(), 500);
  pane->bottom_button()->click();
  EXPECT_FALSE(window_->results_area()->pane_right());
}

TEST_F(GridOverIndex, NoResultShowsTheMessageAndNothingSelects) {
  Search("ToolButton23", "nosuchwordanywhere");
  TMyGrid* g = window_->results();
  EXPECT_TRUE(g->message_mode());
  EXPECT_EQ(g->message().toStdString(), "Sorry, but there are no matching results.");
  // The message takes the place of the rows, so its line must not be selectable; it would
  // otherwise count as an item to preview.
  EXPECT_EQ(g->flags(g->index(0, 0)) & Qt::ItemIsSelectable, Qt::ItemFlags());
  EXPECT_TRUE(window_->results_area()->pane()->BodyText().contains(kNoItemMessage));
}

}  // namespace
}  // namespace ui

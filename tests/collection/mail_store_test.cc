// Mail headers, the mbox stream, the local mail stores and their entry ids,
// and the mail stage that turns messages and attachments into items.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "collection/mail_converter.h"
#include "collection/mail_header.h"
#include "collection/mail_source.h"
#include "collection/mail_store.h"
#include "collection/mbox_reader.h"
#include "collection/spider.h"
#include "foundation/categories.h"
#include "foundation/civil_date.h"
#include "foundation/conf_test_env.h"
#include "platform/dir_stream.h"
#include "platform/files.h"
#include "spider_test_util.h"
#include "test_util.h"

namespace collection {
namespace {

namespace fs = std::filesystem;

// Builds a message whose sender, recipient and date are fixed. `extra` must consist of whole
// header lines, each with its own line break, because the line break added after it forms the
// blank line that ends the headers. There is no Message-ID, so two calls with equal arguments give
// the same bytes, which the entry id test uses for its identical copy.
std::string Message(const std::string& subject, const std::string& extra = "",
                    const std::string& body = "Hello there.\n") {
  return "From: Ann Smith <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: " + subject +
         "\nDate: Tue, 15 Dec 2026 08:47:28 +0000\n" + extra + "\n" + body;
}

// Puts a "From " line before each message and one more line break after it. Since the bodies end
// with a line break, this leaves the blank line that must stand before the next separator. The
// added byte belongs to the message before it, so tests that compare sizes must count it.
std::string Mbox(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& m : messages) out += "From - Tue Dec 15 08:47:28 2026\n" + m + "\n";
  return out;
}

TEST(MailHeader, FieldsOfCommonMessages) {
  struct Case {
    std::string headers;
    // Expected texts are in windows-1251, one byte a letter, whatever charset the header used: the
    // UTF-8 pair D0 AF in the second case comes out as the single byte DF. Recipients are those of
    // To, then Cc, joined by ";", each by its name or, if it has none, by its address.
    std::string subject, sender_name, sender_address, recipients;
    // 2 is high, 1 normal and 0 low. A message without a priority header counts as 1.
    int32_t importance;
    // Judged by the headers alone: multipart/mixed sets it, multipart/alternative does not.
    bool attachments;
  };
  // In the first case the comma inside the quoted name must not split the sender, while the comma
  // between the To addresses must split them.
  const Case cases[] = {
      {"From: \"Smith, Ann\" <ann@example.org>\nTo: Bob <bob@x.org>, carl@x.org\n"
       "Cc: =?UTF-8?B?0JjQstCw0L0=?= <ivan@x.ru>\nSubject: Plain\n",
       "Plain", "Smith, Ann", "ann@example.org", "Bob;carl@x.org;\xC8\xE2\xE0\xED", 1, false},
      // Encoded words: adjacent ones join without the space between them;
      // a folded subject is unfolded.
      {"Subject: =?UTF-8?Q?Caf=D0=AF_?=\n =?UTF-8?B?0L/RgNC40LLQtdGC?= end\n"
       "From: bob@x.org (Bob B)\nX-Priority: 1 (Highest)\n",
       "Caf\xDF \xEF\xF0\xE8\xE2\xE5\xF2 end", "Bob B", "bob@x.org", "", 2, false},
      {"Subject: =?windows-1251?B?z/Do4uXy?=\nImportance: low\n"
       "Content-Type: multipart/mixed; boundary=x\n",
       "\xCF\xF0\xE8\xE2\xE5\xF2", "", "", "", 0, true},
      // Raw UTF-8 in a header, an unknown charset kept as written, group syntax.
      {"Subject: \xD0\x9C\xD0\xB8\xD1\x80 =?x-unknown?Q?abc?=\nTo: undisclosed-recipients:;\n"
       "Content-Type: multipart/alternative; boundary=y\n",
       "\xCC\xE8\xF0 abc", "", "", "", 1, false},
  };
  for (const Case& c : cases) {
    MailHeaderFields h;
    // Each case ends with a line break, so the one added here makes the blank line that ends the
    // headers. A parser that read on past it would meet the second Subject and could spoil the
    // expected one.
    ParseMailHeaders(c.headers + "\nbody\nSubject: not a header\n", &h);
    EXPECT_EQ(h.subject, c.subject) << c.headers;
    EXPECT_EQ(h.sender_name, c.sender_name) << c.headers;
    EXPECT_EQ(h.sender_address, c.sender_address) << c.headers;
    EXPECT_EQ(h.recipients, c.recipients) << c.headers;
    EXPECT_EQ(h.importance, c.importance) << c.headers;
    EXPECT_EQ(h.may_have_attachments, c.attachments) << c.headers;
  }
}

TEST(MailHeader, Dates) {
  int64_t t = 0;
  ASSERT_TRUE(ParseMailDate("Tue, 15 Dec 2026 08:47:28 +0100", &t));
  // The zone offset is taken off to get UTC: 08:47:28 +0100 is 07:47:28, hence the 7 hours.
  EXPECT_EQ(t, foundation::DaysFromCivil(2026, 12, 15) * 86400 + 7 * 3600 + 47 * 60 + 28);
  // The weekday and the seconds may be missing, and a two-digit year of 99 means 1999.
  ASSERT_TRUE(ParseMailDate("1 Jan 99 00:00 GMT", &t));
  EXPECT_EQ(t, foundation::DaysFromCivil(1999, 1, 1) * 86400);
  // Each string breaks one thing: no text, no date, a day out of range, an unknown month, no time
  // of day, and a number too long for 64 bits.
  for (const char* bad : {"", "yesterday", "32 Dec 2026 10:00:00", "15 Foo 2026 10:00",
                          "15 Dec 2026", "99999999999999999999"})
    EXPECT_FALSE(ParseMailDate(bad, &t)) << bad;
}

TEST(MailHeader, HostileHeadersStayBounded) {
  // Thousands of broken encoded words, a huge folded field, control bytes.
  std::string h = "Subject: ";
  // This makes 400,000 characters of encoded words that open and never finish, so a decoder that
  // searched the rest of the text again at each "=?" would take quadratic time.
  for (int i = 0; i < 100000; ++i) h += "=?=?";
  h += "\nFrom: " + std::string(300000, '<') + "\nTo: ";
  // About 44 KB of addresses, well over the 16 KB that the recipients may fill, so the limit is
  // really reached.
  for (int i = 0; i < 5000; ++i) h += "a" + std::to_string(i) + "@x, ";
  h += "\nSubject2: \x01\x02\n";
  MailHeaderFields f;
  ParseMailHeaders(h, &f);
  EXPECT_LE(f.subject.size(), 16u * 1024);
  EXPECT_LE(f.recipients.size(), 16u * 1024);
  // A control byte turns into a space. The literal is in two pieces because "\x01b" would be read
  // as one hex escape that takes in the b.
  EXPECT_EQ(DecodeHeaderText("a\x01" "b"), "a b");
}

TEST(MboxReader, SplitsMessagesAtFromLinesAfterBlankLines) {
  testutil::TempDir dir;
  // Three windows long, so message "two" cannot lie in the buffer at once and the reader has to
  // find its end across several refills.
  const std::string long_line(3 * MboxReader::kWindowBytes, 'x');
  // Two lines look like separators and are not: "From here on" follows a line with text, and
  // ">From" does not start with "From ". The last message ends at the end of the file, with
  // neither a line break nor a blank line, and must still be found.
  const std::string text =
      "junk before the first message\n\n" +
      Mbox({Message("one", "", "Body\nFrom here on, not a separator\n\n>From escaped\n"),
            Message("two", "", long_line + "\n"), Message("three")}) +
      "From - last\nSubject: no line break at the end";
  const std::string path = dir.Write("box", text);
  MboxReader reader;
  ASSERT_TRUE(reader.Open(path));
  std::vector<MboxMessage> messages;
  MboxMessage m;
  while (reader.Next(&m)) messages.push_back(m);
  ASSERT_EQ(messages.size(), 4u);
  std::vector<std::string> subjects;
  // offset points at the "From " line itself and header_offset at the first header after it. Both
  // count from the start of the file, so the junk before the first message is included.
  for (const MboxMessage& msg : messages) {
    MailHeaderFields h;
    ParseMailHeaders(msg.headers, &h);
    subjects.push_back(h.subject);
    EXPECT_EQ(text.compare(msg.offset, 5, "From "), 0);
    EXPECT_LT(msg.header_offset, msg.end);
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"one", "two", "three", "no line break at the end"}));
  // Messages lie end to end: the blank line before a separator belongs to the earlier message, and
  // the last one reaches to the end of the file.
  EXPECT_EQ(messages[0].end, messages[1].offset);
  EXPECT_EQ(messages[3].end, text.size());
  // The body of a message is exactly its bytes between the headers and the next "From ".
  std::string bytes;
  // The third argument is a length, not an end offset.
  ASSERT_TRUE(MboxReader::ReadRange(path, messages[0].header_offset,
                                    messages[0].end - messages[0].header_offset, &bytes));
  EXPECT_NE(bytes.find("From here on"), std::string::npos);
  // The range starts after the message's own separator and stops before the next one, so neither
  // may show up in the bytes.
  EXPECT_EQ(bytes.find("From - "), std::string::npos);
}

TEST(MboxReader, FilesThatAreNoMbox) {
  testutil::TempDir dir;
  MboxReader reader;
  MboxMessage m;
  EXPECT_FALSE(reader.Open(dir.path() + "missing"));
  ASSERT_TRUE(reader.Open(dir.Write("empty", "")));
  EXPECT_FALSE(reader.Next(&m));
  // An ordinary text file opens without error, and only Next tells that it holds no messages. Its
  // "From nobody" line follows a line with text, so it starts none. The same reader is opened
  // again for each file, so Open must drop the state of the file before.
  ASSERT_TRUE(reader.Open(dir.Write("text", "no messages here\nFrom nobody\n")));
  EXPECT_FALSE(reader.Next(&m));
}

class MailStoreTest : public ::testing::Test {
 protected:
  // home_ is initialised from env_, and members are built in the order of their declaration, so
  // env_ must stay declared above home_.
  MailStoreTest() : home_(env_.home()) {}
  // Replaces a file that is already there and creates missing parent directories. `relative` is
  // appended directly to home_, which therefore has to end with a slash.
  std::string Write(const std::string& relative, const std::string& content) {
    const fs::path p = home_ + relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  // Every message of the stores: entry id -> subject.
  std::map<std::string, std::string> Enumerate(std::map<std::string, std::string>* folders = nullptr) {
    // A new store for each call, so the result shows the files as they are now and nothing
    // remembered from an earlier walk. The map is empty if no store is found.
    TLocalMailStore store(nullptr, home_);
    std::map<std::string, std::string> out;
    if (!store.LogOn()) return out;
    MailStoreMessage m;
    while (store.NextMessage(&m)) {
      // A repeated id would silently overwrite an entry in the map, so it is caught here.
      // `folders` is keyed by subject, so tests that ask for it need subjects that differ.
      EXPECT_EQ(out.count(m.entry_id), 0u) << m.header.subject;
      out[m.entry_id] = m.header.subject;
      if (folders != nullptr) (*folders)[m.header.subject] = m.folder_name;
    }
    return out;
  }

  foundation::ConfEnv env_;
  std::string home_;
};

TEST_F(MailStoreTest, FindsMaildirAndThunderbirdFolders) {
  Write("Maildir/cur/100.M1.host:2,S", Message("inbox maildir"));
  Write("Maildir/new/101.M2.host", Message("new maildir"));
  Write("Maildir/.Work.Projects/cur/102.M3.host:2,", Message("maildir subfolder"));
  // A message still in tmp/ is not complete and must not be listed.
  Write("Maildir/tmp/103.M4.host", Message("being delivered"));
  Write(".thunderbird/profiles.ini",
        "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\n"
        "Path=abcd.default\n");
  Write(".thunderbird/abcd.default/Mail/Local Folders/Inbox", Mbox({Message("tb local inbox")}));
  Write(".thunderbird/abcd.default/Mail/Local Folders/Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->");
  Write(".thunderbird/abcd.default/Mail/Local Folders/Inbox.sbd/Sub", Mbox({Message("tb sub")}));
  Write(".thunderbird/abcd.default/Mail/Local Folders/msgFilterRules.dat", "version=\"9\"\n");
  Write(".thunderbird/abcd.default/ImapMail/imap.example.org/INBOX", Mbox({Message("tb imap")}));
  // A profile folder that profiles.ini does not list is not read.
  Write(".thunderbird/stray.profile/Mail/Local Folders/Inbox", Mbox({Message("stray")}));

  std::map<std::string, std::string> folders;
  const auto messages = Enumerate(&folders);
  // Comparing the whole map also proves what is left out: tmp/, the .msf and .dat files and the
  // stray profile. Dots in a Maildir folder name become levels, so ".Work.Projects" reads
  // "Maildir/Work/Projects", and a ".sbd" directory holds the subfolders of the mbox it is named
  // after.
  EXPECT_EQ(folders, (std::map<std::string, std::string>{
                         {"inbox maildir", "Maildir"},
                         {"new maildir", "Maildir"},
                         {"maildir subfolder", "Maildir/Work/Projects"},
                         {"tb local inbox", "Local Folders/Inbox"},
                         {"tb sub", "Local Folders/Inbox/Sub"},
                         {"tb imap", "imap.example.org/INBOX"}}));
}

TEST_F(MailStoreTest, EntryIdsStayWhenEarlierMessagesGoOrFlagsChange) {
  // The status line differs between the two versions of "second", so an id that took in that
  // header would change when the message is read. The two equal copies of "third" have to be told
  // apart by something other than their content.
  const std::string box = Write(
      ".thunderbird/p/Mail/Local Folders/Inbox",
      Mbox({Message("first"), Message("second", "X-Mozilla-Status: 0000\n"), Message("third"),
            Message("third")}));  // an identical copy
  Write(".thunderbird/profiles.ini", "[Profile0]\nPath=p\nIsRelative=1\n");
  const std::string maildir = Write("Maildir/new/200.M1.host", Message("maildir"));
  const auto before = Enumerate();
  // Five messages give five ids, so the identical copies do not share one.
  ASSERT_EQ(before.size(), 5u);

  // The first message is deleted and the second is marked read, as a mail
  // client does: the offsets of all the others shift.
  Write(".thunderbird/p/Mail/Local Folders/Inbox",
        Mbox({Message("second", "X-Mozilla-Status: 0001\n"), Message("third"), Message("third")}));
  fs::create_directories(home_ + "Maildir/cur");
  // The flags after ":2," and the move from new/ to cur/ are not part of the identity, only
  // "200.M1.host" is.
  fs::rename(maildir, home_ + "Maildir/cur/200.M1.host:2,RS");
  auto after = Enumerate();
  ASSERT_EQ(after.size(), 4u);
  // Each id left must be an old one and still belong to the same subject. With four ids left of
  // five, the deleted message is the only one whose id is gone.
  for (const auto& [id, subject] : after) {
    ASSERT_EQ(before.count(id), 1u) << subject;
    EXPECT_EQ(before.at(id), subject);
  }

  // An entry id opens its message as it is now; a deleted one opens nothing.
  TLocalMailStore store(nullptr, home_);
  ASSERT_TRUE(store.LogOn());
  for (const auto& [id, subject] : before) {
    MailStoreMessage m;
    const bool open = store.OpenById(id, &m);
    EXPECT_EQ(open, subject != "first") << subject;
    if (open) {
      EXPECT_EQ(m.header.subject, subject);
      std::string bytes;
      ASSERT_TRUE(TLocalMailStore::ReadMessage(m, kMaxMessageBytes, &bytes));
      // The bytes start at the first header, so the "From " separator line of an mbox is not part
      // of the message.
      EXPECT_EQ(bytes.rfind("From: Ann", 0), 0u);
    }
  }
  MailStoreMessage m;
  // Ids that were never given out must open nothing. The ones made here are the hex text of a
  // folder path, a line feed and a message name. The third names the new/ directory, which exists
  // but is not itself a mail folder, since the folder is the Maildir above it.
  EXPECT_FALSE(store.OpenById("not hex", &m));
  EXPECT_FALSE(store.OpenById(HexText("/etc/../etc/passwd\nx"), &m));
  EXPECT_FALSE(store.OpenById(HexText(home_ + "Maildir/new/\n200.M1.host"), &m));  // no folder
  EXPECT_FALSE(store.OpenById(HexText("~/Maildir/\n"), &m));
}

TEST_F(MailStoreTest, NoStoreFindsNothing) {
  Write("Documents/readme.txt", "text");
  TLocalMailStore store(nullptr, home_);
  EXPECT_FALSE(store.LogOn());
  MailStoreMessage m;
  // Asking for messages after a failed LogOn is allowed and ends at once.
  EXPECT_FALSE(store.NextMessage(&m));
}

// The mail stage with a parser that finds two attachments in every message.
TEST_F(MailStoreTest, MessagesAreFollowedByTheirAttachments) {
  Write("Maildir/cur/1.M1.host:2,S",
        Message("with parts", "Content-Type: multipart/mixed; boundary=b\nX-Priority: 2\n"));
  Write("Maildir/cur/2.M2.host:2,S", Message("plain"));
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kFull, env_.Options());
  conf.LoadDefault();
  int parses = 0;
  // Returns the same four parts for every message: two named files, one without a name, and a
  // forwarded message, marked by the true flag, with its own subject and text. The whole message
  // is read from the file at `path`, and the body is what follows the first blank line.
  MailParseFn parse = [&](std::string_view path, std::string_view bytes, ParsedMail* out) {
    ++parses;
    std::string whole;
    EXPECT_FALSE(path.empty());  // Maildir messages go to the parser as files
    EXPECT_TRUE(platform::ReadFile(path, &whole));
    const std::string_view message = path.empty() ? bytes : whole;
    out->body = "parsed " + std::string(message.substr(message.find("\n\n") + 2));
    out->parts.push_back({"notes.txt", "attachment words", false, "", ""});
    out->parts.push_back({"", "no name: passed over", false, "", ""});
    out->parts.push_back({"photo.jpg", "\xFF\xD8", false, "", ""});
    out->parts.push_back({"", "", true, "Forwarded subject", "forwarded text"});
    return true;
  };
  TMail mail(&conf, home_, parse);
  RecordingThread thread;
  TSpiderFile item;
  std::vector<std::string> seen;
  // Start and Next fill in the headers and the identity of an item; its text comes from ReadText,
  // which must run before the next step.
  bool more = mail.Start(&thread, &item);
  std::string message_id;
  while (more) {
    EXPECT_EQ(item.Group, foundation::kGroupMail);
    EXPECT_EQ(item.FormatId, foundation::kFormatLocalMail);
    EXPECT_EQ(item.SenderAddress, "ann@example.org");
    EXPECT_EQ(item.MailFolder, "Maildir");
    mail.ReadText(&thread, &item);
    EXPECT_EQ(item.BodyRead, 1);
    // A title starts with two marker characters, and "\x01" followed by "6" marks a message, so
    // substr(2) leaves the readable title. The literal is split so that the 6 is not taken as part
    // of the hex escape.
    const std::string title = item.MailTitle.substr(0, 2) == "\x01" "6" ? "msg:" + item.MailTitle.substr(2)
                                                                       : "att:" + item.MailTitle.substr(2);
    // A body of the single byte 1 means that the text is not in the item and has to be fetched
    // from Stream().
    std::string body = item.Body == "\x01" ? "stream:" + *mail.Stream() : item.Body;
    if (item.MailTitle == "\x01" "6with parts") message_id = item.ItemId;
    // A part's id is that of its message with a space and the part's number added. This keeps what
    // follows from the space on, which is nothing for the message itself.
    seen.push_back(title + "|" + body + "|" + item.ItemId.substr(item.ItemId.find(' ') == std::string::npos ? item.ItemId.size() : item.ItemId.find(' ')));
    // X-Priority: 2 makes the first message high, and its parts, the forwarded message included,
    // take that over. "plain" has no priority header and stays at 1.
    EXPECT_EQ(item.Importance, title == "msg:with parts" || title.rfind("att:", 0) == 0 ||
                                       title == "msg:Forwarded subject" ? 2 : 1);
    more = mail.Next(&thread, &item);
  }
  // Part numbers are positions in the parser's list: the part without a name is passed over but
  // keeps its number, so they run 0, 2, 3. The parser returns the same parts for "plain", yet none
  // follow it, as its headers announce no attachments.
  EXPECT_EQ(seen, (std::vector<std::string>{"msg:with parts|parsed Hello there.\n|",
                                            "att:notes.txt|stream:attachment words| 0",
                                            "att:photo.jpg|| 2",  // a name-only extension
                                            "msg:Forwarded subject|forwarded text| 3",
                                            "msg:plain|parsed Hello there.\n|"}));
  EXPECT_EQ(parses, 2);  // each message once
  mail.Close();
}

// A large mbox message reaches the parser as a file in TEMP, removed after.
TEST_F(MailStoreTest, LargeMboxMessagesAreSpooled) {
  // Just over the limit, so "large" has to be spooled, while "small" stays below it and arrives as
  // bytes.
  const std::string big(kSpoolMessageBytes + 1000, 'b');
  Write(".thunderbird/profiles.ini", "[Profile0]\nPath=p\nIsRelative=1\n");
  Write(".thunderbird/p/Mail/Local Folders/Inbox",
        Mbox({Message("small"), Message("large", "", big + "\n")}));
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kFull, env_.Options());
  conf.LoadDefault();
  std::vector<std::string> seen;
  TMail mail(&conf, home_, [&](std::string_view path, std::string_view bytes, ParsedMail* out) {
    std::string whole(bytes);
    if (!path.empty()) {
      // A prefix test: the file must lie in the temp directory of the configuration.
      EXPECT_EQ(path.rfind(conf.temp_dir(), 0), 0u);
      EXPECT_TRUE(platform::ReadFile(path, &whole));
    }
    seen.push_back((path.empty() ? "bytes:" : "file:") + std::to_string(whole.size()));
    EXPECT_EQ(whole.rfind("From: Ann", 0), 0u);
    out->body = "ok";
    return true;
  });
  TSpiderFile item;
  for (bool more = mail.Start(nullptr, &item); more; more = mail.Next(nullptr, &item))
    mail.ReadText(nullptr, &item);
  // The line break that Mbox adds after each message counts as part of it, so both expected sizes
  // are one byte larger than the message alone.
  const std::string small = Message("small") + "\n";
  const std::string large = Message("large", "", big + "\n") + "\n";
  EXPECT_EQ(seen, (std::vector<std::string>{"bytes:" + std::to_string(small.size()),
                                            "file:" + std::to_string(large.size())}));
  // `mail` is still open here, so the spool file was removed during the walk and not by Close or
  // the destructor.
  EXPECT_TRUE(fs::is_empty(conf.temp_dir()));
}

TEST_F(MailStoreTest, WithoutAParserMessagesKeepTheirHeaders) {
  Write("Maildir/cur/1.M1.host:2,S", Message("only headers", "Content-Type: multipart/mixed\n"));
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kFull, env_.Options());
  conf.LoadDefault();
  TMail mail(&conf, home_, MailParseFn{});
  TSpiderFile item;
  ASSERT_TRUE(mail.Start(nullptr, &item));
  mail.ReadText(nullptr, &item);
  EXPECT_EQ(item.MailTitle, "\x01" "6only headers");
  // The item counts as read although its body is empty. Next then finds nothing more: the
  // multipart header promises attachments, but without a parser there are no parts to list.
  EXPECT_EQ(item.BodyRead, 1);
  EXPECT_TRUE(item.Body.empty());
  EXPECT_FALSE(mail.Next(nullptr, &item));
}

// Messages parsed by the converter program; an attachment's text is read by
// the reader of its extension.
TEST_F(MailStoreTest, ConverterParsesMessagesAndTheSpiderReadsAttachments) {
  Write("Maildir/cur/1.M1.host:2,S",
        Message("converted",
                "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n",
                "--b\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
                "0J/RgNC40LLQtdGCIGJvZHl3b3Jk\n"
                "--b\nContent-Type: text/html; name=page.htm\nContent-Disposition: attachment\n\n"
                "<html><body><b>htmlattachmentword</b></body></html>\n"
                "--b\nContent-Type: application/octet-stream; name=\"photo.jpg\"\n\n\xFF\xD8\n--b--\n"));
  Write("Maildir/cur/2.M2.host:2,S", Message("plain one", "", "simple bodyword2\n"));
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kFull, env_.Options());
  conf.LoadDefault();
  conf.FormatFilter_Build();
  auto client = std::make_shared<ConverterClient>(conf.log(), ConverterSettings{VARUDARA_CONVERT_PATH});
  SpiderSources sources;
  sources.mail = std::make_unique<TMail>(&conf, home_, MakeConverterMailParser(client, conf.log()));
  // The test keeps its own reference to the client, so it can still ask about the worker after the
  // spider has released its helpers.
  sources.release_helpers = [client] { client->Shutdown(); };
  TFlashList flash;
  TINDXSPIDER spider(&conf, {}, &flash, std::move(sources));
  RecordingThread thread;
  TSpiderFile item;
  std::map<std::string, std::string> bodies;
  for (bool more = spider.Spider_Start(&thread, &item); more; more = spider.Spider_Go(&thread, &item)) {
    // The spider walks its other stages too, and their items are not part of this test.
    if (spider.current_stage() != kStageMail) continue;
    // Goes through the spider and not through TMail directly, because choosing a reader by an
    // attachment's extension happens there.
    spider.ReadItemText(&item);
    EXPECT_EQ(item.BodyRead, 1) << item.MailTitle;
    bodies[item.MailTitle.substr(2)] = item.Body;
  }
  EXPECT_TRUE(client->worker_running());
  spider.Spider_Finish();
  // No message converter waits idle between runs.
  EXPECT_FALSE(client->worker_running());
  // The part is base64 of UTF-8 text, and the item's body has it in windows-1251.
  EXPECT_EQ(bodies["converted"], "\xCF\xF0\xE8\xE2\xE5\xF2 bodyword");
  EXPECT_NE(bodies["page.htm"].find("htmlattachmentword"), std::string::npos);
  EXPECT_EQ(bodies["photo.jpg"], "");
  EXPECT_EQ(bodies["plain one"], "simple bodyword2\n");
  EXPECT_EQ(bodies.size(), 4u);

  ParsedMail parsed;
  EXPECT_FALSE(MailPartsToParsedMail("garbage", nullptr, &parsed));
  // The length is given because the data holds zero bytes; without it the string would end at the
  // first of them, after six characters.
  EXPECT_FALSE(MailPartsToParsedMail(std::string("VMP1A\x05\0\0\0ab", 11), nullptr, &parsed));
}

TEST_F(MailStoreTest, CyrillicHtmlMailIsReadInItsOwnCharsetOnce) {
  // The converter brings each part to UTF-8; the part's own declaration of
  // its old charset must not be obeyed a second time.
  const std::string privet_1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const std::string privet_koi8 = "\xF0\xD2\xC9\xD7\xC5\xD4";
  auto html = [](const std::string& charset) {
    return "MIME-Version: 1.0\nContent-Type: text/html; charset=" + charset +
           "\nContent-Transfer-Encoding: 8bit\n";
  };
  // The page names its charset a second time in its own meta tag, which is the declaration that no
  // longer holds once the text is UTF-8.
  auto page = [](const std::string& charset, const std::string& word) {
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset +
           "\"></head><body><p>" + word + " htmlword</p></body></html>\n";
  };
  Write("Maildir/cur/1.M1.host:2,S",
        Message("cp1251", html("windows-1251"), page("windows-1251", privet_1251)));
  Write("Maildir/cur/2.M2.host:2,S", Message("koi8", html("koi8-r"), page("koi8-r", privet_koi8)));
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kFull, env_.Options());
  conf.LoadDefault();
  conf.FormatFilter_Build();
  auto client =
      std::make_shared<ConverterClient>(conf.log(), ConverterSettings{VARUDARA_CONVERT_PATH});
  SpiderSources sources;
  sources.mail = std::make_unique<TMail>(&conf, home_, MakeConverterMailParser(client, conf.log()));
  TFlashList flash;
  TINDXSPIDER spider(&conf, {}, &flash, std::move(sources));
  RecordingThread thread;
  TSpiderFile item;
  std::map<std::string, std::string> bodies;
  for (bool more = spider.Spider_Start(&thread, &item); more;
       more = spider.Spider_Go(&thread, &item)) {
    if (spider.current_stage() != kStageMail) continue;
    spider.ReadItemText(&item);
    bodies[item.MailTitle.substr(2)] = item.Body;
  }
  spider.Spider_Finish();
  for (const char* subject : {"cp1251", "koi8"}) {
    SCOPED_TRACE(subject);
    // Both messages are expected in windows-1251, also the one sent as KOI8-R, because item bodies
    // have one charset whatever the mail used.
    EXPECT_NE(bodies[subject].find(privet_1251 + " htmlword"), std::string::npos)
        << bodies[subject];
  }
}

}  // namespace
}  // namespace collection

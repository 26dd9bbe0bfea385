// The ".dbx" store reader, on files written here from the byte layout: the
// folder index, message records, chained message text, and damaged files
// whose offsets loop or point outside the file.

#include "collection/dbx_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "collection/flash_mail.h"
#include "collection/mail_source.h"
#include "foundation/categories.h"
#include "foundation/conf_test_env.h"
#include "spider_test_util.h"
#include "test_util.h"

namespace collection {
namespace {

// Builds a store file: a 0x100-byte header, then structures appended on
// 4-byte boundaries.
class DbxBuilder {
 public:
  // The header starts as zeros, so a field no test sets reads as 0. Appended structures start at
  // 0x100 or later, which leaves offset 0 free to mean "no link".
  DbxBuilder() : bytes_(0x100, '\0') {}
  uint32_t Append(const std::string& data) {
    while (bytes_.size() % 4 != 0) bytes_ += '\0';
    // Taken after the padding, so the returned offset is a multiple of 4. A file of 0x113 bytes is
    // first padded to 0x114, and 0x114 is returned.
    const auto at = static_cast<uint32_t>(bytes_.size());
    bytes_ += data;
    return at;
  }
  void Put32(uint32_t at, uint32_t v) {
    // Writing past the end grows the file with zeros. The bytes go out lowest first, so 0x1234 is
    // stored as 34 12 00 00.
    if (bytes_.size() < at + 4) bytes_.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i) bytes_[at + static_cast<uint32_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
  }
  // Unlike Put32 this does not grow the file, so the offset must already lie inside it.
  void PutByte(uint32_t at, uint8_t v) { bytes_[at] = static_cast<char>(v); }
  // A node with the given (record, child) entries; returns its offset.
  uint32_t Node(const std::vector<std::pair<uint32_t, uint32_t>>& entries, uint32_t further8 = 0,
                uint32_t further12 = 0) {
    // A node is a 24-byte head followed by 12 bytes per entry: the record offset, the child offset
    // and a word left at zero. With two entries it takes 48 bytes, and the second entry's words
    // are at +36 and +40.
    const uint32_t at = Append(std::string(24 + 12 * entries.size(), '\0'));
    // The first word of a node, record or text block repeats its own offset. The damaged cases
    // below rely on the reader rejecting a structure where the two differ.
    Put32(at, at);
    Put32(at + 8, further8);
    Put32(at + 12, further12);
    // The count is a single byte, so a node can hold at most 255 entries.
    PutByte(at + 17, static_cast<uint8_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      Put32(at + 24 + 12 * static_cast<uint32_t>(i), entries[i].first);
      Put32(at + 28 + 12 * static_cast<uint32_t>(i), entries[i].second);
    }
    return at;
  }
  struct Field {
    Field(uint8_t i, uint32_t v = 0, std::string d = {}) : id(i), value(v), data(std::move(d)) {}
    uint8_t id;
    uint32_t value;    // ids >= 0x80
    std::string data;  // ids < 0x80
  };
  // Each field becomes a 4-byte descriptor with the id in the low byte and a 24-bit value above
  // it. For ids below 0x80 the value is the position of the data in the area behind the
  // descriptors. Fields {0x80, 1}, {0x02, "Inbox\0"} and {0x03, "Inbox.dbx\0"} give 0x00000180,
  // 0x00000002 and 0x00000603, because "Inbox\0" fills the first six bytes of the area.
  uint32_t Record(const std::vector<Field>& fields) {
    std::string descriptors, area;
    for (const Field& f : fields) {
      uint32_t value = f.value;
      if (f.id < 0x80) {
        value = static_cast<uint32_t>(area.size());
        area += f.data;
      }
      // The shift binds tighter than the OR, so the id keeps the low byte. A value of 2^24 or more
      // would lose its top bits here.
      const uint32_t d = f.id | value << 8;
      for (int i = 0; i < 4; ++i) descriptors += static_cast<char>(d >> (8 * i) & 0xFF);
    }
    const uint32_t at = Append(std::string(12, '\0') + descriptors + area);
    Put32(at, at);
    // The stored length covers descriptors and data but not the 12-byte head.
    Put32(at + 4, static_cast<uint32_t>(descriptors.size() + area.size()));
    PutByte(at + 10, static_cast<uint8_t>(fields.size()));
    return at;
  }
  // Message text in blocks of `block` bytes; returns the first block's offset.
  uint32_t Text(const std::string& text, size_t block) {
    // The text must not be empty, since no block would be made and there would be no first offset
    // to return. The block size must not be zero, or the loop would not advance.
    std::vector<uint32_t> offsets;
    for (size_t pos = 0; pos < text.size(); pos += block) {
      const std::string part = text.substr(pos, block);
      const uint32_t at = Append(std::string(16, '\0') + part);
      Put32(at, at);
      Put32(at + 8, static_cast<uint32_t>(part.size()));
      offsets.push_back(at);
    }
    // Links are filled in once all offsets are known. The last block keeps 0 in its link word,
    // which ends the chain.
    for (size_t i = 0; i + 1 < offsets.size(); ++i) Put32(offsets[i] + 12, offsets[i + 1]);
    return offsets.front();
  }
  // Comes last, because the root node's offset is known only after the node has been appended.
  // Both words lie inside the 0x100-byte header.
  void Finish(uint32_t root, uint32_t count) {
    Put32(0x30, root);
    Put32(0xC4, count);
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// The lowest n bytes of v, lowest first, for values stored in a record's data area, such as the
// 8-byte file time.
std::string Le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}

// 15 December 2026 08:47:28 UTC as a file time.
constexpr uint64_t kFileTime = (1797324448ull + 11644473600ull) * 10000000ull;

// Checks the reader directly first, then the mail stage over the same files, so a failure in the
// first half points at the file layout rather than at the configuration or the item loop.
TEST(DbxReader, ReadsTheStoreAsLaidOut) {
  foundation::ConfEnv env;
  const std::string store = env.home() + "store/";
  {
    DbxBuilder folders;
    // The zero is added separately because a std::string made from a literal stops at the
    // literal's first zero byte.
    const uint32_t inbox = folders.Record({{0x80, 1}, {0x81, 0}, {0x02, 0, std::string("Inbox") + '\0'},
                                           {0x03, 0, std::string("Inbox.dbx") + '\0'}});
    // This folder has no 0x03 field and so names no file, and the next one names a file above the
    // store. Neither may add items: the loop below expects the folder "Inbox" for each item it
    // gets.
    const uint32_t bogus = folders.Record({{0x80, 2}, {0x02, 0, std::string("No file") + '\0'}});
    const uint32_t escape = folders.Record(
        {{0x80, 3}, {0x02, 0, std::string("Escape") + '\0'}, {0x03, 0, std::string("../x.dbx") + '\0'}});
    folders.Finish(folders.Node({{inbox, 0}, {bogus, 0}, {escape, 0}}), 3);
    env.temp().Write("home/store/folders.dbx", folders.bytes());
  }
  DbxBuilder box;
  const std::string text1 = "Subject: First\r\n\r\nbody of the first message, long enough for blocks";
  // The text is 67 bytes, so 16-byte blocks give four full ones and a last one of 3 bytes. Reading
  // it back whole proves that the chain is followed and the short block is honoured.
  const uint32_t t1 = box.Text(text1, 16);
  const uint32_t t2 = box.Text("Subject: Second\r\n\r\nsecond", 512);
  // The text offset travels inside the 0x84 descriptor itself, so the text blocks have to be
  // appended before the record that refers to them.
  auto message = [&](uint32_t index, uint32_t flags, uint32_t text, const char* subject) {
    return box.Record({{0x80, index},
                       {0x81, flags},
                       {0x02, 0, Le(kFileTime, 8)},
                       {0x84, text},
                       {0x08, 0, std::string(subject) + '\0'},
                       {0x0D, 0, std::string("Ann") + '\0'},
                       {0x0E, 0, std::string("ann@example.org") + '\0'},
                       {0x13, 0, std::string("Bob") + '\0'}});
  };
  const uint32_t m1 = message(1, 0, t1, "First");
  const uint32_t m2 = message(2, 0x40, t2, "Second");
  // The second message hangs below the first one's entry. The expected order m1, m2 shows that an
  // entry's record is listed before the records of its child node.
  const uint32_t child = box.Node({{m2, 0}});
  box.Finish(box.Node({{m1, child}}), 2);
  env.temp().Write("home/store/Inbox.dbx", box.bytes());

  DbxFile file;
  ASSERT_TRUE(file.Open(store + "Inbox.dbx"));
  EXPECT_EQ(file.RecordOffsets(), (std::vector<uint32_t>{m1, m2}));
  std::string text;
  ASSERT_TRUE(file.ReadMessageText(t1, kMaxMessageBytes, &text));
  EXPECT_EQ(text, text1);

  // The mail stage over the store named in registry.ini.
  env.temp().Write("data/registry.ini", "[ROZORE Varudara]\nStore Root=" + store + "\n");
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kFull, env.Options());
  conf.LoadDefault();
  ASSERT_EQ(conf.mail_store_root(), store);
  std::vector<std::string> parsed;
  // Stands in for the message parser and keeps the raw text it was given. "Subject: " is 9
  // characters and the first '\r' of the first message is at 14, so substr(9, 5) yields "First"
  // and the body becomes "text of First".
  TMail mail(&conf, env.home(), [&](std::string_view path, std::string_view m, ParsedMail* out) {
    EXPECT_TRUE(path.empty());
    parsed.emplace_back(m);
    out->body = "text of " + std::string(m.substr(9, m.find('\r') - 9));
    // Both messages get this part, yet the expected items hold an attachment just for the second
    // message, whose record has flags 0x40.
    out->parts.push_back({"report.txt", "attached words", false, "", ""});
    return true;
  });
  TSpiderFile item;
  std::vector<std::string> items;
  for (bool more = mail.Start(nullptr, &item); more; more = mail.Next(nullptr, &item)) {
    EXPECT_EQ(item.FormatId, foundation::kFormatMailStore);
    EXPECT_EQ(item.MailFolder, "Inbox");
    EXPECT_EQ(item.SenderName, "Ann");
    EXPECT_EQ(item.Recipient, "Bob");
    EXPECT_EQ(item.Importance, 1);
    EXPECT_NEAR(item.Date, platform::UnixNanosToLocalDateTime(1797324448ll * 1000000000), 1e-6);
    mail.ReadText(nullptr, &item);
    // The title carries two leading characters that are cut off before comparing. A body of the
    // single byte 1 means that the text is in the stage's stream. The id is the message's text
    // offset in decimal, and the attachment's id adds " 0" to it.
    items.push_back(item.ItemId + "|" + item.MailTitle.substr(2) + "|" +
                    (item.Body == "\x01" ? *mail.Stream() : item.Body));
  }
  EXPECT_EQ(items, (std::vector<std::string>{
                       std::to_string(t1) + "|First|text of First",
                       std::to_string(t2) + "|Second|text of Second",
                       std::to_string(t2) + " 0|report.txt|attached words"}));
  // Three items come from two parses, so the attachment is taken from its message's parse and not
  // from another one.
  EXPECT_EQ(parsed.size(), 2u);
}

// Damage is expected to show as missing records or as a failed read of one structure, while Open
// itself still succeeds.
TEST(DbxReader, DamagedFilesEndWithoutLoopingOrReadingOutside) {
  testutil::TempDir dir;
  struct Case {
    const char* label;
    std::function<void(DbxBuilder*)> build;
    size_t records;
  };
  const Case cases[] = {
      {"nodes that point at themselves and each other",
       [](DbxBuilder* b) {
         // Both entries name the same record, and it is counted twice. Coming back to the same
         // node through its two further links or its child adds nothing, so the total is 2.
         const uint32_t r = b->Record({{0x80, 1}});
         const uint32_t n = b->Node({{r, 0}, {r, 0}});
         b->Put32(n + 8, n);
         b->Put32(n + 12, n);
         b->Put32(n + 28, n);  // the first entry's child is the node itself
         b->Finish(n, 1);
       },
       2},
      {"root beyond the end", [](DbxBuilder* b) { b->Finish(0x7FFFFFF0, 1); }, 0},
      {"node whose own offset does not match",
       [](DbxBuilder* b) {
         const uint32_t n = b->Node({{b->Record({{0x80, 1}}), 0}});
         b->Put32(n, n + 4);
         b->Finish(n, 1);
       },
       0},
      {"entries running past the end",
       [](DbxBuilder* b) {
         // The file ends right after this node's 24 bytes, while 255 entries would need 24 + 12 *
         // 255 = 3084.
         const uint32_t n = b->Node({});
         b->PutByte(n + 17, 255);
         b->Finish(n, 1);
       },
       0},
      {"no items", [](DbxBuilder* b) { b->Finish(b->Node({{b->Record({{0x80, 1}}), 0}}), 0); }, 0},
      {"negative item count",
       [](DbxBuilder* b) { b->Finish(b->Node({{b->Record({{0x80, 1}}), 0}}), 0xFFFFFFFF); }, 0},
  };
  for (const Case& c : cases) {
    DbxBuilder b;
    c.build(&b);
    DbxFile file;
    ASSERT_TRUE(file.Open(dir.Write("case.dbx", b.bytes()))) << c.label;
    EXPECT_EQ(file.RecordOffsets().size(), c.records) << c.label;
  }

  // Records and text blocks.
  DbxBuilder b;
  const uint32_t good = b.Record({{0x80, 7}, {0x08, 0, "no terminating zero"}});
  const uint32_t huge = b.Record({{0x80, 1}});
  // The claimed length reaches far beyond the end of the file, so the record is refused as a
  // whole.
  b.Put32(huge + 4, 0x7FFFFFFF);
  const uint32_t too_many = b.Record({{0x80, 1}});
  b.PutByte(too_many + 10, 200);  // more descriptors than its length holds
  const uint32_t loop = b.Text("looping text", 512);
  // The block links to itself. Its text is expected once, and the read still succeeds.
  b.Put32(loop + 12, loop);
  const uint32_t past = b.Text("cut", 512);
  // A block whose length runs past the file fails the read, whereas a bad link, as in the next
  // block, ends the chain and keeps the text collected so far.
  b.Put32(past + 8, 0x10000000);
  const uint32_t chained_to_garbage = b.Text("start", 512);
  // Offset 4 lies in the zeroed header, so the word there is 0 and does not match its own offset.
  b.Put32(chained_to_garbage + 12, 4);
  DbxFile file;
  ASSERT_TRUE(file.Open(dir.Write("records.dbx", b.bytes())));
  DbxRecord record;
  ASSERT_TRUE(file.ReadRecord(good, &record));
  EXPECT_EQ(record.Text(0x08), "no terminating zero");
  EXPECT_FALSE(file.ReadRecord(huge, &record));
  EXPECT_FALSE(file.ReadRecord(too_many, &record));
  // Four bytes into a real record the word read is that record's length, 27, and not the offset
  // asked for. The next offset is so high that adding 16 to it wraps to 0 in 32 bits.
  EXPECT_FALSE(file.ReadRecord(good + 4, &record));
  EXPECT_FALSE(file.ReadRecord(0xFFFFFFF0, &record));
  std::string text;
  EXPECT_TRUE(file.ReadMessageText(loop, kMaxMessageBytes, &text));
  EXPECT_EQ(text, "looping text");
  EXPECT_FALSE(file.ReadMessageText(past, kMaxMessageBytes, &text));
  EXPECT_TRUE(file.ReadMessageText(chained_to_garbage, kMaxMessageBytes, &text));
  EXPECT_EQ(text, "start");
  DbxMessage m;
  EXPECT_FALSE(ParseDbxMessage(record, &m));  // no text position
}

// The message file is present, but message files are found through folders.dbx and not by listing
// the folder, so Start has nothing to give.
TEST(DbxReader, StoreWithoutFolderIndexYieldsNoMail) {
  foundation::ConfEnv env;
  env.temp().Write("home/store/Inbox.dbx", std::string(0x200, '\0'));
  env.temp().Write("data/registry.ini", "[ROZORE Varudara]\nStore Root=" + env.home() + "store\n");
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kFull, env.Options());
  conf.LoadDefault();
  TMail mail(&conf, env.home(), MailParseFn{});
  TSpiderFile item;
  EXPECT_FALSE(mail.Start(nullptr, &item));
}


// Changes in the store folder while mail is followed in real time: however
// many come within the delay, one rescan is asked for, and the rescan goes
// through the store's messages.
TEST(DbxReader, StoreChangesBringOneRescanOfTheStore) {
  foundation::ConfEnv env;
  const std::string run = env.temp().path() + "run";
  // The runtime folder must exist and belong to the user alone, which is what mode 0700 gives.
  // Placing it under the test's own folder keeps anything made there away from the real session.
  ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
  env.env().Set("XDG_RUNTIME_DIR", run);
  const std::string store = env.home() + "store/";
  {
    DbxBuilder folders;
    const uint32_t inbox = folders.Record({{0x80, 1}, {0x02, 0, std::string("Inbox") + '\0'},
                                           {0x03, 0, std::string("Inbox.dbx") + '\0'}});
    folders.Finish(folders.Node({{inbox, 0}}), 1);
    env.temp().Write("home/store/folders.dbx", folders.bytes());
    DbxBuilder box;
    const uint32_t t1 = box.Text("Subject: First\r\n\r\nfirst", 64);
    const uint32_t t2 = box.Text("Subject: Second\r\n\r\nsecond", 64);
    const uint32_t m1 = box.Record({{0x80, 1}, {0x84, t1}, {0x08, 0, std::string("First") + '\0'}});
    const uint32_t m2 = box.Record({{0x80, 2}, {0x84, t2}, {0x08, 0, std::string("Second") + '\0'}});
    box.Finish(box.Node({{m1, 0}, {m2, 0}}), 2);
    env.temp().Write("home/store/Inbox.dbx", box.bytes());
  }
  env.temp().Write("data/registry.ini", "[ROZORE Varudara]\nStore Root=" + store + "\n");
  foundation::TINDXCONF conf(foundation::TINDXCONF::Kind::kFull, env.Options());
  conf.LoadDefault();
  ASSERT_FALSE(conf.mapi_present());

  // Reports arrive while the test thread sleeps, so the callback runs on another thread and the
  // list needs a lock on both sides.
  std::mutex mutex;
  std::vector<std::string> reports;
  TFlashMail source(&conf, env.home(), {});
  // The delay is far shorter than the 1500 ms wait below. A second report, if the ten writes
  // caused one, would have time to arrive and fail the test.
  source.set_rescan_delay_ms(400);
  // Both clients enabled; without a local store only the .dbx store is followed.
  source.Connect(true, true, [&](std::string_view key) {
    std::lock_guard<std::mutex> guard(mutex);
    reports.emplace_back(key);
  });
  EXPECT_TRUE(source.store_connected());
  EXPECT_FALSE(source.mapi_connected());

  for (int i = 0; i < 10; ++i) env.temp().Write("home/store/change" + std::to_string(i), "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  {
    // The lock is confined to this block. Held longer, it would stall the callback, and the same
    // thread locks this mutex again at the end of the test.
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(reports, std::vector<std::string>{"oe"});
  }

  TSpiderFile item;
  std::vector<std::string> subjects;
  // Reading by the reported key starts the rescan, and it counts as running until NextItem returns
  // false, so the loop has to go to the end before the flag is checked.
  for (bool more = source.ReadHeaderByKey("oe", &item); more; more = source.NextItem(&item)) {
    EXPECT_TRUE(source.rescan_in_progress());
    subjects.push_back(item.MailTitle.substr(2));
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"First", "Second"}));
  EXPECT_FALSE(source.rescan_in_progress());

  // No local store: a plug-in's queued message is not read.
  {
    changes::TPlugMsgPut queue;
    ASSERT_TRUE(queue.Open());
    // The literal is split before the 0 because a hexadecimal escape takes as many digits as
    // follow. Written together, "\x020" would be one character, 0x20.
    ASSERT_TRUE(queue.Push("0A0B\x01\x02Inbox\x01\x02" "0"));
  }
  source.StartReaderThread();
  EXPECT_FALSE(source.ReadHeaderByKey("0A0B\x01\x02Inbox\x01\x02" "0", &item));
  source.Disconnect();
  changes::TPlugMsgGet queue;
  ASSERT_TRUE(queue.Open());
  // The message is still in the queue, so the refused read did not consume it.
  EXPECT_EQ(queue.Count(), 1);
  std::lock_guard<std::mutex> guard(mutex);
  // Neither the rescan nor the queued message caused a further report.
  EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
}  // namespace collection

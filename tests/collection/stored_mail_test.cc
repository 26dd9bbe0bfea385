// A found message taken again from its mail folder: the real bytes for the
// mail reader, and an attachment saved under a name that stays in its folder.
#include "collection/stored_mail.h"

#include <gtest/gtest.h>

#include <memory>

#include "collection/mail_store.h"
#include "platform/files.h"
#include "test_util.h"

namespace collection {
namespace {

constexpr char kMessage[] =
    "From: Ann <ann@example.org>\r\n"
    "To: bob@example.org\r\n"
    "Subject: figures\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "see the figures\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; name=\"first.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"first.txt\"\r\n"
    "\r\n"
    "the first attachment\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"../../.profile\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "ZXZpbCBwYXlsb2Fk\r\n"
    "--b1--\r\n";

TEST(StoredMail, MessageBytesAndAttachmentsByTheirNumbers) {
  testutil::TempDir dir;
  const std::string home = dir.path() + "home/";
  dir.Write("home/Maildir/cur/1700000000.M1.host:2,S", kMessage);
  TLocalMailStore store(nullptr, home);
  ASSERT_TRUE(store.LogOn());
  MailStoreMessage message;
  ASSERT_TRUE(store.NextMessage(&message));

  const StoredMail mail(nullptr, home,
                        std::make_shared<ConverterClient>(
                            nullptr, ConverterSettings{VARUDARA_CONVERT_PATH}));
  std::string bytes;
  ASSERT_TRUE(mail.ReadMessage(message.entry_id, &bytes));
  EXPECT_EQ(bytes, kMessage);

  const std::string out = dir.path() + "out/";
  ASSERT_TRUE(platform::MakeDirs(out));
  std::string path;
  ASSERT_TRUE(mail.SaveAttachment(message.entry_id, 1, out, &path));
  EXPECT_EQ(path, out + "first.txt");
  EXPECT_EQ(dir.Read("out/first.txt"), "the first attachment");
  // A name with folders in it stays in the folder it was saved to.
  ASSERT_TRUE(mail.SaveAttachment(message.entry_id, 2, out, &path));
  EXPECT_EQ(path, out + ".profile");
  EXPECT_EQ(dir.Read("out/.profile"), "evil payload");
  EXPECT_FALSE(platform::FileExists(dir.path() + ".profile"));

  EXPECT_FALSE(mail.SaveAttachment(message.entry_id, 3, out, &path));  // no such part
  EXPECT_FALSE(mail.SaveAttachment(message.entry_id, 0, out, &path));
  EXPECT_FALSE(mail.SaveAttachment("no such id", 1, out, &path));
  // Without a converter no attachment can be taken out; the message still reads.
  const StoredMail bare(nullptr, home, nullptr);
  EXPECT_FALSE(bare.SaveAttachment(message.entry_id, 1, out, &path));
  EXPECT_TRUE(bare.ReadMessage(message.entry_id, &bytes));
  // A message gone since it was indexed.
  ASSERT_TRUE(platform::RemoveFile(message.path));
  EXPECT_FALSE(mail.ReadMessage(message.entry_id, &bytes));
}

TEST(StoredMail, SafeAttachmentNames) {
  const struct {
    std::string name;
    std::string safe;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"..", "attachment"},
      {"dir/", "attachment"},
      {"", "attachment"},
      {"bad\x01\nname.txt", "badname.txt"},
      {" trailing dots. . ", "trailing dots"},
      {std::string(300, 'a') + "\xd0\xb6", std::string(200, 'a')},
      {std::string(199, 'a') + "\xd0\xb6", std::string(199, 'a')},  // a character is never split
  };
  for (const auto& c : cases) EXPECT_EQ(SafeAttachmentName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace collection

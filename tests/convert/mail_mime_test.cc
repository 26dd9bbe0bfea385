// The "mail" kind: a message's text parts, attachments and embedded messages,
// and messages that are very large or nested very deep.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_test_util.h"
#include "foundation/mail_parts.h"

namespace convert {
namespace {

// The expectations here do not stop the test: after a failure the caller still gets whatever was
// decoded, so a caller that indexes the records must assert their number first.
std::vector<foundation::MailPartRecord> Parts(const foundation::ConvertResponse& r) {
  std::vector<foundation::MailPartRecord> records;
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(foundation::DecodeMailParts(r.output, &records));
  return records;
}

// Flattens the records so that one comparison checks their types, order and content. A text part
// carries its text in first and leaves second empty, giving "T:text|;", while an attachment or
// embedded message has its name or subject in first and its content in second, as in
// "A:inner.txt|inner bytes;".
std::string Summary(const std::vector<foundation::MailPartRecord>& records) {
  std::string s;
  for (const auto& r : records) s += std::string(1, r.type) + ":" + r.first + "|" + r.second + ";";
  return s;
}

// Each part exercises a different decoding: quoted-printable Windows-1251 with a soft line break
// that joins two lines, a percent-encoded UTF-8 file name, a base64 body and an encoded subject.
// Of the two alternatives only the plain text may come out, and the unnamed image gives no record.
TEST(MailKind, TextPartsAttachmentsAndEmbeddedMessages) {
  const std::string message =
      "From: Ann <ann@example.org>\r\nSubject: Parts\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "preamble\r\n--outer\r\n"
      "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
      "--alt\r\nContent-Type: text/plain; charset=windows-1251\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "=CF=F0=E8=E2=E5=F2 plain words=\r\n joined\r\n"
      "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>html words</p>\r\n--alt--\r\n"
      "--outer\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
      "Content-Disposition: attachment; filename*=UTF-8''%D0%BC%D0%B8%D1%80.txt\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nYXR0YWNoZWQgd29yZHM=\r\n"
      "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
      "Subject: =?UTF-8?Q?Forwarded_=D0=BF=D0=B8=D1=81=D1=8C=D0=BC=D0=BE?=\r\n"
      "Content-Type: text/plain\r\n\r\nforwarded words\r\n"
      "--outer\r\nContent-Type: image/png\r\n\r\nnot named, inline: passed over\r\n"
      "--outer--\r\n";
  const auto records = Parts(ConvertBytes("mail", message));
  // The T and A records end without a newline because the line break before a boundary belongs to
  // the boundary; the embedded message's text is expected to end in one.
  EXPECT_EQ(Summary(records),
            "T:\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 plain words joined|;"
            "A:\xD0\xBC\xD0\xB8\xD1\x80.txt|attached words;"
            "M:Forwarded \xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C\xD0\xBC\xD0\xBE|forwarded words\n;");
}

TEST(MailKind, ForwardedMessageKeepsItsAttachmentsAndLosesItsTags) {
  // A forwarded message with an HTML body only and an attachment of its own,
  // followed by an attachment of the outer message.
  const std::string message =
      "Subject: Fwd\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "--outer\r\nContent-Type: text/plain\r\n\r\nsee below\r\n"
      "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
      "Subject: Inner\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n"
      "--inner\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<html><head><style>p { color: red }</style></head><body><p>first &amp; "
      "<b>bold</b></p><script>var hidden = 1;</script><div>second</div></body></html>\r\n"
      "--inner\r\nContent-Type: text/plain; name=\"inner.txt\"\r\n"
      "Content-Disposition: attachment; filename=\"inner.txt\"\r\n\r\ninner bytes\r\n"
      "--inner--\r\n"
      "--outer\r\nContent-Type: text/plain; name=\"outer.txt\"\r\n"
      "Content-Disposition: attachment; filename=\"outer.txt\"\r\n\r\nouter bytes\r\n"
      "--outer--\r\n";
  const auto records = Parts(ConvertBytes("mail", message));
  // Fatal, because the lines below index records 0 to 3.
  ASSERT_EQ(records.size(), 4u) << Summary(records);
  EXPECT_EQ(records[0].type, 'T');
  EXPECT_EQ(records[1].type, 'M');
  EXPECT_EQ(records[1].first, "Inner");
  const std::string& text = records[1].second;
  // The phrase spans an entity and an opening tag in the HTML, so it is found only if the entity
  // is decoded and the tag leaves no gap in the text.
  for (const char* word : {"first & bold", "second"})
    EXPECT_NE(text.find(word), std::string::npos) << text;
  // "color" occurs only inside the style element and "hidden" only inside the script, so both
  // elements must go together with their content, not just their tags.
  for (const char* gone : {"<", "color", "hidden"})
    EXPECT_EQ(text.find(gone), std::string::npos) << text;
  // The inner attachment becomes a record of its own, after the message that holds it and before
  // the outer message's attachment.
  EXPECT_EQ(Summary({records[2], records[3]}), "A:inner.txt|inner bytes;A:outer.txt|outer bytes;");
}

TEST(MailKind, EightBitTextWithoutACharset) {
  // As the headers are read: UTF-8 when valid, else Windows-1251.
  for (const auto& [body, utf8] : std::vector<std::pair<std::string, std::string>>{
           {"\xCF\xF0\xE8\xE2\xE5\xF2 there", "Привет there"},
           {"Привет there", "Привет there"}}) {
    // In the first body CF opens a two-byte UTF-8 sequence but F0 cannot continue it, so the bytes
    // are invalid as UTF-8 and are read as Windows-1251. The second body is valid UTF-8 and must
    // come through unchanged.
    const auto records = Parts(ConvertBytes(
        "mail", "Subject: x\nMIME-Version: 1.0\nContent-Type: text/plain\n"
                "Content-Transfer-Encoding: 8bit\n\n" + body + "\n"));
    // With no boundary after it, the last newline is part of the body and stays in the text.
    EXPECT_EQ(Summary(records), "T:" + utf8 + "\n|;");
  }
}

TEST(MailKind, SinglePartAndBrokenMessages) {
  auto records = Parts(ConvertBytes("mail", "Subject: x\n\nonly a body\n"));
  EXPECT_EQ(Summary(records), "T:only a body\n|;");
  // Header-less bytes, a boundary that never comes, binary noise: answers, no crash.
  for (const std::string& bad :
       {std::string("\x00\x01\x02garbage", 10),
        std::string("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nopen"),
        std::string(5000, '\xFF')}) {
    // Either outcome is accepted for these inputs, but a response marked ok must still hold
    // records that decode.
    foundation::ConvertResponse r = ConvertBytes("mail", bad);
    if (r.ok) {
      std::vector<foundation::MailPartRecord> parts;
      EXPECT_TRUE(foundation::DecodeMailParts(r.output, &parts));
    }
  }
}

TEST(MailKind, DeepNestingIsCutAndLargeMessagesAreBounded) {
  std::string deep = "Subject: deep\nContent-Type: multipart/mixed; boundary=b0\n\n";
  const int levels = 1000;
  // Level i holds a short text part and then a multipart whose boundary is b(i+1), so each round
  // opens one container inside the last.
  for (int i = 0; i < levels; ++i) {
    deep += "--b" + std::to_string(i) + "\nContent-Type: text/plain\n\nlevel " + std::to_string(i) +
            "\n--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=b" +
            std::to_string(i + 1) + "\n\n";
  }
  deep += "--b" + std::to_string(levels) + "\nContent-Type: text/plain\n\nbottom\n";
  // Boundaries are closed from the innermost, b1000, out to b0, which makes the message well
  // formed: only its depth can cause the cut.
  for (int i = levels; i >= 0; --i) deep += "--b" + std::to_string(i) + "--\n";
  const foundation::ConvertResponse r = ConvertBytes("mail", deep);
  const auto records = Parts(r);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().first.rfind("level 0", 0), 0u);
  // Reading every level would give 1001 texts, one for each of the 1000 levels and the bottom one,
  // so a count under 100 shows that the reader stopped early.
  EXPECT_LT(records.size(), 100u);
  EXPECT_NE(r.message.find("nested too deeply"), std::string::npos);

  // A 100 MB attachment: read whole, and the output stays within its limit.
  std::string big = "Subject: big\nContent-Type: multipart/mixed; boundary=z\n\n--z\n"
                    "Content-Type: text/plain\n\nsmall text\n--z\nContent-Type: application/octet-stream; "
                    "name=big.bin\nContent-Transfer-Encoding: base64\n\n";
  // A line of 76 base64 characters decodes to 57 bytes and takes 77 with its newline. 100 MiB of
  // such lines therefore decode to about 77.6 million bytes, above the 70 MiB (73.4 million)
  // checked below.
  const std::string line(76, 'A');
  while (big.size() < (100u << 20)) big += line + "\n";
  big += "--z--\n";
  // The limit is 200 MiB here, so the whole decoded attachment fits.
  const auto big_records = Parts(ConvertBytes("mail", big, "max_output=209715200\n"));
  ASSERT_EQ(big_records.size(), 2u);
  EXPECT_EQ(big_records[1].type, 'A');
  EXPECT_GT(big_records[1].second.size(), 70u << 20);
  // One million bytes leaves room for the small text but not for the attachment.
  const foundation::ConvertResponse capped = ConvertBytes("mail", big, "max_output=1000000\n");
  const auto capped_records = Parts(capped);
  // The attachment does not fit: it keeps its name, without its bytes.
  EXPECT_EQ(Summary(capped_records), "T:small text|;A:big.bin|;");
  EXPECT_NE(capped.message.find("kept only their names"), std::string::npos);
}

}  // namespace
}  // namespace convert

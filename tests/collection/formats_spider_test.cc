// The spider with the converter program: documents of every format, archive
// members and archives no reader opens, as the default configuration indexes
// them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "collection/spider.h"
#include "foundation/categories.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "spider_test_util.h"
#include "test_util.h"

namespace collection {
namespace {

using namespace foundation;  // NOLINT: the group and format names

// A copy of the item fields that the tests check. The spider fills the same item again on each
// step, so the values have to be saved before moving on.
struct Seen {
  int group = 0;
  int format = 0;
  int in_archive = 0;
  int body_read = 0;
  std::string body;  // internal text
};

// Sets up a configuration whose single document folder is a fresh temporary one. A test puts files
// there with Copy or Write, calls Run for a pass of the spider, and looks the results up by
// relative path.
class FormatsSpiderTest : public ::testing::Test {
 protected:
  FormatsSpiderTest() {
    TINDXCONF::Options options;
    options.program_dir = home_.path();
    conf_ = std::make_unique<TINDXCONF>(TINDXCONF::Kind::kLight, options);
    conf_->LoadDefault();  // every source with its default extensions
    // Loops over a copy of the list, because RemoveFileDir changes the original while the loop
    // runs.
    for (const std::string& dir : std::vector<std::string>(conf_->file_dirs()))
      (void)conf_->RemoveFileDir(dir);
    (void)conf_->AddFileDir(docs_.path());
    conf_->FormatFilter_Build();
    conf_->set_converter_program(VARUDARA_CONVERT_PATH);
  }

  // The target name may include a subfolder, as in "deeper/nested.zip". A failed assertion here
  // leaves just this helper, so the test itself goes on without the file and fails at its lookups.
  void Copy(const std::string& fixture, const std::string& as) {
    std::string bytes;
    ASSERT_TRUE(platform::ReadFile(std::string(VARUDARA_FORMATS_DIR) + "/" + fixture, &bytes));
    docs_.Write(as, bytes);
  }

  // Starts the spider, reads the text of each item, and finishes it once no item is left. The
  // spider is local, so it is already destroyed when the results are examined.
  std::map<std::string, Seen> Run() {
    TFlashList flash;
    TINDXSPIDER spider(conf_.get(), {}, &flash);
    std::map<std::string, Seen> seen;
    TSpiderFile item;
    for (bool more = spider.Spider_Start(&thread_, &item); more;
         more = spider.Spider_Go(&thread_, &item)) {
      // Has to come before the copy below, which takes the body and the read mark from the item.
      spider.ReadItemText(&item);
      // The folder path ends with a slash, so cutting it off leaves a key like
      // "members.zip/notes.txt", with a member's path following that of its archive.
      std::string key = item.FileName.substr(docs_.path().size());
      seen[key] = {item.Group, item.FormatId, item.InArchive, item.BodyRead, item.Body};
    }
    spider.Spider_Finish();
    return seen;
  }

  // Bodies are held in Windows-1251 while the expected words in this source are UTF-8, so the word
  // is converted before the search. Plain ASCII words come through unchanged.
  static bool Has(const Seen& s, const std::string& utf8) {
    return s.body.find(platform::Utf8ToCp1251Lossy(utf8)) != std::string::npos;
  }

  testutil::TempDir home_;
  testutil::TempDir docs_;
  std::unique_ptr<TINDXCONF> conf_;
  RecordingThread thread_;
};

TEST_F(FormatsSpiderTest, EveryFormatGivesItsText) {
  Copy("word97.doc", "word97.doc");
  Copy("doc.pdf", "doc.pdf");
  Copy("letter.docx", "letter.docx");
  Copy("letter.odt", "letter.odt");
  Copy("slides.pptx", "slides.pptx");
  Copy("slides.odp", "slides.odp");
  Copy("encrypted.pdf", "encrypted.pdf");
  // Rich text under a Word extension: the content and not the name has to decide how it is read.
  docs_.Write("rich.doc", "{\\rtf1\\ansi Rich text saved as a Word file: zebrafinch.}");
  const auto seen = Run();
  // The count is asserted before at(), which would otherwise throw on a missing key and hide which
  // file was not indexed.
  ASSERT_EQ(seen.count("rich.doc"), 1u);
  EXPECT_TRUE(Has(seen.at("rich.doc"), "zebrafinch")) << seen.at("rich.doc").body;
  struct Case {
    const char* name;
    int format;
    const char* word;
  };
  // The format follows the kind of document and not its file type: .doc, .docx and .odt share one
  // format, while both kinds of slides share another.
  for (const Case& c : {Case{"word97.doc", kFormatWord, "Привет мир"},
                        Case{"letter.docx", kFormatWord, "zorbulent"},
                        Case{"letter.odt", kFormatWord, "Привет мир"},
                        Case{"doc.pdf", kFormatPdf, "kestrel & <friends> fly"},
                        Case{"slides.pptx", kFormatReference, "frobnicating"},
                        Case{"slides.odp", kFormatReference, "quindecagon"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(seen.count(c.name), 1u);
    const Seen& s = seen.at(c.name);
    EXPECT_EQ(s.group, kGroupDocuments);
    EXPECT_EQ(s.format, c.format);
    EXPECT_EQ(s.body_read, 1);
    EXPECT_TRUE(Has(s, c.word)) << s.body;
  }
  // A PDF that cannot be opened is still indexed, with empty text.
  ASSERT_EQ(seen.count("encrypted.pdf"), 1u);
  // The read mark is set although the text is empty, so a failed conversion counts as read and not
  // as still to be done.
  EXPECT_EQ(seen.at("encrypted.pdf").body_read, 1);
  EXPECT_TRUE(seen.at("encrypted.pdf").body.empty());
}

TEST_F(FormatsSpiderTest, ArchiveMembersAndArchivesByName) {
  Copy("members.zip", "members.zip");
  Copy("nested.zip", "deeper/nested.zip");
  Copy("hostile_names.zip", "hostile.zip");
  // No archive reader accepts this content, so the extension alone must put the file in the
  // archive group. It is the file itself and not a member, hence the 0 expected for in_archive.
  docs_.Write("odd.bh", "not an archive any reader knows");
  const auto seen = Run();
  ASSERT_EQ(seen.count("members.zip/notes.txt"), 1u);
  const Seen& notes = seen.at("members.zip/notes.txt");
  EXPECT_EQ(notes.in_archive, 1);
  EXPECT_TRUE(Has(notes, "ptarmigan"));
  ASSERT_EQ(seen.count("members.zip/sub/report.doc"), 1u);
  EXPECT_TRUE(Has(seen.at("members.zip/sub/report.doc"), "zorbulent"));
  ASSERT_EQ(seen.count("members.zip/photo.jpg"), 1u);
  // Members are grouped by their own kind and not by that of the archive around them. A picture
  // has no text to give.
  EXPECT_EQ(seen.at("members.zip/photo.jpg").group, kGroupPictures);
  EXPECT_TRUE(seen.at("members.zip/photo.jpg").body.empty());
  // An archive inside an archive is a member indexed by its name, and its
  // members are read too.
  ASSERT_EQ(seen.count("deeper/nested.zip/inner.zip"), 1u);
  // The inner archive appears twice over: as an item of its own, and as a part of the path of its
  // members.
  EXPECT_EQ(seen.at("deeper/nested.zip/inner.zip").group, kGroupArchives);
  ASSERT_EQ(seen.count("deeper/nested.zip/inner.zip/notes.txt"), 1u);
  EXPECT_TRUE(Has(seen.at("deeper/nested.zip/inner.zip/notes.txt"), "ptarmigan"));
  ASSERT_EQ(seen.count("deeper/nested.zip/inner.zip/sub/report.doc"), 1u);
  EXPECT_TRUE(Has(seen.at("deeper/nested.zip/inner.zip/sub/report.doc"), "zorbulent"));
  // Names that point outside the archive stay inside it.
  EXPECT_EQ(seen.count("hostile.zip/etc/passwd_trick.txt"), 1u);
  EXPECT_TRUE(Has(seen.at("hostile.zip/etc/passwd_trick.txt"), "snorkelwick"));
  // No reader opens it: indexed by its name.
  ASSERT_EQ(seen.count("odd.bh"), 1u);
  EXPECT_EQ(seen.at("odd.bh").group, kGroupArchives);
  EXPECT_EQ(seen.at("odd.bh").in_archive, 0);
  // Unpacked members leave nothing behind in TEMP.
  std::vector<platform::DirEntry> left;
  // Checked after Run has finished and destroyed the spider, so any file still there would stay
  // behind for good.
  ASSERT_TRUE(platform::ListDir(conf_->temp_dir(), &left));
  EXPECT_TRUE(left.empty());
}

// Keys are expected in UTF-8 for each archive here, though the archives come from different
// packers and store names in different ways.
TEST_F(FormatsSpiderTest, CyrillicMemberNamesAreIndexedWithTheirText) {
  Copy("names_7zip_utf8.zip", "names_7zip_utf8.zip");
  Copy("names_infozip.zip", "names_infozip.zip");
  Copy("names_cp866.zip", "names_cp866.zip");
  // The key expected for the content of a .gz file is the archive's name, a slash, and that name
  // without ".gz".
  Copy("report_ru.txt.gz", "отчёт.txt.gz");  // names on disk are UTF-8
  const auto seen = Run();
  struct Case {
    const char* utf8_key;
    const char* word;
  };
  for (const Case& c : {Case{"names_7zip_utf8.zip/Протокол собрания.txt", "quokkabell"},
                        Case{"names_infozip.zip/отчёт.txt", "wallabyfern"},
                        Case{"names_cp866.zip/отчёт по кварталу.txt", "dingoreef"},
                        Case{"отчёт.txt.gz/отчёт.txt", "wallabyfern"}}) {
    SCOPED_TRACE(c.utf8_key);
    // find gives an iterator that can be asserted on, so a name decoded wrongly fails with its
    // case shown instead of throwing.
    const auto it = seen.find(c.utf8_key);
    ASSERT_NE(it, seen.end());
    EXPECT_EQ(it->second.in_archive, 1);
    EXPECT_TRUE(Has(it->second, c.word)) << it->second.body;
  }
}

// Banking and accounting programs export HTML, Excel 2003 XML and rich text
// under .xls and .doc: they are read by what they are, also inside archives.
TEST_F(FormatsSpiderTest, DocAndXlsFilesThatAreHtmlXmlOrRtfAreReadByWhatTheyAre) {
  // The file starts with a UTF-8 byte order mark but declares windows-1251. The cell's bytes D1 F7
  // E5 F2 are "Счет" in that charset and are not valid UTF-8, so the declaration has to win over
  // the mark.
  docs_.Write("statement.xls",
              "\xEF\xBB\xBF<html><head><meta http-equiv=\"Content-Type\" "
              "content=\"text/html; charset=windows-1251\"></head><body><table><tr>"
              "<td>\xD1\xF7\xE5\xF2</td><td>ledgerquail</td></tr></table></body></html>");
  // There is no encoding in the XML declaration, which means UTF-8. The two cells must come out as
  // "abc Приход", with a space between them, so that the words are not joined into one.
  docs_.Write("book.xls",
              "<?xml version=\"1.0\"?>\n<Workbook "
              "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
              "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet><Table><Row>"
              "<Cell><Data ss:Type=\"String\">abc</Data></Cell><Cell><Data "
              "ss:Type=\"String\">\xD0\x9F\xD1\x80\xD0\xB8\xD1\x85\xD0\xBE\xD0\xB4</Data>"
              "</Cell></Row></Table></Worksheet></Workbook>");
  // Leading spaces and capital letters must not keep the file from being recognised as HTML.
  docs_.Write("invoice.doc", "  <HTML><BODY><p>Invoice heronwick</p></BODY></HTML>");
  docs_.Write("note.xls", "{\\rtf1\\ansi rich sheet gannetfold}");
  const auto seen = Run();
  struct Case {
    const char* name;
    const char* word;
  };
  for (const Case& c : {Case{"statement.xls", "Счет"}, Case{"statement.xls", "ledgerquail"},
                        Case{"book.xls", "abc Приход"}, Case{"invoice.doc", "heronwick"},
                        Case{"note.xls", "gannetfold"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(seen.count(c.name), 1u);
    const Seen& s = seen.at(c.name);
    EXPECT_EQ(s.body_read, 1);
    EXPECT_TRUE(Has(s, c.word)) << s.body;
    // A file taken for plain text would also contain the expected word, so the absence of "<" is
    // what proves that the markup was removed.
    EXPECT_EQ(s.body.find("<"), std::string::npos) << s.body;
  }
}

TEST_F(FormatsSpiderTest, MembersOutliveATempSweepDuringAPause) {
  // The indexer may pause for the user for longer than files live in TEMP:
  // members not yet read must not depend on anything the sweep can remove.
  Copy("members.zip", "members.zip");
  TFlashList flash;
  TINDXSPIDER spider(conf_.get(), {}, &flash);
  std::map<std::string, std::string> bodies;
  TSpiderFile item;
  for (bool more = spider.Spider_Start(&thread_, &item); more;
       more = spider.Spider_Go(&thread_, &item)) {
    // The map stays empty until a member has been read, so TEMP is emptied once, at the first
    // member and before its text is read. That member and those after it must then manage without
    // the files.
    if (item.InArchive != 0 && bodies.empty()) {
      std::vector<platform::DirEntry> entries;
      ASSERT_TRUE(platform::ListDir(conf_->temp_dir(), &entries));
      for (const platform::DirEntry& e : entries)
        (void)platform::RemoveFile(conf_->temp_dir() + e.name);
    }
    spider.ReadItemText(&item);
    if (item.InArchive != 0) bodies[item.FileName.substr(docs_.path().size())] = item.Body;
  }
  spider.Spider_Finish();
  ASSERT_EQ(bodies.count("members.zip/notes.txt"), 1u);
  // The body is in Windows-1251, but the word is plain ASCII, so it can be searched for without
  // conversion.
  EXPECT_NE(bodies.at("members.zip/notes.txt").find("ptarmigan"), std::string::npos);
  ASSERT_EQ(bodies.count("members.zip/sub/deep.txt"), 1u);
  EXPECT_FALSE(bodies.at("members.zip/sub/deep.txt").empty());
  ASSERT_EQ(bodies.count("members.zip/sub/report.doc"), 1u);
  EXPECT_NE(bodies.at("members.zip/sub/report.doc").find("zorbulent"), std::string::npos);
}

}  // namespace
}  // namespace collection

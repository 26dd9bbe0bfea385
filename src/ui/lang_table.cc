/*
 * Reads translation tables made of "[section]" headers and "Form.Component.property=text" lines.
 * CurrentTable takes the text kept for the whole process, or "eng.txt" when that is empty, and
 * FromText cuts it into lines and notes where each section starts. ReadSection then returns the
 * raw lines of one window, and ParseLangEntry splits such a line into its parts. Text passed to
 * SetLocalizationText affects only tables made afterwards, because a table keeps its own copies of
 * the lines.
 */
#include "ui/lang_table.h"

#include <cctype>
#include <utility>

#include "platform/encoding.h"
#include "platform/files.h"

namespace ui {
namespace {

// The result is a view into `s` and lives no longer than its buffer; a blank line gives an empty
// view. The casts matter because isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b])) != 0) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])) != 0) --e;
  return s.substr(b, e - b);
}

// Folds one byte at a time, which suits the ASCII window names; multi-byte letters are not folded
// as letters.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The length test protects front() and back() on an empty line and the size() - 2 in FromText.
// "[]" counts as a header with an empty name, while "Form1.ToolButton4.caption=[4]" does not,
// since it starts with another character.
bool IsHeader(std::string_view line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// The English texts of the windows, section per window. Entries whose value is
// the component's own name or a bracketed number change nothing visible; they
// are kept so that a translated table has the same keys.
constexpr char kEnglish[] = R"TABLE([Form1]
Form1.ToolBar1.caption=ToolBar1
Form1.ToolButton4.caption=[4]
Form1.ToolButton4.hint=Index Update
Form1.ToolButton1.caption=[1]
Form1.ToolButton1.hint=Index Rebuild
Form1.ToolButton6.caption=[6]
Form1.ToolButton6.hint=Finish Indexing
Form1.ToolButton10.caption=ToolButton10
Form1.ToolButton2.caption=[2]
Form1.ToolButton2.hint=Options
Form1.Panel14.caption=Panel14
Form1.ToolBar5.caption=ToolBar5
Form1.ToolButton12.caption=[12]
Form1.ToolButton12.hint=Find!
Form1.ToolButton17.caption=Refine Search
Form1.ToolButton17.hint=Refine Search
Form1.ToolBar7.caption=ToolBar7
Form1.ToolButton23.caption=[23]
Form1.ToolButton23.hint=All
Form1.ToolButton26.caption=[26]
Form1.ToolButton26.hint=Documents
Form1.ToolButton27.caption=[27]
Form1.ToolButton27.hint=Emails
Form1.ToolButton28.caption=[28]
Form1.ToolButton28.hint=Pictures
Form1.ToolButton29.caption=[29]
Form1.ToolButton29.hint=Music
Form1.ToolButton30.caption=[30]
Form1.ToolButton30.hint=Videos
Form1.ToolButton31.caption=[31]
Form1.ToolButton31.hint=Favorites
Form1.ToolButton24.caption=[24]
Form1.ToolButton24.hint=History
Form1.ToolButton3.caption=[3]
Form1.ToolButton3.hint=Contacts
Form1.ToolBar2.caption=ToolBar2
Form1.HelpBut.caption=[HelpBut]
Form1.HelpBut.hint=Information
Form1.SpeedButton3.caption=Clear
Form1.Label7.caption=Items found:
Form1.Label8.caption=2
Form1.SpeedButton7.hint=Show Preview Pane
Form1.ToolBar8.caption=ToolBar8
Form1.ToolButton32.caption=[32]
Form1.ToolButton32.hint=Detailed View
Form1.Label2.caption=Subject:
Form1.Label3.caption=From:
Form1.Label5.caption=To:
Form1.Label4.caption=Importance:
Form1.ComboBox1.text=Any
Form1.Label11.caption=Title:
Form1.Label12.caption=Artist:
Form1.Label13.caption=Album:
Form1.Label14.caption=Genre:
Form1.Label10.caption=File name:
Form1.Label17.caption=Folder:
Form1.Label18.caption=Size (in KB):
Form1.ComboBox5.text=Any
Form1.Label9.caption=Date:
Form1.ComboBox2.text=Any
Form1.Panel13.caption=Panel13
Form1.Label16.caption=Type:
Form1.ComboBox3.text=Any
Form1.Label19.caption=Name:
Form1.Label20.caption=Company:
Form1.panel7.caption=panel7
Form1.Label15.caption=Preview
Form1.open_file.caption=Open
Form1.go_folder.caption=Go to folder
Form1.send_by_mail.caption=Send By Email
Form1.mail_open.caption=Open
Form1.mail_reply.caption=Reply
Form1.mail_forward.caption=Forward
Form1.SpeedButton2.hint=Show Bottom
Form1.SpeedButton5.hint=Show Right
Form1.url_open.caption=Open Link
Form1.go_site.caption=Open Site Homepage
Form1.mailattachopen.caption=Open Attachment
Form1.contactopen.caption=Open
Form1.contactmail.caption=Send Email
Form1.Label21.caption=Attachments:
Form1.SpeedButton1.hint=Close
Form1.Panel18.caption=Panel18
Form1.N1.caption=Download New Version
Form1.N3.caption=Help
Form1.N5.caption=Send Feedback
Form1.N6.caption=Submit Error Report
Form1.N12.caption=Enterprise Desktop Search
Form1.N7.caption=Enterprise Search Server
Form1.N9.caption=Developer Homepage
Form1.N11.caption=About
Form1.N13.caption=Files Not Indexed...
Form1.MenuItem1.caption=Search
Form1.MenuItem2.caption=More
Form1.MenuItem3.caption=Index Update
Form1.MenuItem4.caption=Index Rebuild
Form1.MenuItem6.caption=Options
Form1.MenuItem7.caption=Finish Indexing
Form1.MenuItem9.caption=Exit
[OptionsForm]
OptionsForm.caption=Options
OptionsForm.SpeedButton4.hint=Save and apply changes
OptionsForm.SpeedButton6.hint=Close window without saving changes
OptionsForm.TabSheet1.caption=Files
OptionsForm.Label1.caption=Folders to index:
OptionsForm.Label2.caption=File types:
OptionsForm.sss.caption=Apply
OptionsForm.sss.hint=Apply
OptionsForm.SpeedButton5.caption=Delete
OptionsForm.SpeedButton7.caption=Delete all
OptionsForm.SpeedButton8.caption=Add
OptionsForm.SpeedButton8.hint=Save options
OptionsForm.Label12.caption=Index network drives and computers
OptionsForm.TabSheet4.caption=Emails and Contacts
OptionsForm.TabSheet5.caption=Internet
OptionsForm.TabSheet6.caption=Indexer
OptionsForm.Label7.caption=Index folder:
OptionsForm.SpeedButton9.caption=Change
OptionsForm.GroupBox1.caption=Scheduled Indexing
OptionsForm.Label3.caption=Update Index every:
OptionsForm.Label4.caption=Rebuild Index every:
OptionsForm.GroupBox2.caption=Smart indexing
OptionsForm.GroupBox3.caption=Search
OptionsForm.CheckBox2.caption=Show results as you type
OptionsForm.Label8.caption=When I use this program resume indexing after the computer ~~has been idle for at least
OptionsForm.Label9.caption=second(s)
OptionsForm.Label10.caption=When this program runs in background resume indexing after the ~~computer has been idle for at least
OptionsForm.Label11.caption=second(s)
OptionsForm.CheckBox1.caption=Stop indexing when I use my computer
OptionsForm.Edit7.text=300
OptionsForm.Edit8.text=300
OptionsForm.TabSheet2.caption=Server
OptionsForm.Label5.caption=IP-????? ????????????? HTTP ????????:
OptionsForm.Label6.caption=????:
OptionsForm.Edit2.text=127.0.0.1
OptionsForm.Edit3.text=8080
OptionsForm.TabSheet3.caption=????????????
OptionsForm.SpeedButton2.caption=?????????????
OptionsForm.SpeedButton3.caption=???????
OptionsForm.SpeedButton1.caption=???????
OptionsForm.SpeedButton10.hint=Help
OptionsForm.indx_not_re.caption=Never
[Form5]
Form5.caption=Form5
Form5.SpeedButton5.caption=Deselect items
Form5.SpeedButton4.caption=Add
Form5.SpeedButton1.caption=Close
[Form2]
Form2.caption=About
Form2.Label2.caption=ROZORE Varudara is free software, licensed under the~~GNU General Public License, version 3 or later.
Form2.SpeedButton1.caption=OK
Form2.Label3.caption=https://varudara.example.org/
Form2.Label4.caption=This program comes with ABSOLUTELY NO WARRANTY.~~You may redistribute it under the terms of the~~GNU General Public License; see the file LICENSE~~that came with it for details.
[Form4]
Form4.caption=Create smart folder
Form4.Label1.caption=Name:
Form4.Edit1.text=New folder
Form4.Memo1.caption=A smart folder keeps the criteria of the current search. Choose it in the smart folders menu to run the search again.
Form4.Button1.caption=Save
Form4.Button2.caption=Cancel
[IndxCopyForm]
IndxCopyForm.caption=Index transfer
IndxCopyForm.Label1.caption=Copying index files...
[MyUpdateProgDialog]
MyUpdateProgDialog.caption=Program Update 
MyUpdateProgDialog.Label1.caption=Current version:
MyUpdateProgDialog.Label3.caption=New version:
MyUpdateProgDialog.Label5.caption=There is new version of ROZORE Varudara available now ~~with extended search capabilities and without several bugs ~~of the current version.~~~~You are strongly recommended to download new version of program.
MyUpdateProgDialog.Button1.caption=Download
MyUpdateProgDialog.Button2.caption=What's new?
MyUpdateProgDialog.Button3.caption=Cancel
)TABLE";

// A function-local static is built on first use, so code that runs during static initialisation
// can already reach it. Access is not locked: set the text before other threads read it.
std::string& GlobalText() {
  static std::string text;
  return text;
}

}  // namespace

TmhQuickIni TmhQuickIni::FromText(std::string_view text) {
  TmhQuickIni ini;
  size_t at = 0;
  while (at <= text.size()) {
    // Either character ends a line, so CR LF yields an extra empty piece that is dropped below. In
    // "[A]\r\nA.x=1" the pieces are "[A]" at 0, an empty one at 4 and "A.x=1" at 5.
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(at, end - at));
    // Blank lines and ";" lines are not stored, so ReadSection returns neither.
    if (!line.empty() && line.front() != ';') {
      // The section records lines_.size() before the header itself is appended, which makes it the
      // header's own index; swapping the two steps would point one line too far. Lines ahead of
      // the first header are stored but belong to no section.
      if (IsHeader(line))
        ini.sections_.push_back({std::string(line.substr(1, line.size() - 2)), ini.lines_.size()});
      ini.lines_.emplace_back(line);
    }
    // Leaves after the last piece. Empty text makes one pass and ends here with no lines.
    if (end >= text.size()) break;
    at = end + 1;
  }
  return ini;
}

TmhQuickIni TmhQuickIni::FromFile(const std::string& path) {
  std::string data;
  // A missing or unreadable file gives an empty table, in which ReadSection finds nothing, so
  // callers need no separate error path.
  if (!platform::FileExists(path) || !platform::ReadFile(path, &data)) return {};
  // Tables written on this system are UTF-8; an older one may be Windows-1251.
  if (!platform::IsValidUtf8(data)) data = platform::Cp1251ToUtf8(data);
  return FromText(data);
}

// `out` is cleared first, so an unknown section leaves it empty and not with old lines. When a
// name occurs twice, the first section wins and the later one is not merged.
void TmhQuickIni::ReadSection(std::string_view name, std::vector<std::string>* out) const {
  out->clear();
  // Stored headers keep their brackets, so the name is wrapped in the same way before comparing.
  // Spaces inside the brackets count, but letter case does not.
  const std::string header = "[" + std::string(name) + "]";
  for (size_t s = 0; s < sections_.size(); ++s) {
    if (!EqualNoCase(lines_[sections_[s].line], header)) continue;
    const size_t end = s + 1 < sections_.size() ? sections_[s + 1].line : lines_.size();
    for (size_t i = sections_[s].line + 1; i < end; ++i) out->push_back(lines_[i]);
    return;
  }
}

// A line without "=" or without a dot before it gives an entry with all parts empty, which is how
// a caller recognises a line to skip.
LangEntry ParseLangEntry(std::string_view line) {
  LangEntry e;
  // The first "=" separates key and value, so the text itself may contain more of them.
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return e;
  const std::string_view key = line.substr(0, eq);
  const size_t dot = key.find('.');
  if (dot == std::string_view::npos) return e;
  std::string_view value = line.substr(eq + 1);
  // Each "~~" becomes a line break: "a~~b" gives "a", CR LF, "b", and "~~~~" gives two breaks with
  // an empty line between. Pairs are taken from the left, so of three tildes the last one stays as
  // text.
  for (size_t at = 0;;) {
    const size_t t = value.find("~~", at);
    if (t == std::string_view::npos) {
      e.value.append(value.substr(at));
      break;
    }
    e.value.append(value.substr(at, t - at));
    e.value += "\r\n";
    at = t + 2;
  }
  e.form = std::string(key.substr(0, dot));
  const std::string_view rest = key.substr(dot + 1);
  const size_t dot2 = rest.find('.');
  // "Form2.caption" has no second dot and names a property of the window itself, so component
  // stays empty. "Form1.Label7.caption" gives Form1, Label7 and caption; further dots would stay
  // in the property.
  if (dot2 == std::string_view::npos) {
    e.property = std::string(rest);
  } else {
    e.component = std::string(rest.substr(0, dot2));
    e.property = std::string(rest.substr(dot2 + 1));
  }
  return e;
}

// The view refers to a constant array, so it stays valid for the whole run.
std::string_view BuiltInEnglishTable() { return kEnglish; }

// Replaces the whole text; an empty string brings CurrentTable back to the file.
void SetLocalizationText(std::string text) { GlobalText() = std::move(text); }
// Refers to the shared string itself, so a later SetLocalizationText changes what the caller sees;
// copy it to keep the old text.
const std::string& LocalizationText() { return GlobalText(); }

// Parses again on each call, so a caller reading several sections should keep the table. The file
// name is appended directly, so program_dir must end with a slash.
TmhQuickIni CurrentTable(const std::string& program_dir) {
  if (!LocalizationText().empty()) return TmhQuickIni::FromText(LocalizationText());
  return TmhQuickIni::FromFile(program_dir + "eng.txt");
}

}  // namespace ui

/*
 * Checks the path of a translation from raw text to the widgets: TmhQuickIni splits the text into
 * sections, ParseLangEntry takes a line apart, CurrentTable picks the source of the table, and
 * TMyLang applies a form's section to its widgets by object name. The built-in English table is
 * run through the same parser. The installed text is state shared by the whole program, so a test
 * that sets it has to put it back.
 */
#include "ui/lang_table.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include "test_util.h"
#include "ui/my_lang.h"

namespace ui {
namespace {

// The input mixes line ends, and the lone \r after "One" ends a line as well. Blanks around a line
// are cut, those around its equals sign stay. The repeated [form1] counts as a third section, but
// its entry is not returned with the first.
TEST(LangTable, KeepsLinesAndSectionsWithoutCommentsOrBlanks) {
  const TmhQuickIni ini = TmhQuickIni::FromText(
      "  [Form1]  \r\n; a comment\n\nForm1.Label1.caption=One\r"
      "Form1.Label2.caption = Two \n[Other]\nOther.caption=X\n[form1]\nForm1.Late.caption=Z");
  EXPECT_EQ(ini.section_count(), 3u);
  std::vector<std::string> lines;
  ini.ReadSection("FORM1", &lines);  // header found without regard to case: the first one
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Form1.Label1.caption=One");
  EXPECT_EQ(lines[1], "Form1.Label2.caption = Two");
  ini.ReadSection("Missing", &lines);
  EXPECT_TRUE(lines.empty());
}

// The form ends at the first dot and the component at the second; what is left before the first
// equals sign is the property, so "A.B.hint" gives A and "B.hint". With a single dot the component
// is empty and the entry means the form itself. A line without an equals sign or a dot yields four
// empty parts.
TEST(LangTable, ParsesEntries) {
  struct Case {
    const char* line;
    const char* form;
    const char* component;
    const char* property;
    const char* value;
  } cases[] = {
      {"Form1.Label7.caption=Items found:", "Form1", "Label7", "caption", "Items found:"},
      {"Form2.caption=About", "Form2", "", "caption", "About"},
      {"Form1.Edit.text=a=b=c", "Form1", "Edit", "text", "a=b=c"},
      {"Form2.Label4.caption=one~~two", "Form2", "Label4", "caption", "one\r\ntwo"},
      {"Form1.A.B.hint=x", "Form1", "A", "B.hint", "x"},
      {"no equals sign", "", "", "", ""},
      {"NoDot=value", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const LangEntry e = ParseLangEntry(c.line);
    EXPECT_EQ(e.form, c.form) << c.line;
    EXPECT_EQ(e.component, c.component) << c.line;
    EXPECT_EQ(e.property, c.property) << c.line;
    EXPECT_EQ(e.value, c.value) << c.line;
  }
}

TEST(LangTable, BuiltInTableHasItsSectionsAndEveryEntryParses) {
  const TmhQuickIni ini = TmhQuickIni::FromText(BuiltInEnglishTable());
  // Both totals are exact, so adding or removing a line of the table means changing them here.
  EXPECT_EQ(ini.lines().size(), 172u);
  EXPECT_EQ(ini.section_count(), 7u);
  for (const char* form : {"Form1", "OptionsForm", "Form5", "Form2", "Form4", "IndxCopyForm",
                           "MyUpdateProgDialog"}) {
    std::vector<std::string> lines;
    ini.ReadSection(form, &lines);
    ASSERT_FALSE(lines.empty()) << form;
    for (const std::string& line : lines) {
      const LangEntry e = ParseLangEntry(line);
      // The case has to match too, because TMyLang compares form names exactly and would skip an
      // entry with a differently written prefix.
      EXPECT_EQ(e.form, form) << line;
      EXPECT_TRUE(e.property == "caption" || e.property == "hint" || e.property == "text")
          << line;
    }
  }
}

TEST(LangTable, InstalledTextWinsOverEngTxt) {
  testutil::TempDir dir;
  dir.Write("eng.txt", "[Form2]\nForm2.caption=From file\n");
  SetLocalizationText("");
  std::vector<std::string> lines;
  CurrentTable(dir.path()).ReadSection("Form2", &lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Form2.caption=From file");
  SetLocalizationText(std::string(BuiltInEnglishTable()));
  // The same vector is used again: ReadSection replaces its content, so index 0 is the new entry
  // and not the one from the file.
  CurrentTable(dir.path()).ReadSection("Form2", &lines);
  EXPECT_EQ(lines[0], "Form2.caption=About");
  SetLocalizationText("");
  testutil::TempDir empty;
  CurrentTable(empty.path()).ReadSection("Form2", &lines);
  EXPECT_TRUE(lines.empty());
}

TEST(MyLang, AppliesOnlyMatchingEntriesOfTheFormsSection) {
  QWidget form;
  form.setObjectName("Form1");
  auto* label = new QLabel("Тема письма:", &form);
  label->setObjectName("Label2");
  auto* button = new QToolButton(&form);
  button->setObjectName("ToolButton26");
  button->setProperty(kLabelFromHint, true);
  auto* combo = new QComboBox(&form);
  combo->setObjectName("ComboBox1");
  combo->addItems({"Any", "High"});
  // Starting on "High" makes the change visible: the text entry "Any" has to select the existing
  // item 0.
  combo->setCurrentIndex(1);
  auto* edit = new QLineEdit(&form);
  edit->setObjectName("Edit2");
  const TmhQuickIni ini = TmhQuickIni::FromText(
      "[Form1]\n"
      "Form1.LABEL2.CAPTION=Subject:\n"          // component and property without case
      "form1.Label2.caption=lower-case form\n"   // form names compare exactly
      "OptionsForm.Label2.caption=other form\n"  // another form's key
      "; Form1.Label2.caption=commented\n"
      "Form1.ToolButton26.caption=[26]\n"        // a label taken from the hint stays
      "Form1.ToolButton26.hint=Documents\n"
      "Form1.ComboBox1.text=Any\n"
      "Form1.Edit2.text=a~~b\n"
      "Form1.Edit2.color=red\n"                  // not a text property
      "Form1.Nothing.caption=x\n"
      "Form1.caption=Main\n");
  // Six of the ten entries that are not commented out are expected to count.
  EXPECT_EQ(TMyLang(ini).Localise(&form), 6);
  EXPECT_EQ(label->text(), "Subject:");
  EXPECT_EQ(button->text(), "Documents");
  EXPECT_EQ(button->toolTip(), "Documents");
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(form.windowTitle(), "Main");
}

}  // namespace
}  // namespace ui

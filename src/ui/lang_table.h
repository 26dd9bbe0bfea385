#pragma once
// The localisation table: sections of "<form>.<component>.<property>=<value>"
// lines that replace the windows' built-in (Russian) texts. The program carries
// an English table; "eng.txt" in the data home serves when no built-in table
// has been installed. No Qt here: TMyLang (my_lang.h) applies the entries to
// widgets.

#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Reads a table once: kept lines (trimmed, without empty and ";" comment
// lines) and the section headers with the index of their line.
class TmhQuickIni {
 public:
  // From a file; a missing or unreadable file gives an empty table.
  static TmhQuickIni FromFile(const std::string& path);
  // From text held in memory (the built-in table).
  static TmhQuickIni FromText(std::string_view text);

  // The lines after the header "[" + name + "]" (compared without regard to
  // case) up to the next header; empty when the section is absent.
  void ReadSection(std::string_view name, std::vector<std::string>* out) const;

  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
  [[nodiscard]] size_t section_count() const { return sections_.size(); }

 private:
  struct Section {
    std::string name;
    size_t line = 0;
  };
  std::vector<std::string> lines_;
  std::vector<Section> sections_;
};

// One entry of a section. A line without "=" or "." has an empty form name
// and never matches a form.
struct LangEntry {
  std::string form;
  std::string component;  // empty: the property belongs to the form
  std::string property;
  std::string value;  // "~~" already turned into "\r\n"
};
[[nodiscard]] LangEntry ParseLangEntry(std::string_view line);

// The English table built into the program.
[[nodiscard]] std::string_view BuiltInEnglishTable();

// The process-wide localisation text: empty until the program installs the
// built-in table at start-up.
void SetLocalizationText(std::string text);
[[nodiscard]] const std::string& LocalizationText();
// The table that applies now: the installed text, else `program_dir` +
// "eng.txt" (empty when that does not exist).
[[nodiscard]] TmhQuickIni CurrentTable(const std::string& program_dir);

}  // namespace ui

/*
 * Keeps INI text as ordered lists of lines, so comments and unrecognised lines survive loading and
 * saving. Lines before the first header form a preamble; each header then selects the list that
 * receives what follows, and a repeated header continues the earlier section. Lookups and edits
 * find sections and keys without regard to ASCII case. Edits stay in memory until a save writes
 * the whole text through an atomic replacement. In settings mode, fields are decoded while parsing
 * and encoded while serializing.
 */
#include "platform/ini_file.h"

#include <algorithm>

#include "platform/encoding.h"
#include "platform/files.h"

namespace platform {
namespace {

// Returns a view into `s`, so the underlying text must outlive the result.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 characters are compared exactly.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

std::string EncodeSettingsField(std::string_view value) {
  // Valid text that happens to begin with the prefix is escaped too; otherwise decoding would take
  // it for an escaped field.
  if (IsValidUtf8(value) && !value.starts_with(kBytesPrefix)) return std::string(value);
  return std::string(kBytesPrefix) + EscapeBytes(value);
}

std::string DecodeSettingsField(std::string_view field) {
  std::string bytes;
  // A field that has the prefix but does not unescape counts as ordinary text and is returned
  // whole, prefix included.
  if (field.starts_with(kBytesPrefix) && UnescapeBytes(field.substr(kBytesPrefix.size()), &bytes))
    return bytes;
  return std::string(field);
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

bool IniFile::Load(std::string_view path) {
  // The old content goes before the file is read, so a failed load leaves the object empty.
  preamble_.clear();
  sections_.clear();
  std::string text;
  if (!ReadFileHead(path, &text, kMaxFileSize)) return false;
  Parse(text);
  return true;
}

void IniFile::Parse(std::string_view file_text) {
  preamble_.clear();
  sections_.clear();
  // Declared out here because `text` may become a view of it and is read until the end of the
  // function.
  std::string converted;
  std::string_view text = file_text;
  if (text_ == IniText::kSettings) {
    if (text.starts_with(kUtf8Bom)) {
      text.remove_prefix(kUtf8Bom.size());
    } else {
      converted = Cp1251ToUtf8(text);
      text = converted;
    }
  }
  auto field = [this](std::string_view raw) {
    return text_ == IniText::kSettings ? DecodeSettingsField(raw) : std::string(raw);
  };
  // Points into preamble_ or a section. Adding a section can move the others in memory, so the
  // pointer is set anew at each header and no section is added in between.
  std::vector<Line>* current = &preamble_;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    // Steps over the newline. For "a\nb", pos goes 0, 2, 4; the last value lies past the end and
    // stops the loop.
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = Trim(raw);
    // Text after the closing bracket is dropped. Without a bracket the line is treated like any
    // other: "[a=1" becomes the key "[a" with the value "1".
    if (line.size() >= 2 && line.front() == '[') {
      const size_t close = line.find(']');
      if (close != std::string_view::npos) {
        const std::string name = field(Trim(line.substr(1, close - 1)));
        Section* existing = FindSection(name);
        if (existing == nullptr) {
          sections_.push_back(Section{name, {}});
          existing = &sections_.back();
        }
        current = &existing->lines;
        continue;
      }
    }
    const size_t eq = line.find('=');
    // An empty line has no '=', so the first test keeps front() from being called on an empty
    // view. Blank lines are dropped; the others are kept with their indentation.
    if (eq == std::string_view::npos || line.front() == ';') {
      if (!line.empty()) current->push_back(Line{"", std::string(raw), false});
      continue;
    }
    std::string key = field(Trim(line.substr(0, eq)));
    std::string_view value = Trim(line.substr(eq + 1));
    // Trimming came first, so spaces inside the quotes remain part of the value. The length test
    // keeps a lone quote from counting as a pair.
    if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                              (value.front() == '\'' && value.back() == '\''))) {
      value = value.substr(1, value.size() - 2);
    }
    // A line such as "=x" has no usable key and is kept as raw text, so it is written back
    // unchanged.
    if (key.empty()) {
      current->push_back(Line{"", std::string(raw), false});
      continue;
    }
    current->push_back(Line{std::move(key), field(value), true});
  }
}

std::string IniFile::Serialize() const {
  std::string out;
  const bool settings = text_ == IniText::kSettings;
  if (settings) out.append(kUtf8Bom);
  auto field = [settings](const std::string& value) {
    return settings ? EncodeSettingsField(value) : value;
  };
  auto write_lines = [&](const std::vector<Line>& lines) {
    for (const Line& line : lines) {
      if (line.has_equals) {
        out.append(field(line.key)).append("=").append(field(line.value));
      } else {
        // Lines without a key hold their entire text in `value`.
        out.append(line.value);
      }
      out.push_back('\n');
    }
  };
  // The preamble has to come before any header, or its lines would belong to a section at the next
  // load.
  write_lines(preamble_);
  for (const Section& section : sections_) {
    out.append("[").append(field(section.name)).append("]\n");
    write_lines(section.lines);
  }
  return out;
}

bool IniFile::Save(std::string_view path) const { return WriteFileAtomic(path, Serialize()); }

// The pointer is valid only until sections_ gains or loses an element.
IniFile::Section* IniFile::FindSection(std::string_view name) {
  for (Section& s : sections_)
    if (EqualsIgnoreAsciiCase(s.name, name)) return &s;
  return nullptr;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  for (const Section& s : sections_)
    if (EqualsIgnoreAsciiCase(s.name, name)) return &s;
  return nullptr;
}

std::vector<std::string> IniFile::SectionNames() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

bool IniFile::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

std::vector<std::string> IniFile::KeyNames(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section)) {
    for (const Line& line : s->lines)
      if (line.has_equals) keys.push_back(line.key);
  }
  return keys;
}

// The first of several equal keys wins. A key with an empty value yields an empty string, not
// nullopt, so GetString() uses its fallback only for a missing key.
std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  if (const Section* s = FindSection(section)) {
    for (const Line& line : s->lines)
      if (line.has_equals && EqualsIgnoreAsciiCase(line.key, key)) return line.value;
  }
  return std::nullopt;
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view fallback) const {
  auto value = Get(section, key);
  return value ? *value : std::string(fallback);
}

// Changes the first match in place and keeps its position and the spelling of its key; later
// duplicates are untouched.
void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = FindSection(section);
  if (s == nullptr) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  for (Line& line : s->lines) {
    if (line.has_equals && EqualsIgnoreAsciiCase(line.key, key)) {
      line.value = std::string(value);
      return;
    }
  }
  s->lines.push_back(Line{std::string(key), std::string(value), true});
}

// Adds a line even when the key exists, so one key can carry a list. KeyNames() then repeats the
// key, while Get() sees only the first value.
void IniFile::Append(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = FindSection(section);
  if (s == nullptr) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  s->lines.push_back(Line{std::string(key), std::string(value), true});
}

// Removes all duplicates of the key. Comments stay, and so does the section, even when nothing is
// left in it.
void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  if (Section* s = FindSection(section)) {
    std::erase_if(s->lines, [&](const Line& line) {
      return line.has_equals && EqualsIgnoreAsciiCase(line.key, key);
    });
  }
}

// Comments inside the section go with it; the preamble is not affected.
void IniFile::EraseSection(std::string_view section) {
  std::erase_if(sections_,
                [&](const Section& s) { return EqualsIgnoreAsciiCase(s.name, section); });
}

}  // namespace platform

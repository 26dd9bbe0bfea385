#pragma once
// Initialisation files: "[section]" headers and "key=value" lines. Section and
// key names compare case-insensitively (ASCII letters are folded, all other
// bytes compare as they are). Lines the program does not understand are kept
// and written back as they were.
//
// The program's own settings files (IniText::kSettings) are written as UTF-8
// with a byte-order mark; a file without the mark was written by an older
// version in Windows-1251 and is converted when read. In memory every name
// and value is UTF-8, or the raw bytes of a file name that is not valid
// UTF-8; such a name, and a value that itself begins with "bytes:", is
// written as "bytes:" and its %XX form (EscapeBytes). Files of other programs
// (IniText::kForeign) are read and written byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class IniText : uint8_t { kSettings, kForeign };

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
inline constexpr std::string_view kBytesPrefix = "bytes:";

// The settings form of one name or value, and back (a field that is not a
// well-formed "bytes:" form is taken as written).
[[nodiscard]] std::string EncodeSettingsField(std::string_view value);
[[nodiscard]] std::string DecodeSettingsField(std::string_view field);

class IniFile {
 public:
  explicit IniFile(IniText text = IniText::kSettings) : text_(text) {}

  // Files larger than this are read only up to the limit.
  static constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

  // False when the file does not exist or cannot be read; the object is then empty.
  [[nodiscard]] bool Load(std::string_view path);
  // Parses the file's bytes, byte-order mark (or its absence) included.
  void Parse(std::string_view text);
  // Written through a new file and a rename.
  [[nodiscard]] bool Save(std::string_view path) const;
  [[nodiscard]] std::string Serialize() const;

  [[nodiscard]] std::vector<std::string> SectionNames() const;
  [[nodiscard]] bool HasSection(std::string_view section) const;
  // Keys of "key=value" lines, in file order.
  [[nodiscard]] std::vector<std::string> KeyNames(std::string_view section) const;
  [[nodiscard]] std::optional<std::string> Get(std::string_view section,
                                               std::string_view key) const;
  [[nodiscard]] std::string GetString(std::string_view section, std::string_view key,
                                      std::string_view fallback = {}) const;
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Adds a line at the end of the section (creating it) without looking for an
  // existing key: for sections whose keys are case-sensitive names (folders).
  void Append(std::string_view section, std::string_view key, std::string_view value);
  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

 private:
  struct Line {
    std::string key;    // empty for a line without "="
    std::string value;  // or the whole line when there is no "="
    bool has_equals = true;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;

  IniText text_;
  std::vector<Line> preamble_;  // lines before the first section header
  std::vector<Section> sections_;
};

[[nodiscard]] bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace platform

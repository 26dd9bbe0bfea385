#pragma once
// The program's few per-user values ("registry" values): kept in registry.ini
// in the data home, section [ROZORE Varudara]. An unreadable file reads as
// missing.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Registry {
 public:
  static constexpr const char* kSection = "ROZORE Varudara";

  // Uses DataHome() + "registry.ini" when `file` is empty.
  explicit Registry(std::string file = {});

  [[nodiscard]] std::optional<std::string> ReadString(std::string_view name) const;
  [[nodiscard]] std::optional<int> ReadInt(std::string_view name) const;
  [[nodiscard]] std::optional<bool> ReadBool(std::string_view name) const;
  [[nodiscard]] bool WriteString(std::string_view name, std::string_view value);
  [[nodiscard]] bool WriteInt(std::string_view name, int value);
  [[nodiscard]] bool WriteBool(std::string_view name, bool value);
  // Removes the whole section, as deleting the key would.
  [[nodiscard]] bool DeleteAll();

  [[nodiscard]] const std::string& file() const { return file_; }

 private:
  std::string file_;
};

}  // namespace platform

/*
 * Keeps named values in one section of an INI file, without a copy in memory. Each read loads the
 * file again, and each write loads it, changes one key and saves the whole, so other keys and
 * sections survive. Integers and booleans are stored as text through the string methods.
 */
#include "platform/registry.h"

#include <charconv>

#include "platform/app_paths.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace platform {

Registry::Registry(std::string file)
    : file_(file.empty() ? DataHome() + "registry.ini" : std::move(file)) {}

std::optional<std::string> Registry::ReadString(std::string_view name) const {
  IniFile ini;
  if (!ini.Load(file_)) return std::nullopt;
  return ini.Get(kSection, name);
}

std::optional<int> Registry::ReadInt(std::string_view name) const {
  const auto text = ReadString(name);
  if (!text) return std::nullopt;
  int value = 0;
  const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be a number: "12" reads as 12, while "12x", " 12" and an empty value read
  // as missing.
  if (ec != std::errc() || ptr != text->data() + text->size()) return std::nullopt;
  return value;
}

std::optional<bool> Registry::ReadBool(std::string_view name) const {
  const auto value = ReadInt(name);
  if (!value) return std::nullopt;
  // A stored 2 or -1 also reads as true.
  return *value != 0;
}

bool Registry::WriteString(std::string_view name, std::string_view value) {
  IniFile ini;
  // A file that exists but cannot be read is left alone rather than replaced
  // by one holding this value only.
  if (!ini.Load(file_) && GetFileInfo(file_).exists) return false;
  ini.Set(kSection, name, value);
  return ini.Save(file_);
}

bool Registry::WriteInt(std::string_view name, int value) {
  return WriteString(name, std::to_string(value));
}

bool Registry::WriteBool(std::string_view name, bool value) {
  return WriteInt(name, value ? 1 : 0);
}

bool Registry::DeleteAll() {
  IniFile ini;
  if (!ini.Load(file_)) return true;
  ini.EraseSection(kSection);
  return ini.Save(file_);
}

}  // namespace platform

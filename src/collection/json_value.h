#pragma once
// A small JSON reader for the browsers' bookmark files: the whole document as
// a tree, with limits on nesting depth and size so that a hostile file gives
// an error, not a crash.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace collection {

struct JsonValue {
  enum Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = kNull;
  std::string text;  // strings (UTF-8), numbers as written, "true"/"false"
  std::vector<JsonValue> items;  // arrays; objects: the member values, in order
  std::vector<std::string> keys;  // objects: the member names, one per item

  // The member `key` of an object, or null.
  [[nodiscard]] const JsonValue* Get(std::string_view key) const;
  [[nodiscard]] std::string String(std::string_view key) const;
};

// False (with `error` set) when `text` is not one JSON value within the limits.
[[nodiscard]] bool ParseJson(std::string_view text, JsonValue* out, std::string* error);

}  // namespace collection

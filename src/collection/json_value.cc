/*
 * Parses one JSON document into a tree of JsonValue nodes and looks up members in it. ParseJson
 * clears the target and runs a Parser, whose Value picks the kind of value from one character and,
 * for objects and arrays, goes through Members back into itself. The parsing methods share pos_,
 * which only moves forward. They report failure by returning false after Fail has stored the
 * reason, and Parse adds the byte position to it.
 */
#include "collection/json_value.h"

namespace collection {
namespace {

// Value and Members call each other once per level, so this bound limits stack use. The root has
// depth 0; a value at depth 201 fails.
constexpr int kMaxDepth = 200;

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  bool Parse(JsonValue* out, std::string* error) {
    if (!Value(out, 0)) {
      *error = error_ + " at " + std::to_string(pos_);
      return false;
    }
    // Only white space may follow the value: "1 2" fails at position 2 instead of passing as 1.
    Spaces();
    if (pos_ != s_.size()) {
      *error = "text after the value at " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  void Spaces() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool Fail(const char* what) {
    error_ = what;
    return false;
  }
  bool Literal(std::string_view word) {
    // compare clips its range to the end of the text, so a cut "tru" is a mismatch, not a read
    // past the end. What follows the word is left to the caller: "truex" fails there, at the x.
    if (s_.compare(pos_, word.size(), word) != 0) return Fail("unknown literal");
    pos_ += word.size();
    return true;
  }
  // Example: U+0416 takes the two-byte branch and gives D0 96.
  static void AppendUtf8(char32_t cp, std::string* out) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool Hex4(char32_t* v) {
    // Checked once for all four digits, so the loop below can read without a bounds test.
    if (pos_ + 4 > s_.size()) return Fail("short escape");
    char32_t r = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      r <<= 4;
      if (c >= '0' && c <= '9') r |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') r |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') r |= static_cast<char32_t>(c - 'A' + 10);
      else return Fail("bad escape");
    }
    *v = r;
    return true;
  }
  // Expects pos_ on the opening quote and leaves it just after the closing one. The text is
  // appended, so callers pass an empty string.
  bool String(std::string* out) {
    ++pos_;  // opening quote
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (pos_ >= s_.size()) break;
      const char e = s_[pos_++];
      switch (e) {
        case 'n': *out += '\n'; break;
        case 't': *out += '\t'; break;
        case 'r': *out += '\r'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'u': {
          char32_t cp = 0;
          if (!Hex4(&cp)) return false;
          // A high surrogate needs the low one from a second escape: D83D and DE00 give 0x10000 +
          // 0xF400 + 0x200 = 0x1F600. An unpaired half becomes U+FFFD, since UTF-8 cannot hold
          // surrogates.
          if (cp >= 0xD800 && cp < 0xDC00 && s_.compare(pos_, 2, "\\u") == 0) {
            pos_ += 2;
            char32_t low = 0;
            if (!Hex4(&low)) return false;
            cp = (low >= 0xDC00 && low < 0xE000) ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)
                                                 : 0xFFFD;
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          AppendUtf8(cp, out);
          break;
        }
        // Covers the escaped quote, backslash and slash; an unknown escape also yields its own
        // character.
        default: *out += e; break;
      }
    }
    return Fail("unterminated string");
  }
  // The members of an object (keyed) or an array up to `close`; the opening
  // bracket is at pos_.
  bool Members(JsonValue* v, char close, int depth) {
    const bool keyed = close == '}';
    ++pos_;
    Spaces();
    // Emptiness is accepted only here. In the loop a value must follow each comma, so "[1,]" fails
    // in Value at the bracket.
    if (pos_ < s_.size() && s_[pos_] == close) {
      ++pos_;
      return true;
    }
    for (;;) {
      if (keyed) {
        Spaces();
        if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected a key");
        std::string key;
        if (!String(&key)) return false;
        Spaces();
        if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("expected ':'");
        ++pos_;
        v->keys.push_back(std::move(key));
      }
      // Added right after its key and before it is parsed, so in an object keys and items have
      // equal length even after an error. The pointer to back() stays valid because the nested
      // call grows only the child's own vectors.
      v->items.emplace_back();
      if (!Value(&v->items.back(), depth + 1)) return false;
      Spaces();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == close) {
        ++pos_;
        return true;
      }
      return Fail(keyed ? "expected ',' or '}'" : "expected ',' or ']'");
    }
  }
  bool Value(JsonValue* v, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deeply");
    Spaces();
    if (pos_ >= s_.size()) return Fail("unexpected end");
    const char c = s_[pos_];
    if (c == '{' || c == '[') {
      v->type = c == '{' ? JsonValue::kObject : JsonValue::kArray;
      return Members(v, c == '{' ? '}' : ']', depth);
    }
    if (c == '"') {
      v->type = JsonValue::kString;
      return String(&v->text);
    }
    if (c == 't' || c == 'f') {
      v->type = JsonValue::kBool;
      v->text = c == 't' ? "true" : "false";
      return Literal(v->text);
    }
    if (c == 'n') {
      v->type = JsonValue::kNull;
      return Literal("null");
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      // The run of number characters is kept as written and not checked for shape, so a caller
      // that needs a numeric value has to convert the text itself.
      v->type = JsonValue::kNumber;
      const size_t start = pos_;
      while (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+' || s_[pos_] == '.' ||
                                  s_[pos_] == 'e' || s_[pos_] == 'E' ||
                                  (s_[pos_] >= '0' && s_[pos_] <= '9')))
        ++pos_;
      v->text = std::string(s_.substr(start, pos_ - start));
      return true;
    }
    return Fail("unexpected character");
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

const JsonValue* JsonValue::Get(std::string_view key) const {
  if (type != kObject) return nullptr;
  // A linear search in document order; of duplicate keys the first wins.
  for (size_t i = 0; i < keys.size() && i < items.size(); ++i)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

// A missing member, a member of another type and an empty string all give the same empty result;
// use Get to tell them apart.
std::string JsonValue::String(std::string_view key) const {
  const JsonValue* v = Get(key);
  return v != nullptr && v->type == kString ? v->text : std::string();
}

bool ParseJson(std::string_view text, JsonValue* out, std::string* error) {
  *out = JsonValue{};
  // The parser writes straight into the tree, so after a failure `out` holds whatever was read up
  // to that point.
  Parser parser(text);
  return parser.Parse(out, error);
}

}  // namespace collection

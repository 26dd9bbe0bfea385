#pragma once
// The RTF reader: rich text to plain text without a rich-text control.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collection/reader_common.h"
#include "foundation/indx_log.h"

namespace collection {

// Turns single line breaks ("\r\n") into spaces and keeps double ones, so that
// paragraph gaps survive and wrapped lines join.
void JoinRtfLines(std::string* text);

// Reads RTF documents. The parser keeps its group stack on the heap (deep
// nesting cannot exhaust the thread's stack) and reuses its buffers.
class RtfReader {
 public:
  // Groups nested deeper than this are passed over; their text is dropped.
  static constexpr size_t kMaxDepth = 1000;

  explicit RtfReader(foundation::TIndxLog* log = nullptr) : log_(log) {}

  // Always true; an unreadable or broken document gives an empty text.
  bool ReadrtfFile(std::string_view path, ReaderThread* thread, std::string* text);
  bool ReadStream(std::string_view bytes, std::string_view name, ReaderThread* thread,
                  std::string* text);

  // The text of the document before lines are joined: paragraphs, lines and
  // rows end in "\r\n", cells and tabs are tabs. False when `rtf` does not start
  // as RTF does; a truncated document gives what it held.
  [[nodiscard]] bool RtfToText(std::string_view rtf, ReaderThread* thread, std::string* out);

  // True when the last RtfToText met the end of the data inside an open group.
  [[nodiscard]] bool truncated() const { return truncated_; }
  [[nodiscard]] bool too_deep() const { return too_deep_; }

  // The size of the file last read by name when only its beginning was
  // read (kMaxIndexedDocumentBytes); 0 when it was read whole.
  [[nodiscard]] uint64_t cut_from() const { return cut_from_; }

 private:
  uint64_t cut_from_ = 0;
  struct Group {
    bool skip = false;  // a destination whose text is not part of the document
    bool font_table = false;
    uint8_t unicode_skip = 1;  // fallback characters that follow \uN
    int32_t font = -1;
  };

  void Convert(std::string_view rtf, std::string_view name, ReaderThread* thread,
               std::string* text);
  void ControlWord(std::string_view word, bool has_param, int32_t param);
  void ControlSymbol(char symbol);
  void TextByte(unsigned char byte);
  void Emit(char c);
  void EmitCodePoint(uint32_t cp);
  void FlushPending();
  uint16_t CurrentCodePage();
  const std::array<unsigned char, 256>* TableFor(uint16_t code_page);

  foundation::TIndxLog* log_;
  std::string raw_;
  std::string* out_ = nullptr;
  std::vector<Group> stack_;
  size_t overflow_depth_ = 0;
  uint16_t ansi_code_page_ = 1252;
  int32_t default_font_ = -1;
  int32_t font_being_defined_ = -1;
  std::unordered_map<int32_t, uint16_t> font_code_pages_;
  // The code page of the last font asked for, valid while generation_ (raised
  // by every change to fonts and code pages) stays the same.
  uint64_t generation_ = 0;
  uint64_t memo_generation_ = UINT64_MAX;
  int32_t memo_font_ = -1;
  uint16_t memo_code_page_ = 0;
  std::unordered_map<uint16_t, std::array<unsigned char, 256>> tables_;
  std::string pending_;  // bytes of a multi-byte code page waiting for their partner
  uint16_t pending_code_page_ = 0;
  uint32_t fallback_left_ = 0;  // characters after \uN still to drop
  bool truncated_ = false;
  bool too_deep_ = false;
};

}  // namespace collection

#pragma once
// The queue a mail client's plug-in fills with changed messages: the shared
// block "Rozore Plug Msg File" of 100 slots of 1032 bytes, guarded across
// processes by the mutex "Rozore Plug Mutex". All integers are 32-bit
// little-endian. Offset 0 holds the count of queued messages (0..100); slot k
// (1..100) starts at (k - 1) * 1032 with a value the reader does not use (for
// slot 1 it is the count's place), the text length at +4 and at most 1024
// bytes of text at +8. The queue is a stack: the newest message is read first.
// After writing, the plug-in broadcasts "Rozore WM Plug Msg".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shared_block.h"

namespace changes {

inline constexpr char kPlugBlockName[] = "Rozore Plug Msg File";
inline constexpr char kPlugMutexName[] = "Rozore Plug Mutex";
inline constexpr char kPlugMessage[] = "Rozore WM Plug Msg";
inline constexpr size_t kPlugSlotBytes = 1032;
inline constexpr int32_t kPlugSlots = 100;
inline constexpr size_t kPlugBlockBytes = kPlugSlotBytes * kPlugSlots;  // 103200
inline constexpr size_t kPlugTextMax = 1024;
// The two characters between the parts of a plug-in message: entry id, folder
// name, number.
inline constexpr char kPlugSeparator[] = "\x01\x02";

// The queue block with its mutex, opened (created when missing) by either side.
class TPlugMsgBase {
 public:
  TPlugMsgBase() = default;
  virtual ~TPlugMsgBase() = default;
  TPlugMsgBase(const TPlugMsgBase&) = delete;
  TPlugMsgBase& operator=(const TPlugMsgBase&) = delete;

  [[nodiscard]] bool Open();
  [[nodiscard]] bool is_open() const { return block_.is_open() && mutex_.is_open(); }
  // Messages queued now (0 when the block is not open or its count is out of range).
  [[nodiscard]] int32_t Count();

 protected:
  platform::SharedBlock block_;
  platform::NamedMutex mutex_;
};

// The reader side.
class TPlugMsgGet : public TPlugMsgBase {
 public:
  // Takes the newest message; false when the queue is empty, not open or its
  // count is out of range. A slot whose stored length is beyond 1024 bytes is
  // taken and given as `*skipped` = true with no text: it is never read
  // beyond its slot.
  [[nodiscard]] bool Pop(std::string* text, bool* skipped = nullptr);
};

// The writer side, as a plug-in writes: false when the queue is full (100
// messages) or not open. Text beyond 1024 bytes is not written.
class TPlugMsgPut : public TPlugMsgBase {
 public:
  [[nodiscard]] bool Push(std::string_view text, uint32_t unused_value = 0);
};

// A plug-in message: the entry id, the folder name and the number, joined by
// the separator.
[[nodiscard]] std::string PlugMessageText(std::string_view entry_id, std::string_view folder,
                                          int32_t number);

}  // namespace changes

/*
 * Passes text messages between processes through a fixed-size block of shared memory that is used
 * as a stack. Open must succeed first; until then Count gives 0 and Pop and Push return false.
 * Push fills the slot just above the stored count and Pop reads the slot at the count. Both hold
 * the cross-process mutex from reading the count until the new one is stored, so the two sides
 * never work on the same slot at once.
 */
#include "changes/plug_queue.h"

#include <algorithm>

#include "foundation/coding.h"

namespace changes {
namespace {

char* At(platform::SharedBlock& block, size_t offset) {
  return reinterpret_cast<char*>(block.data()) + offset;
}

// Slots are numbered from 1: slot 3 starts at 2 * 1032 = 2064. Slot 0 would wrap round to a huge
// offset, so the count must be checked before it is used here.
size_t SlotOffset(int32_t slot) { return static_cast<size_t>(slot - 1) * kPlugSlotBytes; }

// Holds the cross-process mutex for a scope.
class MutexHold {
 public:
  explicit MutexHold(platform::NamedMutex* m) : m_(m), held_(m->Lock()) {}
  ~MutexHold() {
    if (held_) m_->Unlock();
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  platform::NamedMutex* m_;
  bool held_;
};

}  // namespace

bool TPlugMsgBase::Open() {
  // A block made now is all zeros: its count is 0.
  if (!block_.Open(kPlugBlockName, kPlugBlockBytes) || !mutex_.Open(kPlugMutexName)) {
    block_.Close();
    mutex_.Close();
    return false;
  }
  return true;
}

int32_t TPlugMsgBase::Count() {
  if (!is_open()) return 0;
  MutexHold hold(&mutex_);
  if (!hold.held()) return 0;
  const auto count = static_cast<int32_t>(foundation::DecodeFixed32(At(block_, 0)));
  return count >= 1 && count <= kPlugSlots ? count : 0;
}

bool TPlugMsgGet::Pop(std::string* text, bool* skipped) {
  text->clear();
  if (skipped != nullptr) *skipped = false;
  if (!is_open()) return false;
  MutexHold hold(&mutex_);
  if (!hold.held()) return false;
  const auto count = static_cast<int32_t>(foundation::DecodeFixed32(At(block_, 0)));
  if (count < 1 || count > kPlugSlots) return false;
  const size_t slot = SlotOffset(count);
  const uint32_t length = foundation::DecodeFixed32(At(block_, slot + 4));
  if (length > kPlugTextMax) {
    if (skipped != nullptr) *skipped = true;
  } else if (length > 0) {
    text->assign(At(block_, slot + 8), length);
  }
  // Lowering the count is what removes the message. It happens for a skipped slot too, which would
  // otherwise block the messages beneath it.
  foundation::EncodeFixed32(At(block_, 0), static_cast<uint32_t>(count - 1));
  return true;
}

bool TPlugMsgPut::Push(std::string_view text, uint32_t unused_value) {
  if (!is_open() || text.size() > kPlugTextMax) return false;
  MutexHold hold(&mutex_);
  if (!hold.held()) return false;
  auto count = static_cast<int32_t>(foundation::DecodeFixed32(At(block_, 0)));
  if (count < 0 || count > kPlugSlots) count = 0;  // a broken count starts afresh
  if (count == kPlugSlots) return false;
  const int32_t slot_number = count + 1;
  const size_t slot = SlotOffset(slot_number);
  // Slot 1's first value is the count itself.
  if (slot_number > 1) foundation::EncodeFixed32(At(block_, slot), unused_value);
  foundation::EncodeFixed32(At(block_, slot + 4), static_cast<uint32_t>(text.size()));
  if (!text.empty()) std::copy(text.begin(), text.end(), At(block_, slot + 8));
  // Stored last, once length and text are in place.
  foundation::EncodeFixed32(At(block_, 0), static_cast<uint32_t>(slot_number));
  return true;
}

std::string PlugMessageText(std::string_view entry_id, std::string_view folder, int32_t number) {
  std::string text(entry_id);
  text += kPlugSeparator;
  text += folder;
  text += kPlugSeparator;
  text += std::to_string(number);
  return text;
}

}  // namespace changes

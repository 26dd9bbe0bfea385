/*
 * Packs and unpacks the toolbar command held in a shared block: little-endian command and length
 * at offsets 0 and 4, text bytes from 8. WriteToolbarCommand() checks the text size first and
 * leaves the writing to WriteToolbarBlockRaw().
 */
#include "service/toolbar_block.h"

#include <algorithm>
#include <cstring>

#include "platform/shared_block.h"

namespace service {
namespace {

int32_t LoadI32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

void StoreI32(unsigned char* p, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

void DecodeToolbarBlock(const unsigned char* block, int32_t* command, std::string* text) {
  *command = LoadI32(block);
  text->clear();
  const int32_t length = LoadI32(block + 4);
  // A length of 0, negative or above 1024 leaves the text empty, yet the command is still
  // delivered.
  if (length > 0 && static_cast<size_t>(length) <= kToolbarTextMax)
    text->assign(reinterpret_cast<const char*>(block + 8), static_cast<size_t>(length));
}

bool WriteToolbarBlockRaw(int32_t command, int32_t length, const std::string& text) {
  platform::SharedBlock block;
  if (!block.Open(kToolbarBlockName, kToolbarBlockSize)) return false;
  // Only the copy is capped, as 8 + 1024 fills the 1032 bytes exactly; `length` is stored as
  // given, so 2000 reaches the decoder as 2000.
  const size_t n = std::min(text.size(), kToolbarTextMax);
  StoreI32(block.data(), command);
  StoreI32(block.data() + 4, length);
  std::memcpy(block.data() + 8, text.data(), n);
  return true;
}

bool WriteToolbarCommand(int32_t command, const std::string& text) {
  if (text.size() > kToolbarTextMax) return false;
  return WriteToolbarBlockRaw(command, static_cast<int32_t>(text.size()), text);
}

}  // namespace service

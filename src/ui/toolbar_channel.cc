/*
 * Copies the shared toolbar block into a local buffer first, so that decoding works on bytes that
 * can no longer change.
 */
#include "ui/toolbar_channel.h"

#include <cstring>

namespace ui {

TMsgGet::TMsgGet() { (void)block_.Open(kToolbarBlockName, kToolbarBlockSize); }

void TMsgGet::Read(int32_t* command, std::string* text) {
  *command = kCmdNone;
  text->clear();
  if (!block_.is_open()) return;
  unsigned char snapshot[kToolbarBlockSize];
  std::memcpy(snapshot, block_.data(), kToolbarBlockSize);
  service::DecodeToolbarBlock(snapshot, command, text);
}

}  // namespace ui

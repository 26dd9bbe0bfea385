#pragma once
// The block a browser toolbar writes its command into before it starts the
// program with "stb": "Rozore ToolBar Search Q File", 1032 bytes: command code
// (32-bit), text length (32-bit, 0-1024), the text (not terminated). Reading
// takes a snapshot and leaves the block as it is.

#include <cstdint>
#include <string>

#include "changes/plug_queue.h"
#include "platform/shared_block.h"

namespace ui {

inline constexpr char kToolbarBlockName[] = "Rozore ToolBar Search Q File";
inline constexpr size_t kToolbarBlockSize = 1032;
inline constexpr size_t kToolbarTextMax = 1024;

// External command codes.
enum ExternalCommand : int32_t {
  kCmdNone = 0,
  kCmdSearch = 1,
  kCmdStopIndexing = 2,
  kCmdUpdate = 3,
  kCmdOptions = 4,
  kCmdQuit = 5,
  kCmdRebuild = 6,
};

// Messages between instances.
inline constexpr char kMsgChangeFocus[] = "Rozore Change Focus";
inline constexpr char kMsgToolbarSearch[] = "Rozore ToolBar Search Q";
inline constexpr char kMsgExternalExit[] = "Rozore External Exit";
inline constexpr const char* kMsgPlugin = changes::kPlugMessage;

class TMsgGet {
 public:
  TMsgGet();
  // Command 0 and no text when the block is not open; a stored length outside
  // 0-1024 gives no text.
  void Read(int32_t* command, std::string* text);

 private:
  platform::SharedBlock block_;
};

// Writes a command the way the toolbar does (tests and tools).
bool WriteToolbarCommand(int32_t command, const std::string& text);

}  // namespace ui

#pragma once
// The reader of the toolbar block (service/toolbar_block.h) and the messages
// between instances of the desktop program.

#include <cstdint>
#include <string>

#include "changes/plug_queue.h"
#include "platform/shared_block.h"
#include "service/toolbar_block.h"

namespace ui {

using service::ExternalCommand;
using service::kCmdNone;
using service::kCmdOptions;
using service::kCmdQuit;
using service::kCmdRebuild;
using service::kCmdSearch;
using service::kCmdStopIndexing;
using service::kCmdUpdate;
using service::kToolbarBlockName;
using service::kToolbarBlockSize;
using service::kToolbarTextMax;
using service::WriteToolbarCommand;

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

}  // namespace ui

#pragma once
// The block a browser toolbar (or a script, through varudara-toolbar) writes
// its command into before it starts the desktop program with "stb":
// "Rozore ToolBar Search Q File" in the runtime folder, 1032 bytes: command
// code (32-bit), text length (32-bit, 0-1024), the text in the internal
// encoding (not terminated). Reading takes a snapshot and leaves the block as
// it is, so a later "stb" repeats the last command.

#include <cstddef>
#include <cstdint>
#include <string>

namespace service {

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

// Decodes a block's bytes: a stored length outside 0-1024 gives no text.
void DecodeToolbarBlock(const unsigned char* block, int32_t* command, std::string* text);

// Writes a command the way the toolbar does. False when the block cannot be
// opened or the text is longer than the block holds (nothing is written then).
[[nodiscard]] bool WriteToolbarCommand(int32_t command, const std::string& text);

// Writes the raw fields as they are, a length that does not fit included
// (tests of the reader's defences).
[[nodiscard]] bool WriteToolbarBlockRaw(int32_t command, int32_t length, const std::string& text);

}  // namespace service

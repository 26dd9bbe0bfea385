#pragma once
// The framed messages between the indexer and the converter program
// (varudara-convert in worker mode). Every frame is a 4-byte tag, the 32-bit
// little-endian length of its body, and the body: length-prefixed byte strings.
//
//   request  "VCQ1" len | kind | path | options | data
//   response "VCS1" len | status (u32: 0 done, 1 failed) | message | output
//
// `path` is an internal (Windows-1251) path or empty when `data` holds the
// document;
// `options` is "key=value" lines. The output of a kind is UTF-8 text unless the
// kind says otherwise.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

inline constexpr std::string_view kRequestTag = "VCQ1";
inline constexpr std::string_view kResponseTag = "VCS1";
inline constexpr size_t kFrameHeaderBytes = 8;
// No frame body is larger: a document of up to 512 MiB plus its strings.
inline constexpr uint32_t kMaxFrameBody = 600u * 1024 * 1024;

struct ConvertRequest {
  std::string kind;
  std::string path;
  std::string options;
  std::string data;
};

struct ConvertResponse {
  bool ok = false;
  std::string message;  // why it failed, or notes worth a log line
  std::string output;
};

[[nodiscard]] std::string EncodeRequest(const ConvertRequest& request);
// A request frame up to its document bytes: the frame is this followed by the
// `data_size` bytes of the document, which the sender writes from where they
// are instead of copying them into one frame.
[[nodiscard]] std::string EncodeRequestHead(std::string_view kind, std::string_view path,
                                            std::string_view options, size_t data_size);
[[nodiscard]] std::string EncodeResponse(const ConvertResponse& response);

// The body length a header announces, or none when the tag is not `tag` or
// the length is above kMaxFrameBody.
[[nodiscard]] std::optional<uint32_t> DecodeFrameHeader(std::string_view header,
                                                         std::string_view tag);
[[nodiscard]] bool DecodeRequestBody(std::string_view body, ConvertRequest* request);
// False for a body that is not exactly one well-formed response.
[[nodiscard]] bool DecodeResponseBody(std::string_view body, ConvertResponse* response);

// The value of `key` in "key=value" lines, or none.
[[nodiscard]] std::optional<std::string_view> FindOption(std::string_view options,
                                                         std::string_view key);
void AddOption(std::string* options, std::string_view key, std::string_view value);

}  // namespace foundation

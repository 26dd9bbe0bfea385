/*
 * Builds and parses the frames exchanged with the converter. Encoders write the tag and a zero
 * length, append the fields, and then patch in the real length. On the receiving side
 * DecodeFrameHeader checks the tag and size first, and the body decoders then take the fields off
 * the front in the order they were written, so both sides must change together. Options travel
 * inside one such field as text lines.
 */
#include "foundation/convert_protocol.h"

#include "foundation/coding.h"

namespace foundation {
namespace {

void PutBytes(std::string* out, std::string_view bytes) {
  PutFixed32(out, static_cast<uint32_t>(bytes.size()));
  out->append(bytes);
}

// Takes one field off the front of the input, moving the view past it. On failure the view may
// already be past the length, so the caller has to give up on the whole body.
bool GetBytes(std::string_view* in, std::string* out) {
  if (in->size() < 4) return false;
  const uint32_t size = DecodeFixed32(in->data());
  in->remove_prefix(4);
  if (size > in->size()) return false;
  out->assign(in->substr(0, size));
  in->remove_prefix(size);
  return true;
}

// A frame is built in place: its header first, the body length filled in
// once the body is there.
std::string StartFrame(std::string_view tag, size_t body_reserve) {
  std::string frame;
  frame.reserve(kFrameHeaderBytes + body_reserve);
  frame.append(tag);
  PutFixed32(&frame, 0);
  return frame;
}

void EndFrame(std::string* frame, uint64_t body_size) {
  EncodeFixed32(frame->data() + 4, static_cast<uint32_t>(body_size));
}

}  // namespace

std::string EncodeRequestHead(std::string_view kind, std::string_view path,
                              std::string_view options, size_t data_size) {
  // 16 is four 4-byte length prefixes, the one for the document included.
  const size_t head = 16 + kind.size() + path.size() + options.size();
  std::string frame = StartFrame(kRequestTag, head);
  PutBytes(&frame, kind);
  PutBytes(&frame, path);
  PutBytes(&frame, options);
  PutFixed32(&frame, static_cast<uint32_t>(data_size));
  // The length also counts the document bytes that the caller sends afterwards. With a 1-byte
  // kind, empty path and options and 100 bytes of data, the body is 117 while the returned string
  // holds 25.
  EndFrame(&frame, frame.size() - kFrameHeaderBytes + data_size);
  return frame;
}

std::string EncodeRequest(const ConvertRequest& request) {
  std::string frame =
      EncodeRequestHead(request.kind, request.path, request.options, request.data.size());
  frame.append(request.data);
  return frame;
}

std::string EncodeResponse(const ConvertResponse& response) {
  std::string frame =
      StartFrame(kResponseTag, 12 + response.message.size() + response.output.size());
  PutFixed32(&frame, response.ok ? 0 : 1);
  PutBytes(&frame, response.message);
  PutBytes(&frame, response.output);
  EndFrame(&frame, frame.size() - kFrameHeaderBytes);
  return frame;
}

std::optional<uint32_t> DecodeFrameHeader(std::string_view header, std::string_view tag) {
  if (header.size() != kFrameHeaderBytes || header.substr(0, 4) != tag) return std::nullopt;
  const uint32_t size = DecodeFixed32(header.data() + 4);
  if (size > kMaxFrameBody) return std::nullopt;
  return size;
}

// Bytes left over after the last field make the body invalid. On failure, fields decoded earlier
// keep their new values.
bool DecodeRequestBody(std::string_view body, ConvertRequest* request) {
  return GetBytes(&body, &request->kind) && GetBytes(&body, &request->path) &&
         GetBytes(&body, &request->options) && GetBytes(&body, &request->data) && body.empty();
}

bool DecodeResponseBody(std::string_view body, ConvertResponse* response) {
  if (body.size() < 4) return false;
  const uint32_t status = DecodeFixed32(body.data());
  if (status > 1) return false;
  body.remove_prefix(4);
  response->ok = status == 0;
  return GetBytes(&body, &response->message) && GetBytes(&body, &response->output) &&
         body.empty();
}

std::optional<std::string_view> FindOption(std::string_view options, std::string_view key) {
  while (!options.empty()) {
    const size_t end = options.find('\n');
    const std::string_view line = options.substr(0, end);
    options = end == std::string_view::npos ? std::string_view() : options.substr(end + 1);
    // Requiring "=" right after the key keeps "page" from matching "pages=3". The first match
    // wins, and "page=" yields an empty value rather than none.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
      return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

// Neither key nor value may contain a newline, since FindOption would take the rest as a separate
// line.
void AddOption(std::string* options, std::string_view key, std::string_view value) {
  options->append(key).append("=").append(value).append("\n");
}

}  // namespace foundation

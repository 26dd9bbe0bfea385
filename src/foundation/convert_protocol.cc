#include "foundation/convert_protocol.h"

#include "foundation/coding.h"

namespace foundation {
namespace {

void PutBytes(std::string* out, std::string_view bytes) {
  PutFixed32(out, static_cast<uint32_t>(bytes.size()));
  out->append(bytes);
}

bool GetBytes(std::string_view* in, std::string* out) {
  if (in->size() < 4) return false;
  const uint32_t size = DecodeFixed32(in->data());
  in->remove_prefix(4);
  if (size > in->size()) return false;
  out->assign(in->substr(0, size));
  in->remove_prefix(size);
  return true;
}

std::string Frame(std::string_view tag, std::string body) {
  std::string frame;
  frame.reserve(kFrameHeaderBytes + body.size());
  frame.append(tag);
  PutFixed32(&frame, static_cast<uint32_t>(body.size()));
  frame.append(body);
  return frame;
}

}  // namespace

std::string EncodeRequest(const ConvertRequest& request) {
  std::string body;
  body.reserve(16 + request.kind.size() + request.path.size() + request.options.size() +
               request.data.size());
  PutBytes(&body, request.kind);
  PutBytes(&body, request.path);
  PutBytes(&body, request.options);
  PutBytes(&body, request.data);
  return Frame(kRequestTag, std::move(body));
}

std::string EncodeResponse(const ConvertResponse& response) {
  std::string body;
  body.reserve(12 + response.message.size() + response.output.size());
  PutFixed32(&body, response.ok ? 0 : 1);
  PutBytes(&body, response.message);
  PutBytes(&body, response.output);
  return Frame(kResponseTag, std::move(body));
}

std::optional<uint32_t> DecodeFrameHeader(std::string_view header, std::string_view tag) {
  if (header.size() != kFrameHeaderBytes || header.substr(0, 4) != tag) return std::nullopt;
  const uint32_t size = DecodeFixed32(header.data() + 4);
  if (size > kMaxFrameBody) return std::nullopt;
  return size;
}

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
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
      return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

void AddOption(std::string* options, std::string_view key, std::string_view value) {
  options->append(key).append("=").append(value).append("\n");
}

}  // namespace foundation

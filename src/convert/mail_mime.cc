// The "mail" kind: one Internet message parsed with GMime. Its text parts
// become the message's text (of alternatives, the plain one), parts with a
// file name or an attachment disposition become attachments with their
// decoded bytes, embedded messages become items of their own. The MIME tree is
// walked without recursion and only to a fixed depth, so a message nested a
// thousand levels deep costs no more than a flat one.
#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "convert/convert_common.h"
#include "foundation/convert_protocol.h"
#include "foundation/mail_parts.h"

namespace convert {
namespace {

// Parts below this depth are not looked at.
constexpr int kMaxMimeDepth = 64;
// Attachments beyond this many are left out.
constexpr size_t kMaxAttachments = 1000;

template <typename T>
struct Unref {
  T* p;
  ~Unref() {
    if (p != nullptr) g_object_unref(p);
  }
};

std::string Decoded(GMimePart* part, size_t limit) {
  std::string out;
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return out;
  GMimeStream* mem = g_mime_stream_mem_new();
  Unref<GMimeStream> guard{mem};
  if (g_mime_data_wrapper_write_to_stream(content, mem) < 0) return out;
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  if (bytes != nullptr)
    out.assign(reinterpret_cast<const char*>(bytes->data), std::min<size_t>(bytes->len, limit));
  return out;
}

std::string TextOf(GMimeTextPart* part, size_t limit) {
  char* text = g_mime_text_part_get_text(part);
  if (text == nullptr) return {};
  std::string out(text, std::min(strlen(text), limit));
  g_free(text);
  MakeValidUtf8(&out);
  return out;
}

struct Walker {
  size_t budget;
  std::string out;
  size_t attachments = 0;
  int too_deep = 0;
  int cut = 0;

  void Add(foundation::MailPartRecord r) {
    size_t size = r.first.size() + r.second.size() + 9;
    if (size > budget && r.type == 'A') {
      // Too large for the output: the attachment keeps its name, without bytes.
      r.second.clear();
      size = r.first.size() + 9;
      ++cut;
    }
    if (size > budget) return;
    budget -= size;
    foundation::AppendMailPart(&out, r);
  }

  // Text of an embedded message: its text parts, without its attachments.
  std::string EmbeddedText(GMimeObject* root) {
    Walker inner{std::min<size_t>(budget, 16 * 1024 * 1024), {}, kMaxAttachments, 0, 0};
    inner.Walk(root, 1, true);
    std::vector<foundation::MailPartRecord> records;
    std::string text;
    if (foundation::DecodeMailParts(inner.out, &records))
      for (const auto& r : records)
        if (r.type == 'T' || r.type == 'H') text += r.first + "\n";
    return text;
  }

  void Walk(GMimeObject* root, int base_depth, bool text_only) {
    struct Item {
      GMimeObject* object;
      int depth;
    };
    std::vector<Item> stack{{root, base_depth}};
    while (!stack.empty()) {
      const Item item = stack.back();
      stack.pop_back();
      if (item.object == nullptr) continue;
      if (item.depth > kMaxMimeDepth) {
        ++too_deep;
        continue;
      }
      if (GMIME_IS_MULTIPART(item.object)) {
        GMimeMultipart* mp = GMIME_MULTIPART(item.object);
        const int count = g_mime_multipart_get_count(mp);
        GMimeContentType* ct = g_mime_object_get_content_type(item.object);
        if (ct != nullptr && g_mime_content_type_is_type(ct, "multipart", "alternative")) {
          // One of the alternatives: the plain text if there is one.
          GMimeObject* chosen = nullptr;
          for (int i = 0; i < count; ++i) {
            GMimeObject* child = g_mime_multipart_get_part(mp, i);
            GMimeContentType* cct = g_mime_object_get_content_type(child);
            if (cct != nullptr && g_mime_content_type_is_type(cct, "text", "plain")) {
              chosen = child;
              break;
            }
            if (chosen == nullptr) chosen = child;
          }
          stack.push_back({chosen, item.depth + 1});
          continue;
        }
        for (int i = count - 1; i >= 0; --i)
          stack.push_back({g_mime_multipart_get_part(mp, i), item.depth + 1});
        continue;
      }
      if (GMIME_IS_MESSAGE_PART(item.object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(item.object));
        if (inner == nullptr || text_only) continue;
        const char* subject = g_mime_message_get_subject(inner);
        std::string text = EmbeddedText(g_mime_message_get_mime_part(inner));
        Add({'M', subject != nullptr ? subject : "", std::move(text)});
        continue;
      }
      if (!GMIME_IS_PART(item.object)) continue;
      GMimePart* part = GMIME_PART(item.object);
      const char* filename = g_mime_part_get_filename(part);
      const char* disposition = g_mime_object_get_disposition(item.object);
      const bool attachment = (filename != nullptr && *filename != '\0') ||
                              (disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0);
      GMimeContentType* ct = g_mime_object_get_content_type(item.object);
      const bool is_text = ct != nullptr && g_mime_content_type_is_type(ct, "text", "*");
      if (!attachment && is_text && GMIME_IS_TEXT_PART(item.object)) {
        const bool html = g_mime_content_type_is_type(ct, "text", "html");
        Add({html ? 'H' : 'T', TextOf(GMIME_TEXT_PART(item.object), budget), {}});
        continue;
      }
      if (!attachment || text_only || attachments >= kMaxAttachments) continue;
      ++attachments;
      std::string name = filename != nullptr ? filename : "";
      MakeValidUtf8(&name);
      Add({'A', std::move(name), Decoded(part, SIZE_MAX)});
    }
  }
};

}  // namespace

bool ConvertMail(const foundation::ConvertRequest& request, foundation::ConvertResponse* response) {
  static std::once_flag init;
  std::call_once(init, [] { g_mime_init(); });
  std::string storage;
  std::string_view bytes;
  if (!LoadInput(request, &storage, &bytes, &response->message)) return false;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  Unref<GMimeStream> stream_guard{stream};
  storage.clear();
  storage.shrink_to_fit();
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  Unref<GMimeParser> parser_guard{parser};
  g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  Unref<GMimeMessage> message_guard{message};
  if (message == nullptr) {
    response->message = "not a mail message";
    return false;
  }
  Walker walker{MaxOutput(request), {}, 0, 0, 0};
  walker.Walk(g_mime_message_get_mime_part(message), 0, false);
  if (walker.out.empty()) walker.out.append(foundation::kMailPartsTag);
  if (walker.too_deep > 0)
    response->message = std::to_string(walker.too_deep) + " parts nested too deeply were left out";
  if (walker.cut > 0)
    response->message += (response->message.empty() ? "" : "; ") + std::to_string(walker.cut) +
                         " attachments too large for the output kept only their names";
  response->output = std::move(walker.out);
  return true;
}

}  // namespace convert

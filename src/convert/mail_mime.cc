// The "mail" kind: one Internet message parsed with GMime. Its text parts
// become the message's text (of alternatives, the plain one), parts with a
// file name or an attachment disposition become attachments with their
// decoded bytes, embedded messages (a forwarded message) become items of
// their own, with their text as plain text and followed by their own
// attachments. The MIME tree is walked without recursion and only to a fixed
// depth, so a message nested a thousand levels deep costs no more than a flat
// one.
#include <gmime/gmime.h>
#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "convert/convert_common.h"
#include "foundation/convert_protocol.h"
#include "foundation/mail_parts.h"
#include "platform/charset.h"
#include "platform/encoding.h"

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
  GMimeContentType* ct = g_mime_object_get_content_type(GMIME_OBJECT(part));
  const char* charset = ct != nullptr ? g_mime_content_type_get_parameter(ct, "charset") : nullptr;
  if (charset == nullptr || *charset == '\0') {
    // No charset named: 8-bit text is read as the headers are, UTF-8 when it
    // is valid UTF-8, else Windows-1251 (the mail of the program's users).
    std::string raw = Decoded(GMIME_PART(part), SIZE_MAX);
    if (!platform::IsValidUtf8(raw)) {
      std::string utf8;
      if (platform::CharsetToUtf8("windows-1251", raw, &utf8)) raw = std::move(utf8);
    }
    if (raw.size() > limit) raw.resize(limit);
    MakeValidUtf8(&raw);
    return raw;
  }
  char* text = g_mime_text_part_get_text(part);
  if (text == nullptr) return {};
  std::string out(text, std::min(strlen(text), limit));
  g_free(text);
  MakeValidUtf8(&out);
  return out;
}

void IgnoreHtmlError(void*, const char*, ...) {}

bool IsBlockElement(const char* name) {
  static constexpr const char* kBlocks[] = {"p",  "div", "br", "tr", "li",    "h1",         "h2",
                                            "h3", "h4",  "h5", "h6", "table", "blockquote", "pre"};
  for (const char* block : kBlocks)
    if (g_ascii_strcasecmp(name, block) == 0) return true;
  return false;
}

// The text of an HTML part without its tags, scripts and styles, references
// decoded; used where the text of an embedded message is handed over as one
// plain text.
std::string HtmlPartText(const std::string& html) {
  if (html.empty() || html.size() > static_cast<size_t>(INT32_MAX)) return {};
  xmlSetGenericErrorFunc(nullptr, IgnoreHtmlError);
  htmlDocPtr doc = htmlReadMemory(
      html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  if (doc == nullptr) return {};
  std::string out;
  auto space = [&out](const char* gap) {
    if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += gap;
  };
  // Depth first without recursion, through the parent links.
  xmlNodePtr node = xmlDocGetRootElement(doc);
  while (node != nullptr) {
    bool descend = false;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content != nullptr) out += reinterpret_cast<const char*>(node->content);
    } else if (node->type == XML_ELEMENT_NODE) {
      const char* name = reinterpret_cast<const char*>(node->name);
      const bool hidden = g_ascii_strcasecmp(name, "script") == 0 ||
                          g_ascii_strcasecmp(name, "style") == 0 ||
                          g_ascii_strcasecmp(name, "head") == 0;
      space(IsBlockElement(name) ? "\n" : " ");
      descend = !hidden && node->children != nullptr;
    }
    if (descend) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node != nullptr && node->type == XML_ELEMENT_NODE)
        space(IsBlockElement(reinterpret_cast<const char*>(node->name)) ? "\n" : " ");
      if (node != nullptr && node->type == XML_HTML_DOCUMENT_NODE) node = nullptr;
    }
    if (node != nullptr) node = node->next;
  }
  xmlFreeDoc(doc);
  MakeValidUtf8(&out);
  return out;
}

// What of a part of the tree is taken.
enum class Take {
  kAll,
  kText,         // text parts only: the text of an embedded message
  kAttachments,  // attachments and embedded messages: those of an embedded message
};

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

  // Text of an embedded message: its text parts as plain text, without its
  // attachments.
  std::string EmbeddedText(GMimeObject* root, int depth) {
    Walker inner{std::min<size_t>(budget, 16 * 1024 * 1024), {}, kMaxAttachments, 0, 0};
    inner.Walk(root, depth, Take::kText);
    std::vector<foundation::MailPartRecord> records;
    std::string text;
    if (foundation::DecodeMailParts(inner.out, &records))
      for (const auto& r : records) {
        if (r.type == 'T') text += r.first + "\n";
        if (r.type == 'H') text += HtmlPartText(r.first) + "\n";
      }
    return text;
  }

  void Walk(GMimeObject* root, int base_depth, Take base_take) {
    struct Item {
      GMimeObject* object;
      int depth;
      Take take;
    };
    std::vector<Item> stack{{root, base_depth, base_take}};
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
          stack.push_back({chosen, item.depth + 1, item.take});
          continue;
        }
        for (int i = count - 1; i >= 0; --i)
          stack.push_back({g_mime_multipart_get_part(mp, i), item.depth + 1, item.take});
        continue;
      }
      if (GMIME_IS_MESSAGE_PART(item.object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(item.object));
        if (inner == nullptr || item.take == Take::kText) continue;
        const char* subject = g_mime_message_get_subject(inner);
        GMimeObject* inner_root = g_mime_message_get_mime_part(inner);
        std::string text = EmbeddedText(inner_root, item.depth + 1);
        Add({'M', subject != nullptr ? subject : "", std::move(text)});
        // Its attachments follow it, before the rest of the outer message.
        stack.push_back({inner_root, item.depth + 1, Take::kAttachments});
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
        if (item.take == Take::kAttachments) continue;  // already in the embedded text
        const bool html = g_mime_content_type_is_type(ct, "text", "html");
        Add({html ? 'H' : 'T', TextOf(GMIME_TEXT_PART(item.object), budget), {}});
        continue;
      }
      if (!attachment || item.take == Take::kText || attachments >= kMaxAttachments) continue;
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
  walker.Walk(g_mime_message_get_mime_part(message), 0, Take::kAll);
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

// PDF documents through poppler: the text of every page in page order, written
// as HTML (the three characters that HTML gives a meaning escaped), one
// paragraph per page.

#include <memory>
#include <string>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "convert/convert_common.h"
#include "platform/files.h"

namespace convert {
namespace {

void IgnorePopplerMessage(const std::string&, void*) {}

}  // namespace

bool ConvertPdf(const foundation::ConvertRequest& request, foundation::ConvertResponse* response) {
  poppler::set_debug_error_function(IgnorePopplerMessage, nullptr);
  std::string storage;
  std::string_view bytes;
  if (!LoadInput(request, &storage, &bytes, &response->message)) return false;
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    response->message = "too large for the PDF reader";
    return false;
  }
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (doc == nullptr) {
    response->message = "not a readable PDF document";
    return false;
  }
  if (doc->is_locked()) {
    response->message = "encrypted PDF document without a user password";
    return false;
  }
  const size_t max_output = MaxOutput(request);
  std::string& out = response->output;
  out = "<html><body>\n";
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    if (CpuTimeRunOut()) {
      // What was read is kept: a long document keeps its first pages.
      response->message =
          "text cut at the CPU limit, page " + std::to_string(i) + " of " + std::to_string(pages);
      break;
    }
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (page == nullptr) continue;
    const poppler::byte_array utf8 = page->text().to_utf8();
    out.append("<p>");
    AppendHtmlEscaped(&out, std::string_view(utf8.data(), utf8.size()));
    out.append("</p>\n");
    if (out.size() >= max_output) {
      out.resize(max_output);
      response->message = "text cut at " + std::to_string(max_output) + " bytes, page " +
                          std::to_string(i + 1) + " of " + std::to_string(pages);
      break;
    }
  }
  out.append("</body></html>\n");
  MakeValidUtf8(&out);
  return true;
}

}  // namespace convert

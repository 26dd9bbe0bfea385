/*
 * Maps the kind name of a request to the function that converts such documents, and runs that
 * function behind one error barrier. RunConversion empties the response, looks the name up in the
 * constant table kKinds and lets the chosen function fill in message and output directly; its bool
 * result becomes ok. A failure leaves no output, whether the function returned false or threw.
 */
#include "convert/convert_kinds.h"

#include <exception>
#include <new>

namespace convert {

// One line per kind. A new kind is one file with its function and one line here.
bool ConvertPdf(const foundation::ConvertRequest&, foundation::ConvertResponse*);
bool ConvertWord(const foundation::ConvertRequest&, foundation::ConvertResponse*);
bool ConvertOffice(const foundation::ConvertRequest&, foundation::ConvertResponse*);
bool ConvertArchive(const foundation::ConvertRequest&, foundation::ConvertResponse*);
bool ConvertXls(const foundation::ConvertRequest&, foundation::ConvertResponse*);
bool ConvertWma(const foundation::ConvertRequest&, foundation::ConvertResponse*);
bool ConvertMail(const foundation::ConvertRequest&, foundation::ConvertResponse*);

namespace {

// Lookup takes the first equal name, so the names here have to differ. The table is constant and
// static, so the span and the pointers handed out stay valid for the life of the program.
constexpr ConverterKind kKinds[] = {
    {"pdf", ConvertPdf, "PDF document -> HTML text of its pages"},
    {"word", ConvertWord, "Word .doc (97-2003, plain 6/95) or a .docx/.odt package -> text"},
    {"office", ConvertOffice, ".docx .xlsx .pptx .odt .ods .odp package -> text"},
    {"xls", ConvertXls, "Excel .xls (BIFF8, BIFF5) or a .xlsx/.ods package -> cell values"},
    {"wma", ConvertWma, "WMA file -> valid, duration_ms, title, artist, album, genre lines"},
    {"archive", ConvertArchive,
     "archive -> member list; chosen members unpacked into the caller's pack file"},
    {"mail", ConvertMail, "Internet message -> its text parts, attachments and embedded messages"},
};

}  // namespace

std::span<const ConverterKind> ConverterKinds() { return kKinds; }

const ConverterKind* FindConverterKind(std::string_view name) {
  for (const ConverterKind& kind : kKinds)
    if (kind.name == name) return &kind;
  return nullptr;
}

void RunConversion(const foundation::ConvertRequest& request,
                   foundation::ConvertResponse* response) {
  response->ok = false;
  response->message.clear();
  response->output.clear();
  const ConverterKind* kind = FindConverterKind(request.kind);
  if (kind == nullptr) {
    response->message = "unknown kind \"" + request.kind + "\"";
    return;
  }
  try {
    // A message left with a true result stays as a note beside the output; ConvertOffice does this
    // when it cuts its text.
    response->ok = kind->convert(request, response);
  } catch (const std::bad_alloc&) {
    response->ok = false;
    response->message = "out of memory";
  } catch (const std::exception& e) {
    response->ok = false;
    response->message = std::string("failed: ") + e.what();
  } catch (...) {
    response->ok = false;
    response->message = "failed";
  }
  // A kind may have written part of its output before it failed or threw.
  if (!response->ok) response->output.clear();
}

}  // namespace convert

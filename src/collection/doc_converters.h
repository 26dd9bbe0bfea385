#pragma once
// The document readers that work through the converter program: Word, PDF,
// spreadsheets and the office formats of today (.docx, .odt, .xlsx, .ods,
// .pptx, .odp). Each takes a file name or the bytes of a member or an
// attachment and gives internal text; a failed conversion gives an empty text
// and a log line, never an error to the caller.

#include <memory>
#include <string>
#include <string_view>

#include "collection/converter_client.h"
#include "collection/html_reader.h"
#include "collection/reader_common.h"
#include "collection/spider_thread.h"
#include "foundation/indx_log.h"

namespace collection {

// Extensions whose files are zip packages of XML parts with text.
[[nodiscard]] bool IsOfficeXmlExtension(std::string_view lower_ext);

class DocConverters {
 public:
  DocConverters(foundation::TIndxLog* log, ConverterSettings settings);

  // Word documents (.doc, and the .docx and .odt packages): plain text.
  void ReadWord(std::string_view path, const std::string* stream, std::string* text);
  // PDF: the converter's HTML, then HtmlToText.
  void ReadPdf(std::string_view path, const std::string* stream, ReaderThread* thread,
               std::string* text);
  // Excel workbooks (.xls, and the .xlsx and .ods packages): cell values.
  void ReadExcel(std::string_view path, const std::string* stream, std::string* text);
  // Presentations and other office packages (.pptx, .odp): their text.
  void ReadOfficePackage(std::string_view path, const std::string* stream, std::string* text);

  [[nodiscard]] ConverterClient& client() { return client_; }
  // The thread whose stop ends a conversion under way (none: it runs to its
  // end); set before each reading.
  void set_stop_thread(SpiderThread* thread) { stop_thread_ = thread; }
  // Why the last conversion gave no text (kNone when it gave one), and
  // forgets it.
  [[nodiscard]] ConvertFailure TakeFailure() {
    const ConvertFailure failure = last_failure_;
    last_failure_ = ConvertFailure::kNone;
    return failure;
  }

 private:
  bool Run(std::string_view kind, std::string_view path, const std::string* stream,
           std::string* out);
  void ToInternalText(std::string* text);

  foundation::TIndxLog* log_;
  ConverterClient client_;
  HtmlReader html_reader_;
  std::string raw_;
  ConvertFailure last_failure_ = ConvertFailure::kNone;
  SpiderThread* stop_thread_ = nullptr;
};

}  // namespace collection

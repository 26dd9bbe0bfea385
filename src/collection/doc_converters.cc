#include "collection/doc_converters.h"

#include "collection/text_reader.h"
#include "foundation/convert_protocol.h"
#include "foundation/file_helpers.h"

namespace collection {

bool IsOfficeXmlExtension(std::string_view lower_ext) {
  for (std::string_view ext : {".docx", ".docm", ".dotx", ".xlsx", ".xlsm", ".pptx", ".pptm",
                               ".ppsx", ".odt", ".ott", ".ods", ".ots", ".odp", ".otp"})
    if (lower_ext == ext) return true;
  return false;
}

DocConverters::DocConverters(foundation::TIndxLog* log, ConverterSettings settings)
    : log_(log), client_(log, std::move(settings)), html_reader_(log) {}

bool DocConverters::Run(std::string_view kind, std::string_view path, const std::string* stream,
                        std::string* out) {
  // The converter stops producing text where the indexed prefix of a
  // document ends (and says so, logged by the client): a huge PDF or
  // spreadsheet costs the indexer no more memory than a huge text file.
  std::string options;
  foundation::AddOption(&options, "max_output", std::to_string(kMaxIndexedDocumentBytes));
  std::function<bool()> stop;
  if (stop_thread_ != nullptr) stop = [thread = stop_thread_] { return thread->MustStop(); };
  if (stream != nullptr)
    return client_.Convert(kind, {}, *stream, options, out, path, &last_failure_, stop);
  return client_.Convert(kind, path, {}, options, out, path, &last_failure_, stop);
}

void DocConverters::ToInternalText(std::string* text) {
  // The converter writes UTF-8; characters Windows-1251 lacks become spaces.
  (void)ConvertUtf8Body(text);
}

void DocConverters::ReadWord(std::string_view path, const std::string* stream,
                             std::string* text) {
  text->clear();
  if (Run("word", path, stream, text)) ToInternalText(text);
}

void DocConverters::ReadPdf(std::string_view path, const std::string* stream,
                            ReaderThread* thread, std::string* text) {
  text->clear();
  if (!Run("pdf", path, stream, &raw_)) return;
  (void)html_reader_.ReadUtf8Stream(raw_, path, thread, text);
  ReleaseBuffer(&raw_);
}

void DocConverters::ReadExcel(std::string_view path, const std::string* stream,
                              std::string* text) {
  text->clear();
  client_.set_log_refusals(false);
  const bool read = Run("xls", path, stream, text);
  client_.set_log_refusals(true);
  if (read) {
    ToInternalText(text);
    return;
  }
  // One line a workbook: a converter that failed has said why already.
  if (last_failure_ == ConvertFailure::kPassing) return;
  std::string line = "Exception TINDXSpider.ReadXLSFile=" + std::string(path);
  if ((last_failure_ == ConvertFailure::kDocument || last_failure_ == ConvertFailure::kEncrypted ||
       last_failure_ == ConvertFailure::kTooBig) &&
      !client_.last_refusal().empty())
    line += " " + client_.last_refusal();
  foundation::LogWrite(log_, line);
}

void DocConverters::ReadOfficePackage(std::string_view path, const std::string* stream,
                                      std::string* text) {
  text->clear();
  if (Run("office", path, stream, text)) ToInternalText(text);
}

}  // namespace collection

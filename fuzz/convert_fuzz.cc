// Feeds arbitrary bytes to the converter program's readers of binary formats:
// the first byte picks the kind (Word, Excel, office package, WMA, archive
// listing), the rest is the document. Every answer must be well-formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "collection/audio_reader.h"
#include "convert/convert_kinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kKinds[] = {"word", "xls", "office", "wma", "archive", "pdf"};
  foundation::ConvertRequest request;
  request.kind = kKinds[data[0] % 6];
  request.data.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  request.options = "exts=.txt,\n";  // list members, unpack none
  foundation::ConvertResponse response;
  convert::RunConversion(request, &response);
  if (!response.ok && !response.output.empty()) std::abort();
  // The MPEG and ID3 reader of the indexer on the same bytes.
  collection::TSpiderFile item;
  (void)collection::ReadAudioFile(&item, "fuzz.mp3", &request.data, nullptr, nullptr);
  return 0;
}

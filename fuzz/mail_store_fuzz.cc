// Feeds arbitrary bytes, as a file, to the ".dbx" store reader and the mbox
// reader: every walk must end, and no read may leave the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "collection/dbx_reader.h"
#include "collection/mbox_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/varudara-fuzz-store-" + std::to_string(::getpid());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  collection::DbxFile dbx;
  if (dbx.Open(path)) {
    collection::DbxRecord record;
    collection::DbxMessage message;
    std::string text;
    for (uint32_t offset : dbx.RecordOffsets()) {
      if (dbx.ReadRecord(offset, &record) && collection::ParseDbxMessage(record, &message))
        (void)dbx.ReadMessageText(message.text_position, 1 << 20, &text);
    }
  }
  collection::MboxReader mbox;
  collection::MboxMessage m;
  if (mbox.Open(path))
    while (mbox.Next(&m)) {
    }
  return 0;
}

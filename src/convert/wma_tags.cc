// WMA (ASF) tags through TagLib: validity, duration and the title, author,
// album and genre attributes, as "key=value" lines of UTF-8.

#include <asffile.h>
#include <asftag.h>
#include <tbytevectorstream.h>

#include <string>

#include "convert/convert_common.h"

namespace convert {
namespace {

// A tag can hold line breaks, and in "key=value" output a break would start a line of its own.
// Each CR or LF becomes a space, so "A\r\nB" comes out as "A", two spaces and "B".
void AddLine(std::string* out, const char* key, const TagLib::String& value) {
  std::string text = value.to8Bit(true);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  foundation::AddOption(out, key, text);
}

}  // namespace

bool ConvertWma(const foundation::ConvertRequest& request, foundation::ConvertResponse* response) {
  std::string storage;
  std::string_view bytes;
  if (!LoadInput(request, &storage, &bytes, &response->message)) return false;
  // Declared before the file object, which reads through a pointer to it, so that it is destroyed
  // after it.
  TagLib::ByteVectorStream stream(
      TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size())));
  TagLib::ASF::File file(&stream, true, TagLib::AudioProperties::Average);
  std::string& out = response->output;
  if (!file.isValid()) {
    response->message = "not a WMA file";
    return false;
  }
  foundation::AddOption(&out, "valid", "1");
  const TagLib::ASF::Properties* properties = file.audioProperties();
  // The line is written even without audio properties, with a duration of 0.
  foundation::AddOption(&out, "duration_ms",
                        std::to_string(properties != nullptr ? properties->lengthInMilliseconds() : 0));
  // Without a tag the output ends after the duration and still counts as a success.
  if (const TagLib::ASF::Tag* tag = file.tag()) {
    AddLine(&out, "title", tag->title());
    AddLine(&out, "artist", tag->artist());
    AddLine(&out, "album", tag->album());
    AddLine(&out, "genre", tag->genre());
  }
  MakeValidUtf8(&out);
  return true;
}

}  // namespace convert

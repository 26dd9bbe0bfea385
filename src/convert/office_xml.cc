// The office packages of today: a zip file of XML parts (Office Open XML:
// .docx, .xlsx, .pptx; OpenDocument: .odt, .ods, .odp). The parts that hold
// text are read from the zip with libarchive and walked with libxml2's
// streaming reader (no network, no DTD, no entity substitution); the text of
// every paragraph, cell and slide comes out as UTF-8 lines.

#include <archive.h>
#include <archive_entry.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_common.h"

namespace convert {
namespace {

// No single XML part is read beyond this, nor all of them together beyond 4 times it.
constexpr size_t kMaxPartBytes = 64 * 1024 * 1024;

// kSharedStrings parts fill a table of strings, kSheet parts write cell values and look strings up
// in that table, and kText parts write their text as it comes.
enum class PartKind { kText, kSharedStrings, kSheet };

struct Part {
  std::string name;
  PartKind kind = PartKind::kText;
  int order = 0;     // document order: main text first, then by number
  std::string xml;
};

// Joins the digits of the name into one number: "ppt/slides/slide12.xml" gives 12, a name without
// digits 0. Further digits are dropped once n reaches 100000000, so the result is at most
// 999999999 and still fits an int after Wanted adds 1100000000.
int NumberIn(std::string_view name) {
  int n = 0;
  for (char c : name)
    if (c >= '0' && c <= '9' && n < 100000000) n = n * 10 + (c - '0');
  return n;
}

// Decides by its path whether a zip entry holds text and, if so, sets its kind and place. The
// orders leave gaps: sheets and slides go by their own number, slide notes start at 500000000,
// footnotes, endnotes and comments sit at 1000000000, headers and footers start at 1100000000.
// Going by number puts slide 10 after slide 2, which a sort by name would not.
bool Wanted(std::string_view name, Part* part) {
  auto starts = [&](std::string_view p) { return name.substr(0, p.size()) == p; };
  const bool xml = name.size() > 4 && name.substr(name.size() - 4) == ".xml";
  if (!xml) return false;
  part->name = name;
  if (name == "word/document.xml" || name == "content.xml") {
    part->order = 0;
  } else if (starts("word/footnotes") || starts("word/endnotes") || starts("word/comments")) {
    // One value for all of these; the stable sort in ConvertOffice keeps them in zip order.
    part->order = 1000000000;
  } else if (starts("word/header") || starts("word/footer")) {
    part->order = 1100000000 + NumberIn(name);
  } else if (name == "xl/sharedStrings.xml") {
    part->kind = PartKind::kSharedStrings;
    // Before every sheet, as cells refer to these strings by index and WalkPart must have
    // collected them by then.
    part->order = -1;
  } else if (starts("xl/worksheets/sheet")) {
    part->kind = PartKind::kSheet;
    part->order = NumberIn(name);
  } else if (starts("ppt/slides/slide")) {
    part->order = NumberIn(name);
  } else if (starts("ppt/notesSlides/notesSlide")) {
    part->order = 500000000 + NumberIn(name);
  } else {
    return false;
  }
  return true;
}

void IgnoreXmlError(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

// The name without its namespace prefix, so "w:p", "a:p" and "text:p" are all "p" and one set of
// tests serves both package families. The view points into memory of the reader.
std::string_view LocalName(xmlTextReaderPtr reader) {
  const xmlChar* name = xmlTextReaderConstLocalName(reader);
  return name == nullptr ? std::string_view() : reinterpret_cast<const char*>(name);
}

bool Is(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Walks one part. Shared strings are collected into `shared`; sheet cells of
// type "s" are looked up there.
bool WalkPart(const Part& part, std::vector<std::string>* shared, size_t max, std::string* out) {
  // The cast cannot overflow, because ConvertOffice refuses parts above kMaxPartBytes.
  xmlTextReaderPtr reader = xmlReaderForMemory(part.xml.data(), static_cast<int>(part.xml.size()),
                                               part.name.c_str(), nullptr,
                                               XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                   XML_PARSE_NOWARNING | XML_PARSE_COMPACT);
  if (reader == nullptr) return false;
  xmlTextReaderSetErrorHandler(reader, IgnoreXmlError, nullptr);
  int skip_depth = -1;      // inside an element whose text is not document text
  std::string cell_type;    // sheets: the "t" attribute of the current cell
  bool in_value = false;    // sheets: inside <v>
  std::string value;
  std::string* si_text = nullptr;  // shared strings: the item being collected
  int rc;
  // out holds the text of earlier parts too, so max bounds the whole document. A single text node
  // may still carry it past max; ConvertOffice trims that.
  while ((rc = xmlTextReaderRead(reader)) == 1 && out->size() < max) {
    const int type = xmlTextReaderNodeType(reader);
    const int depth = xmlTextReaderDepth(reader);
    if (skip_depth >= 0) {
      // An end tag is reported at the depth of its start tag, so a nested element of the same
      // name, which ends deeper, does not stop the skipping.
      if (type == XML_READER_TYPE_END_ELEMENT && depth == skip_depth) skip_depth = -1;
      continue;
    }
    // Text goes to the open shared string, else to the open cell value, else straight to the
    // output. Inline strings of a sheet take the last way.
    std::string* sink = si_text != nullptr ? si_text : in_value ? &value : out;
    if (type == XML_READER_TYPE_ELEMENT) {
      const std::string_view name = LocalName(reader);
      const bool empty = xmlTextReaderIsEmptyElement(reader) != 0;
      if (Is(name, {"instrText", "delText", "rPh", "f", "fldChar", "headerFooter"})) {
        // An empty element sends no end event, so a skip begun for one would swallow the text that
        // follows it.
        if (!empty) skip_depth = depth;
        continue;
      }
      if (Is(name, {"tab"})) sink->push_back('\t');
      if (Is(name, {"br", "line-break", "cr"})) sink->append("\r\n");
      if (name == "s" && sink == out) sink->push_back(' ');  // ODF: a run of spaces
      if (part.kind == PartKind::kSharedStrings && name == "si") {
        // An empty item gets an entry too, since cells count on the position. The pointer is taken
        // after the vector has grown, as growth may move the strings.
        shared->emplace_back();
        si_text = &shared->back();
        if (empty) si_text = nullptr;
      }
      if (part.kind == PartKind::kSheet && name == "c") {
        xmlChar* t = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("t"));
        // Set anew for each cell, so that one without the attribute does not inherit the type of
        // the cell before it.
        cell_type = t != nullptr ? reinterpret_cast<const char*>(t) : "";
        if (t != nullptr) xmlFree(t);
      }
      if (part.kind == PartKind::kSheet && name == "v" && !empty) {
        in_value = true;
        value.clear();
      }
      if (empty && Is(name, {"p", "h"})) out->append("\r\n");
    } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE ||
               type == XML_READER_TYPE_CDATA) {
      // Blank text arrives as SIGNIFICANT_WHITESPACE only where xml:space="preserve" applies;
      // indentation between tags has another node type and is dropped.
      const xmlChar* text = xmlTextReaderConstValue(reader);
      if (text != nullptr) sink->append(reinterpret_cast<const char*>(text));
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      const std::string_view name = LocalName(reader);
      if (part.kind == PartKind::kSharedStrings && name == "si") {
        si_text = nullptr;
      } else if (part.kind == PartKind::kSheet && name == "v" && in_value) {
        in_value = false;
        if (cell_type == "s") {
          // With the shared strings "Name" and "Total", a value of 1 appends "Total". An index
          // outside the table appends nothing but the space that ends the cell.
          const long index = std::strtol(value.c_str(), nullptr, 10);
          if (index >= 0 && static_cast<size_t>(index) < shared->size())
            out->append((*shared)[static_cast<size_t>(index)]);
        } else if (cell_type == "b") {
          out->append(value == "1" ? "True" : "False");
        } else {
          out->append(value);
        }
        out->push_back(' ');
      } else if (part.kind == PartKind::kSheet && name == "is") {
        out->push_back(' ');  // an inline string ends its cell like a value
      } else if (Is(name, {"p", "h", "row", "table-row", "tr"})) {
        out->append("\r\n");
      } else if (Is(name, {"table-cell", "tc"})) {
        out->push_back('\t');
      }
    }
  }
  xmlFreeTextReader(reader);
  // Stopping at max is no fault of the XML; otherwise only 0, the proper end of the document,
  // counts as success.
  return rc == 0 || out->size() >= max;
}

std::string ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unreadable";
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

bool ConvertOffice(const foundation::ConvertRequest& request, foundation::ConvertResponse* response) {
  std::string storage;
  std::string_view bytes;
  if (!LoadInput(request, &storage, &bytes, &response->message)) return false;
  // libarchive reads the buffer in place, so storage has to outlive zip; it does, being declared
  // earlier and destroyed later.
  std::unique_ptr<archive, ArchiveCloser> zip(archive_read_new());
  archive_read_support_format_zip(zip.get());
  if (archive_read_open_memory(zip.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    response->message = "not an office package: " + ArchiveError(zip.get());
    return false;
  }
  std::vector<Part> parts;
  size_t total = 0;
  archive_entry* entry = nullptr;
  int rc;
  while ((rc = archive_read_next_header(zip.get(), &entry)) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(entry);
    Part part;
    if (name == nullptr || !Wanted(name, &part)) continue;
    char buffer[65536];
    la_ssize_t n;
    while ((n = archive_read_data(zip.get(), buffer, sizeof buffer)) > 0) {
      part.xml.append(buffer, static_cast<size_t>(n));
      // Checked after each block, so an entry that unpacks to far more than its packed size is
      // stopped at most 64 KiB past the limit. total counts finished parts only, hence the sum;
      // all parts together may reach 256 MiB.
      if (part.xml.size() > kMaxPartBytes || total + part.xml.size() > 4 * kMaxPartBytes) {
        response->message = "part " + part.name + " unpacks to more than " +
                            std::to_string(kMaxPartBytes) + " bytes";
        return false;
      }
    }
    if (n < 0) {
      response->message = "cannot unpack " + part.name + ": " + ArchiveError(zip.get());
      return false;
    }
    total += part.xml.size();
    parts.push_back(std::move(part));
  }
  // A zip that breaks off after at least one wanted part is still converted from what was read.
  if (rc != ARCHIVE_EOF && parts.empty()) {
    response->message = "broken office package: " + ArchiveError(zip.get());
    return false;
  }
  if (parts.empty()) {
    response->message = "no text parts in the package";
    return false;
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Part& a, const Part& b) { return a.order < b.order; });
  const size_t max = MaxOutput(request);
  std::vector<std::string> shared;
  std::string& out = response->output;
  for (const Part& part : parts) {
    if (out.size() >= max) break;
    // A faulty part leaves a message but ends neither the loop nor the conversion, so later parts
    // are still walked.
    if (!WalkPart(part, &shared, max, &out)) {
      response->message = "part " + part.name + " is not well-formed XML";
      // The text before the fault is kept.
    }
  }
  if (out.size() >= max) {
    // The cut comes before MakeValidUtf8, because it may split a multi-byte character and leave
    // bytes that need replacing.
    out.resize(max);
    if (!response->message.empty()) response->message += "; ";
    response->message += "text cut at " + std::to_string(max) + " bytes";
  }
  MakeValidUtf8(&out);
  return true;
}

}  // namespace convert

/*
 * Opens an OLE compound document held in memory with libgsf and reads its streams by name. Open
 * checks the signature, then builds a memory input and the storage on top of it; the object keeps
 * both, and its destructor drops the references. Until Open has succeeded, HasStream and
 * ReadStream answer false. The bytes passed to Open are not copied and must outlive the object.
 */
#include "convert/ole_storage.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <cstring>
#include <mutex>

namespace convert {
namespace {

GsfInput* AsInput(void* p) { return static_cast<GsfInput*>(p); }
// GsfInfile derives from GsfInput: the GObject instance starts with its parent.
GsfInfile* AsInfile(void* p) { return static_cast<GsfInfile*>(p); }

void InitGsf() {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
}

}  // namespace

// The length test keeps the comparison from reading past a shorter input. Only the start is looked
// at; damage further on is for Open to find.
bool IsOleFile(std::string_view bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) == 0;
}

OleStorage::~OleStorage() {
  if (infile_ != nullptr) g_object_unref(infile_);
  if (input_ != nullptr) g_object_unref(input_);
}

bool OleStorage::Open(std::string_view bytes, std::string* message) {
  InitGsf();
  if (!IsOleFile(bytes)) {
    *message = "not a compound document";
    return false;
  }
  input_ = gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                static_cast<gsf_off_t>(bytes.size()), FALSE);
  if (input_ == nullptr) {
    *message = "cannot read the compound document";
    return false;
  }
  GError* error = nullptr;
  infile_ = gsf_infile_msole_new(AsInput(input_), &error);
  if (infile_ == nullptr) {
    *message = std::string("broken compound document: ") +
               (error != nullptr && error->message != nullptr ? error->message : "unreadable");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  if (error != nullptr) g_error_free(error);
  return true;
}

bool OleStorage::HasStream(const char* name) {
  if (infile_ == nullptr) return false;
  // The lookup returns a reference of its own, which has to be dropped even when only existence
  // matters.
  GsfInput* child = gsf_infile_child_by_name(AsInfile(infile_), name);
  if (child == nullptr) return false;
  g_object_unref(child);
  return true;
}

bool OleStorage::ReadStream(const char* name, std::string* out, uint64_t max_bytes,
                            std::string* message) {
  out->clear();
  if (infile_ == nullptr) return false;
  GsfInput* child = gsf_infile_child_by_name(AsInfile(infile_), name);
  if (child == nullptr) {
    *message = std::string("no stream ") + name;
    return false;
  }
  bool ok = true;
  const gsf_off_t size = gsf_input_size(child);
  // Tested before the resize, so that a size stated in the file cannot claim more than max_bytes
  // of memory.
  if (size < 0 || static_cast<uint64_t>(size) > max_bytes) {
    *message = std::string("stream ") + name + " too large";
    ok = false;
  } else {
    out->resize(static_cast<size_t>(size));
    size_t done = 0;
    while (ok && done < out->size()) {
      // Reads pieces of at most 1 MiB: a stream of 2.5 MiB takes reads of 1, 1 and 0.5 MiB.
      const size_t piece = std::min<size_t>(out->size() - done, 1 << 20);
      if (gsf_input_read(child, piece, reinterpret_cast<guint8*>(out->data() + done)) == nullptr) {
        *message = std::string("cannot read stream ") + name;
        ok = false;
      }
      done += piece;
    }
  }
  g_object_unref(child);
  // The string already has its full size, so a failed read would otherwise hand over a half-filled
  // stream.
  if (!ok) out->clear();
  return ok;
}

}  // namespace convert

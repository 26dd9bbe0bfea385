#pragma once
// Streams of a compound document (OLE2 structured storage) through libgsf,
// read whole into memory with a size cap.

#include <cstdint>
#include <string>
#include <string_view>

namespace convert {

// True when the bytes start with the compound document signature.
[[nodiscard]] bool IsOleFile(std::string_view bytes);

class OleStorage {
 public:
  OleStorage() = default;
  ~OleStorage();
  OleStorage(const OleStorage&) = delete;
  OleStorage& operator=(const OleStorage&) = delete;

  // Opens the document held in `bytes` (which must outlive this object).
  [[nodiscard]] bool Open(std::string_view bytes, std::string* message);
  [[nodiscard]] bool HasStream(const char* name);
  // Reads the named top-level stream; false when it is missing, larger than
  // `max_bytes` or cannot be read.
  [[nodiscard]] bool ReadStream(const char* name, std::string* out, uint64_t max_bytes,
                                std::string* message);

 private:
  void* input_ = nullptr;   // GsfInput
  void* infile_ = nullptr;  // GsfInfile
};

}  // namespace convert

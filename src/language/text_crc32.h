#pragma once
// The term checksum under its language-layer names; the definition is in
// foundation, which the configuration store shares.

#include "foundation/text_crc32.h"

namespace language {

using foundation::TextCrc32;
using foundation::TextCrc32Update;

namespace internal {
using foundation::internal::kCrcTable;
}  // namespace internal

}  // namespace language

#pragma once
// Heap set-up for a short process (one search from the command line) that
// touches a few megabytes of fresh memory once. Every fresh page costs a page
// fault, which on virtual machines is dear; backed by huge pages, 512 pages
// cost one fault.

#include <cstddef>

namespace platform {

// Puts all threads on one heap, serves large blocks from it rather than from
// separate mappings, and asks the system to back the next `bytes` of the heap
// with huge pages where it allows that (transparent huge pages in "always" or
// "madvise" mode). Only address space is reserved; memory is taken as it is
// touched. Call once, before the work starts. Returns whether huge pages were
// asked for.
bool PrepareShortProcessHeap(size_t bytes);

// Gives the pages of freed heap blocks back to the system, so that memory a
// long process used once and freed does not stay counted as its own.
void ReturnFreeHeapPages();

}  // namespace platform

/*
 * Splits an mbox file into messages by pulling lines through a sliding window, so memory use does
 * not grow with the file. Open or Seek sets the position; Next and HeadersAt then take lines from
 * ReadLine, which calls Fill when the window holds no complete line. The file offset of the next
 * unread byte is window_offset_ + cursor_, and the offsets given to callers come from that sum. A
 * message ends where a "From " line after an empty line begins; that line is already consumed by
 * then, so its offset is kept for the following Next.
 */
#include "collection/mbox_reader.h"

#include <algorithm>
#include <cstring>

#include "collection/mail_header.h"

namespace collection {
namespace {

// Lines longer than this are still consumed whole; only their start is shown.
constexpr size_t kMaxLineShown = 64 * 1024;

}  // namespace

bool MboxReader::Open(std::string_view path) {
  file_.Close();
  window_.clear();
  window_.reserve(kWindowBytes);
  window_offset_ = read_offset_ = 0;
  cursor_ = 0;
  read_error_ = false;
  have_pending_from_ = false;
  previous_blank_ = true;
  started_ = false;
  fill_bytes_ = kWindowBytes;
  if (!file_.Open(path, platform::FileHandle::Access::kRead)) return false;
  const int64_t size = file_.Size();
  if (size < 0) return false;
  size_ = static_cast<uint64_t>(size);
  return true;
}

// An offset past the end is cut to size_, so the next read simply finds nothing. previous_blank_
// is set so that a "From " line exactly at `offset` counts as a message start.
void MboxReader::Seek(uint64_t offset) {
  window_.clear();
  window_offset_ = read_offset_ = std::min(offset, size_);
  cursor_ = 0;
  have_pending_from_ = false;
  previous_blank_ = true;
  started_ = false;
  fill_bytes_ = kWindowBytes;
}

// Moves the shared read position, so a caller in the middle of a Next sequence must Seek before
// going on. A line that would push the block past kMaxMailHeaderBytes is left out, though a
// shorter one after it may still fit.
bool MboxReader::HeadersAt(uint64_t offset, std::string* headers) {
  headers->clear();
  if (!file_.is_open() || offset >= size_) return false;
  Seek(offset);
  // A header block is a few kilobytes: read by the page, not by the window.
  fill_bytes_ = 4096;
  std::string_view line;
  uint64_t line_offset = 0;
  bool ok = ReadLine(&line, &line_offset) && IsMboxFromLine(line);
  while (ok && ReadLine(&line, &line_offset) && !line.empty()) {
    if (headers->size() + line.size() + 1 <= kMaxMailHeaderBytes) {
      headers->append(line);
      *headers += '\n';
    }
  }
  fill_bytes_ = kWindowBytes;
  return ok && !read_error_;
}

bool MboxReader::Fill() {
  if (read_offset_ >= size_) return false;
  // Drop what was consumed, keep the partial line.
  if (cursor_ > 0) {
    window_.erase(0, cursor_);
    window_offset_ += cursor_;
    cursor_ = 0;
  }
  // With cursor_ at 1,000,000 in a full window of 1,048,576 bytes, the 48,576 unread bytes have
  // moved to the front and up to 1,000,000 new ones fit behind them. The move invalidates line
  // views handed out earlier.
  const size_t room = kWindowBytes > window_.size() ? kWindowBytes - window_.size() : 0;
  if (room == 0) return false;
  const size_t want = static_cast<size_t>(
      std::min<uint64_t>(std::min(room, fill_bytes_), size_ - read_offset_));
  const size_t old = window_.size();
  window_.resize(old + want);
  const int64_t got = file_.ReadAt(read_offset_, window_.data() + old, want);
  if (got <= 0) {
    window_.resize(old);
    if (got < 0) read_error_ = true;
    // A file that shrank while it was read ends here.
    size_ = read_offset_;
    return false;
  }
  window_.resize(old + static_cast<size_t>(got));
  read_offset_ += static_cast<uint64_t>(got);
  return true;
}

bool MboxReader::ReadLine(std::string_view* line, uint64_t* line_offset) {
  for (;;) {
    const char* start = window_.data() + cursor_;
    const size_t avail = window_.size() - cursor_;
    const void* nl = avail > 0 ? std::memchr(start, '\n', avail) : nullptr;
    if (nl != nullptr) {
      const size_t len = static_cast<size_t>(static_cast<const char*>(nl) - start);
      *line_offset = window_offset_ + cursor_;
      // The carriage return is dropped only when the whole line is shown; in a cut line the last
      // shown byte is ordinary content.
      size_t shown = std::min(len, kMaxLineShown);
      if (shown == len && shown > 0 && start[shown - 1] == '\r') --shown;
      *line = std::string_view(start, shown);
      cursor_ += len + 1;
      return true;
    }
    if (avail >= kMaxLineShown) {
      // A very long line: show its start, then skip the rest of it without
      // keeping it in memory.
      *line_offset = window_offset_ + cursor_;
      // Copied now because the Fill calls below overwrite the bytes `start` points to.
      const std::string head(start, kMaxLineShown);
      cursor_ = window_.size();
      for (;;) {
        if (!Fill()) break;
        const void* end = std::memchr(window_.data(), '\n', window_.size());
        if (end != nullptr) {
          cursor_ = static_cast<size_t>(static_cast<const char*>(end) - window_.data()) + 1;
          break;
        }
        cursor_ = window_.size();
      }
      // The shown part must outlive the window refill: keep it in the window's
      // spare copy.
      long_line_ = head;
      *line = long_line_;
      return true;
    }
    if (!Fill()) {
      if (avail == 0) return false;
      // The last line of a file without a final line break.
      *line_offset = window_offset_ + cursor_;
      size_t shown = avail;
      if (start[shown - 1] == '\r') --shown;
      *line = std::string_view(start, shown);
      cursor_ = window_.size();
      return true;
    }
  }
}

bool MboxReader::Next(MboxMessage* message) {
  if (!file_.is_open()) return false;
  std::string_view line;
  uint64_t offset = 0;
  if (!have_pending_from_) {
    // Started with no pending "From " line means the last message was already returned.
    if (started_) return false;
    // Whatever precedes the first "From " line is not a message.
    for (;;) {
      if (!ReadLine(&line, &offset)) return false;
      const bool from = previous_blank_ && IsMboxFromLine(line);
      previous_blank_ = line.empty();
      if (from) break;
    }
    pending_from_offset_ = offset;
  }
  started_ = true;
  have_pending_from_ = false;
  message->offset = pending_from_offset_;
  message->headers.clear();
  message->header_offset = 0;
  bool in_headers = true;
  bool header_started = false;
  previous_blank_ = false;
  while (ReadLine(&line, &offset)) {
    if (!header_started) {
      message->header_offset = offset;
      header_started = true;
    }
    // Tested before the header handling, so the new "From " line never lands in this message's
    // headers. The empty line before it still belongs to this message.
    if (previous_blank_ && IsMboxFromLine(line)) {
      have_pending_from_ = true;
      pending_from_offset_ = offset;
      message->end = offset;
      previous_blank_ = false;
      return true;
    }
    if (in_headers) {
      if (line.empty()) {
        in_headers = false;
      } else if (message->headers.size() + line.size() + 1 <= kMaxMailHeaderBytes) {
        message->headers.append(line);
        message->headers += '\n';
      }
    }
    previous_blank_ = line.empty();
  }
  if (!header_started) message->header_offset = size_;
  // The last message is returned as true even if reading stopped on an error, with `end` where
  // reading stopped. Callers tell the two apart with read_error().
  message->end = size_;
  return true;
}

bool MboxReader::ReadRange(std::string_view path, uint64_t offset, uint64_t length,
                           std::string* out) {
  out->clear();
  platform::FileHandle file;
  if (!file.Open(path, platform::FileHandle::Access::kRead)) return false;
  try {
    out->resize(static_cast<size_t>(length));
  } catch (const std::exception&) {
    out->clear();
    return false;
  }
  // A range reaching past the end of the file gives a shorter `out` and still succeeds.
  const int64_t got = file.ReadAt(offset, out->data(), out->size());
  if (got < 0) {
    out->clear();
    return false;
  }
  out->resize(static_cast<size_t>(got));
  return true;
}

}  // namespace collection

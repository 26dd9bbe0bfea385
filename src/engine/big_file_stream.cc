/*
 * Reads, writes and copies index files through a stream that keeps its own 64-bit position and
 * passes it to every transfer on the file handle. Read, Write and Seek move that position, while
 * ReadExactAt leaves it alone. Writes and seeks are held to the stream's size limit, and failed
 * opens and writes are logged with the path. CopyFrom joins two streams piece by piece and can be
 * stopped on the way. CommitReplace puts a finished temporary file in place of the target, so the
 * temporary must be completely written before the call.
 */
#include "engine/big_file_stream.h"

#include <algorithm>
#include <vector>

#include "platform/files.h"

namespace engine {

std::unique_ptr<TBigFileStream> TBigFileStream::Create(std::string_view path, uint32_t mode,
                                                       foundation::TIndxLog* log) {
  auto stream = std::make_unique<TBigFileStream>(log);
  if (!stream->Open(path, mode)) return nullptr;
  return stream;
}

bool TBigFileStream::Open(std::string_view path, uint32_t mode) {
  path_ = std::string(path);
  position_ = 0;
  bool ok;
  // Tested first because the low two bits of 0xFFFF are 3, which the switch below would treat as
  // read-only. For the other modes those bits suffice: 34 & 3 is 2 (read/write) and 64 & 3 is 0
  // (read).
  if (mode == kModeCreate) {
    ok = file_.Open(path, platform::FileHandle::Access::kReadWrite, /*create=*/true,
                    /*truncate=*/true);
  } else {
    platform::FileHandle::Access access = platform::FileHandle::Access::kRead;
    switch (mode & 3) {
      case 1:
        access = platform::FileHandle::Access::kWrite;
        break;
      case 2:
        access = platform::FileHandle::Access::kReadWrite;
        break;
      default:
        break;
    }
    ok = file_.Open(path, access);
  }
  if (!ok) {
    foundation::LogWrite(log_, "Exception TBigFileStream.Create filename=" + path_);
  }
  return ok;
}

uint32_t TBigFileStream::Read(void* buffer, uint32_t n) {
  if (n == 0) return 0;
  const int64_t got = file_.ReadAt(position_, buffer, n);
  if (got <= 0) return 0;
  position_ += static_cast<uint64_t>(got);
  return static_cast<uint32_t>(got);
}

bool TBigFileStream::ReadExactAt(uint64_t pos, void* buffer, uint32_t n) const {
  if (n == 0) return true;
  return file_.ReadAt(pos, buffer, n) == static_cast<int64_t>(n);
}

uint32_t TBigFileStream::Write(const void* buffer, uint32_t n) {
  if (n == 0) return 0;
  // The first test keeps the subtraction from wrapping when the limit was lowered below the
  // position. With a limit of 100 and position 90, 10 bytes pass and 11 are refused whole.
  if (position_ > max_size_ || n > max_size_ - position_) {
    foundation::LogWrite(log_, "Exception TBigFileStream.Write: the file would grow past " +
                                   std::to_string(max_size_) + " bytes filename=" + path_);
    return 0;
  }
  const int64_t put = file_.WriteAt(position_, buffer, n);
  if (put <= 0) {
    foundation::LogWrite(log_, "Exception TBigFileStream.Write filename=" + path_);
    return 0;
  }
  // A short write moves the position by what was written; the caller has to compare the result
  // with n.
  position_ += static_cast<uint64_t>(put);
  return static_cast<uint32_t>(put);
}

int64_t TBigFileStream::Seek(int64_t distance, SeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case SeekOrigin::kBegin:
      base = 0;
      break;
    case SeekOrigin::kCurrent:
      base = static_cast<int64_t>(position_);
      break;
    case SeekOrigin::kEnd:
      base = file_.Size();
      if (base < 0) return -1;
      break;
  }
  const int64_t target = base + distance;
  // A target past the end of the file is accepted up to the limit. On -1 the position stays
  // unchanged.
  if (target < 0 || static_cast<uint64_t>(target) > max_size_) return -1;
  position_ = static_cast<uint64_t>(target);
  return target;
}

bool TBigFileStream::SetPosition(uint64_t pos) {
  if (pos > max_size_) return false;
  position_ = pos;
  return true;
}

bool TBigFileStream::Truncate(uint64_t size) {
  if (!file_.Truncate(size)) return false;
  // Keeps the position from pointing past the new end.
  if (position_ > size) position_ = size;
  return true;
}

// A return of 0 does not undo anything: pieces already written stay in this stream, and both
// positions stay where they got to. 150000 bytes go as 61440, 61440 and 27120.
uint64_t TBigFileStream::CopyFrom(TBigFileStream& source, uint64_t count, double* elapsed_seconds,
                                  TStopCheck* stop) {
  constexpr uint32_t kPiece = 61440;
  if (count == 0) {
    const int64_t size = source.Size();
    if (size <= 0) return 0;
    count = static_cast<uint64_t>(size);
    // Only a whole-file copy rewinds the source; with a count given, it goes on from its current
    // position.
    source.position_ = 0;
  }
  auto asked_to_stop = [&] {
    if (stop == nullptr) return false;
    const double waited = stop->IdleWait();
    // The time spent waiting is added to the caller's total, not stored over it.
    if (elapsed_seconds != nullptr) *elapsed_seconds += waited;
    return stop->Terminated();
  };
  std::vector<char> piece(std::min<uint64_t>(kPiece, count));
  uint64_t copied = 0;
  while (copied < count) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kPiece, count - copied));
    if (asked_to_stop()) return 0;
    if (source.Read(piece.data(), n) != n) {
      foundation::LogWrite(
          log_, "Exception TBigFileStream.CopyFrom: short read filename=" + source.path_);
      return 0;
    }
    if (asked_to_stop()) return 0;
    if (Write(piece.data(), n) != n) return 0;
    copied += n;
  }
  return copied;
}

bool CommitReplace(std::string_view temp_path, std::string_view target_path) {
  {
    platform::FileHandle temp;
    // The content must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (!temp.Open(temp_path, platform::FileHandle::Access::kRead) || !temp.Sync()) return false;
  }
  // On failure the temporary file is left for the caller to deal with.
  if (!platform::RenameFile(temp_path, target_path)) return false;
  (void)platform::SyncDir(FolderOf(target_path));
  return true;
}

std::string FolderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // Keeps the slash, so a file name can be appended directly: "idx/a.dat" gives "idx/" and
  // "/a.dat" gives "/".
  return std::string(path.substr(0, slash + 1));
}

}  // namespace engine

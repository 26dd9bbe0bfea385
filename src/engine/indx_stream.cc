/*
 * Keeps one dictionary level as a pair of files, word records sorted by term and the posting
 * blocks they point to, and looks terms up in it. A replace makes the new files durable, then
 * writes a journal naming both renames; the recovery routine that also runs when a level is opened
 * for writing then carries them out. Replacing and emptying close the shared streams, change the
 * files by path and reopen them, so stream pointers taken earlier become invalid. A lookup that
 * misses still returns the 1-based record number where the term belongs.
 */
#include "engine/indx_stream.h"

#include <vector>

#include "platform/file_stream.h"
#include "platform/files.h"

namespace engine {
namespace {

std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A file that is already gone counts as removed, so emptying a level can be repeated.
bool RemoveIfPresent(const std::string& path) {
  return !platform::FileExists(path) || platform::RemoveFile(path);
}

}  // namespace

std::string ReplaceJournalPath(std::string_view words_path) {
  return std::string(words_path) + "_r";
}

bool RecoverLevelReplace(std::string_view words_path, foundation::TIndxLog* log) {
  const std::string journal = ReplaceJournalPath(words_path);
  if (!platform::FileExists(journal)) return true;
  std::string text;
  if (!platform::ReadFile(journal, &text, 4096)) {
    foundation::LogWrite(log, "Exception TINDXSTREAM.Recover: cannot read filename=" + journal);
    return false;
  }
  const std::string folder = FolderOf(words_path);
  // Lines "<from name>\t<to name>", postings first. A rename already done leaves
  // no source behind, so replaying the journal is safe any number of times.
  size_t start = 0;
  // The journal is deleted only if this stays true; otherwise it remains, and the next open for
  // writing tries again.
  bool ok = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline runs to the end of the text; start then passes the size and
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t tab = line.find('\t');
    // Only bare file names are accepted, which keeps both ends of a rename inside the level's
    // folder.
    const auto plain_name = [](std::string_view name) {
      return !name.empty() && name != "." && name != ".." &&
             name.find('/') == std::string_view::npos;
    };
    if (tab == std::string::npos || !plain_name(std::string_view(line).substr(0, tab)) ||
        !plain_name(std::string_view(line).substr(tab + 1))) {
      foundation::LogWrite(log, "Exception TINDXSTREAM.Recover: bad journal filename=" + journal);
      ok = false;
      break;
    }
    const std::string from = folder + line.substr(0, tab);
    const std::string to = folder + line.substr(tab + 1);
    if (platform::FileExists(from) && !platform::RenameFile(from, to)) ok = false;
  }
  if (ok) {
    foundation::LogWrite(log, "[INDX_OPEN] Finished an interrupted dictionary replace filename=" +
                                  std::string(words_path));
    (void)platform::RemoveFile(journal);
    (void)platform::SyncDir(folder);
  }
  return ok;
}

bool TINDXSTREAM::Create(std::string_view words_path, bool read_only,
                         std::string_view postings_path) {
  Close();
  words_path_ = std::string(words_path);
  postings_path_ = std::string(postings_path);
  read_only_ = read_only;
  // Recovery renames files, so a read-only open skips it. For a writer it must come before the
  // files are opened, or the streams could hold the old pair.
  if (!read_only && !RecoverLevelReplace(words_path_, log_)) return false;
  return OpenFiles(read_only);
}

bool TINDXSTREAM::OpenFiles(bool read_only) {
  auto open_one = [&](const std::string& path) -> std::unique_ptr<TBigFileStream> {
    std::unique_ptr<TBigFileStream> stream;
    if (!platform::FileExists(path)) {
      stream = TBigFileStream::Create(path, kModeCreate, log_);
      if (stream) {
        stream->Close();
        stream = TBigFileStream::Create(path, kModeReadWriteDenyWrite, log_);
      }
    } else {
      stream =
          TBigFileStream::Create(path, read_only ? kModeReadShared : kModeReadWriteDenyWrite, log_);
    }
    if (stream) stream->set_max_size(kMaxStreamSize);
    return stream;
  };
  words_ = open_one(words_path_);
  postings_ = open_one(postings_path_);
  // The level opens as a pair or not at all: if one stream fails, the other is dropped too.
  if (!words_ || !postings_) {
    Close();
    return false;
  }
  return true;
}

void TINDXSTREAM::Close() {
  words_.reset();
  postings_.reset();
}

uint32_t TINDXSTREAM::RecordCount() const {
  if (!words_) return 0;
  const int64_t size = words_->Size();
  // The division ignores an incomplete record at the end: 50 bytes with 20-byte records count as
  // 2.
  return size <= 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(size) / kWordRecordSize);
}

bool TINDXSTREAM::ReadTermCode(uint32_t k, int32_t* term) const {
  WordRecord record;
  if (!ReadRecord(k, &record)) return false;
  *term = record.term;
  return true;
}

bool TINDXSTREAM::ReadRecord(uint32_t k, WordRecord* record) const {
  // A record past the end (or cut short) cannot be read whole: the read
  // itself is the bounds check, without asking the file's size each time.
  if (k == 0 || !words_) return false;
  char buf[kWordRecordSize];
  // Record k starts at (k - 1) * 20, so record 3 is read from byte 40. Widening to 64 bits before
  // multiplying keeps large record numbers from wrapping.
  if (!words_->ReadExactAt(static_cast<uint64_t>(k - 1) * kWordRecordSize, buf, kWordRecordSize)) {
    return false;
  }
  *record = DecodeWordRecord(buf);
  return true;
}

bool TINDXSTREAM::ReplaceBy(std::string_view new_words_path, std::string_view new_postings_path) {
  const std::string folder = FolderOf(words_path_);
  // The journal holds names without folders, and recovery resolves them all against the words
  // file's folder, so files from elsewhere could not be found again.
  if (FolderOf(new_words_path) != folder || FolderOf(new_postings_path) != folder) {
    foundation::LogWrite(log_, "Exception TINDXSTREAM.ReplaceBy: files in another folder");
    return false;
  }
  // Both files are synced before the journal exists, because once it is written a recovery will
  // rename them over the old level without looking at their contents.
  for (std::string_view path : {new_words_path, new_postings_path}) {
    platform::FileHandle file;
    if (!file.Open(path, platform::FileHandle::Access::kRead) || !file.Sync()) {
      foundation::LogWrite(log_, "Exception TINDXSTREAM.ReplaceBy filename=" + std::string(path));
      return false;
    }
  }
  const std::string journal = ReplaceJournalPath(words_path_);
  const std::string text = BaseName(new_postings_path) + "\t" + BaseName(postings_path_) + "\n" +
                           BaseName(new_words_path) + "\t" + BaseName(words_path_) + "\n";
  if (!platform::WriteFileAtomic(journal, text)) {
    foundation::LogWrite(log_, "Exception TINDXSTREAM.ReplaceBy: journal filename=" + journal);
    return false;
  }
  // The streams must let go of the old files before the renames put new ones under the same names.
  Close();
  if (!RecoverLevelReplace(words_path_, log_)) {
    foundation::LogWrite(log_, "Exception TINDXSTREAM.ReplaceBy filename=" + words_path_);
    (void)OpenFiles(false);
    return false;
  }
  return OpenFiles(false);
}

bool TINDXSTREAM::Empty() {
  Close();
  // The postings file is touched only after the words file is gone; if that removal fails, the
  // remaining records keep the blocks they point to.
  const bool removed = RemoveIfPresent(words_path_) && RemoveIfPresent(postings_path_);
  (void)platform::SyncDir(FolderOf(words_path_));
  if (!removed) {
    foundation::LogWrite(log_, "Exception TINDXSTREAM.Empty filename=" + words_path_);
  }
  return OpenFiles(false) && removed;
}

bool TINDXSTREAM::Validate(std::string* why) const {
  if (!is_open()) {
    *why = "level not open";
    return false;
  }
  const int64_t words_size = words_->Size();
  const int64_t postings_size = postings_->Size();
  if (words_size < 0 || postings_size < 0) {
    *why = "size unreadable";
    return false;
  }
  if (words_size % kWordRecordSize != 0) {
    *why = "words file of " + std::to_string(words_size) + " bytes is not whole records";
    return false;
  }
  constexpr uint32_t kBatch = 50000;
  // Records are read in batches to bound memory: 120000 records take reads of 50000, 50000 and
  // 20000.
  std::vector<char> buf(static_cast<size_t>(kBatch) * kWordRecordSize);
  const uint64_t count = static_cast<uint64_t>(words_size) / kWordRecordSize;
  bool first = true;
  int32_t previous = 0;
  for (uint64_t done = 0; done < count;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kBatch, count - done));
    if (!words_->ReadExactAt(done * kWordRecordSize, buf.data(), n * kWordRecordSize)) {
      *why = "words file unreadable";
      return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
      const WordRecord r = DecodeWordRecord(buf.data() + static_cast<size_t>(i) * kWordRecordSize);
      const uint64_t number = done + i + 1;
      // Length is checked before it is subtracted, so the difference cannot be negative and no sum
      // can overflow. With 1000 bytes of postings and a length of 100, offset 900 passes and 901
      // fails.
      if (r.offset < 0 || r.length < 0 || r.docs < 0 || r.positions < 0 ||
          r.length > postings_size || r.offset > postings_size - r.length) {
        *why = "word record " + std::to_string(number) + " points outside the postings file";
        return false;
      }
      // Equal terms fail as well, since the binary search expects each term once. The separate
      // flag is needed because any 32-bit value may be a valid first term.
      if (!first && r.term <= previous) {
        *why = "word record " + std::to_string(number) + " out of order";
        return false;
      }
      first = false;
      previous = r.term;
    }
    done += n;
  }
  return true;
}

uint32_t FindWordInFile(const TINDXSTREAM& level, int32_t term, uint32_t hint, bool range_check,
                        bool* found) {
  *found = false;
  const uint32_t count = level.RecordCount();
  if (count == 0) return 1;
  int32_t probe = 0;
  // Settles terms at or beyond either end with at most two record reads.
  if (range_check) {
    if (!level.ReadTermCode(1, &probe)) return 0;
    if (term < probe) return 1;
    if (term == probe) {
      *found = true;
      return 1;
    }
    if (!level.ReadTermCode(count, &probe)) return 0;
    if (term > probe) return count + 1;
    if (term == probe) {
      *found = true;
      return count;
    }
  }
  uint32_t low = hint >= 2 && hint < count ? hint : 1;
  uint32_t high = count;
  // The hint is only a lower bound when it really lies below the term.
  if (low > 1) {
    // Costs one extra read, but a hint that lies too far on only widens the search back to record
    // 1 instead of missing the term.
    if (!level.ReadTermCode(low, &probe)) return 0;
    if (probe > term) low = 1;
  }
  // Records below low have smaller terms and records above high larger ones, so on a miss low is
  // the insertion point. With terms 10, 20, 30, 40 and 25 sought, middle 2 moves low to 3, middle
  // 3 moves high to 2, and 3 is returned.
  while (low <= high) {
    const uint32_t middle = low + (high - low) / 2;
    if (!level.ReadTermCode(middle, &probe)) return 0;
    if (probe == term) {
      *found = true;
      return middle;
    }
    if (probe < term) {
      low = middle + 1;
    } else {
      if (middle == 1) break;
      high = middle - 1;
    }
  }
  return low;
}

uint32_t ScanWordRecords(const char* records, uint32_t count, int32_t term, uint32_t hint,
                         bool backward, bool* found) {
  *found = false;
  auto term_at = [&](uint32_t k) {
    return DecodeWordRecord(records + static_cast<size_t>(k - 1) * kWordRecordSize).term;
  };
  // The backward scan suits terms near the end and ignores the hint. With terms 10, 20, 30 and 25
  // sought, k stops at 2 and 3 is returned; an empty array gives 1.
  if (backward) {
    uint32_t k = count;
    while (k >= 1 && term_at(k) > term) --k;
    if (k >= 1 && term_at(k) == term) {
      *found = true;
      return k;
    }
    return k + 1;
  }
  // Unlike the file search, this trusts the hint: records before it are never looked at, so it
  // must not lie past the place where the term belongs. A hint of 0 starts at record 1.
  uint32_t k = hint >= 1 ? hint : 1;
  while (k <= count && term_at(k) < term) ++k;
  if (k <= count && term_at(k) == term) *found = true;
  return k;
}

}  // namespace engine

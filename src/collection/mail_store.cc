/*
 * Finds the mail folders of the user, lists their messages one by one and gives each an id by
 * which it can be opened again. LogOn fills folders_; NextMessage then walks that list, with one
 * folder open at a time, and takes messages from a list of Maildir file names or from the mbox
 * reader. An id is the hex text of the folder's path and a name within the folder. For mbox that
 * name rests on a header digest and a copy number, so listing, OpenById and MboxNames must all
 * count in file order and leave out expunged messages.
 */
#include "collection/mail_store.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "collection/app_profiles.h"
#include "foundation/file_helpers.h"
#include "platform/dir_stream.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/xdg.h"

namespace collection {
namespace {

// Folder trees deeper than this are not followed further.
constexpr int kMaxFolderDepth = 24;

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One of the two folders is enough.
bool IsMaildirFolder(const std::string& dir) {
  return platform::DirExists(dir + "cur/") || platform::DirExists(dir + "new/");
}

// Entries of a folder in a stable order, without links (a link could lead out
// of the store or round in a loop).
std::vector<platform::DirEntry> SortedEntries(const std::string& dir) {
  std::vector<platform::DirEntry> entries;
  // A folder that cannot be listed is treated like an empty one.
  if (!platform::ListDir(dir, &entries)) return {};
  std::erase_if(entries, [](const platform::DirEntry& e) { return e.is_symlink; });
  // The order decides in which order folders and messages are handed out, so it must not depend on
  // the order the file system returns.
  std::sort(
      entries.begin(), entries.end(),
      [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  return entries;
}

// An mbox file starts with a "From " line; Thunderbird keeps its summaries
// (.msf) and settings beside the folders.
bool LooksLikeMbox(const std::string& path) {
  if (EndsWith(path, ".msf")) return false;
  // An empty file fails this test as well, so an mbox without messages is not listed until it has
  // one and LogOn runs again.
  std::string head;
  if (!platform::ReadFileHead(path, &head, 5)) return false;
  return head == "From ";
}

// A folder's name as the mail items show it (Windows-1251 text), made of the
// names of its files and folders.
std::string ShownFolderName(std::string_view names) {
  // Characters that Windows-1251 lacks become "?", so two folders may show the same name. Ids are
  // built from the path, not from this text.
  return platform::Utf8ToCp1251Lossy(names, '?');
}

char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// These fields are rewritten by mail programs when a message is read, tagged or moved. Were they
// part of the digest, such a change would give the message a new id. The name is compared whole
// and without regard to case.
bool IsVolatileHeader(std::string_view name) {
  static constexpr std::string_view kVolatile[] = {"status",
                                                   "x-status",
                                                   "x-mozilla-status",
                                                   "x-mozilla-status2",
                                                   "x-mozilla-keys",
                                                   "x-keywords",
                                                   "x-uid",
                                                   "content-length",
                                                   "lines"};
  std::string lower(name);
  for (char& c : lower) c = ToLowerAscii(c);
  for (std::string_view v : kVolatile)
    if (lower == v) return true;
  return false;
}

// The name of an mbox message inside its folder: the digest of its headers,
// and for a further identical copy its number.
std::string MboxUnique(uint64_t digest, int copy) {
  // The longest result is 16 digits, a dash and the digits of an int, which fits with room to
  // spare. The first copy has no suffix; the second ends in "-2".
  char unique[40];
  if (copy == 1)
    std::snprintf(unique, sizeof unique, "%016llX", static_cast<unsigned long long>(digest));
  else
    std::snprintf(unique, sizeof unique, "%016llX-%d", static_cast<unsigned long long>(digest),
                  copy);
  return unique;
}

}  // namespace

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned so that values from 128 up give valid indexes. For example,
  // "~/" becomes "7E2F".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Accepts both letter cases. An odd length or a character that is no hex digit gives false, and in
// the second case `out` keeps the bytes decoded so far. Empty input succeeds with an empty result.
bool HexDecode(std::string_view hex, std::string* out) {
  out->clear();
  if (hex.size() % 2 != 0) return false;
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

TLocalMailStore::TLocalMailStore(foundation::TIndxLog* log, std::string home)
    : log_(log), home_(foundation::IncludeTrailingSlash(home)) {}

void TLocalMailStore::Log(std::string_view text) const { foundation::LogWrite(log_, text); }

// The part after the colon holds the flags, which change when a message is read or answered.
// "1700.a.host:2,S" and "1700.a.host" both give "1700.a.host", so the id also survives the move
// from new/ to cur/.
std::string_view TLocalMailStore::MaildirUniqueName(std::string_view file_name) {
  const size_t colon = file_name.find(':');
  return colon == std::string_view::npos ? file_name : file_name.substr(0, colon);
}

// The result becomes part of stored ids: a change to the field order, the separators or the list
// of volatile fields changes the id of mbox messages.
uint64_t TLocalMailStore::HeaderDigest(std::string_view headers) {
  // 64-bit FNV-1a over the fields in order, names lower-cased.
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](std::string_view bytes) {
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  };
  ForEachHeaderField(headers, [&](std::string_view name, std::string_view value) {
    if (IsVolatileHeader(name)) return;
    std::string lower(name);
    for (char& c : lower) c = ToLowerAscii(c);
    // The colon and the line end are mixed in to keep name and value apart; without them,
    // different splits of the same characters would give the same digest.
    mix(lower);
    mix(":");
    mix(value);
    mix("\n");
  });
  return h;
}

// With the home /home/u/, the folder /home/u/Maildir/ and the name "1700.a.host" give the hex form
// of "~/Maildir/", a line feed and "1700.a.host". OpenById undoes these steps, so the two must
// change together.
std::string TLocalMailStore::EntryId(std::string_view folder_path, std::string_view unique) const {
  std::string identity;
  // Inside the home folder the identity is relative to it: shorter, and it
  // survives a renamed home.
  if (folder_path.compare(0, home_.size(), home_) == 0)
    identity = "~/" + std::string(folder_path.substr(home_.size()));
  else
    identity = std::string(folder_path);
  identity += '\n';
  identity += unique;
  return HexText(identity);
}

// Adds the folder itself if it holds messages, then those below it. A folder without cur/ or new/
// is not listed but is still searched.
void TLocalMailStore::AddMaildirTree(const std::string& root, const std::string& name, int depth) {
  if (depth > kMaxFolderDepth) return;
  if (IsMaildirFolder(root)) folders_.push_back({ShownFolderName(name), root, true});
  for (const platform::DirEntry& e : SortedEntries(root)) {
    // These three hold the messages of the folder itself and are not folders of their own.
    if (!e.is_dir || e.name == "cur" || e.name == "new" || e.name == "tmp") continue;
    const std::string sub = root + e.name + "/";
    if (e.name.front() == '.') {
      // Maildir++: ".Work.Projects" is the folder Work/Projects.
      if (depth != 0 || e.name.size() < 2 || !IsMaildirFolder(sub)) continue;
      std::string shown = e.name.substr(1);
      std::replace(shown.begin(), shown.end(), '.', '/');
      folders_.push_back({ShownFolderName(name + "/" + shown), sub, true});
    } else {
      AddMaildirTree(sub, name + "/" + e.name, depth + 1);
    }
  }
}

// Subfolders lie in a directory named after the mbox file with ".sbd" added. "Inbox.sbd/Work" in
// the account "Local Folders" is therefore shown as "Local Folders/Inbox/Work". Other directories
// count only if they are in Maildir form.
void TLocalMailStore::AddMboxTree(const std::string& dir, const std::string& name, int depth) {
  if (depth > kMaxFolderDepth) return;
  for (const platform::DirEntry& e : SortedEntries(dir)) {
    const std::string path = dir + e.name;
    if (e.is_dir) {
      if (EndsWith(e.name, ".sbd")) {
        AddMboxTree(path + "/", name + "/" + e.name.substr(0, e.name.size() - 4), depth + 1);
      } else if (IsMaildirFolder(path + "/")) {
        // A profile that keeps its folders in Maildir form.
        AddMaildirTree(path + "/", name + "/" + e.name, depth + 1);
      }
    } else if (LooksLikeMbox(path)) {
      folders_.push_back({ShownFolderName(name + "/" + e.name), path, false});
    }
  }
}

void TLocalMailStore::AddThunderbirdProfiles(const std::string& home) {
  for (const std::string& profile : ThunderbirdProfiles(home, log_)) {
    // A profile is counted as a store when it has at least one of the two mail directories, even
    // if no folder is found in them.
    bool any = false;
    for (const char* kind : {"Mail/", "ImapMail/"}) {
      const std::string dir = profile + kind;
      if (!platform::DirExists(dir)) continue;
      any = true;
      // Each account is a directory of its own; files lying beside the accounts are not looked at.
      // The depth starts at 1, since the account is already one level down.
      for (const platform::DirEntry& account : SortedEntries(dir))
        if (account.is_dir) AddMboxTree(dir + account.name + "/", account.name, 1);
    }
    if (any) stores_.push_back(profile);
  }
}

// Builds the folder list anew and sets the walk to its start. After an exception the folders found
// up to then are kept, and the result is true if there is at least one.
bool TLocalMailStore::LogOn() {
  LogOff();
  folders_.clear();
  stores_.clear();
  try {
    const std::string maildir = home_ + "Maildir/";
    if (platform::DirExists(maildir)) {
      stores_.push_back(maildir);
      AddMaildirTree(maildir, "Maildir", 0);
    }
    const std::string evolution = platform::XdgDataHome() + "evolution/mail/local/";
    if (platform::DirExists(evolution)) {
      stores_.push_back(evolution);
      AddMaildirTree(evolution, "On This Computer", 0);
    }
    AddThunderbirdProfiles(home_);
  } catch (const std::exception& e) {
    Log(std::string("Exception TLocalMailStore.LogOn ") + e.what());
  }
  folder_index_ = 0;
  folder_open_ = false;
  return !folders_.empty();
}

// Ends the walk through the open folder but leaves folders_ and stores_ as they are, so OpenById
// can still use them.
void TLocalMailStore::LogOff() {
  folder_open_ = false;
  maildir_names_.clear();
  maildir_index_ = 0;
  mbox_seen_.clear();
  (void)mbox_.Open("");
}

// The state of the previous folder is cleared first. This matters most for mbox_seen_: copy
// numbers count within one folder, and a leftover count would change the ids in the next.
bool TLocalMailStore::OpenFolder(size_t index) {
  const MailStoreFolder& folder = folders_[index];
  maildir_names_.clear();
  maildir_index_ = 0;
  mbox_seen_.clear();
  if (folder.maildir) {
    for (const char* sub : {"cur/", "new/"}) {
      // The names are collected once, with "cur/" or "new/" in front. A file that disappears
      // before its turn is skipped when FillMaildirMessage does not find it.
      for (const platform::DirEntry& e : SortedEntries(folder.path + sub))
        if (!e.is_dir && e.name.front() != '.') maildir_names_.push_back(sub + e.name);
    }
    return true;
  }
  if (!mbox_.Open(folder.path)) {
    Log("[MAIL] Cannot open the mail folder " + folder.path);
    return false;
  }
  return true;
}

// `relative` must begin with "cur/" or "new/": both are four characters long, which is what the
// cut at 4 below relies on.
bool TLocalMailStore::FillMaildirMessage(const MailStoreFolder& folder, const std::string& relative,
                                         MailStoreMessage* message) const {
  const std::string path = folder.path + relative;
  const platform::FileInfo info = platform::GetFileInfo(path);
  if (!info.exists || info.is_dir) return false;
  std::string head;
  if (!platform::ReadFileHead(path, &head, kMaxMailHeaderBytes)) return false;
  // Only the header block is kept, so text from the body is not taken for header fields.
  head.resize(MailHeaderLength(head));
  const std::string_view file_name = std::string_view(relative).substr(4);
  message->entry_id = EntryId(folder.path, MaildirUniqueName(file_name));
  message->folder_name = folder.name;
  message->path = path;
  message->offset = 0;
  message->length = info.size;
  ParseMailHeaders(head, &message->header);
  // Without a readable date in the headers, the file's modification time takes its place.
  if (message->header.date == 0)
    message->header.date = platform::UnixNanosToLocalDateTime(info.mtime_ns);
  return true;
}

// Must be called once for each message that is not expunged, in file order and with a `seen` that
// was empty at the start of the folder, as the copy number in the id comes from that count.
void TLocalMailStore::FillMboxMessage(const MailStoreFolder& folder, const MboxMessage& m,
                                      std::unordered_map<uint64_t, int>* seen,
                                      MailStoreMessage* message) const {
  const uint64_t digest = HeaderDigest(m.headers);
  // Identical copies of one message in a folder are told apart by their order.
  const int copy = ++(*seen)[digest];
  message->entry_id = EntryId(folder.path, MboxUnique(digest, copy));
  message->folder_name = folder.name;
  message->path = folder.path;
  message->offset = m.header_offset;
  // With headers at 100 and the end at 350 the length is 250. An end that does not lie beyond the
  // headers gives 0, where the unsigned subtraction would wrap to a huge number.
  message->length = m.end > m.header_offset ? m.end - m.header_offset : 0;
  ParseMailHeaders(m.headers, &message->header);
}

bool TLocalMailStore::NextInMaildir(MailStoreMessage* message) {
  const MailStoreFolder& folder = folders_[folder_index_];
  while (maildir_index_ < maildir_names_.size()) {
    const std::string& relative = maildir_names_[maildir_index_++];
    if (FillMaildirMessage(folder, relative, message)) return true;
  }
  return false;
}

// Reads the value of X-Mozilla-Status as hex and tests the bit 0x0008: "0009" is expunged, "0001"
// is not. A value with any other character is ignored, and if the field is repeated the last
// readable one decides.
bool TLocalMailStore::IsExpunged(std::string_view headers) {
  bool expunged = false;
  ForEachHeaderField(headers, [&](std::string_view name, std::string_view value) {
    // The length of "x-mozilla-status"; this cheap test drops most fields before a lower-case copy
    // is made.
    if (name.size() != 16) return;
    std::string lower(name);
    for (char& c : lower) c = ToLowerAscii(c);
    if (lower != "x-mozilla-status") return;
    unsigned flags = 0;
    for (char c : value) {
      const char l = ToLowerAscii(c);
      if (l >= '0' && l <= '9')
        flags = flags * 16 + static_cast<unsigned>(l - '0');
      else if (l >= 'a' && l <= 'f')
        flags = flags * 16 + static_cast<unsigned>(l - 'a' + 10);
      else if (l != ' ' && l != '\t')
        return;
    }
    expunged = (flags & 0x0008u) != 0;
  });
  return expunged;
}

// After a stop the list stays empty. After a read error the result is false, but `out` holds the
// names found up to that point.
bool TLocalMailStore::MboxUniqueNames(std::string_view path, std::vector<std::string>* out,
                                      const std::atomic<bool>* stop) {
  out->clear();
  std::vector<MboxMark> marks;
  uint64_t end = 0;
  const bool read = ReadMboxMarks(path, 0, &marks, &end, stop);
  if (stop != nullptr && stop->load()) return false;
  *out = MboxNames(marks);
  return read;
}

// Appends to `marks` without clearing them, so a caller can go on from an earlier `end`. On a stop
// or a read error the marks gathered so far remain in the list.
bool TLocalMailStore::ReadMboxMarks(std::string_view path, uint64_t from,
                                    std::vector<MboxMark>* marks, uint64_t* end,
                                    const std::atomic<bool>* stop) {
  *end = from;
  MboxReader reader;
  if (!reader.Open(path)) return false;
  reader.Seek(from);
  MboxMessage m;
  while (reader.Next(&m)) {
    if (stop != nullptr && stop->load()) return false;
    marks->push_back(MboxMark{m.offset, HeaderDigest(m.headers), IsExpunged(m.headers)});
    *end = m.end;
  }
  // Bytes after the last message are counted as read, so a file without any message still gives
  // its full size as the end.
  if (reader.size() > *end) *end = reader.size();
  return !reader.read_error();
}

// Reads the headers again at the known offsets and updates the marks in place, without searching
// for message starts. When it returns false, the marks before the failing one may already hold new
// values.
bool TLocalMailStore::RefreshMboxMarks(std::string_view path, std::vector<MboxMark>* marks,
                                       const std::atomic<bool>* stop) {
  MboxReader reader;
  if (!reader.Open(path)) return false;
  std::string headers;
  for (MboxMark& mark : *marks) {
    if (stop != nullptr && stop->load()) return false;
    if (!reader.HeadersAt(mark.offset, &headers)) return false;
    mark.digest = HeaderDigest(headers);
    mark.expunged = IsExpunged(headers);
  }
  return true;
}

// Expunged marks are left out before counting, just as in the listing. If marks have the digests
// A, A (expunged) and A, the names are A and A-2.
std::vector<std::string> TLocalMailStore::MboxNames(const std::vector<MboxMark>& marks) {
  std::vector<std::string> names;
  names.reserve(marks.size());
  std::unordered_map<uint64_t, int> seen;
  for (const MboxMark& mark : marks) {
    if (mark.expunged) continue;
    names.push_back(MboxUnique(mark.digest, ++seen[mark.digest]));
  }
  return names;
}

// A read error is logged and ends this folder only; the messages already handed out stand, and
// NextMessage goes on with the next folder.
bool TLocalMailStore::NextInMbox(MailStoreMessage* message) {
  MboxMessage m;
  do {
    if (!mbox_.Next(&m)) {
      if (mbox_.read_error())
        Log("[MAIL] Read error in the mail folder " + folders_[folder_index_].path);
      return false;
    }
  } while (IsExpunged(m.headers));
  FillMboxMessage(folders_[folder_index_], m, &mbox_seen_, message);
  return true;
}

// Goes on through the folders until one yields a message. A folder that cannot be opened is passed
// over, and one that is used up is left by moving the index and clearing folder_open_ together.
bool TLocalMailStore::NextMessage(MailStoreMessage* message) {
  try {
    while (folder_index_ < folders_.size()) {
      if (!folder_open_) {
        folder_open_ = true;
        if (!OpenFolder(folder_index_)) {
          ++folder_index_;
          folder_open_ = false;
          continue;
        }
      }
      const bool got =
          folders_[folder_index_].maildir ? NextInMaildir(message) : NextInMbox(message);
      if (got) return true;
      ++folder_index_;
      folder_open_ = false;
    }
  } catch (const std::exception& e) {
    Log(std::string("Exception TLocalMailStore.NextMessage ") + e.what());
  }
  return false;
}

// Takes the id apart again and looks for the message as it is now. A Maildir message is found by
// its file name without flags; an mbox has to be read from its start, because the copy number is
// known only after counting the messages before it.
bool TLocalMailStore::OpenById(std::string_view entry_id, MailStoreMessage* message) {
  try {
    std::string identity;
    if (!HexDecode(entry_id, &identity)) return false;
    const size_t nl = identity.find('\n');
    if (nl == std::string::npos) return false;
    std::string path = identity.substr(0, nl);
    const std::string unique = identity.substr(nl + 1);
    if (path.rfind("~/", 0) == 0) path = home_ + path.substr(2);
    // Maildir and mbox names do not contain a slash, so an id with one cannot belong to a message
    // here.
    if (unique.empty() || unique.find('/') != std::string::npos) return false;
    // Only a folder of the stores: an id never opens any other file.
    if (folders_.empty()) (void)LogOn();
    const auto known = std::find_if(folders_.begin(), folders_.end(),
                                    [&](const MailStoreFolder& f) { return f.path == path; });
    if (known == folders_.end()) return false;
    const MailStoreFolder folder = *known;
    if (folder.maildir) {
      for (const char* sub : {"cur/", "new/"}) {
        for (const platform::DirEntry& e : SortedEntries(path + sub)) {
          if (e.is_dir || MaildirUniqueName(e.name) != unique) continue;
          return FillMaildirMessage(folder, sub + e.name, message);
        }
      }
      return false;
    }
    // A reader of its own leaves mbox_ and the position of a running walk untouched.
    MboxReader reader;
    if (!reader.Open(path)) return false;
    std::unordered_map<uint64_t, int> seen;
    MboxMessage m;
    while (reader.Next(&m)) {
      if (IsExpunged(m.headers)) continue;
      FillMboxMessage(folder, m, &seen, message);
      if (message->entry_id == entry_id) return true;
    }
  } catch (const std::exception& e) {
    Log(std::string("Exception TLocalMailStore.OpenById ") + e.what());
  }
  return false;
}

// Works for both kinds of folder, since a Maildir message is the range from 0 to the size of its
// file. A message longer than `max_bytes` is cut at that length.
bool TLocalMailStore::ReadMessage(const MailStoreMessage& message, uint64_t max_bytes,
                                  std::string* out) {
  return MboxReader::ReadRange(message.path, message.offset, std::min(message.length, max_bytes),
                               out);
}

}  // namespace collection

#pragma once
// The records the collectors hand to the index engine: one collected item
// (TSpiderFile) and one pending real-time change (TFlash_Rec).

#include <cstdint>
#include <string>
#include <vector>

namespace collection {

class TINDXDirsSpider;

// Actions of a real-time item.
enum SpiderAction : int32_t {
  kActionNone = 0,
  kActionDelete = 1,        // delete the document
  kActionIndex = 2,         // index it
  kActionDeleteFolder = 4,  // delete every document under the folder or archive
  kActionPruneFolder = 5,   // delete the documents under the folder whose files are gone
};

// Actions of a pending change in the flash list.
enum FlashAction : int32_t {
  kFlashDeleteFile = 1,
  kFlashIndexFile = 2,
  kFlashWalkFolder = 3,  // a new folder or archive to walk
  kFlashDeleteFolder = 4,
  // After lost change notices: documents under the folder whose files are gone
  // are deleted (a walk of the folder, action 3, finds the new and changed ones).
  kFlashPruneFolder = 5,
};

// 1 January 1980 00:01: the date of archive members whose archive date is unknown.
inline constexpr double kDefaultArchiveDate = 29221.0 + 1.0 / 1440.0;

// One collected item. The engine owns the record and passes the same one to
// every call; the spider fills it and clears what a source does not use.
struct TSpiderFile {
  // The walker that produced the item (its archive state, folder terms and user
  // list are read from it), or none.
  TINDXDirsSpider* Source = nullptr;
  int32_t Size = 0;  // bytes (low 32 bits); mail: text length; history: page text length
  std::string FileName;
  double Date = 0;  // local date-time, days since 30 December 1899
  std::string Body;
  uint8_t BodyRead = 0;
  uint8_t Group = 0;
  uint8_t FormatId = 0;
  uint8_t InArchive = 0;
  std::string MailTitle;
  std::string SenderName;
  std::string SenderAddress;
  int32_t Importance = 0;
  std::string AudioTitle;
  std::string AudioArtist;
  std::string AudioAlbum;
  std::string AudioGenre;
  int32_t Duration = -1;  // milliseconds, -1 when unknown
  std::string Url;
  std::string PageTitle;
  std::string MailFolder;
  std::string Recipient;
  std::string ItemId;
  int32_t MailNumber = 0;
  uint8_t ReadFromArchive = 0;
  uint8_t FlashItem = 0;
  int32_t Action = kActionNone;
  // The pending change the item came from (TFlash_Rec::seq), 0 when none: the
  // change is finished when the item has been indexed.
  uint64_t FlashSeq = 0;
  // The folder terms of the item's folder: set for real-time file items, and
  // for every item once the read-ahead copies them from its walker.
  std::vector<int32_t> FolderTerms;
  // The users permitted for the item, copied from its walker (the folder's
  // list, then the unrestricted users) when the item leaves the spider.
  std::vector<int32_t> UserList;
  // The walker's folder terms and users are in FolderTerms and UserList and
  // Source is no longer used.
  uint8_t SourceCopied = 0;
  // The read-ahead has read the item's text (Body, BodyRead), or found that
  // it needs none.
  uint8_t TextRead = 0;
  // Set where the text was made ready for indexing ahead (the read-ahead's
  // thread): Body as the indexer takes it, and its text chunks compressed,
  // the streams one after another with the start of each, for a body of
  // PreparedLength bytes. 0: nothing prepared.
  uint32_t PreparedLength = 0;
  std::string PreparedStreams;
  std::vector<uint32_t> PreparedOffsets;
  std::string ContactName;
  std::string ContactEmail;
  std::string ContactCompany;
  std::string BusinessPhone;
  std::string HomePhone;
  std::string MobilePhone;
  // Why the file is indexed by name or in part only (too big, encrypted, an
  // archive no reader opens); empty when its text was read whole. The engine
  // lists the file with this reason once it is indexed.
  std::string NotIndexedReason;
  uint8_t NameOnly = 0;

  // Empties every field; string buffers keep their memory for the next item.
  void Clear() {
    Source = nullptr;
    Size = 0;
    FileName.clear();
    Date = 0;
    Body.clear();
    BodyRead = 0;
    Group = 0;
    FormatId = 0;
    InArchive = 0;
    MailTitle.clear();
    SenderName.clear();
    SenderAddress.clear();
    Importance = 0;
    AudioTitle.clear();
    AudioArtist.clear();
    AudioAlbum.clear();
    AudioGenre.clear();
    Duration = -1;
    Url.clear();
    PageTitle.clear();
    MailFolder.clear();
    Recipient.clear();
    ItemId.clear();
    MailNumber = 0;
    ReadFromArchive = 0;
    FlashItem = 0;
    Action = kActionNone;
    FlashSeq = 0;
    FolderTerms.clear();
    UserList.clear();
    SourceCopied = 0;
    TextRead = 0;
    PreparedLength = 0;
    PreparedStreams.clear();
    PreparedOffsets.clear();
    ContactName.clear();
    ContactEmail.clear();
    ContactCompany.clear();
    BusinessPhone.clear();
    HomePhone.clear();
    MobilePhone.clear();
    NotIndexedReason.clear();
    NameOnly = 0;
  }
};

// One pending real-time change, queued by the engine's change callback and
// consumed by the spider's real-time step.
struct TFlash_Rec {
  std::string path;   // file or folder path, or the mail key
  int32_t group = 0;  // 0 for deletions
  int32_t format_id = 0;
  int32_t action = 0;                 // FlashAction
  std::vector<int32_t> folder_terms;  // of the monitored root
  uint8_t only_modified = 0;          // ask the engine whether the document really changed
  uint64_t seq = 0;                   // order of arrival; 0: not numbered
  int32_t tries = 0;                  // reads that failed for a passing reason
  int64_t not_before_ms = 0;          // steady-clock milliseconds of the next try
  // A rescan of a folder that has just appeared below a watched one: until
  // it starts, it stands for every change below the folder.
  uint8_t covers = 0;
};

}  // namespace collection

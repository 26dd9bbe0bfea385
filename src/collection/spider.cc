/*
 * Hands a worker the items to index one at a time and reads their texts. A run goes through a list
 * of stages: Spider_Start opens the first stage that yields an item, Spider_Go takes the next item
 * or moves on to the next stage, ReadItemText fills in the text of the item just handed out, and
 * Spider_Finish closes what is open. In real-time mode Spider_Go turns to the flash list first,
 * where single changes go before folder walks. Files of both paths are read by ReadSource, which
 * picks a reader by group and format and passes converter failures to the retry list. Flash
 * records handed out wait in `taken` until Done is called; Requeue puts the others back.
 */
#include "collection/spider.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "collection/audio_reader.h"
#include "collection/converter_arch_spider.h"
#include "collection/skipped_items.h"
#include "collection/url_reader.h"
#include "foundation/categories.h"
#include "foundation/file_helpers.h"
#include "platform/dir_stream.h"
#include "platform/files.h"

namespace collection {
namespace {

// Rounds to the nearest unit by adding half of it before the shift. 1,572,864 bytes (1.5 MB) give
// "2 MB", 1,000 bytes give "1 KB" and 300 bytes "0 KB". One byte under a megabyte is still told in
// kilobytes, as "1024 KB".
std::string MegabytesText(uint64_t bytes) {
  return bytes >= (uint64_t{1} << 20) ? std::to_string((bytes + (1u << 19)) >> 20) + " MB"
                                      : std::to_string((bytes + 512) >> 10) + " KB";
}

// A text read by name of which only the beginning was read is indexed, and
// listed with the reason. The reader is asked once it has read.
template <typename Reader>
bool NoteCut(TSpiderFile* item, bool read, const Reader& reader) {
  // The reader comes by reference and is asked here, in the body: the reading itself is an
  // argument of the call and is done by now. 0 means nothing was cut. Archive members and texts
  // without an item get no note.
  const uint64_t cut_from = reader.cut_from();
  if (read && cut_from > 0 && item != nullptr && item->InArchive == 0) {
    item->NotIndexedReason = "too big: only the first " + MegabytesText(kMaxIndexedDocumentBytes) +
                             " of " + MegabytesText(cut_from) + " indexed";
  }
  return read;
}

// What a .doc or .xls file really is: banking and accounting programs save
// HTML, Excel 2003 XML or rich text under those extensions.
enum class Disguise { kNone, kRtf, kHtml, kOfficeXml };

// Decides from the first 4096 bytes, of the stream when there is one and of the file otherwise.
// The XML marks are looked for before the HTML ones because an Excel 2003 workbook has a <Table>
// element, which in lower case would pass for HTML.
Disguise SniffDisguise(std::string_view name, const std::string* stream) {
  std::string read;
  std::string_view head;
  if (stream != nullptr) {
    head = std::string_view(*stream).substr(0, 4096);
  } else {
    // A file that cannot be read counts as undisguised, so the caller goes on to the converter and
    // any failure is noted there.
    if (!platform::ReadFileHead(name, &read, 4096)) return Disguise::kNone;
    head = read;
  }
  // A byte order mark and leading blanks may stand before the first mark; without skipping them
  // the two starts_with tests below would miss such files.
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' ||
                           head.front() == '\n'))
    head.remove_prefix(1);
  if (head.starts_with("{\\rtf")) return Disguise::kRtf;
  if (!head.starts_with("<")) return Disguise::kNone;
  // Tags and namespaces are written in either case, so the search is done on a copy with the ASCII
  // letters lowered. The marks below must therefore stay in lower case.
  std::string lower(head);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower.find("urn:schemas-microsoft-com:office:spreadsheet") != std::string::npos ||
      lower.find("schemas.microsoft.com/office/word/2003/wordml") != std::string::npos)
    return Disguise::kOfficeXml;
  for (std::string_view mark : {"<html", "<!doctype html", "<head", "<body", "<table", "<meta"})
    if (lower.find(mark) != std::string::npos) return Disguise::kHtml;
  return Disguise::kNone;
}

bool ThreadMustStop(SpiderThread* thread) { return thread != nullptr && thread->MustStop(); }

// Keeps the closing slash: "/a/b.txt" gives "/a/". A path without a slash gives an empty view. The
// view points into `path` and lives no longer than it.
std::string_view FolderOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// A mail key of the flash list: item id, 01 02 hex, a middle part, 01 02 hex
// and the number of the change notice.
void SplitMailKey(std::string_view key, TSpiderFile* item) {
  // A key of "A", separator, "B", separator, "17" gives the item id "A" and the number 17. Without
  // any separator the whole key becomes the id.
  constexpr std::string_view kSeparator = "\x01\x02";
  const size_t first = key.find(kSeparator);
  item->ItemId = std::string(key.substr(0, first));
  item->MailNumber = 0;
  if (first == std::string_view::npos) return;
  const size_t second = key.find(kSeparator, first + kSeparator.size());
  if (second == std::string_view::npos) return;
  const std::string_view number = key.substr(second + kSeparator.size());
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The number counts only when the whole rest of the key was used and it fits 32 bits; otherwise
  // MailNumber stays at the 0 set above.
  if (ec == std::errc() && end == number.data() + number.size()) item->MailNumber = value;
}

}  // namespace

// Without a factory from the caller, one is made that asks for converters() when it needs the
// client, so that building the spider creates no converter. The walker is given the member
// `arch_factory_`, as the parameter may have been moved from; the member must therefore be
// declared before `walker_`.
TINDXSPIDER::TINDXSPIDER(const foundation::TINDXCONF* conf, SpiderCallbacks callbacks,
                         TFlashList* flash_list, SpiderSources sources,
                         ArchSpiderFactory arch_factory)
    : conf_(conf),
      log_(conf->log()),
      callbacks_(std::move(callbacks)),
      flash_list_(flash_list),
      sources_(std::move(sources)),
      arch_factory_(arch_factory ? std::move(arch_factory)
                                 : ConverterArchSpiderFactory(
                                       conf, [this] { return &converters().client(); })),
      rights_(conf->log()),
      walker_(std::make_unique<TINDXDirsSpider>(conf, arch_factory_)),
      text_reader_(conf->log()),
      html_reader_(conf->log()),
      rtf_reader_(conf->log()) {
  walker_->set_on_not_indexed(callbacks_.OnNotIndexed);
}

// The monitors are stopped first, since their callbacks use this object. Spider_Finish then gives
// back the flash records still handed out, so the flash list has to outlive the spider.
TINDXSPIDER::~TINDXSPIDER() {
  Flash_Stop();
  Spider_Finish();
}

void TINDXSPIDER::Log(std::string_view message) const { foundation::LogWrite(log_, message); }

void TINDXSPIDER::Progress(SpiderThread* thread, std::string_view line) const {
  if (thread != nullptr)
    thread->SpiderLog(line);
  else
    Log(line);
}

// The call insists on a place for the extensions, but only its yes or no matters here.
bool TINDXSPIDER::StageEnabled(int group, int format_id) const {
  std::string exts;
  return conf_->GetSourceFormat(group, format_id, &exts);
}

// Null for the file and favorites stages: the walker serves those, and the source of favorites is
// reached directly because it only takes over after the walker.
SpiderSource* TINDXSPIDER::SourceOf(int stage) const {
  switch (stage) {
    case kStageMail:
      return sources_.mail.get();
    case kStageContacts:
      return sources_.contacts.get();
    case kStageHistory:
      return sources_.history.get();
    default:
      return nullptr;
  }
}

// 0 when no run is active or its stages are used up; ReadItemText then marks the item as unread.
int TINDXSPIDER::current_stage() const {
  return run_active_ && stage_index_ < stages_.size() ? stages_[stage_index_] : 0;
}

// Lets a walker have its files and archive members read by ReadSource. The callback holds `this`,
// which is sound because both walkers belong to this object.
TINDXDirsSpider::ReadCallback TINDXSPIDER::ReadCallback() {
  return [this](SpiderThread* thread, int group, TSpiderFile* item, std::string* text,
                const std::string* stream, std::string_view name, int format_id) {
    return ReadSource(thread, group, item, text, stream, name, format_id);
  };
}

// Closes a run left open before starting a new one, which also puts unfinished flash records back
// in the list. The stages are chosen once, here, so a format switched on or off later counts from
// the next start. False means that no stage had an item, the thread was to stop, or an exception
// was logged.
bool TINDXSPIDER::Spider_Start(SpiderThread* thread, TSpiderFile* item) {
  try {
    Spider_Finish();
    thread_ = thread;
    // Built before any stage starts, as the file walk is handed a pointer to the rights.
    rights_.Build(users_);
    stages_ = {kStageFiles};
    // One stage serves both kinds of mail, so either format is enough to add it.
    if (StageEnabled(foundation::kGroupMail, foundation::kFormatMailStore) ||
        StageEnabled(foundation::kGroupMail, foundation::kFormatLocalMail))
      stages_.push_back(kStageMail);
    if (StageEnabled(foundation::kGroupContacts, foundation::kFormatContacts))
      stages_.push_back(kStageContacts);
    if (StageEnabled(foundation::kGroupFavorites, foundation::kFormatFavorites))
      stages_.push_back(kStageFavorites);
    if (StageEnabled(foundation::kGroupHistory, foundation::kFormatHistory))
      stages_.push_back(kStageHistory);
    run_active_ = true;
    return StartStagesFrom(0, thread, item);
  } catch (const std::exception& e) {
    Log(std::string("Exception TINDXSpider.Spider_Start ") + e.what());
    return false;
  }
}

// Tries the stages from `index` on until one yields its first item, which is then in `item`. A
// stage with nothing to give is closed at once. With files, mail and history chosen and no mail
// found, the call for index 1 closes mail and returns the first history item with `stage_index_`
// at 2.
bool TINDXSPIDER::StartStagesFrom(size_t index, SpiderThread* thread, TSpiderFile* item) {
  for (; index < stages_.size(); ++index) {
    // Set before the stage is started: if the start throws, Spider_Finish finds the index and
    // closes that stage.
    stage_index_ = index;
    if (StartStage(stages_[index], thread, item)) return true;
    CloseStage(stages_[index]);
    if (ThreadMustStop(thread)) break;
  }
  // Past the end marks the stages as used up, so that Spider_Go and Spider_Finish touch none of
  // them again.
  stage_index_ = stages_.size();
  return false;
}

bool TINDXSPIDER::StartStage(int stage, SpiderThread* thread, TSpiderFile* item) {
  switch (stage) {
    case kStageFiles:
      UseMemberList(walker_.get());
      return walker_->Dirs_Start(thread, nullptr, TINDXDirsSpider::kModeFolders, item, &rights_,
                                 ReadCallback());
    case kStageFavorites:
      // The stage has two parts: the walker goes first, then the source of favorites. This flag
      // tells NextInStage, ReadItemText and CloseStage's successor run which part is on, so it is
      // reset before the walker starts.
      favorites_from_source_ = false;
      if (walker_->Dirs_Start(thread, nullptr, TINDXDirsSpider::kModeFavorites, item, nullptr,
                              ReadCallback()))
        return true;
      return StartFavoritesSource(thread, item);
    default: {
      SpiderSource* source = SourceOf(stage);
      if (source == nullptr) return false;
      // The same item is used over and over; clearing it keeps the fields of the previous one out
      // of what the source fills in.
      item->Clear();
      return source->Start(thread, item);
    }
  }
}

// Mirrors StartStage for the items after the first. When the walker runs out of favorites, the
// first item of the source is returned by the same call, so the caller does not notice the change.
bool TINDXSPIDER::NextInStage(int stage, SpiderThread* thread, TSpiderFile* item) {
  switch (stage) {
    case kStageFiles:
      return walker_->Dirs_Next(item);
    case kStageFavorites:
      if (favorites_from_source_)
        return sources_.favorites != nullptr && sources_.favorites->Next(thread, item);
      if (walker_->Dirs_Next(item)) return true;
      return StartFavoritesSource(thread, item);
    default: {
      SpiderSource* source = SourceOf(stage);
      if (source == nullptr) return false;
      item->Clear();
      return source->Next(thread, item);
    }
  }
}

void TINDXSPIDER::CloseStage(int stage) {
  switch (stage) {
    case kStageFiles:
      // Closed before the rights are cleared, since the walker was started with a pointer to them.
      walker_->Dirs_Close();
      // The walker of the real-time path still needs the rights.
      if (!realtime_) rights_.Clear();
      break;
    case kStageFavorites:
      walker_->Dirs_Close();
      if (sources_.favorites != nullptr) sources_.favorites->Close();
      favorites_from_source_ = false;
      break;
    default:
      if (SpiderSource* source = SourceOf(stage)) source->Close();
      break;
  }
}

// The flag is set even when there is no source. NextInStage then answers false instead of asking
// the closed walker again.
bool TINDXSPIDER::StartFavoritesSource(SpiderThread* thread, TSpiderFile* item) {
  walker_->Dirs_Close();
  favorites_from_source_ = true;
  if (sources_.favorites == nullptr) return false;
  item->Clear();
  return sources_.favorites->Start(thread, item);
}

// Gives the next item, or false when there is none for now. Real-time changes are asked for on
// each call, so they slip in between the items of a run without disturbing its stage; without a
// run they are all there is.
bool TINDXSPIDER::Spider_Go(SpiderThread* thread, TSpiderFile* item) {
  // ReadItemText and CopySourceOf tell a real-time item from one of the run by this field, so it
  // is reset before either path fills the item.
  item->FlashItem = 0;
  // Kept because ReadItemText and ReadAttachmentText are called without a thread and still need
  // one to pass on.
  thread_ = thread;
  try {
    if (realtime_ && Flash_Go(thread, item)) return true;
    if (!run_active_ || stage_index_ >= stages_.size()) return false;
    const int stage = stages_[stage_index_];
    if (NextInStage(stage, thread, item)) return true;
    CloseStage(stage);
    if (ThreadMustStop(thread)) {
      // A stop ends the whole run, not just this stage: later calls find no stage left.
      stage_index_ = stages_.size();
      return false;
    }
    return StartStagesFrom(stage_index_ + 1, thread, item);
  } catch (const std::exception& e) {
    Log("Exception Spider_Go=" + item->FileName + " " + e.what());
    return false;
  }
}

// Ends a run and also the real-time work in hand. It may be called with nothing open, as
// Spider_Start and the destructor do.
void TINDXSPIDER::Spider_Finish() {
  try {
    if (run_active_ && stage_index_ < stages_.size()) CloseStage(stages_[stage_index_]);
    walker_->Dirs_Close();
    // What was handed out and not finished (a stopped pass) is served again
    // by the next pass; a walk starts over, passing over what it indexed.
    flash_dirssp_.reset();
    flash_walk_seq_ = 0;
    if (flash_list_ != nullptr) flash_list_->Requeue();
    // Between runs no converter process waits idle.
    if (converters_ != nullptr) converters_->client().Shutdown();
    if (sources_.release_helpers) sources_.release_helpers();
    // Both lists are loaded at first use; one that was not needed has a null pointer here, and its
    // file is left as it is.
    if (retry_ != nullptr) retry_->Save();
    if (member_list_ != nullptr) member_list_->Save();
  } catch (const std::exception& e) {
    Log(std::string("Exception TINDXSpider.Spider_Finish ") + e.what());
  }
  // Outside the try, so that an exception above does not leave the run counted as active.
  run_active_ = false;
  stage_index_ = 0;
}

// Fills in the text of the item handed out last, by the stage it came from. It has to be called
// before the next Spider_Go, which may move to another stage or change the walker's position.
void TINDXSPIDER::ReadItemText(TSpiderFile* item) {
  try {
    if (item->FlashItem != 0) {
      // Real-time files were read when they were taken from the flash list;
      // new mail is read through the mail change source.
      if (item->Group == foundation::kGroupMail && item->Action == kActionIndex &&
          sources_.mail_changes != nullptr) {
        sources_.mail_changes->ReadText(item);
        ReadMailAttachment(item, sources_.mail_changes->Stream());
      }
      return;
    }
    switch (current_stage()) {
      case kStageFiles:
        (void)walker_->Dirs_Read(item);
        break;
      case kStageFavorites:
        if (!favorites_from_source_) {
          (void)walker_->Dirs_Read(item);
        } else if (sources_.favorites != nullptr) {
          // The stored thread is the one of the latest Spider_Start or Spider_Go.
          sources_.favorites->ReadText(thread_, item);
        }
        break;
      case kStageContacts:
        item->BodyRead = 1;  // the text was composed when the contact was read
        break;
      case kStageMail:
        if (sources_.mail != nullptr) {
          sources_.mail->ReadText(thread_, item);
          ReadMailAttachment(item, sources_.mail->Stream());
        }
        break;
      case kStageHistory:
        if (SpiderSource* source = SourceOf(current_stage())) source->ReadText(thread_, item);
        break;
      default:
        item->BodyRead = 0;
        break;
    }
  } catch (const std::exception& e) {
    Log("Exception TINDXSpider.ReadItemText=" + item->FileName + " " + e.what());
    // Whatever was read before the exception is not to be taken for a whole text.
    item->BodyRead = 0;
  }
}

// Makes the item independent of the walker it came from by copying folder terms and users into it.
// This must happen before the next Spider_Go: `Source` is a bare pointer, and the walker of a
// real-time walk is destroyed when the walk ends. SourceCopied makes a second call do nothing, so
// the users are not added twice.
void TINDXSPIDER::CopySourceOf(TSpiderFile* item) const {
  if (item->SourceCopied != 0) return;
  // Real-time file items bring the terms of their folder; others take the
  // walker's.
  if (item->FlashItem == 0) item->FolderTerms.clear();
  item->UserList.clear();
  if (item->Source != nullptr) {
    // Terms brought by a real-time file are kept. A file from a real-time walk has none at this
    // point and takes those of its walker.
    if (item->FolderTerms.empty()) {
      const std::span<const int32_t> terms = item->Source->folder_terms();
      item->FolderTerms.assign(terms.begin(), terms.end());
    }
    const std::span<const int32_t> users = item->Source->user_list();
    item->UserList.assign(users.begin(), users.end());
  }
  // These users are added to items without a walker too, such as mail.
  const std::vector<int32_t>& open = rights_.unrestricted();
  item->UserList.insert(item->UserList.end(), open.begin(), open.end());
  item->Source = nullptr;
  item->SourceCopied = 1;
}

// A body of the single character 01 is the sign for an attachment whose bytes lie in `stream`. Any
// other body is finished text and is left alone.
void TINDXSPIDER::ReadMailAttachment(TSpiderFile* item, const std::string* stream) {
  if (item->BodyRead == 0 || item->Body != "\x01" || stream == nullptr) return;
  // An attachment: its text is read like a file of its extension.
  const std::string name = item->MailTitle.size() > 2 ? item->MailTitle.substr(2) : "";
  // A failed reading empties the body, otherwise the sign itself would be indexed as text.
  if (!ReadAttachmentText(name, *stream, &item->Body)) item->Body.clear();
  // Added in 64 bits and capped: 2,000,000,000 and 500,000,000 bytes would overflow the 32-bit
  // field and are stored as 2,147,483,647.
  const int64_t size = int64_t{item->Size} + static_cast<int64_t>(stream->size());
  item->Size = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

// Reads one file, or one stream when `stream` is given, by its group and format. True does not
// promise text: pictures, archives and failed conversions return true with an empty text and are
// indexed by name. False means there is nothing to index. `item` is null for attachments, so each
// branch that writes to it has to check; `text` may be the item's own Body.
bool TINDXSPIDER::ReadSource(SpiderThread* thread, int group, TSpiderFile* item, std::string* text,
                             const std::string* stream, std::string_view name, int format_id) {
  text->clear();
  try {
    // Streams may come without a format and are looked up by name. A file has to bring its format
    // with it and is refused below if it has none.
    if (stream != nullptr && (group == 0 || format_id == 0)) {
      if (!conf_->GetFileFormat(name, true, &format_id, &group)) return false;
    }
    if (group == 0 || format_id == 0) return false;
    switch (group) {
      case foundation::kGroupDocuments:
        switch (format_id) {
          case foundation::kFormatPlainText:
            if (stream != nullptr) return text_reader_.ReadStream(*stream, name, text);
            return NoteCut(item, text_reader_.ReadFile(name, text), text_reader_);
          case foundation::kFormatHtml:
            if (stream != nullptr) return html_reader_.ReadStream(*stream, name, thread, text);
            return NoteCut(item, html_reader_.ReadFile(name, thread, text), html_reader_);
          case foundation::kFormatRtf:
            if (stream != nullptr) return rtf_reader_.ReadStream(*stream, name, thread, text);
            return NoteCut(item, rtf_reader_.ReadrtfFile(name, thread, text), rtf_reader_);
          case foundation::kFormatWord:
          case foundation::kFormatExcel:
            // Word saves rich text under its own extension too, and other
            // programs save HTML or Office 2003 XML as .doc and .xls.
            if (ReadDisguised(name, stream, thread, text)) return true;
            if (format_id == foundation::kFormatWord)
              ConvertersFor(thread).ReadWord(name, stream, text);
            else
              ConvertersFor(thread).ReadExcel(name, stream, text);
            // The converter's result is not returned but collected here: the document is indexed
            // by name even when its conversion failed, and the retry list remembers to try it
            // again if that makes sense.
            NoteConversion(item);
            return true;
          case foundation::kFormatPdf:
            ConvertersFor(thread).ReadPdf(name, stream, thread, text);
            NoteConversion(item);
            return true;
          case foundation::kFormatReference:
            // Presentations in today's office packages have text; older
            // formats of the group are indexed by name and properties.
            if (IsOfficeXmlExtension(foundation::ExtractFileExtLower(name))) {
              ConvertersFor(thread).ReadOfficePackage(name, stream, text);
              NoteConversion(item);
            }
            return true;
          default:
            return true;
        }
      case foundation::kGroupMusic:
        // Audio needs an item to write to; an attached one is therefore passed over and counts as
        // read.
        if (format_id == foundation::kFormatMusic && item != nullptr)
          return ReadAudioFile(item, name, stream, &converters(), log_);
        return true;
      case foundation::kGroupVideo:
      case foundation::kGroupPictures:
        if (item != nullptr) item->Body.clear();
        return true;
      case foundation::kGroupArchives:
        return true;  // an archive that no reader opens, or one inside another: by name
      case foundation::kGroupFavorites:
        if (format_id != foundation::kFormatFavorites) return false;
        // Inside a stream the address is not read. For a file without an item there would be
        // nowhere to put it.
        if (stream != nullptr) return true;
        if (item == nullptr) return false;
        return ReadFavoritesFIle(name, &item->Url, log_);
      default:
        return false;
    }
  } catch (const std::exception& e) {
    Log("Exception TINDXSpider.ReadSource=" + std::string(name) + " " + e.what());
    // Half of a text may already be there when a reader throws; it is dropped together with the
    // false answer.
    text->clear();
    return false;
  }
}

// True means the text is settled and the converter is not needed. False covers both a file without
// a disguise and a reader that failed on it, and in both cases the caller goes on to the
// converter.
bool TINDXSPIDER::ReadDisguised(std::string_view name, const std::string* stream,
                                SpiderThread* thread, std::string* text) {
  const Disguise disguise = SniffDisguise(name, stream);
  switch (disguise) {
    case Disguise::kNone:
      return false;
    case Disguise::kRtf:
      return stream != nullptr ? rtf_reader_.ReadStream(*stream, name, thread, text)
                               : rtf_reader_.ReadrtfFile(name, thread, text);
    case Disguise::kHtml:
      return stream != nullptr ? html_reader_.ReadStream(*stream, name, thread, text)
                               : html_reader_.ReadFile(name, thread, text);
    case Disguise::kOfficeXml: {
      std::string xml;
      if (stream != nullptr) {
        // Streams are cut to the same length as files, so that both index the same amount of such
        // a document.
        xml.assign(*stream, 0, std::min<size_t>(stream->size(), kMaxIndexedDocumentBytes));
      } else if (!platform::ReadFileHead(name, &xml, kMaxIndexedDocumentBytes)) {
        Log("[SPIDER] cannot read " + std::string(name));
        // Nothing could be read, so the converter is not tried either: true keeps the document, by
        // name.
        return true;
      }
      // Every tag parts words: cells and paragraphs are elements without
      // the spaces an HTML page puts between them.
      std::string spaced;
      // Room for the added blanks, one for each tag, to spare the string from growing in the loop.
      // "<Cell>a</Cell><Cell>b</Cell>" becomes " <Cell>a </Cell> <Cell>b </Cell>", which leaves
      // "a" and "b" two words once the tags are gone.
      spaced.reserve(xml.size() + xml.size() / 8);
      for (char c : xml) {
        if (c == '<') spaced += ' ';
        spaced += c;
      }
      return html_reader_.ReadStream(spaced, name, thread, text);
    }
  }
  return false;
}

DocConverters& TINDXSPIDER::ConvertersFor(SpiderThread* thread) {
  // A stop of the indexing ends a conversion under way.
  converters().set_stop_thread(thread);
  return converters();
}

// Made at first need. Nothing guards the creation, unlike that of the two lists below, so it is to
// be called from one thread at a time.
DocConverters& TINDXSPIDER::converters() {
  if (converters_ == nullptr) {
    ConverterSettings settings;
    settings.program = conf_->converter_program();
    converters_ = std::make_unique<DocConverters>(log_, std::move(settings));
  }
  return *converters_;
}

// Loaded once, by whichever thread asks first; others wait until the loading is done. The file
// name is appended directly, so the index folder has to end with "/". Without an index folder the
// list gets an empty path.
TRetryList& TINDXSPIDER::retry_list() {
  std::call_once(retry_loaded_, [this] {
    const std::string& dir = conf_->indx_dir();
    retry_ = std::make_unique<TRetryList>(log_, dir.empty() ? std::string() : dir + "retry.txt");
    retry_->Load();
  });
  return *retry_;
}

ArchiveMemberList& TINDXSPIDER::member_list() {
  std::call_once(member_list_loaded_, [this] {
    const std::string& dir = conf_->indx_dir();
    member_list_ = std::make_unique<ArchiveMemberList>(
        log_, dir.empty() ? std::string() : dir + "archive_members");
    member_list_->Load();
  });
  return *member_list_;
}

// The list needs someone to say whether an archive has changed. Without that callback the walker
// gets no list and works without one.
void TINDXSPIDER::UseMemberList(TINDXDirsSpider* walker) {
  if (!callbacks_.FlashIfDocChanged) return;
  walker->set_member_list(&member_list(), [this](const TSpiderFile& item) {
    return callbacks_.FlashIfDocChanged(item);
  });
}

// Sorts the outcome of the last conversion. Encrypted and too big files would fail again, so they
// leave the retry list and are noted as held by name only. A passing failure or a missing
// converter puts the document on the list for another try. Anything else counts as read.
void TINDXSPIDER::NoteConversion(TSpiderFile* item) {
  // Taken before the item is looked at, so that the failure of an attachment is collected here as
  // well and not left over for the next document.
  const ConvertFailure failure = converters().TakeFailure();
  // Attachments have no file of their own to read again.
  if (item == nullptr || item->FileName.empty()) return;
  const int64_t now_s = platform::NowUnixNanos() / 1000000000;
  TRetryList& retry = retry_list();
  switch (failure) {
    case ConvertFailure::kEncrypted:
      retry.Read(item->FileName);
      item->NotIndexedReason = kReasonEncrypted;
      item->NameOnly = 1;
      break;
    case ConvertFailure::kTooBig:
      retry.Read(item->FileName);
      // Size is a signed field holding the low 32 bits. A file of 3,221,225,472 bytes is stored as
      // -1,073,741,824; the cast brings the first number back and the text says "3072 MB". Without
      // the cast it would widen to an absurd size.
      item->NotIndexedReason = "too big for the converter (" +
                               MegabytesText(static_cast<uint32_t>(item->Size)) +
                               "): indexed by name";
      item->NameOnly = 1;
      break;
    case ConvertFailure::kPassing:
      retry.Failed(item->FileName, item->Date, RetryReason::kFailed, now_s);
      break;
    case ConvertFailure::kNoConverter:
      retry.Failed(item->FileName, item->Date, RetryReason::kNoConverter, now_s);
      break;
    default:
      retry.Read(item->FileName);
      break;
  }
  // A run saves the list at its end; a real-time failure at once (the
  // documents read stay listed until the end of the next run, since the
  // engine asks about the item after its reading).
  if (item->FlashItem != 0 &&
      (failure == ConvertFailure::kPassing || failure == ConvertFailure::kNoConverter))
    retry.Save(/*drop_read=*/false);
}

// Tells whether an unchanged document should be read again because its conversion failed earlier.
// The cheap questions come first: other groups and an empty list are answered without reading the
// clock or looking at the disk.
bool TINDXSPIDER::RetryDue(const TSpiderFile& item) {
  if (item.Group != foundation::kGroupDocuments || item.FileName.empty()) return false;
  TRetryList& retry = retry_list();
  if (retry.size() == 0) return false;
  const int64_t now_s = platform::NowUnixNanos() / 1000000000;
  // Whether a converter is installed is looked at once a minute, not for
  // every unchanged document of an update.
  if (now_s - converter_checked_s_.load() >= 60) {
    const std::string& program = conf_->converter_program();
    // Stored before the time of the check: a thread that sees the new time also sees the answer
    // belonging to it. Two threads may both make the check, which costs a second look and nothing
    // else.
    converter_present_.store(!program.empty() && platform::FileExists(program));
    converter_checked_s_.store(now_s);
  }
  return retry.Due(item.FileName, item.Date, now_s, converter_present_.load());
}

// Goes without an item, so no cut, retry or reason is noted for an attachment. The zeros make
// ReadSource find group and format from the name.
bool TINDXSPIDER::ReadAttachmentText(std::string_view name, const std::string& stream,
                                     std::string* text) {
  return ReadSource(thread_, 0, nullptr, text, &stream, name, 0);
}

// Turns a file found by the real-time walk into a real-time item and reads it right away. `first`
// changes only the progress lines. The answer is true even when the file cannot be opened; it is
// then handed out without having been read here.
bool TINDXSPIDER::FlashFromWalker(SpiderThread* thread, TSpiderFile* item, bool first) {
  item->FlashItem = 1;
  item->Action = kActionIndex;
  item->Source = flash_dirssp_.get();
  // The files of a walk carry no number of their own: the record of the whole walk is tracked by
  // `flash_walk_seq_` instead.
  item->FlashSeq = 0;
  // An archive member has no file that could be tried by its name, so it is read without the
  // opening test.
  if (item->InArchive != 0) {
    Progress(thread, "[SPIDER] File From Archive " + item->FileName +
                         (first ? " Try Dirs_Read" : ", Try Read It"));
    (void)flash_dirssp_->Dirs_Read(item);
    Progress(thread, "[SPIDER] Read It");
  } else {
    Progress(thread, first ? "[SPIDER] CanFileRead, Try DirsRead" : "[SPIDER] Try CanFileRead");
    if (platform::CanOpenForReading(item->FileName)) {
      if (!first) Progress(thread, "[SPIDER] CanFileRead, Try Dirs_Read");
      (void)flash_dirssp_->Dirs_Read(item);
      Progress(thread, first ? "[SPIDER] DirsRead" : "[SPIDER] Dirs_Read");
    }
  }
  return true;
}

// Moves the walk on to the next changed file. kItem means it is in `item`, kYield that the walk
// stays open and is continued later, kEnd that the folder is done and the caller must call
// FlashEndWalk. With `have_first` the item already holds the file that Dirs_Start found, and the
// first Dirs_Next is left out.
TINDXSPIDER::WalkStep TINDXSPIDER::FlashWalkNext(SpiderThread* thread, TSpiderFile* item,
                                                 bool have_first) {
  // Between unchanged files the walk looks up now and then whether a single
  // change waits or the pass must stop.
  constexpr int kLookUpEvery = 64;
  int passed = 0;
  bool have = have_first;
  while (true) {
    if (!have) {
      Progress(thread, "[SPIDER] Try Read Flash_Dirssp");
      if (!flash_dirssp_->Dirs_Next(item)) return WalkStep::kEnd;
      Progress(thread, "[SPIDER] Get File");
    }
    have = false;
    if (callbacks_.FlashIfDocChanged && !callbacks_.FlashIfDocChanged(*item)) {
      // Looks up after 64, 128, 192 ... unchanged files, so the lock is not taken for each one.
      // The file just passed needed no indexing, so giving way here loses nothing.
      if (++passed % kLookUpEvery == 0) {
        if (ThreadMustStop(thread)) return WalkStep::kYield;
        std::lock_guard<std::mutex> lock(flash_list_->lock);
        if (flash_list_->UrgentLocked(FlashClockMs())) return WalkStep::kYield;
      }
      continue;
    }
    (void)FlashFromWalker(thread, item, have_first && passed == 0);
    return WalkStep::kItem;
  }
}

// Only now is the record of the walk removed from `taken`. Had the pass stopped earlier, Requeue
// would have put it back and the folder would be walked again.
void TINDXSPIDER::FlashEndWalk() {
  flash_dirssp_.reset();
  if (flash_walk_seq_ != 0 && flash_list_ != nullptr) flash_list_->Done(flash_walk_seq_);
  flash_walk_seq_ = 0;
}

// Serves the next real-time change. False means that nothing is due, the thread must stop, or an
// exception was logged; true leaves a filled item with FlashItem set. Records that turn out to
// need no indexing are passed over inside the loop.
bool TINDXSPIDER::Flash_Go(SpiderThread* thread, TSpiderFile* item) {
  std::string path;
  try {
    Progress(thread, "[SPIDER] Flash_Go");
    if (sources_.mail_changes != nullptr) {
      // A store rescan in progress, or the attachments of the message read
      // last by its key.
      item->BodyRead = 0;
      item->FlashSeq = 0;
      if (sources_.mail_changes->NextItem(item)) {
        Progress(thread, "[SPIDER] Try Mail_Read_Header");
        item->FlashItem = 1;
        item->Action = kActionIndex;
        return true;
      }
    }
    if (flash_list_ == nullptr) return false;
    while (!ThreadMustStop(thread)) {
      item->BodyRead = 0;
      // The default for single files; the walk sets its own walker later.
      item->Source = walker_.get();
      item->FolderTerms.clear();
      // Single changes first, then a walk in progress, then the next rescan.
      std::optional<TFlash_Rec> rec;
      {
        // Held only while a record is picked. FlashServe and FlashWalkNext take the same lock, and
        // a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(flash_list_->lock);
        const int64_t now = FlashClockMs();
        if (!flash_list_->items.empty()) {
          rec = std::move(flash_list_->items.front());
          flash_list_->items.pop_front();
        } else {
          auto& retry = flash_list_->retry;
          // Takes the first record whose pause is over. Erasing spoils the iterator, so the loop
          // has to end right there.
          for (auto it = retry.begin(); it != retry.end(); ++it) {
            if (it->not_before_ms <= now) {
              rec = std::move(*it);
              retry.erase(it);
              break;
            }
          }
        }
        TFlash_Rec rescan;
        // A rescan is taken only when no walk is open, so one folder walk is finished before the
        // next begins.
        if (!rec && flash_dirssp_ == nullptr && flash_list_->PopRescanLocked(&rescan)) {
          rec = std::move(rescan);
        }
      }
      if (!rec) {
        // Neither a record nor an open walk: the list has nothing to do for now.
        if (flash_dirssp_ == nullptr) return false;
        switch (FlashWalkNext(thread, item, false)) {
          case WalkStep::kItem:
            return true;
          case WalkStep::kYield:
            // Back to the top, where a stop ends the loop or the waiting change is picked before
            // the walk goes on.
            continue;
          case WalkStep::kEnd:
            FlashEndWalk();
            continue;
        }
      }
      // Copied out for the message in the handler, which cannot see `rec`.
      path = rec->path;
      if (FlashServe(thread, *rec, item)) {
        Progress(thread, "[SPIDER] BRAKE FROM FLASH_GO");
        return true;
      }
      Progress(thread, "[SPIDER] FLASH_GO Continue Cycle");
    }
    return false;
  } catch (const std::exception& e) {
    // The entry that failed is dropped so that it cannot block the list.
    Log("Exception Flash_GO=" + path + " " + e.what());
    return false;
  }
}

// Turns one record into an item. True means the item is ready and its record filed under `taken`;
// false that there is nothing to hand out and the loop in Flash_Go should go on. The caller must
// not hold the list's lock.
bool TINDXSPIDER::FlashServe(SpiderThread* thread, TFlash_Rec& rec, TSpiderFile* item) {
  auto keep_taken = [&] {
    item->FlashSeq = rec.seq;
    // A record numbered 0 is not tracked, so a stop does not bring it back.
    if (rec.seq == 0) return;
    std::lock_guard<std::mutex> lock(flash_list_->lock);
    flash_list_->taken.emplace(rec.seq, rec);
  };
  if (rec.group == foundation::kGroupMail) {
    // The message is gone, so nothing is read: the parts of its key are all the deletion has to go
    // by.
    if (rec.action == kFlashDeleteFile) {
      item->Clear();
      item->FlashItem = 1;
      item->Action = kActionDelete;
      item->Group = foundation::kGroupMail;
      item->FormatId = static_cast<uint8_t>(rec.format_id);
      SplitMailKey(rec.path, item);
      keep_taken();
      return true;
    }
    Progress(thread, "[SPIDER] Try Mail_Read_Header");
    if (sources_.mail_changes != nullptr &&
        sources_.mail_changes->ReadHeaderByKey(rec.path, item)) {
      item->FlashItem = 1;
      item->Action = kActionIndex;
      keep_taken();
      return true;
    }
    Progress(thread, "[SPIDER] Can't Mail_Read_Header");
    return false;
  }
  if (rec.action == kFlashWalkFolder) {
    if (flash_dirssp_ != nullptr) {
      // A walk in progress gives way and starts over later.
      std::lock_guard<std::mutex> lock(flash_list_->lock);
      // The record of the open walk returns to the front of the rescans and is removed from
      // `taken`, otherwise Requeue would add it a second time.
      auto it = flash_list_->taken.find(flash_walk_seq_);
      if (it != flash_list_->taken.end()) {
        flash_list_->UnpopRescanLocked(std::move(it->second));
        flash_list_->taken.erase(it);
      }
      flash_dirssp_.reset();
      flash_walk_seq_ = 0;
    }
    flash_dirssp_ = std::make_unique<TINDXDirsSpider>(conf_, arch_factory_);
    flash_dirssp_->set_on_not_indexed(callbacks_.OnNotIndexed);
    UseMemberList(flash_dirssp_.get());
    Progress(thread, "[SPIDER] flash_dirssp.Dirs_Start, From " + rec.path);
    const std::vector<std::string> roots{rec.path};
    // The start already puts the first file into `item`. If there is none, the walker is dropped
    // and the record with it.
    if (!flash_dirssp_->Dirs_Start(thread, &roots, TINDXDirsSpider::kModeFolders, item, &rights_,
                                   ReadCallback())) {
      Progress(thread, "[SPIDER] Free flash_dirssp");
      flash_dirssp_.reset();
      return false;
    }
    // The walk is finished when its last item is: until then a stop puts it back.
    if (rec.seq != 0) {
      // Filed before the first step of the walk: should the walk end in that very step,
      // FlashEndWalk must find the record to finish it, and after a yield a stop must be able to
      // put it back.
      flash_walk_seq_ = rec.seq;
      std::lock_guard<std::mutex> lock(flash_list_->lock);
      flash_list_->taken.emplace(rec.seq, rec);
    }
    switch (FlashWalkNext(thread, item, true)) {
      case WalkStep::kItem:
        return true;
      case WalkStep::kYield:
        // The walk stays open; Flash_Go returns to it once the single changes are served.
        return false;
      case WalkStep::kEnd:
        FlashEndWalk();
        return false;
    }
    return false;
  }
  Progress(thread, "[SPIDER] Brake_Flah=true");
  item->Clear();
  item->FileName = rec.path;
  item->FlashItem = 1;
  item->Action = rec.action;
  item->Source = walker_.get();
  // For actions other than indexing the disk is not looked at, since the file or folder may no
  // longer exist. Group and format come from the record.
  if (rec.action != kFlashIndexFile) {
    Progress(thread, "[SPIDER] Nothing Doing This Files or Folder Should be Del");
    item->Group = static_cast<uint8_t>(rec.group);
    item->FormatId = static_cast<uint8_t>(rec.format_id);
    keep_taken();
    return true;
  }
  // On false the record may have been moved to the retry list and is empty here, so it is filed
  // only after this check.
  if (!FlashServeFile(thread, rec, item)) return false;
  keep_taken();
  return true;
}

// Carries a single changed file from the opening test to its text. A file that is gone is dropped
// silently, one that may not be read is reported, and one that is held by another program goes to
// the retry list. False therefore means only that there is no item this time.
bool TINDXSPIDER::FlashServeFile(SpiderThread* thread, TFlash_Rec& rec, TSpiderFile* item) {
  auto not_indexed = [&](std::string reason) {
    Log("[SPIDER] not indexed: " + rec.path + ": " + reason);
    if (callbacks_.OnNotIndexed) callbacks_.OnNotIndexed(rec.path, reason);
  };
  const platform::OpenProbeResult probe = platform::ProbeForReading(rec.path);
  switch (probe.probe) {
    case platform::OpenProbe::kGone:
      Progress(thread, "[SPIDER] File Not Exist, brake_flag:=false");
      return false;
    case platform::OpenProbe::kNotRegular:
      // A folder is no surprise here and gets no entry; pipes, devices and the like are reported.
      if (!platform::GetFileInfo(rec.path).is_dir) not_indexed("not a regular file");
      Progress(thread, "[SPIDER] File Not Exist, brake_flag:=false");
      return false;
    case platform::OpenProbe::kNoAccess:
      Progress(thread, "[SPIDER] Can't CanFileRead");
      not_indexed("cannot be read: " + platform::ErrorText(probe.error));
      return false;
    case platform::OpenProbe::kTransient: {
      Progress(thread, "[SPIDER] Can't CanFileRead");
      // Counted before the comparison: the try just made is included. Only the last one is
      // reported as not indexed.
      if (++rec.tries >= kFlashReadTries) {
        not_indexed("cannot be read: " + platform::ErrorText(probe.error) + " (tried " +
                    std::to_string(rec.tries) + " times)");
        return false;
      }
      // 0.5 s, 1 s, 2 s ... up to a minute: the program holding the file
      // usually lets go soon, and nothing behind it waits meanwhile.
      const int64_t pause = std::min<int64_t>(int64_t{250} << rec.tries, 60000);
      rec.not_before_ms = FlashClockMs() + pause;
      Progress(thread, "[SPIDER] tried again in " + std::to_string(pause) + " ms");
      std::lock_guard<std::mutex> lock(flash_list_->lock);
      // The record moves away with its count of tries and its time, so `rec` must not be used
      // after this.
      flash_list_->retry.push_back(std::move(rec));
      return false;
    }
    case platform::OpenProbe::kReadable:
      break;
  }
  Progress(thread, "[SPIDER] Do CanFileRead, Try FileAge");
  const platform::FileInfo age = platform::GetFileInfo(rec.path);
  // Asked again, since the file can vanish or be replaced by a folder between the opening test and
  // this look at its details.
  if (!age.exists || age.is_dir) {
    Progress(thread, "[SPIDER] File Not Exist, brake_flag:=false");
    return false;
  }
  item->Date = platform::UnixNanosToLocalDateTime(age.mtime_ns);
  Progress(thread, "[SPIDER] Try Get_File_Size4");
  // Keeps the low 32 bits; from 2 GB up the number turns negative, and a reader of the field has
  // to go back through uint32_t as NoteConversion does.
  item->Size = static_cast<int32_t>(static_cast<uint32_t>(age.size));
  Progress(thread, "[SPIDER] Get_File_Size4");
  item->Group = static_cast<uint8_t>(rec.group);
  item->FormatId = static_cast<uint8_t>(rec.format_id);
  item->InArchive = 0;
  if (rec.only_modified != 0) {
    Progress(thread, "[SPIDER] This Rec only modified, Try FlashIfDocChanged");
    // The callback judges by the item, so date, size, group and format have to be filled in before
    // this. Without a callback the file counts as changed.
    const bool changed = !callbacks_.FlashIfDocChanged || callbacks_.FlashIfDocChanged(*item);
    Progress(thread, changed ? "[SPIDER] DocChanged, brake_flag:=true"
                             : "[SPIDER] DocNotchanged, brake_flag:=false");
    if (!changed) return false;
  }
  Progress(thread, "[SPIDER] CanFIleRead, Try ReadSource");
  // Read straight into Body: ReadItemText does nothing more for a real-time file.
  const bool read =
      ReadSource(thread, item->Group, item, &item->Body, nullptr, rec.path, item->FormatId);
  item->BodyRead = read ? 1 : 0;
  Progress(thread, "[SPIDER] ReadSource");
  if (!read) {
    Progress(thread, "[SPIDER] Source is empty");
    return false;
  }
  Progress(thread, "[SPIDER] ReadSource, get the dirmem");
  // The terms come from the record and the file's own folder. CopySourceOf then finds them filled
  // and does not take those of `walker_`, which may stand in quite another folder.
  item->FolderTerms = rec.folder_terms;
  ExtendFolderTerms(FolderOf(rec.path), &item->FolderTerms);
  return true;
}

// ---------------------------------------------------------------- flash list

bool IsBackgroundFlash(const TFlash_Rec& rec) {
  // Mail records are served with the single changes whatever their action is.
  return rec.group != foundation::kGroupMail &&
         (rec.action == kFlashWalkFolder || rec.action == kFlashPruneFolder);
}

// A steady clock, so setting the system time neither shortens nor stretches a pause. Its values
// are good for comparing within a run of the system, not as dates.
int64_t FlashClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// Action and path in one string, so that walks and prunes of the same folder are told apart. Were
// the action 3, the folder "/a/" would give "3/a/".
std::string RescanKey(int32_t action, std::string_view path) {
  std::string key(1, static_cast<char>('0' + action));
  key += path;
  return key;
}

}  // namespace

// The caller holds the lock. Once taken, the rescan no longer covers anything: a change that comes
// in while the folder is being walked has to be queued itself, as the walk may have passed that
// file already.
bool TFlashList::PopRescanLocked(TFlash_Rec* rec) {
  if (background.empty()) return false;
  *rec = std::move(background.front());
  background.pop_front();
  if (rec->covers == 0) return true;
  auto it = waiting_rescans.find(RescanKey(rec->action, rec->path));
  // Erased by iterator, which removes this one entry and not whatever else might equal the key.
  if (it != waiting_rescans.end()) waiting_rescans.erase(it);
  return true;
}

// The reverse of PopRescanLocked: the record goes to the front and covers its folder again. The
// key is made first, because the path is gone once the record has been moved.
void TFlashList::UnpopRescanLocked(TFlash_Rec rec) {
  if (rec.covers != 0) waiting_rescans.insert(RescanKey(rec.action, rec.path));
  background.push_front(std::move(rec));
}

// Builds the keys anew from the rescans waiting, for when `background` was changed other than by
// the push and pop methods.
void TFlashList::RecountRescansLocked() {
  waiting_rescans.clear();
  for (const TFlash_Rec& r : background) {
    if (r.covers != 0) waiting_rescans.insert(RescanKey(r.action, r.path));
  }
}

// Tells whether a waiting rescan will take care of this change anyway. For the file
// "/home/a/b.txt" the keys tried are the path itself, then "/home/a/", "/home/" and "/", each
// behind the digit of the action. Folders must have been queued with their closing slash to be
// found.
bool TFlashList::CoveredByRescanLocked(int32_t action, std::string_view path) const {
  if (waiting_rescans.empty()) return false;
  // A walk finds changed files, so it covers the indexing of one. Walks and prunes are covered by
  // their own kind, and other actions by nothing.
  const int32_t by = action == kFlashIndexFile ? kFlashWalkFolder : action;
  if (by != kFlashWalkFolder && by != kFlashPruneFolder) return false;
  std::string key = RescanKey(by, path);
  if (waiting_rescans.count(key) != 0) return true;
  // Every folder above, from the nearest up.
  while (key.size() > 2) {
    // The search starts before the last character, as this is the closing slash of the folder
    // tried in the previous round; otherwise the key would not get shorter.
    const size_t slash = key.rfind('/', key.size() - 2);
    if (slash == std::string::npos || slash == 0) break;
    key.resize(slash + 1);
    if (waiting_rescans.count(key) != 0) return true;
  }
  return false;
}

// The caller holds the lock. Rescans wait apart from single changes, so that a long walk does not
// hold up a file just saved.
void TFlashList::PushLocked(TFlash_Rec rec) {
  if (IsBackgroundFlash(rec)) {
    if (rec.covers != 0) waiting_rescans.insert(RescanKey(rec.action, rec.path));
    background.push_back(std::move(rec));
  } else {
    items.push_back(std::move(rec));
  }
}

// Takes the lock itself; code that already holds it has to use PushLocked.
void TFlashList::Push(TFlash_Rec rec) {
  std::lock_guard<std::mutex> guard(lock);
  PushLocked(std::move(rec));
}

// Rescans do not count, since a walk gives way only to single changes and to retries whose pause
// is over.
bool TFlashList::UrgentLocked(int64_t now_ms) const {
  if (!items.empty()) return true;
  return std::any_of(retry.begin(), retry.end(),
                     [now_ms](const TFlash_Rec& r) { return r.not_before_ms <= now_ms; });
}

// Counts what could be served at `now_ms`: retries still pausing and records already handed out
// are left out, which is the difference from Unfinished.
size_t TFlashList::PendingLocked(int64_t now_ms) const {
  size_t n = items.size() + background.size();
  for (const TFlash_Rec& r : retry) n += r.not_before_ms <= now_ms ? 1 : 0;
  return n;
}

size_t TFlashList::Pending(int64_t now_ms) {
  std::lock_guard<std::mutex> guard(lock);
  return PendingLocked(now_ms);
}

size_t TFlashList::Unfinished() {
  std::lock_guard<std::mutex> guard(lock);
  return items.size() + background.size() + retry.size() + taken.size();
}

// -1 when no retry waits, 0 when one is due. At 1,000 a lone retry set for 1,500 gives 500; a
// second one set for 900 brings the answer to 0.
int64_t TFlashList::NextRetryInMs(int64_t now_ms) {
  std::lock_guard<std::mutex> guard(lock);
  int64_t next = -1;
  for (const TFlash_Rec& r : retry) {
    const int64_t in = std::max<int64_t>(0, r.not_before_ms - now_ms);
    if (next < 0 || in < next) next = in;
  }
  return next;
}

// The pointers lead into the lists themselves, so they hold only while the caller keeps the lock
// and the lists are unchanged.
std::vector<const TFlash_Rec*> TFlashList::UnfinishedLocked() const {
  std::vector<const TFlash_Rec*> out;
  out.reserve(items.size() + background.size() + retry.size() + taken.size());
  auto add = [&out](const TFlash_Rec& r) {
    // Records with this bit in their number are left out.
    if ((r.seq & kUnjournalledSeq) == 0) out.push_back(&r);
  };
  for (const auto& [seq, rec] : taken) add(rec);
  for (const TFlash_Rec& r : items) add(r);
  for (const TFlash_Rec& r : retry) add(r);
  for (const TFlash_Rec& r : background) add(r);
  // The four lists are each in an order of their own; sorting by number brings the records back
  // into one sequence.
  std::stable_sort(out.begin(), out.end(),
                   [](const TFlash_Rec* a, const TFlash_Rec* b) { return a->seq < b->seq; });
  return out;
}

// Finishes a record handed out earlier, so that Requeue does not bring it back. 0 stands for an
// untracked record, and a number no longer in `taken` does no harm.
void TFlashList::Done(uint64_t seq) {
  if (seq == 0) return;
  std::lock_guard<std::mutex> guard(lock);
  taken.erase(seq);
}

void TFlashList::Requeue() {
  std::lock_guard<std::mutex> guard(lock);
  // Back to the front, oldest first.
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    TFlash_Rec rec = std::move(it->second);
    if (IsBackgroundFlash(rec)) {
      UnpopRescanLocked(std::move(rec));
    } else {
      items.push_front(std::move(rec));
    }
  }
  taken.clear();
}

}  // namespace collection

namespace collection {

// Turns on real-time serving and, with `monitors`, the watching of folders and mail. Calling it
// again stops the old monitors before new ones are made.
void TINDXSPIDER::Flash_Start(bool monitors) {
  realtime_ = true;
  Flash_Stop();
  // Folders walked for real-time changes need the rights of the users.
  if (!run_active_) rights_.Build(users_);
  if (!monitors) return;
  if (sources_.mail_changes != nullptr) {
    sources_.mail_changes->Connect(
        StageEnabled(foundation::kGroupMail, foundation::kFormatLocalMail),
        StageEnabled(foundation::kGroupMail, foundation::kFormatMailStore),
        [this](std::string_view key) {
          if (callbacks_.OnMailChange) callbacks_.OnMailChange(key);
        });
  }
  // The monitors are set up in a local list without the lock, so MonitorStatuses does not have to
  // wait while the folders are being opened.
  std::vector<std::unique_ptr<changes::TDirMon>> started;
  // A listed folder inside another one is watched as part of it.
  const std::vector<std::string> folders = foundation::OuterFolders(
      conf_->file_dirs(), [this](std::string_view dir) { return conf_->IsExcluded(dir, 2); });
  for (const std::string& folder : folders) {
    auto monitor = std::make_unique<changes::TDirMon>(
        log_, [](std::string_view dir, std::vector<int32_t>* terms) {
          terms->clear();
          ExtendFolderTerms(dir, terms);
        });
    // A folder missing now is watched once it appears.
    if (!monitor->SetFolder(folder, /*even_if_missing=*/true)) {
      Log("Exception TDirMon.Start folder does not exist: " + folder);
      continue;
    }
    // All settings and callbacks are given before Start, so that no change arrives at a monitor
    // half set up.
    monitor->set_subtree(true);
    monitor->set_retry_interval_ms(monitor_retry_ms_);
    monitor->set_skip_folder(
        [this](std::string_view dir) { return conf_->IsExcluded(dir, 2); });
    // The callbacks hold `this`; the destructor stops the monitors before anything they use is
    // destroyed.
    monitor->set_callback([this](changes::TDirMon& m, int change, std::string_view old_name,
                                 std::string_view name) {
      if (callbacks_.OnFolderChange) callbacks_.OnFolderChange(m, change, old_name, name);
    });
    monitor->set_problem_callback([this](changes::TDirMon&, std::string_view text) {
      if (callbacks_.OnMonitorProblem) callbacks_.OnMonitorProblem(text);
    });
    // A monitor that cannot start (logged) stays listed, so that `stats`
    // shows its folder as not watched.
    if (!monitor->Start() && callbacks_.OnMonitorProblem) {
      callbacks_.OnMonitorProblem("cannot watch " + folder + "; its changes are found by updates");
    }
    started.push_back(std::move(monitor));
  }
  std::lock_guard<std::mutex> guard(monitors_mutex_);
  monitors_ = std::move(started);
}

// Does nothing to monitors when none are running, so it can be called at any time.
void TINDXSPIDER::Flash_Stop() {
  std::vector<std::unique_ptr<changes::TDirMon>> stopping;
  {
    std::lock_guard<std::mutex> guard(monitors_mutex_);
    // Taken out under the lock but stopped without it. A callback still under way may then ask for
    // the statuses without the two waiting for each other.
    stopping.swap(monitors_);
  }
  for (auto& m : stopping) m->Stop();
  if (sources_.mail_changes != nullptr) sources_.mail_changes->Disconnect();
}

// -1 tells that there is no source of mail changes, as distinct from one that watches 0 folders.
int64_t TINDXSPIDER::MailFoldersWatched() const {
  return sources_.mail_changes != nullptr ? sources_.mail_changes->WatchedFolders() : -1;
}

void TINDXSPIDER::PlugMessageArrived() {
  if (sources_.mail_changes != nullptr) sources_.mail_changes->StartReaderThread();
}

// Copies made under the lock, so the caller can keep them after the monitors have been replaced.
std::vector<changes::MonitorStatus> TINDXSPIDER::MonitorStatuses() const {
  std::lock_guard<std::mutex> guard(monitors_mutex_);
  std::vector<changes::MonitorStatus> out;
  out.reserve(monitors_.size());
  for (const auto& m : monitors_) out.push_back(m->Status());
  return out;
}

}  // namespace collection

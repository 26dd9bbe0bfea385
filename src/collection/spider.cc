#include "collection/spider.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

#include "collection/audio_reader.h"
#include "collection/converter_arch_spider.h"
#include "collection/url_reader.h"
#include "foundation/categories.h"
#include "foundation/file_helpers.h"
#include "platform/dir_stream.h"
#include "platform/files.h"

namespace collection {
namespace {

bool LooksLikeRtf(std::string_view name, const std::string* stream) {
  constexpr std::string_view kRtf = "{\\rtf";
  if (stream != nullptr) return std::string_view(*stream).substr(0, kRtf.size()) == kRtf;
  std::string head;
  return platform::ReadFileHead(name, &head, kRtf.size()) && head == kRtf;
}

bool ThreadMustStop(SpiderThread* thread) { return thread != nullptr && thread->MustStop(); }

std::string_view FolderOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// A mail key of the flash list: item id, 01 02 hex, a middle part, 01 02 hex
// and the number of the change notice.
void SplitMailKey(std::string_view key, TSpiderFile* item) {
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
  if (ec == std::errc() && end == number.data() + number.size()) item->MailNumber = value;
}

}  // namespace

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
      rtf_reader_(conf->log()) {}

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

bool TINDXSPIDER::StageEnabled(int group, int format_id) const {
  std::string exts;
  return conf_->GetSourceFormat(group, format_id, &exts);
}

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

int TINDXSPIDER::current_stage() const {
  return run_active_ && stage_index_ < stages_.size() ? stages_[stage_index_] : 0;
}

TINDXDirsSpider::ReadCallback TINDXSPIDER::ReadCallback() {
  return [this](SpiderThread* thread, int group, TSpiderFile* item, std::string* text,
                const std::string* stream, std::string_view name, int format_id) {
    return ReadSource(thread, group, item, text, stream, name, format_id);
  };
}

bool TINDXSPIDER::Spider_Start(SpiderThread* thread, TSpiderFile* item) {
  try {
    Spider_Finish();
    thread_ = thread;
    rights_.Build(users_);
    stages_ = {kStageFiles};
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

bool TINDXSPIDER::StartStagesFrom(size_t index, SpiderThread* thread, TSpiderFile* item) {
  for (; index < stages_.size(); ++index) {
    stage_index_ = index;
    if (StartStage(stages_[index], thread, item)) return true;
    CloseStage(stages_[index]);
    if (ThreadMustStop(thread)) break;
  }
  stage_index_ = stages_.size();
  return false;
}

bool TINDXSPIDER::StartStage(int stage, SpiderThread* thread, TSpiderFile* item) {
  switch (stage) {
    case kStageFiles:
      return walker_->Dirs_Start(thread, nullptr, TINDXDirsSpider::kModeFolders, item, &rights_,
                                 ReadCallback());
    case kStageFavorites:
      favorites_from_source_ = false;
      if (walker_->Dirs_Start(thread, nullptr, TINDXDirsSpider::kModeFavorites, item, nullptr,
                              ReadCallback()))
        return true;
      return StartFavoritesSource(thread, item);
    default: {
      SpiderSource* source = SourceOf(stage);
      if (source == nullptr) return false;
      item->Clear();
      return source->Start(thread, item);
    }
  }
}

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

bool TINDXSPIDER::StartFavoritesSource(SpiderThread* thread, TSpiderFile* item) {
  walker_->Dirs_Close();
  favorites_from_source_ = true;
  if (sources_.favorites == nullptr) return false;
  item->Clear();
  return sources_.favorites->Start(thread, item);
}

bool TINDXSPIDER::Spider_Go(SpiderThread* thread, TSpiderFile* item) {
  item->FlashItem = 0;
  thread_ = thread;
  try {
    if (realtime_ && Flash_Go(thread, item)) return true;
    if (!run_active_ || stage_index_ >= stages_.size()) return false;
    const int stage = stages_[stage_index_];
    if (NextInStage(stage, thread, item)) return true;
    CloseStage(stage);
    if (ThreadMustStop(thread)) {
      stage_index_ = stages_.size();
      return false;
    }
    return StartStagesFrom(stage_index_ + 1, thread, item);
  } catch (const std::exception& e) {
    Log("Exception Spider_Go=" + item->FileName + " " + e.what());
    return false;
  }
}

void TINDXSPIDER::Spider_Finish() {
  try {
    if (run_active_ && stage_index_ < stages_.size()) CloseStage(stages_[stage_index_]);
    walker_->Dirs_Close();
    flash_dirssp_.reset();
    // Between runs no converter process waits idle.
    if (converters_ != nullptr) converters_->client().Shutdown();
  } catch (const std::exception& e) {
    Log(std::string("Exception TINDXSpider.Spider_Finish ") + e.what());
  }
  run_active_ = false;
  stage_index_ = 0;
}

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
    item->BodyRead = 0;
  }
}

void TINDXSPIDER::CopySourceOf(TSpiderFile* item) const {
  if (item->SourceCopied != 0) return;
  // Real-time file items bring the terms of their folder; others take the
  // walker's.
  if (item->FlashItem == 0) item->FolderTerms.clear();
  item->UserList.clear();
  if (item->Source != nullptr) {
    if (item->FolderTerms.empty()) {
      const std::span<const int32_t> terms = item->Source->folder_terms();
      item->FolderTerms.assign(terms.begin(), terms.end());
    }
    const std::span<const int32_t> users = item->Source->user_list();
    item->UserList.assign(users.begin(), users.end());
  }
  const std::vector<int32_t>& open = rights_.unrestricted();
  item->UserList.insert(item->UserList.end(), open.begin(), open.end());
  item->Source = nullptr;
  item->SourceCopied = 1;
}

void TINDXSPIDER::ReadMailAttachment(TSpiderFile* item, const std::string* stream) {
  if (item->BodyRead == 0 || item->Body != "\x01" || stream == nullptr) return;
  // An attachment: its text is read like a file of its extension.
  const std::string name = item->MailTitle.size() > 2 ? item->MailTitle.substr(2) : "";
  if (!ReadAttachmentText(name, *stream, &item->Body)) item->Body.clear();
  const int64_t size = int64_t{item->Size} + static_cast<int64_t>(stream->size());
  item->Size = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

bool TINDXSPIDER::ReadSource(SpiderThread* thread, int group, TSpiderFile* item, std::string* text,
                             const std::string* stream, std::string_view name, int format_id) {
  text->clear();
  try {
    if (stream != nullptr && (group == 0 || format_id == 0)) {
      if (!conf_->GetFileFormat(name, true, &format_id, &group)) return false;
    }
    if (group == 0 || format_id == 0) return false;
    switch (group) {
      case foundation::kGroupDocuments:
        switch (format_id) {
          case foundation::kFormatPlainText:
            return stream != nullptr ? text_reader_.ReadStream(*stream, name, text)
                                     : text_reader_.ReadFile(name, text);
          case foundation::kFormatHtml:
            return stream != nullptr ? html_reader_.ReadStream(*stream, name, thread, text)
                                     : html_reader_.ReadFile(name, thread, text);
          case foundation::kFormatRtf:
            return stream != nullptr ? rtf_reader_.ReadStream(*stream, name, thread, text)
                                     : rtf_reader_.ReadrtfFile(name, thread, text);
          case foundation::kFormatWord:
            // Word saves rich text under its own extension too.
            if (LooksLikeRtf(name, stream))
              return stream != nullptr ? rtf_reader_.ReadStream(*stream, name, thread, text)
                                       : rtf_reader_.ReadrtfFile(name, thread, text);
            converters().ReadWord(name, stream, text);
            return true;
          case foundation::kFormatExcel:
            converters().ReadExcel(name, stream, text);
            return true;
          case foundation::kFormatPdf:
            converters().ReadPdf(name, stream, thread, text);
            return true;
          case foundation::kFormatReference:
            // Presentations in today's office packages have text; older
            // formats of the group are indexed by name and properties.
            if (IsOfficeXmlExtension(foundation::ExtractFileExtLower(name)))
              converters().ReadOfficePackage(name, stream, text);
            return true;
          default:
            return true;
        }
      case foundation::kGroupMusic:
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
        if (stream != nullptr) return true;
        if (item == nullptr) return false;
        return ReadFavoritesFIle(name, &item->Url, log_);
      default:
        return false;
    }
  } catch (const std::exception& e) {
    Log("Exception TINDXSpider.ReadSource=" + std::string(name) + " " + e.what());
    text->clear();
    return false;
  }
}

DocConverters& TINDXSPIDER::converters() {
  if (converters_ == nullptr) {
    ConverterSettings settings;
    settings.program = conf_->converter_program();
    converters_ = std::make_unique<DocConverters>(log_, std::move(settings));
  }
  return *converters_;
}

bool TINDXSPIDER::ReadAttachmentText(std::string_view name, const std::string& stream,
                                     std::string* text) {
  return ReadSource(thread_, 0, nullptr, text, &stream, name, 0);
}

bool TINDXSPIDER::FlashFromWalker(SpiderThread* thread, TSpiderFile* item, bool first) {
  item->FlashItem = 1;
  item->Action = kActionIndex;
  item->Source = flash_dirssp_.get();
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

bool TINDXSPIDER::Flash_Go(SpiderThread* thread, TSpiderFile* item) {
  std::string path;
  try {
    Progress(thread, "[SPIDER] Flash_Go");
    item->BodyRead = 0;
    item->Source = walker_.get();
    item->FolderTerms.clear();
    if (flash_dirssp_ != nullptr) {
      Progress(thread, "[SPIDER] Try Read Flash_Dirssp");
      if (flash_dirssp_->Dirs_Next(item)) {
        Progress(thread, "[SPIDER] Get File");
        return FlashFromWalker(thread, item, false);
      }
      flash_dirssp_.reset();
    }
    if (sources_.mail_changes != nullptr) {
      // A store rescan in progress, or the attachments of the message read
      // last by its key.
      if (sources_.mail_changes->NextItem(item)) {
        Progress(thread, "[SPIDER] Try Mail_Read_Header");
        item->FlashItem = 1;
        item->Action = kActionIndex;
        return true;
      }
    }
    if (flash_list_ == nullptr) return false;

    std::lock_guard<std::mutex> lock(flash_list_->lock);
    while (!flash_list_->items.empty()) {
      const TFlash_Rec& rec = flash_list_->items.front();
      path = rec.path;
      bool taken = false;
      if (rec.group == foundation::kGroupMail) {
        if (rec.action == kFlashDeleteFile) {
          item->Clear();
          item->FlashItem = 1;
          item->Action = kActionDelete;
          item->Group = foundation::kGroupMail;
          item->FormatId = static_cast<uint8_t>(rec.format_id);
          SplitMailKey(rec.path, item);
          taken = true;
        } else {
          Progress(thread, "[SPIDER] Try Mail_Read_Header");
          if (sources_.mail_changes != nullptr &&
              sources_.mail_changes->ReadHeaderByKey(rec.path, item)) {
            item->FlashItem = 1;
            item->Action = kActionIndex;
            taken = true;
          } else {
            Progress(thread, "[SPIDER] Can't Mail_Read_Header");
          }
        }
      } else if (rec.action == kFlashWalkFolder) {
        flash_dirssp_ = std::make_unique<TINDXDirsSpider>(conf_, arch_factory_);
        Progress(thread, "[SPIDER] flash_dirssp.Dirs_Start, From " + rec.path);
        const std::vector<std::string> roots{rec.path};
        if (flash_dirssp_->Dirs_Start(thread, &roots, TINDXDirsSpider::kModeFolders, item, &rights_,
                                      ReadCallback())) {
          taken = FlashFromWalker(thread, item, true);
        } else {
          Progress(thread, "[SPIDER] Free flash_dirssp");
          flash_dirssp_.reset();
        }
      } else {
        Progress(thread, "[SPIDER] Brake_Flah=true");
        item->Clear();
        item->FileName = rec.path;
        item->FlashItem = 1;
        item->Action = rec.action;
        item->Source = walker_.get();
        if (rec.action != kFlashIndexFile) {
          Progress(thread, "[SPIDER] Nothing Doing This Files or Folder Should be Del");
          item->Group = static_cast<uint8_t>(rec.group);
          item->FormatId = static_cast<uint8_t>(rec.format_id);
          taken = true;
        } else {
          const platform::FileInfo info = platform::GetFileInfo(rec.path);
          const bool alone = flash_list_->items.size() == 1;
          if (!info.exists || info.is_dir) {
            Progress(thread, "[SPIDER] File Not Exist, brake_flag:=false");
          } else if (!platform::CanOpenForReading(rec.path)) {
            // Another program holds the file: it stays first in the list and
            // nothing behind it is served before it.
            Progress(thread, "[SPIDER] Can't CanFileRead");
            Progress(thread, alone ? "[SPIDER] flash_list.Count=1, exit"
                                   : "[SPIDER] NOT Exchange flash_list.items, exit");
            return false;
          } else {
            Progress(thread, "[SPIDER] Do CanFileRead, Try FileAge");
            // The date is read now that the file could be opened; a file that
            // is gone or unreadable meanwhile stays at the head of the list and
            // is looked at again next time.
            const platform::FileInfo age = platform::GetFileInfo(rec.path);
            if (!age.exists || age.is_dir) {
              Progress(thread, alone
                                   ? "[SPIDER] flash_list.Count=1, FileAge=-1, Exit"
                                   : "[SPIDER] flash_list.Count>1, FileAge=-1, NOT Exchange, Exit");
              return false;
            }
            item->Date = platform::UnixNanosToLocalDateTime(age.mtime_ns);
            Progress(thread, "[SPIDER] Try Get_File_Size4");
            item->Size = static_cast<int32_t>(static_cast<uint32_t>(age.size));
            Progress(thread, "[SPIDER] Get_File_Size4");
            item->Group = static_cast<uint8_t>(rec.group);
            item->FormatId = static_cast<uint8_t>(rec.format_id);
            item->InArchive = 0;
            bool changed = true;
            if (rec.only_modified != 0) {
              Progress(thread, "[SPIDER] This Rec only modified, Try FlashIfDocChanged");
              changed = !callbacks_.FlashIfDocChanged || callbacks_.FlashIfDocChanged(*item);
              Progress(thread, changed ? "[SPIDER] DocChanged, brake_flag:=true"
                                       : "[SPIDER] DocNotchanged, brake_flag:=false");
            }
            if (changed) {
              Progress(thread, "[SPIDER] Try CanFIleRead");
              if (!platform::CanOpenForReading(rec.path)) {
                Progress(thread, "[SPIDER] Cann't CanFIleRead, exit");
                return false;
              }
              Progress(thread, "[SPIDER] CanFIleRead, Try ReadSource");
              const bool read = ReadSource(thread, item->Group, item, &item->Body, nullptr,
                                           rec.path, item->FormatId);
              item->BodyRead = read ? 1 : 0;
              Progress(thread, "[SPIDER] ReadSource");
              if (read) {
                Progress(thread, "[SPIDER] ReadSource, get the dirmem");
                item->FolderTerms = rec.folder_terms;
                ExtendFolderTerms(FolderOf(rec.path), &item->FolderTerms);
                taken = true;
              } else {
                Progress(thread, "[SPIDER] Source is empty");
              }
            }
          }
        }
      }
      flash_list_->items.pop_front();
      if (taken) {
        Progress(thread, "[SPIDER] BRAKE FROM FLASH_GO");
        return true;
      }
      Progress(thread, "[SPIDER] FLASH_GO Continue Cycle");
    }
    return false;
  } catch (const std::exception& e) {
    Log("Exception Flash_GO=" + path + " " + e.what());
    // The entry that failed is dropped so that it cannot block the list.
    if (flash_list_ != nullptr) {
      std::lock_guard<std::mutex> lock(flash_list_->lock);
      if (!flash_list_->items.empty() && flash_list_->items.front().path == path)
        flash_list_->items.pop_front();
    }
    return false;
  }
}

}  // namespace collection

namespace collection {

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
    monitor->set_subtree(true);
    monitor->set_retry_interval_ms(monitor_retry_ms_);
    monitor->set_skip_folder(
        [this](std::string_view dir) { return conf_->IsExcluded(dir, 2); });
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

void TINDXSPIDER::Flash_Stop() {
  std::vector<std::unique_ptr<changes::TDirMon>> stopping;
  {
    std::lock_guard<std::mutex> guard(monitors_mutex_);
    stopping.swap(monitors_);
  }
  for (auto& m : stopping) m->Stop();
  if (sources_.mail_changes != nullptr) sources_.mail_changes->Disconnect();
}

int64_t TINDXSPIDER::MailFoldersWatched() const {
  return sources_.mail_changes != nullptr ? sources_.mail_changes->WatchedFolders() : -1;
}

void TINDXSPIDER::PlugMessageArrived() {
  if (sources_.mail_changes != nullptr) sources_.mail_changes->StartReaderThread();
}

std::vector<changes::MonitorStatus> TINDXSPIDER::MonitorStatuses() const {
  std::lock_guard<std::mutex> guard(monitors_mutex_);
  std::vector<changes::MonitorStatus> out;
  out.reserve(monitors_.size());
  for (const auto& m : monitors_) out.push_back(m->Status());
  return out;
}

}  // namespace collection

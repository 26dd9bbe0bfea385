#include "ui/thumbnails.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "platform/encoding.h"
#include "platform/files.h"
#include "ui/main_window.h"

namespace ui {

// ----------------------------------------------------------------- icons

int FileIcons::IndexOf(const QString& file_name) {
  std::lock_guard<std::mutex> guard(mutex_);
  static const QMimeDatabase db;
  const QMimeType type = db.mimeTypeForFile(file_name, QMimeDatabase::MatchExtension);
  const QString name = type.isValid() ? type.name() : QStringLiteral("application/octet-stream");
  if (auto it = by_mime_.find(name); it != by_mime_.end()) return it->second;
  const int index = static_cast<int>(entries_.size());
  entries_.push_back({name, type.iconName(), type.genericIconName()});
  by_mime_.emplace(name, index);
  return index;
}

QString FileIcons::MimeName(int index) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (index < 0 || index >= static_cast<int>(entries_.size())) return {};
  return entries_[static_cast<size_t>(index)].mime;
}

QIcon FileIcons::Icon(int index) {
  Entry e;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (auto it = icons_.find(index); it != icons_.end()) return it->second;
    if (index >= 0 && index < static_cast<int>(entries_.size()))
      e = entries_[static_cast<size_t>(index)];
  }
  QIcon fallback = ProgramIcon("text-x-generic", "documents");
  if (e.mime.startsWith(QStringLiteral("image/")))
    fallback = ProgramIcon("image-x-generic", "pictures");
  if (e.mime.startsWith(QStringLiteral("audio/")))
    fallback = ProgramIcon("audio-x-generic", "music");
  if (e.mime.startsWith(QStringLiteral("video/")))
    fallback = ProgramIcon("video-x-generic", "video");
  QIcon icon =
      e.icon.isEmpty() ? fallback : QIcon::fromTheme(e.icon, QIcon::fromTheme(e.generic, fallback));
  std::lock_guard<std::mutex> guard(mutex_);
  icons_.emplace(index, icon);
  return icon;
}

QIcon OwnTypeIcon(int number) {
  switch (number) {
    case 5:
      return ProgramIcon("mail-message", "mail");
    case 14:
      return ProgramIcon("mail-attachment", "mail");
    case 9:
      return ProgramIcon("bookmarks", "favorites");
    case 10:
      return ProgramIcon("document-open-recent", "history");
    case 13:
      return ProgramIcon("x-office-address-book", "contacts");
    default:
      return ProgramIcon("text-x-generic", "documents");
  }
}

// ------------------------------------------------------------ thumbnails

namespace {

// The file's URI as the thumbnail cache names it: the path's bytes, those
// outside the characters a path may show as they are written %XX.
QByteArray FileUri(const std::string& file) {
  const QByteArray bytes(file.data(), static_cast<qsizetype>(file.size()));
  if (platform::IsValidUtf8(file)) return QUrl::fromLocalFile(QString::fromUtf8(bytes)).toEncoded();
  return "file://" + bytes.toPercentEncoding("/!$&'()*+,;=:@~");
}

// Larger pictures than this are not read whole for a thumbnail.
constexpr uint64_t kMaxPictureBytes = 256ull << 20;

}  // namespace

QString CachedThumbnailPath(const std::string& file) {
  const platform::FileInfo info = platform::GetFileInfo(file);
  if (!info.exists || info.is_dir || file.empty() || file[0] != '/') return {};
  const QString md5 =
      QString::fromLatin1(QCryptographicHash::hash(FileUri(file), QCryptographicHash::Md5).toHex());
  const QString root =
      QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/thumbnails/";
  const qint64 mtime = info.mtime_ns / 1000000000;
  for (const char* size : {"normal", "large", "x-large", "xx-large"}) {
    const QString path = root + QString::fromLatin1(size) + u'/' + md5 + QStringLiteral(".png");
    if (!QFileInfo::exists(path)) continue;
    // A thumbnail made for an older version of the file does not count.
    const QImage thumb(path);
    if (thumb.isNull()) continue;
    const QString stamp = thumb.text(QStringLiteral("Thumb::MTime"));
    if (!stamp.isEmpty() && stamp.toLongLong() != mtime) continue;
    return path;
  }
  return {};
}

QImage LoadThumbnail(const std::string& file, QSize size, bool is_video) {
  if (size.isEmpty()) return {};
  const QString cached = CachedThumbnailPath(file);
  QBuffer buffer;
  std::unique_ptr<QImageReader> reader;
  if (!cached.isEmpty()) {
    reader = std::make_unique<QImageReader>(cached);
  } else {
    if (is_video || !platform::FileExists(file)) return {};
    if (platform::IsValidUtf8(file)) {
      reader = std::make_unique<QImageReader>(QString::fromStdString(file));
    } else {
      // Qt names a file by a QString, which cannot hold every byte of a
      // name: such a picture is read here and decoded from memory.
      std::string data;
      if (!platform::ReadFileHead(file, &data, kMaxPictureBytes)) return {};
      buffer.setData(data.data(), static_cast<qsizetype>(data.size()));
      if (!buffer.open(QIODevice::ReadOnly)) return {};
      reader = std::make_unique<QImageReader>(&buffer);
    }
  }
  reader->setAutoTransform(true);
  const QSize full = reader->size();
  if (full.isValid() && !full.isEmpty()) {
    // Scaled while decoding: a large picture is never held whole.
    QSize scaled = full;
    if (full.width() > size.width() || full.height() > size.height())
      scaled = full.scaled(size, Qt::KeepAspectRatio);
    reader->setScaledSize(scaled.expandedTo(QSize(1, 1)));
  }
  QImage image = reader->read();
  if (image.isNull()) return {};
  if (image.width() > size.width() || image.height() > size.height())
    image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

// ---------------------------------------------------------------- loader

ThumbnailLoader::ThumbnailLoader(const Visibility* visibility, QSize size, QObject* parent)
    : QObject(parent), visibility_(visibility), size_(size) {}

ThumbnailLoader::~ThumbnailLoader() {
  // The workers use this object: the last ones are waited for here (the
  // grid goes with its window).
  std::unique_lock<std::mutex> lock(mutex_);
  stop_ = true;
  ++generation_;
  jobs_.clear();
  cv_.notify_all();
  cv_.wait(lock, [this] { return workers_ == 0; });
}

void ThumbnailLoader::Request(int32_t row, const std::string& path, bool is_video) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (const Job& j : jobs_)
    if (j.row == row) return;
  jobs_.push_back({row, path, is_video});
  if (!worker_running_ && !stop_) {
    worker_running_ = true;
    ++workers_;
    std::thread([this, g = generation_.load()] { Run(g); }).detach();
  }
  cv_.notify_all();
}

bool ThumbnailLoader::Pending(int32_t row) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return std::any_of(jobs_.begin(), jobs_.end(), [row](const Job& j) { return j.row == row; });
}

int ThumbnailLoader::workers() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return workers_;
}

void ThumbnailLoader::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++generation_;
  jobs_.clear();
  // The next request starts a worker of its own; one still making a picture
  // for the old rows drops it and ends.
  worker_running_ = false;
  cv_.notify_all();
}

void ThumbnailLoader::Run(uint64_t generation) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The worker ends when no request remains; the next one starts it again.
      const bool current = generation == generation_.load();
      if (stop_ || !current || jobs_.empty()) {
        if (current) worker_running_ = false;
        --workers_;
        cv_.notify_all();
        return;
      }
      job = jobs_.back();  // last in, first out
      jobs_.pop_back();
    }
    if (!visibility_->Visible(job.row)) continue;  // scrolled away
    const QImage image = LoadThumbnail(job.path, size_, job.is_video);
    loads_.fetch_add(1);
    if (image.isNull()) continue;
    QMetaObject::invokeMethod(
        this,
        [this, generation, row = job.row, image] {
          if (generation == generation_.load() && deliver) deliver(row, image);
        },
        Qt::QueuedConnection);
  }
}

}  // namespace ui

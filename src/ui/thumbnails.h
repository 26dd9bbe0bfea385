#pragma once
// Pictures of found items: the system's file icons numbered by MIME type (the
// icon number of a grid row is that number + 100), thumbnails from the
// freedesktop.org thumbnail cache or made from the picture itself, and the
// grid's thumbnail loader, a worker that takes the most recent request first
// and drops requests for rows that scrolled away.

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ui {

// The system file icons. IndexOf may be called from any thread; Icon only on
// the window's thread.
class FileIcons {
 public:
  // The icon number of a file by its name (UTF-8); by extension only, the
  // file is not read.
  int IndexOf(const QString& file_name);
  [[nodiscard]] QIcon Icon(int index);
  [[nodiscard]] QString MimeName(int index) const;

 private:
  struct Entry {
    QString mime;
    QString icon;
    QString generic;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::map<QString, int> by_mime_;
  std::map<int, QIcon> icons_;
};

// The program's own type icons (numbers below 100: 5 mail, 14 attachment,
// 9 favorite, 10 history, 13 contact).
[[nodiscard]] QIcon OwnTypeIcon(int number);

// The freedesktop.org thumbnail of a file (an absolute path, as the system's
// bytes) when one is cached for its current modification time: the cache
// file's path, else "".
[[nodiscard]] QString CachedThumbnailPath(const std::string& file);
// A picture's or video's thumbnail scaled to fit `size`: the cached one when
// present, else for pictures one made with QImageReader. Null when none.
// Reads files: never on the window's thread.
[[nodiscard]] QImage LoadThumbnail(const std::string& file, QSize size, bool is_video);

// TMyThumbnailThread: loads the grid's thumbnails one at a time, last request
// first. The grid tells it which rows are visible through Visibility (plain
// atomics, so the worker never waits for the window's thread) and gets the
// pictures through `deliver` on its own thread.
class ThumbnailLoader : public QObject {
  Q_OBJECT

 public:
  struct Visibility {
    std::atomic<int32_t> top{1};
    std::atomic<int32_t> rows{0};
    std::atomic<bool> locked{false};
    [[nodiscard]] bool Visible(int32_t row) const {
      return !locked.load() && row >= top.load() && row <= top.load() + rows.load();
    }
  };

  ThumbnailLoader(const Visibility* visibility, QSize size, QObject* parent = nullptr);
  ~ThumbnailLoader() override;

  void Request(int32_t row, const std::string& path, bool is_video);
  // Drops pending requests and anything not yet delivered. Returns at once:
  // a picture being made is finished by its worker, which then ends.
  void Reset();
  // Workers that have not ended yet (the current one and those let go).
  [[nodiscard]] int workers() const;
  [[nodiscard]] bool Pending(int32_t row) const;
  // How many pictures the worker made (for tests).
  [[nodiscard]] int loads() const { return loads_.load(); }

  std::function<void(int32_t row, const QImage& image)> deliver;

 private:
  struct Job {
    int32_t row;
    std::string path;  // the system's bytes
    bool is_video;
  };
  void Run(uint64_t generation);
  const Visibility* visibility_;
  QSize size_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Job> jobs_;
  bool stop_ = false;
  bool worker_running_ = false;  // a worker of the current generation
  int workers_ = 0;              // workers alive, of any generation
  std::atomic<uint64_t> generation_{0};
  std::atomic<int> loads_{0};
};

}  // namespace ui

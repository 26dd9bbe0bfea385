#pragma once
// Blocks of memory shared between the program's processes: a file of the
// block's name and size in the runtime folder (mode 0600), mapped shared. The
// single-instance guard of the desktop program and the message sockets its
// instances listen on live beside them.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class SharedBlock {
 public:
  SharedBlock() = default;
  ~SharedBlock() { Close(); }
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  // Opens (creating when missing) the block `name` of `size` bytes in the
  // runtime folder. A shorter file is grown with zeros.
  [[nodiscard]] bool Open(std::string_view name, size_t size);
  void Close();
  [[nodiscard]] bool is_open() const { return data_ != nullptr; }
  [[nodiscard]] unsigned char* data() { return data_; }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

// A mutex shared between the program's processes: an exclusive flock on a
// file of that name in the runtime folder, released by the kernel when its
// holder dies.
class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex() { Close(); }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens (creating when missing) the mutex file `name`.
  [[nodiscard]] bool Open(std::string_view name);
  void Close();
  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // Waits without limit; false only when the mutex is not open.
  [[nodiscard]] bool Lock();
  void Unlock();

 private:
  int fd_ = -1;
};

// One instance per executable name. The block holds the owner's process id at
// offset 0 and the count of instances at offset 4; the owner holds an
// exclusive flock on it for its life, so the block of a dead owner is taken
// over by the next start.
class SingleInstance {
 public:
  // The block name of an executable: its file name + "SYSB1983456", without
  // any backslash.
  [[nodiscard]] static std::string BlockName(std::string_view executable_path);

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when another instance runs (its process id in *other, 0 when
  // unknown) or the block cannot be created; false when this process became
  // the counted instance.
  [[nodiscard]] bool AnotherRuns(std::string_view block_name, int max_count, pid_t* other);
  [[nodiscard]] bool counted() const { return counted_; }
  // Ends being the counted instance (done by the destructor too).
  void Release();

 private:
  SharedBlock block_;
  bool counted_ = false;
};

// The message sockets: every instance listens on the runtime folder's
// "<block name>.sock". A broadcast sends "<message>\t<wparam>\n" to each of
// them and returns how many took it. A non-empty `token` (the desktop's
// activation token of a second start, see IsActivationToken) is sent as a
// third field: "<message>\t<wparam>\t<token>\n"; an invalid one is left out.
[[nodiscard]] std::string MessageSocketPath(std::string_view block_name);
int BroadcastMessage(std::string_view message, int64_t wparam, std::string_view token = {});
// Sends to one socket path; false when nobody listens there.
bool SendMessageTo(const std::string& socket_path, std::string_view message, int64_t wparam,
                   std::string_view token = {});
// An activation token travels only as 1 to 255 printable ASCII characters
// without blanks (what Wayland compositors and X11 startup ids use).
[[nodiscard]] bool IsActivationToken(std::string_view token);
// Listens on `socket_path` (a stale socket file there is replaced); the
// descriptor, or -1. Only the owner of the single-instance block calls it.
[[nodiscard]] int ListenMessageSocket(const std::string& socket_path);
// Waits at most `timeout_ms` for a connection on `listen_fd`; false on time-out.
[[nodiscard]] bool WaitForMessage(int listen_fd, int timeout_ms);
// Accepts one connection on `listen_fd` and reads its line (waiting at most
// `timeout_ms` for it); false when there was none.
[[nodiscard]] bool AcceptMessageLine(int listen_fd, int timeout_ms, std::string* line);
void CloseMessageSocket(int listen_fd, const std::string& socket_path);
// Splits a received line; false when it is not "<name>\t<decimal>" or
// "<name>\t<decimal>\t<token>" with a valid token (then in *token, when
// given; otherwise *token is emptied).
[[nodiscard]] bool ParseMessageLine(std::string_view line, std::string* name, int64_t* wparam,
                                    std::string* token = nullptr);

}  // namespace platform

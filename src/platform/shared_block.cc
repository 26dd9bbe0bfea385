/*
 * Processes of one user meet here through files in the runtime folder: mapped memory, flock-based
 * locks, and sockets that carry one text line. A start derives a block name from its executable
 * path, and AnotherRuns either claims that block or reports the process id stored in it. The same
 * name plus ".sock" is the socket path, which lets BroadcastMessage find instances by listing the
 * folder. A receiver calls ListenMessageSocket, WaitForMessage, AcceptMessageLine and
 * ParseMessageLine in that order, then CloseMessageSocket at the end. Ownership rests on the
 * flock, not on the stored bytes, which outlive their writer.
 */
#include "platform/shared_block.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/app_paths.h"
#include "platform/files.h"
#include "platform/unix_socket.h"

namespace platform {
namespace {

// BlockName appends this and BroadcastMessage searches for it, so processes with different values
// would not find each other.
constexpr char kInstanceSuffix[] = "SYSB1983456";

// Lowest byte first whatever the machine's byte order: 0x10 0x27 0x00 0x00 reads as 10000.
uint32_t LoadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void StoreU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

bool SharedBlock::Open(std::string_view name, size_t size) {
  Close();
  const std::string folder = RuntimeFolder();
  // The name is appended directly, so the folder must end in a slash; a slash in the name could
  // lead out of the folder.
  if (folder.empty() || name.empty() || name.find('/') != std::string_view::npos) return false;
  const std::string path = folder + std::string(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct stat st;
  // The file must cover the whole mapping, because touching a page past its end raises SIGBUS. It
  // is only grown, never cut, since another process may have a longer mapping of it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    ::close(fd);
    return false;
  }
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  // The members are set only once everything has succeeded, so a failed Open leaves the object
  // closed.
  fd_ = fd;
  data_ = static_cast<unsigned char*>(map);
  size_ = size;
  return true;
}

void SharedBlock::Close() {
  if (data_ != nullptr) ::munmap(data_, size_);
  // This also drops a flock taken through the descriptor, unless a forked child still holds a copy
  // of it.
  if (fd_ >= 0) ::close(fd_);
  data_ = nullptr;
  fd_ = -1;
  size_ = 0;
}

bool NamedMutex::Open(std::string_view name) {
  Close();
  const std::string folder = RuntimeFolder();
  if (folder.empty() || name.empty() || name.find('/') != std::string_view::npos) return false;
  const std::string path = folder + std::string(name);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  return fd_ >= 0;
}

void NamedMutex::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The lock belongs to the open descriptor: two NamedMutex objects on one name exclude each other
// even within a process, while a second Lock on the same object succeeds at once and is not
// counted.
bool NamedMutex::Lock() {
  if (fd_ < 0) return false;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void NamedMutex::Unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

std::string SingleInstance::BlockName(std::string_view executable_path) {
  const size_t slash = executable_path.find_last_of('/');
  std::string name(slash == std::string_view::npos ? executable_path
                                                   : executable_path.substr(slash + 1));
  // "/opt/tool" becomes "toolSYSB1983456".
  name += kInstanceSuffix;
  std::string out;
  for (char c : name)
    if (c != '\\') out += c;
  return out;
}

SingleInstance::~SingleInstance() { Release(); }

bool SingleInstance::AnotherRuns(std::string_view block_name, int max_count, pid_t* other) {
  *other = 0;
  if (!block_.Open(block_name, 8)) return true;
  unsigned char* b = block_.data();
  if (::flock(block_.fd(), LOCK_EX | LOCK_NB) != 0) {
    // The owner holds the lock while it lives.
    *other = static_cast<pid_t>(LoadU32(b));
    block_.Close();
    return true;
  }
  // Nobody holds the block: whatever count it shows was left by an owner that
  // died without ending; this process takes it over.
  int32_t count = static_cast<int32_t>(LoadU32(b + 4));
  // The result stored below stays between 1 and max_count when max_count is positive: with a
  // maximum of 3, a leftover 1 becomes 2, but a leftover 3 starts again at 1.
  if (count < 0 || count >= max_count) count = 0;
  StoreU32(b, static_cast<uint32_t>(::getpid()));
  StoreU32(b + 4, static_cast<uint32_t>(count + 1));
  counted_ = true;
  return false;
}

void SingleInstance::Release() {
  if (counted_ && block_.is_open()) {
    unsigned char* b = block_.data();
    const int32_t count = static_cast<int32_t>(LoadU32(b + 4));
    // The count is written before the unlock, because afterwards a new owner may already be
    // storing its own.
    StoreU32(b + 4, static_cast<uint32_t>(count > 0 ? count - 1 : 0));
    ::flock(block_.fd(), LOCK_UN);
  }
  counted_ = false;
  block_.Close();
}

std::string MessageSocketPath(std::string_view block_name) {
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return {};
  return folder + std::string(block_name) + ".sock";
}

bool IsActivationToken(std::string_view token) {
  if (token.empty() || token.size() > 255) return false;
  // Tab and newline separate the fields and end the line, so they must not pass. Bytes from 0x80
  // up fail one of the two tests whether char is signed or not.
  for (char c : token)
    if (c <= ' ' || c > '~') return false;
  return true;
}

bool SendMessageTo(const std::string& socket_path, std::string_view message, int64_t wparam,
                   std::string_view token) {
  // A receiver that does not take its line within this time is not answering.
  constexpr int kSendTimeoutMs = 2000;
  UnixConnection connection;
  // Connecting and sending each get their own 2000 ms, so one silent receiver can cost about four
  // seconds.
  if (ConnectUnix(socket_path, DeadlineAfter(kSendTimeoutMs), &connection) !=
      ConnectStatus::kConnected)
    return false;
  // The receiver splits at the first tab, so the message itself must hold no tab or newline.
  // "open" with 7 travels as "open", a tab, "7" and a newline.
  std::string line = std::string(message) + "\t" + std::to_string(wparam);
  if (IsActivationToken(token)) line += "\t" + std::string(token);
  line += "\n";
  return connection.SendAll(line, DeadlineAfter(kSendTimeoutMs)) == SocketIo::kOk;
}

int BroadcastMessage(std::string_view message, int64_t wparam, std::string_view token) {
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return 0;
  DIR* dir = ::opendir(std::string(folder).c_str());
  if (dir == nullptr) return 0;
  // Paths are collected first so that the directory is not kept open during slow sends. A caller
  // that listens in this folder finds its own socket too.
  std::vector<std::string> targets;
  const std::string tail = std::string(kInstanceSuffix) + ".sock";
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (EndsWith(name, tail)) targets.push_back(folder + std::string(name));
  }
  ::closedir(dir);
  int sent = 0;
  for (const std::string& t : targets)
    if (SendMessageTo(t, message, wparam, token)) ++sent;
  return sent;
}

int ListenMessageSocket(const std::string& socket_path) {
  const std::string sys = std::string(socket_path);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte of sun_path is kept for the terminating zero that the copy below includes.
  if (sys.empty() || sys.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, sys.c_str(), sys.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  ::unlink(sys.c_str());
  // bind fails if the path exists, hence the unlink before it. That unlink does not ask whether
  // somebody still listens, which is why the caller must own the instance block.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  ::chmod(sys.c_str(), 0600);
  return fd;
}

bool WaitForMessage(int listen_fd, int timeout_ms) {
  pollfd p{listen_fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & POLLIN) != 0;
  }
}

bool AcceptMessageLine(int listen_fd, int timeout_ms, std::string* line) {
  line->clear();
  // The accepted socket does not inherit the listener's non-blocking mode, so recv below can wait
  // for the time set with SO_RCVTIMEO.
  const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // Only the user's own processes may tell an instance what to do.
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
      peer.uid != ::getuid()) {
    ::close(fd);
    return false;
  }
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs. A zero timeval means no limit, so timeout_ms must be
  // positive to bound the wait.
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[512];
  // A message line is short; anything longer is not one of ours.
  while (line->size() < 4096 && line->find('\n') == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // End of stream, time-out and error all stop the reading, and what has arrived so far is still
    // returned.
    if (n <= 0) break;
    line->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return !line->empty();
}

void CloseMessageSocket(int listen_fd, const std::string& socket_path) {
  if (listen_fd < 0) return;
  ::close(listen_fd);
  ::unlink(std::string(socket_path).c_str());
}

bool ParseMessageLine(std::string_view line, std::string* name, int64_t* wparam,
                      std::string* token) {
  if (token != nullptr) token->clear();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos || tab == 0 || tab + 1 >= line.size()) return false;
  std::string_view digits = line.substr(tab + 1);
  std::string_view tail;
  if (const size_t second = digits.find('\t'); second != std::string_view::npos) {
    tail = digits.substr(second + 1);
    digits = digits.substr(0, second);
    // A malformed token rejects the whole line, while the sender merely leaves such a token out.
    if (!IsActivationToken(tail)) return false;
  }
  bool negative = false;
  if (digits.front() == '-') {
    negative = true;
    digits.remove_prefix(1);
  }
  // Eighteen digits stay below the int64_t limit of about 9.2e18, so neither the loop nor the
  // negation can overflow. "-42" runs through 4 and 42 and ends as -42.
  if (digits.empty() || digits.size() > 18) return false;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *name = std::string(line.substr(0, tab));
  *wparam = negative ? -v : v;
  if (token != nullptr) *token = std::string(tail);
  return true;
}

}  // namespace platform

/*
 * Runs helper programs through posix_spawn and talks to one of them over a Unix socket pair. Start
 * leaves the parent's end in fd_ and the child's id in pid_; WriteAll and ReadExact then move
 * bytes, waiting in WaitFor against an absolute MonotonicMillis deadline. Kill and Stop close the
 * socket before they deal with the process, and Reap records how it ended. pid_ goes back to -1
 * once the child is reaped, because the system may then give the id to another process.
 * StartDetached shares none of this state.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {
namespace {

std::string SystemError(int err) { return std::strerror(err); }

}  // namespace

bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                   std::string* error) {
  // argv holds bare pointers into program and args, so both must stay unchanged until the spawn
  // call returns. The closing null pointer marks the end of the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Ignored signals and the blocked mask survive an exec, so without these two sets the new
  // program would inherit this process's choices.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig : {SIGPIPE, SIGXCPU, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // Its own process group: a Ctrl-C meant for varudara-cli watch leaves it alone.
  posix_spawnattr_setpgroup(&attr, 0);
  // The attributes set above take effect only when their flags are given here.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    if (error != nullptr) *error = SystemError(rc);
    return false;
  }
  // Openers such as xdg-open hand over and end soon; one that keeps running
  // costs a sleeping thread until it does.
  std::thread([pid] {
    // Waiting here keeps the ended child from staying a zombie. The lambda holds its own copy of
    // pid, so it can outlive the call.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

int64_t MonotonicMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Rounded down to whole milliseconds: 5 s and 250999999 ns give 5250.
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         int child_fd) {
  // Kill may store the end state of an earlier child, so the clearing has to follow it.
  Kill();
  error_.clear();
  end_state_.clear();
  int fds[2];
  // Close-on-exec keeps the parent's end out of the child. With a copy of it, the child would not
  // see end of file when fd_ is closed.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    error_ = SystemError(errno);
    return false;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // dup2 onto another number clears close-on-exec for the child's copy only.
  posix_spawn_file_actions_adddup2(&actions, fds[1], child_fd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXCPU);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // Group 0 makes the child's group id equal to its pid, which is why kill(-pid_) later reaches
  // the whole group.
  if (own_group_) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While the parent held this end too, recv would not report end of file after the child has
  // gone.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    error_ = SystemError(rc);
    return false;
  }
  pid_ = pid;
  fd_ = fds[0];
  return true;
}

// The deadline is checked before each poll, so one that has passed gives "timeout" even when the
// socket is ready.
bool ChildProcess::WaitFor(short events, int64_t deadline_ms) {
  for (;;) {
    const int64_t left = deadline_ms - MonotonicMillis();
    if (left <= 0) {
      error_ = "timeout";
      return false;
    }
    pollfd p{fd_, events, 0};
    // The cap keeps the value within int; a poll that runs out returns 0 and the loop goes on.
    // With 150000 ms left the waits are about 60000, 60000 and 30000.
    const int rc = poll(&p, 1, static_cast<int>(left > 60000 ? 60000 : left));
    if (rc > 0) return true;  // readable, writable, or hung up: the call says which
    if (rc < 0 && errno != EINTR) {
      error_ = SystemError(errno);
      return false;
    }
  }
}

bool ChildProcess::WriteAll(std::string_view data, int64_t deadline_ms) {
  if (fd_ < 0) {
    error_ = "closed";
    return false;
  }
  while (!data.empty()) {
    if (!WaitFor(POLLOUT, deadline_ms)) return false;
    // MSG_DONTWAIT stops a large send from blocking past the deadline, and MSG_NOSIGNAL turns
    // SIGPIPE into EPIPE. A partial send just shortens data for the next round.
    const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      error_ = errno == EPIPE || errno == ECONNRESET ? "closed" : SystemError(errno);
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ChildProcess::ReadExact(size_t size, std::string* out, int64_t deadline_ms) {
  if (fd_ < 0) {
    error_ = "closed";
    return false;
  }
  size_t start = out->size();
  out->resize(start + size);
  size_t done = 0;
  while (done < size) {
    if (!WaitFor(POLLIN, deadline_ms)) {
      // Bytes that did arrive stay in out: with 4 bytes there before and 6 of 10 read, it ends up
      // 10 long, not 14.
      out->resize(start + done);
      return false;
    }
    const ssize_t n = recv(fd_, out->data() + start + done, size - done, MSG_DONTWAIT);
    if (n == 0) {
      out->resize(start + done);
      error_ = "closed";
      return false;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      out->resize(start + done);
      error_ = SystemError(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::Reap(bool block) {
  if (pid_ <= 0) return;
  int status = 0;
  pid_t r;
  do {
    // With WNOHANG a running child gives 0, which matches neither branch below and leaves pid_
    // set.
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    if (WIFEXITED(status))
      end_state_ = "exit " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      end_state_ = "signal " + std::to_string(WTERMSIG(status));
    pid_ = -1;
  } else if (r < 0) {
    pid_ = -1;  // not our child any more
  }
}

int ChildProcess::Ended() {
  // Needs pid_ > 0. The zeroed info matters: with WNOHANG and no ended child, waitid succeeds and
  // si_pid stays 0. WNOWAIT leaves the child unreaped, so its id remains reserved.
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return -1;
  return info.si_pid == pid_ ? 1 : 0;
}

void ChildProcess::KillAndReap() {
  // The group is killed while its leader is not reaped yet: until then its
  // id cannot name another group.
  if (own_group_)
    kill(-pid_, SIGKILL);
  else
    kill(pid_, SIGKILL);
  Reap(true);
}

void ChildProcess::Kill() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (pid_ > 0) {
    // Reaping first would free the group id before the signal is sent, so a group is killed
    // without asking whether its leader has ended.
    if (own_group_) {
      KillAndReap();  // also what it left running
      return;
    }
    // A child that has already ended is collected here, which sets pid_ to -1 and spares the
    // signal.
    Reap(false);
    if (pid_ > 0) KillAndReap();
  }
}

void ChildProcess::Stop(int wait_ms) {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  // Closing the socket gave the child its end of file; from now on its state is polled every 2 ms.
  // Ended is asked before the clock, so even a wait_ms of 0 notices a child that is already done.
  const int64_t deadline = MonotonicMillis() + wait_ms;
  while (pid_ > 0) {
    const int ended = Ended();
    if (ended < 0) {
      pid_ = -1;  // not our child any more
      break;
    }
    if (ended > 0) {
      // Helpers of a child that ended go with it.
      if (own_group_) kill(-pid_, SIGKILL);
      Reap(true);
      break;
    }
    if (MonotonicMillis() >= deadline) {
      KillAndReap();
      break;
    }
    usleep(2000);
  }
}

}  // namespace platform

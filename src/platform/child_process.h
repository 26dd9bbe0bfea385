#pragma once
// A helper program run as a child process with one socket to talk over: no
// shell, an argument vector, and reads and writes that give up at a deadline.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` (a system path) with `args` (argv[1...]). The child gets
  // /dev/null as standard input, output and error, and its end of the socket
  // as descriptor `child_fd` (3 or more; 1 makes the socket its standard
  // output). False with error() when it cannot start.
  [[nodiscard]] bool Start(const std::string& program, const std::vector<std::string>& args,
                           int child_fd = 3);
  // Before Start: the child leads a process group of its own, which its own
  // children join; Kill and Stop then end the whole group, so no helper it
  // started outlives it.
  void set_own_group(bool on) { own_group_ = on; }
  [[nodiscard]] bool running() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // Sends all of `data` before `deadline_ms` (a MonotonicMillis value). A peer
  // that went away is an error, never a signal to this process.
  [[nodiscard]] bool WriteAll(std::string_view data, int64_t deadline_ms);
  // Reads exactly `size` bytes into `out` (appended) before the deadline.
  [[nodiscard]] bool ReadExact(size_t size, std::string* out, int64_t deadline_ms);

  // Kills the child (SIGKILL) and reaps it.
  void Kill();
  // Closes the socket, waits up to `wait_ms` for the child to end, then kills it.
  void Stop(int wait_ms);

  // The last failure: "timeout", "closed" or a system error text.
  [[nodiscard]] const std::string& error() const { return error_; }
  // How the child ended, once reaped: "exit N" or "signal N"; empty while it runs.
  [[nodiscard]] const std::string& end_state() const { return end_state_; }

 private:
  bool WaitFor(short events, int64_t deadline_ms);
  void Reap(bool block);
  // 1 when the child has ended (left to be reaped), 0 while it runs, -1
  // when it is not this process's child any more.
  int Ended();
  // SIGKILL to the child, or to its group, then reaps it.
  void KillAndReap();

  pid_t pid_ = -1;
  int fd_ = -1;
  bool own_group_ = false;
  std::string error_;
  std::string end_state_;
};

// Starts `program` (looked up in $PATH unless it holds a "/") with `args`
// (argv[1...]) and leaves it running: no shell, standard input, output and
// error on /dev/null, signals as a new program has them. The child is reaped
// when it ends. False with `error` set when it cannot start.
[[nodiscard]] bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                                 std::string* error = nullptr);

// Milliseconds of a monotonic clock.
[[nodiscard]] int64_t MonotonicMillis();

}  // namespace platform

#pragma once
// The mail plug-in channel of a process that holds the index: a mail client's
// plug-in queues changed messages in "Rozore Plug Msg File" and broadcasts
// "Rozore WM Plug Msg"; this channel then has the engine's mail change source
// read the queue. The desktop program hands the broadcasts its message socket
// receives to HandleMessage(); a process without a window (varudara-cli
// watch) has the channel listen for them on a socket of its own.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace engine {
class TINDX;
}

namespace service {

class PlugChannel {
 public:
  explicit PlugChannel(engine::TINDX* engine);
  ~PlugChannel();
  PlugChannel(const PlugChannel&) = delete;
  PlugChannel& operator=(const PlugChannel&) = delete;

  // A broadcast message and its sender's process id. The plug-in's message
  // from another process starts the queue reader; one this process sent
  // itself is ignored. True when the message was the plug-in's.
  bool HandleMessage(std::string_view name, int64_t sender);

  // Listens for broadcasts in the runtime folder on a socket named after
  // this process; false (logged) when it cannot.
  bool Listen();
  void StopListening();
  [[nodiscard]] const std::string& socket_path() const { return socket_path_; }

 private:
  engine::TINDX* engine_;
  int listen_fd_ = -1;
  std::string socket_path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace service

/*
 * Passes the mail plug-in's broadcast on to the engine's spider, whether it is handed in through
 * HandleMessage() or read from a message socket by a thread of the channel's own. That thread
 * calls HandleMessage() too, so both ways meet there.
 */
#include "service/plug_channel.h"

#include <unistd.h>

#include "changes/plug_queue.h"
#include "engine/indx.h"
#include "platform/app_paths.h"
#include "platform/shared_block.h"

namespace service {

PlugChannel::PlugChannel(engine::TINDX* engine) : engine_(engine) {}

PlugChannel::~PlugChannel() { StopListening(); }

bool PlugChannel::HandleMessage(std::string_view name, int64_t sender) {
  if (name != changes::kPlugMessage) return false;
  // A broadcast reaches its sender too.
  if (sender == static_cast<int64_t>(::getpid())) return true;
  engine_->Log("[PLUG] Rozore WM Plug Msg");
  if (engine_->spider() != nullptr) engine_->spider()->PlugMessageArrived();
  return true;
}

bool PlugChannel::Listen() {
  // Makes a second Listen() possible: assigning to a std::thread that is still joinable would end
  // the process.
  StopListening();
  // Broadcasts go to every instance socket of the runtime folder; the
  // process id keeps two such processes apart.
  const std::string exe = platform::ExecutablePath();
  const size_t slash = exe.find_last_of('/');
  // An executable /usr/bin/varudara-cli with process id 4711 gives the name "varudara-cli.4711".
  const std::string block = platform::SingleInstance::BlockName(
      (slash == std::string::npos ? exe : exe.substr(slash + 1)) + "." +
      std::to_string(::getpid()));
  socket_path_ = platform::MessageSocketPath(block);
  listen_fd_ = socket_path_.empty() ? -1 : platform::ListenMessageSocket(socket_path_);
  if (listen_fd_ < 0) {
    engine_->Log("[PLUG] Cannot listen for the mail plug-in at " + socket_path_);
    socket_path_.clear();
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] {
    while (!stop_) {
      // The 200 ms limit lets the loop look at stop_ regularly, since StopListening() waits for
      // it.
      if (!platform::WaitForMessage(listen_fd_, 200)) continue;
      std::string line, name;
      int64_t sender = 0;
      while (!stop_ && platform::AcceptMessageLine(listen_fd_, 200, &line)) {
        if (platform::ParseMessageLine(line, &name, &sender)) (void)HandleMessage(name, sender);
      }
    }
  });
  return true;
}

void PlugChannel::StopListening() {
  stop_ = true;
  // The thread reads listen_fd_ without a lock, so it must have ended before the socket is closed.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) platform::CloseMessageSocket(listen_fd_, socket_path_);
  listen_fd_ = -1;
}

}  // namespace service

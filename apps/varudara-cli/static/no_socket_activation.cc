// Linked into the static varudara-cli only. Debian's static libdbus-1 asks
// libsystemd whether the process was handed listening sockets (a bus daemon
// started by systemd), and no static libsystemd exists. This program is a bus
// client and never started that way: it was handed none.
extern "C" {

int sd_listen_fds(int /*unset_environment*/) { return 0; }

int sd_is_socket(int /*fd*/, int /*family*/, int /*type*/, int /*listening*/) { return 0; }

}  // extern "C"

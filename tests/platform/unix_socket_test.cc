/*
 * Runs listeners and connections over real socket files to check transfer, peer identity,
 * deadlines, takeover of a dead listener's file and the waking of a blocked Accept. Both ends live
 * in this process, so each must see the process's own user id as its peer. The status values keep
 * a timeout, a closed peer and an absent listener apart, and the tests check for the exact one.
 * Closing a listener removes its socket file, but not a file that has since taken its place.
 */
#include "platform/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "test_util.h"

namespace platform {
namespace {

// A socket file whose listener is gone, as a crashed process leaves it.
void MakeStaleSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ::close(fd);
}

// Uses lstat, so even a link to nowhere counts as existing.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(UnixSocketTest, RoundTripWithPeerUidAndDeadlines) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "s";
  UnixListener listener;
  std::string why;
  ASSERT_EQ(listener.Listen(path, &why), ListenStatus::kListening) << why;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  UnixConnection client;
  // The kernel queues the connection on the listening socket, so connecting succeeds before Accept
  // is called and one thread can do both in turn.
  ASSERT_EQ(ConnectUnix(path, DeadlineAfter(1000), &client), ConnectStatus::kConnected);
  UnixConnection server;
  ASSERT_EQ(listener.Accept(&server), AcceptStatus::kAccepted);
  EXPECT_EQ(server.PeerUid(), ::getuid());
  EXPECT_EQ(client.PeerUid(), ::getuid());

  // More than the socket buffers hold: the writer must wait for the reader.
  std::string big(8 << 20, '\0');
  // The pattern repeats only every 256 bytes, so a lost or doubled stretch shows up unless its
  // length is a multiple of that.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::thread writer([&] { EXPECT_EQ(client.SendAll(big, DeadlineAfter(10000)), SocketIo::kOk); });
  std::string got;
  EXPECT_EQ(server.RecvExact(big.size(), &got, DeadlineAfter(10000)), SocketIo::kOk);
  writer.join();
  // Compared as a plain condition, so that a failure does not print eight megabytes.
  EXPECT_TRUE(got == big);

  // Nothing arrives: the deadline ends the wait. Then the peer closes.
  EXPECT_EQ(server.RecvExact(4, &got, DeadlineAfter(50)), SocketIo::kTimeout);
  ASSERT_EQ(client.SendAll("ab", DeadlineAfter(1000)), SocketIo::kOk);
  client.Close();
  // Only two of the four bytes came before the close; a partial read is reported as closed, not as
  // success.
  EXPECT_EQ(server.RecvExact(4, &got, DeadlineAfter(1000)), SocketIo::kClosed);
  // A write to a closed peer fails instead of killing the process.
  EXPECT_EQ(server.SendAll(std::string(1 << 20, 'x'), DeadlineAfter(1000)), SocketIo::kClosed);

  // A peer that never reads: the writer gives up at its deadline.
  UnixConnection idle;
  ASSERT_EQ(ConnectUnix(path, DeadlineAfter(1000), &idle), ConnectStatus::kConnected);
  UnixConnection idle_server;
  ASSERT_EQ(listener.Accept(&idle_server), AcceptStatus::kAccepted);
  // The peer stays open but reads nothing, so the buffers fill up and the result is a timeout
  // rather than a closed connection.
  EXPECT_EQ(idle_server.SendAll(std::string(16 << 20, 'y'), DeadlineAfter(100)),
            SocketIo::kTimeout);

  listener.Close();
  EXPECT_FALSE(Exists(path));
}

TEST(UnixSocketTest, StaleSocketIsTakenOverLiveOneAndOtherFilesAreNot) {
  testutil::TempDir dir;
  const std::string path = dir.path() + "s";
  UnixConnection c;
  // A path without a file and a socket file left by a dead listener give the same answer, so a
  // caller need not tell them apart.
  EXPECT_EQ(ConnectUnix(path, DeadlineAfter(100), &c), ConnectStatus::kNoListener);
  MakeStaleSocket(path);
  EXPECT_TRUE(IsSocketFile(path));
  EXPECT_EQ(ConnectUnix(path, DeadlineAfter(100), &c), ConnectStatus::kNoListener);

  UnixListener first;
  std::string why;
  ASSERT_EQ(first.Listen(path, &why), ListenStatus::kListening) << why;
  UnixListener second;
  // A live listener is not pushed aside: the second one is refused, and the first still accepts
  // connections at the same path.
  EXPECT_EQ(second.Listen(path, &why), ListenStatus::kInUse);
  EXPECT_TRUE(first.listening());
  EXPECT_EQ(ConnectUnix(path, DeadlineAfter(1000), &c), ConnectStatus::kConnected);

  // The file was replaced behind the listener's back: closing leaves it alone.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  dir.Write("s", "not a socket");
  first.Close();
  EXPECT_EQ(dir.Read("s"), "not a socket");
  EXPECT_FALSE(IsSocketFile(path));
  // Only a stale socket may be replaced; an ordinary file at the path makes Listen fail and keeps
  // its content.
  EXPECT_EQ(second.Listen(path, &why), ListenStatus::kFailed);
  EXPECT_EQ(dir.Read("s"), "not a socket");

  // The added name alone is as long as the limit, so with the folder in front the path is too
  // long. Both calls fail outright rather than use a shortened path.
  const std::string too_long = dir.path() + std::string(kMaxUnixSocketPath, 'n');
  EXPECT_EQ(second.Listen(too_long, &why), ListenStatus::kFailed);
  EXPECT_EQ(ConnectUnix(too_long, DeadlineAfter(100), &c), ConnectStatus::kFailed);
}

TEST(UnixSocketTest, WakeEndsAnAcceptWait) {
  testutil::TempDir dir;
  UnixListener listener;
  std::string why;
  ASSERT_EQ(listener.Listen(dir.path() + "s", &why), ListenStatus::kListening) << why;
  // No client ever connects, so only Wake can end the wait. The short sleep lets Accept start
  // waiting first, as a rule.
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    listener.Wake();
  });
  UnixConnection c;
  EXPECT_EQ(listener.Accept(&c), AcceptStatus::kWoken);
  waker.join();
  EXPECT_FALSE(c.valid());
}

}  // namespace
}  // namespace platform

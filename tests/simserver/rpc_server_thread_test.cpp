#include "simserver/rpc_server_thread.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/testing/descriptor_exhaustion.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane::sim {
namespace {

constexpr std::string_view kRpcPreamble = "PREAMBLE\n";

// A plain TCP client of the server on 127.0.0.1:`port`; -1 when the socket cannot be made.
int connectToRpcServer(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server sends first on `fd`, as far as the preamble's length, within `deadline`.
std::string readRpcPreamble(int fd, std::chrono::milliseconds deadline) {
  std::string received;
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (received.size() < kRpcPreamble.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[64];
    const auto n = ::read(fd, buffer, std::min(sizeof buffer, kRpcPreamble.size() - received.size()));
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

// Takes every free descriptor below the soft limit (lowered for the test, so that takes few),
// and gives them back, with the old limit, when it ends.
class DescriptorExhaustion {
 public:
  explicit DescriptorExhaustion(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
  }
  ~DescriptorExhaustion() {
    releaseAll();
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  DescriptorExhaustion(const DescriptorExhaustion&) = delete;
  DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

  std::size_t taken() const { return taken_.size(); }

  void releaseOne() {
    ::close(taken_.back());
    taken_.pop_back();
  }

  void releaseAll() {
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
  }

 private:
  rlimit old_{};
  std::vector<int> taken_;
};

TEST(RpcServerThreadTest, ServesThePreambleThenKeepsAcceptingAfterAcceptFailsForLackOfDescriptors) {
  if (const char* why = orvane::testing::descriptorExhaustionUnsupported()) GTEST_SKIP() << why;
  orvane::testing::LogCapture log;
  RpcServerThread server("A test", kRpcPreamble, [] { return capnp::Capability::Client(nullptr); }, "127.0.0.1", 0);

  const int first = connectToRpcServer(server.port());
  ASSERT_GE(first, 0);
  EXPECT_EQ(readRpcPreamble(first, std::chrono::seconds(10)), kRpcPreamble);
  ::close(first);

  int waiting = -1;
  std::string served;
  {
    DescriptorExhaustion exhaustion(256);
    ASSERT_GT(exhaustion.taken(), 0u);
    // One descriptor for the client; the server then has none left to accept it with.
    exhaustion.releaseOne();
    waiting = connectToRpcServer(server.port());
    ASSERT_GE(waiting, 0);
    orvane::testing::eventually([&] { return log.contains(logging::Severity::warning, "could not be accepted"); },
                                std::chrono::seconds(10), std::chrono::milliseconds(10));
    EXPECT_TRUE(log.contains(logging::Severity::warning, "A test client could not be accepted, trying again shortly"));
    // Usually nothing is accepted while descriptors lack; a sanitizer's runtime may free one of
    // its own meanwhile, and then the retry takes the client early.
    served = readRpcPreamble(waiting, std::chrono::milliseconds(250));
  }

  // Descriptors are back: the client that waited is served, and so is the next one.
  if (served.empty()) served = readRpcPreamble(waiting, std::chrono::seconds(10));
  EXPECT_EQ(served, kRpcPreamble);
  ::close(waiting);
  const int next = connectToRpcServer(server.port());
  ASSERT_GE(next, 0);
  EXPECT_EQ(readRpcPreamble(next, std::chrono::seconds(10)), kRpcPreamble);
  ::close(next);
}

}  // namespace
}  // namespace orvane::sim

// What a data server answers, as the client reads it beyond the framing: the hello banner, then
// the replies to one command (typed gets, vectors, listings, subscriptions, polled values, the
// device type and options texts). Each must be taken or refused with the client's own
// exceptions, never crash, hang or read out of bounds.
//
// Input: a command byte, a banner (one length byte, then its bytes; length 0 for the data
// server's own banner), then messages, each a type (2 bytes), a flags byte (bit 0: reference 0
// instead of the request's; bit 1: sent after the client's next request, with its reference)
// and a payload length (2 bytes) with its payload. A server thread, one for the whole run,
// plays them: banner, the binary hello, then after the client's first request every message,
// then it closes its sending side, so that whatever the client still waits for ends at once
// instead of at a deadline.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "binmsg/binmsg_connection.hpp"
#include "binmsg/protocol_constants.hpp"
#include "device/node_path.hpp"
#include "device/read_device_type.hpp"
#include "device/string_node_reader.hpp"
#include "foundation/exceptions.hpp"
#include "samples/vq_event.hpp"

#include "../fresh_input.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(Bytes& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

Bytes frame(std::uint16_t type, std::uint16_t reference, const std::uint8_t* payload, std::size_t size) {
  Bytes out;
  put16(out, type);
  put16(out, 0);
  put32(out, static_cast<std::uint32_t>(12 + size));
  put16(out, reference);
  put16(out, 0);
  out.insert(out.end(), payload, payload + size);
  return out;
}

struct Message {
  std::uint16_t type = 0;
  bool referenceZero = false;
  // Sent only once the client's next request has arrived, and with its reference.
  bool afterNextRequest = false;
  Bytes payload;
};

struct Script {
  std::uint8_t command = 0;
  std::string banner;
  std::vector<Message> messages;
};

Script readScript(const std::uint8_t* data, std::size_t size) {
  Script script;
  std::size_t at = 0;
  if (at < size) script.command = data[at++];
  if (at < size) {
    const std::size_t claimed = data[at++];
    const std::size_t length = std::min(claimed, size - at);
    script.banner.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  if (script.banner.empty()) script.banner = orvane::dataServerBanner();
  while (at + 5 <= size && script.messages.size() < 64) {
    Message message;
    message.type = static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
    message.referenceZero = (data[at + 2] & 1) != 0;
    message.afterNextRequest = (data[at + 2] & 2) != 0;
    const std::size_t length = std::min<std::size_t>(data[at + 3] | data[at + 4] << 8, size - at - 5);
    message.payload.assign(data + at + 5, data + at + 5 + length);
    at += 5 + length;
    script.messages.push_back(std::move(message));
  }
  return script;
}

bool sendAll(int fd, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    const auto n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receiveAll(int fd, void* bytes, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(bytes);
  while (size > 0) {
    const auto n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one whole request of the client; its reference into `reference`.
bool receiveRequest(int fd, std::uint16_t& reference) {
  std::uint8_t header[12];
  if (!receiveAll(fd, header, sizeof header)) return false;
  reference = static_cast<std::uint16_t>(header[8] | header[9] << 8);
  const std::uint32_t total = header[4] | header[5] << 8 | header[6] << 16 | static_cast<std::uint32_t>(header[7]) << 24;
  std::vector<std::uint8_t> body(total > 12 ? total - 12 : 0);
  return receiveAll(fd, body.data(), body.size());
}

// What a thread is doing, read from the kernel's view of it: the state letter of its stat
// line and the number of the system call it is in.
struct ThreadView {
  char state = 0;
  long call = -1;
};

// Reads a small file of /proc whole; empty when it cannot.
std::string readProcFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[512];
  const auto n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

ThreadView viewOf(pid_t thread) {
  ThreadView view;
  const std::string task = "/proc/self/task/" + std::to_string(thread);
  const std::string stat = readProcFile(task + "/stat");
  // The command name in parentheses may hold anything; the state follows its closing one.
  const auto close = stat.rfind(')');
  if (close != std::string::npos && close + 2 < stat.size()) view.state = stat[close + 2];
  const std::string call = readProcFile(task + "/syscall");
  if (!call.empty() && call[0] >= '0' && call[0] <= '9') view.call = std::strtol(call.c_str(), nullptr, 10);
  return view;
}

// True when the thread sleeps in an event wait: the client's one way of waiting for bytes.
bool sleepsInEventWait(pid_t thread) {
  const ThreadView view = viewOf(thread);
  if (view.state != 'S') return false;
#ifdef SYS_epoll_wait
  if (view.call == SYS_epoll_wait) return true;
#endif
#ifdef SYS_epoll_pwait2
  if (view.call == SYS_epoll_pwait2) return true;
#endif
  return view.call == SYS_epoll_pwait;
}

// True when every byte written to socket `from` has been queued for reading at its peer `to`:
// none waits to be sent, and the peer received as many as were sent (acknowledgements lag,
// so they say nothing here).
bool delivered(int from, int to) {
  tcp_info sender{};
  tcp_info receiver{};
  socklen_t length = sizeof sender;
  if (::getsockopt(from, IPPROTO_TCP, TCP_INFO, &sender, &length) != 0 || length < sizeof sender) return false;
  length = sizeof receiver;
  if (::getsockopt(to, IPPROTO_TCP, TCP_INFO, &receiver, &length) != 0 || length < sizeof receiver) return false;
  return sender.tcpi_notsent_bytes == 0 && sender.tcpi_bytes_sent == receiver.tcpi_bytes_received;
}

// Bytes queued at a socket for reading; -1 when it cannot tell.
int unread(int fd) {
  int bytes = 0;
  return ::ioctl(fd, SIOCINQ, &bytes) == 0 ? bytes : -1;
}

// The client's end of the accepted connection fd: the socket of this process whose own address
// is the accepted connection's peer. -1 when there is none.
int clientEndOf(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
  DIR* descriptors = ::opendir("/proc/self/fd");
  if (descriptors == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(descriptors)) {
    const int candidate = std::atoi(entry->d_name);
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || candidate == fd) continue;
    sockaddr_in own{};
    socklen_t ownLength = sizeof own;
    if (::getsockname(candidate, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0 &&
        own.sin_family == AF_INET && own.sin_port == peer.sin_port && own.sin_addr.s_addr == peer.sin_addr.s_addr) {
      found = candidate;
      break;
    }
  }
  ::closedir(descriptors);
  return found;
}

bool readable(int fd, const timespec& wait) {
  pollfd watched{fd, POLLIN, 0};
  return ::ppoll(&watched, 1, &wait, nullptr) != 0;
}

// Waits for the client's next request; true when it (or the end of the stream) is there to
// read, false when the client waits for this side instead. A message may wait for a request the
// command never sends while the client waits for that message: the wait ends as soon as the
// kernel shows it, that is when every byte this side sent has reached the client and been read,
// the client sleeps in its wait for bytes, and nothing the client sent is under way. A client
// sleeps only once it has handled what it read, and wakes from that sleep for nothing but bytes
// from this side or its own deadline, so it sends nothing before this side does. Where the
// kernel's view cannot be had, the wait ends after 50 ms: a client that has its reply sends
// its next request long before.
bool awaitRequest(int fd, int client, pid_t clientThread) {
  constexpr timespec slice{0, 100000};
  constexpr timespec none{0, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  for (;;) {
    if (readable(fd, slice)) return true;
    // In this order: the client found asleep after its bytes arrived has handled them, and
    // what it sent before its sleep is looked for after it.
    if (client >= 0 && delivered(fd, client) && unread(client) == 0 && sleepsInEventWait(clientThread) &&
        delivered(client, fd)) {
      return readable(fd, none);
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// The server side of one input on an accepted connection; the client runs on clientThread.
void play(int fd, const Script& script, pid_t clientThread) {
  if (!sendAll(fd, script.banner.data(), script.banner.size())) return;
  if (!script.banner.empty() && script.banner.back() == '\n') {
    // The protocol line, up to its line feed.
    for (char c = 0; c != '\n';) {
      if (::recv(fd, &c, 1, 0) != 1) return;
    }
    const std::uint8_t revision[] = {23, 0, 2, 0, 0x7A, 0xA1};
    const Bytes hello = frame(1, 0, revision, sizeof revision);
    if (!sendAll(fd, hello.data(), hello.size())) return;
    // The first request: its reference is the one the replies carry, up to a message that
    // waits for the next request.
    std::uint16_t reference = 0;
    if (receiveRequest(fd, reference)) {
      // A bound on every later read, should the client stop in the middle of a request.
      const timeval wait{0, 50000};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      std::optional<int> client;
      Bytes pending;
      bool open = true;
      for (const Message& m : script.messages) {
        if (m.afterNextRequest) {
          if (!client) client = clientEndOf(fd);
          open = sendAll(fd, pending.data(), pending.size()) && awaitRequest(fd, *client, clientThread) &&
                 receiveRequest(fd, reference);
          pending.clear();
          if (!open) break;
        }
        const Bytes one = frame(m.type, m.referenceZero ? 0 : reference, m.payload.data(), m.payload.size());
        pending.insert(pending.end(), one.begin(), one.end());
      }
      if (open) sendAll(fd, pending.data(), pending.size());
    }
  }
  ::shutdown(fd, SHUT_WR);
  // Whatever else the client sends, until it closes.
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

// The listening socket, made once for the run and closed at its end.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The server side of every input: one thread for the whole run, since starting and ending a
// thread for each input took longer than many inputs. Owned by the fuzzing thread (a
// thread_local, see LLVMFuzzerTestOneInput), so that it is stopped and joined before exit
// destroys any static.
class Server {
 public:
  Server() : thread_([this] { serve(); }) {}
  ~Server() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return listener_.port(); }

  // Plays script, which must outlive the play, on the next connection to the port, for a
  // client that runs on clientThread.
  void start(const Script& script, pid_t clientThread) {
    {
      const std::lock_guard lock(mutex_);
      script_ = &script;
      clientThread_ = clientThread;
      done_ = false;
    }
    changed_.notify_all();
  }

  // Waits until the connection of the last start has been played and closed.
  void finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
  }

 private:
  void serve() {
    for (;;) {
      const Script* script = nullptr;
      pid_t clientThread = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || script_ != nullptr; });
        if (stopping_) return;
        script = script_;
        clientThread = clientThread_;
      }
      const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // No piece of the script waits for the acknowledgement of the piece before it.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        play(fd, *script, clientThread);
        ::close(fd);
      }
      {
        const std::lock_guard lock(mutex_);
        script_ = nullptr;
        done_ = true;
      }
      changed_.notify_all();
    }
  }

  Listener listener_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const Script* script_ = nullptr;
  pid_t clientThread_ = 0;
  bool done_ = true;
  bool stopping_ = false;
  // Last, so that it starts once everything it uses is there.
  std::thread thread_;
};

// The session as the device-type reader sees it.
class Reader final : public orvane::StringNodeReader {
 public:
  explicit Reader(orvane::BinmsgConnection& connection) : connection_(connection) {}
  ~Reader() override { detachLink(); }
  std::string getString(const orvane::NodePath& path) override {
    const auto bytes = connection_.getBinaryData(path);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  orvane::BinmsgConnection& connection_;
};

void runCommand(orvane::BinmsgConnection& client, std::uint8_t command) {
  const orvane::NodePath path("/dev1234/demods/0/sample");
  const orvane::NodePath list("/dev1234/*");
  switch (command % 16) {
    case 0: client.getDoubleData(path); break;
    case 1: client.getIntegerData(path); break;
    case 2: client.getComplexData(path); break;
    case 3: client.getBinaryData(path); break;
    case 4: client.listNodes(orvane::NodePaths(list), command >> 4); break;
    case 5: client.listNodesJson(orvane::NodePaths(list), command >> 4); break;
    case 6: {
      auto items = client.getNodes(orvane::NodePaths(list), command >> 4);
      for (auto& item : items) {
        if (!item->empty()) item->fill(orvane::fuzz::freshEvent());
      }
      break;
    }
    case 7:
      client.subscribe(path);
      client.poll(orvane::fuzz::freshEvent(), std::chrono::milliseconds(0));
      break;
    case 8: client.unsubscribe(list); break;
    case 9:
      client.getValueAsPollData(path);
      client.poll(orvane::fuzz::freshEvent(), std::chrono::milliseconds(0));
      break;
    case 10: client.setDoubleData(path, 1.5, orvane::SetValueMode::sync); break;
    case 11: client.setIntegerData(path, 7, orvane::SetValueMode::sync); break;
    case 12: client.sync(); break;
    case 13: {
      Reader reader(client);
      orvane::readDeviceType(reader, "dev1234");
      break;
    }
    case 14: {
      // A sample record of 16 bytes, of the type the command byte names.
      alignas(8) std::uint8_t sample[16];
      client.getSample(path, sample, sizeof sample, static_cast<std::uint16_t>(command >> 4));
      break;
    }
    default: client.poll(orvane::fuzz::freshEvent(), std::chrono::milliseconds(0)); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  thread_local Server server;
  orvane::fuzz::forgetEarlierLogLines();
  const Script script = readScript(data, size);

  server.start(script, static_cast<pid_t>(::syscall(SYS_gettid)));
  {
    // Short deadlines: the server never keeps the client waiting, it closes instead, so a
    // deadline is met only by a client that ignores the end of the stream.
    orvane::BinmsgTimeouts timeouts;
    timeouts.reply = std::chrono::seconds(5);
    timeouts.device = std::chrono::seconds(5);
    timeouts.sync = std::chrono::seconds(5);
    timeouts.tcpConnect = std::chrono::seconds(5);
    timeouts.scopeContinuation = std::chrono::seconds(5);
    orvane::BinmsgConnection client(timeouts);
    try {
      client.connect("127.0.0.1", server.port(), orvane::VQ_API_LEVEL6);
      runCommand(client, script.command);
    } catch (const orvane::VQException&) {
    }
    client.disconnect();
  }
  server.finish();
  return 0;
}

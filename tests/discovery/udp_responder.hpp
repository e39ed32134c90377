#pragma once

// A discovery responder for tests: a UDP socket (by default on 127.0.0.1, a port the system
// picks) that answers every datagram it receives with the datagrams a test chooses, sent back
// to the sender in the order given.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::test {

class UdpResponder {
 public:
  // Given the received request text and the sender's address, the datagrams to send back.
  using Reply = std::function<std::vector<std::string>(const std::string& request, const std::string& sender)>;

  // Listens on `bind` and `port`; with `groupInterface`, also for the discovery group on the
  // interface of that local address.
  explicit UdpResponder(Reply reply, const char* bind = "127.0.0.1", std::uint16_t port = 0,
                        const char* groupInterface = nullptr)
      : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, bind, &address.sin_addr);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(fd_);
      throw std::runtime_error("bind failed");
    }
    if (groupInterface != nullptr) {
      ip_mreq membership{};
      ::inet_pton(AF_INET, "239.253.1.1", &membership.imr_multiaddr);
      ::inet_pton(AF_INET, groupInterface, &membership.imr_interface);
      if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        ::close(fd_);
        throw std::runtime_error("joining the discovery group failed");
      }
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~UdpResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  std::uint16_t port() const { return port_; }

  // The requests received so far, in arrival order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    std::vector<char> buffer(65536);
    while (!stop_) {
      pollfd fd{fd_, POLLIN, 0};
      if (::poll(&fd, 1, 20) <= 0) continue;
      sockaddr_in sender{};
      socklen_t length = sizeof sender;
      const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &length);
      if (n < 0) continue;
      const std::string request(buffer.data(), static_cast<std::size_t>(n));
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      char sender_text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &sender.sin_addr, sender_text, sizeof sender_text);
      for (const std::string& datagram : reply_(request, sender_text)) {
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&sender), length);
      }
    }
  }

  Reply reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The "id" of a request text, read independently of the code under test.
inline std::string requestId(const std::string& request) {
  return nlohmann::json::parse(request).at("id").get<std::string>();
}

// `text` with every "$ID" replaced by `id`.
inline std::string withId(std::string text, const std::string& id) {
  for (auto at = text.find("$ID"); at != std::string::npos; at = text.find("$ID", at + id.size())) {
    text.replace(at, 3, id);
  }
  return text;
}

}  // namespace orvane::test

#include "data_server_session.hpp"

#include <stdexcept>

#include "session/client_session.hpp"

namespace orvane::brevixmon {

namespace {

class ClientSessionLink final : public DataServerSession {
 public:
  ClientSessionLink(const std::string& host, uint16_t port) : session_(host, port, VQ_API_LEVEL6) {}

  void connect() { session_.connect(); }

  std::vector<std::string> listNodes(const std::string& pattern, uint32_t flags) override {
    return session_.listNodes(pattern, flags);
  }
  void getAsEvent(const std::string& path) override { session_.getAsEvent(path); }
  void subscribe(const std::string& path) override { session_.subscribe(path); }
  void pollAndAppend(double recordingTime, int64_t timeoutMs, NodeTree& tree, uint32_t flags) override {
    session_.pollAndAppend(recordingTime, timeoutMs, tree, flags);
  }

 private:
  ClientSession session_;
};

}  // namespace

std::unique_ptr<DataServerSession> connectClientSession(const Endpoint& endpoint) {
  if (endpoint.port < 1 || endpoint.port > 65535) {
    throw std::out_of_range("The port " + std::to_string(endpoint.port) + " of data server " + endpoint.host +
                            " is outside 1..65535.");
  }
  auto link = std::make_unique<ClientSessionLink>(endpoint.host, static_cast<uint16_t>(endpoint.port));
  link->connect();
  return link;
}

}  // namespace orvane::brevixmon

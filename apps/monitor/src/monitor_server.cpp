#include "monitor_server.hpp"

#include <limits>
#include <utility>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>

#include "foundation/logging.hpp"
#include "monitor.hpp"
#include "web_sessions.hpp"

namespace orvane::brevixmon {

using web::tcp;

struct MonitorServer::Impl {
  Impl(std::string host, int32_t port, std::filesystem::path resourceDirectory)
      : host(std::move(host)), port(port), loop(std::make_unique<boost::asio::io_context>()) {
    state.resourceDirectory = std::move(resourceDirectory);
  }

  // Everything that refers to the loop goes before the loop itself.
  ~Impl() {
    const auto open = state.webSockets;
    for (const auto& socket : open) socket->close(web::websocket::close_code::going_away);
    state.monitor.reset();
    acceptor.reset();
    loop.reset();
  }

  bool openAcceptor();
  void bindAcceptor(const tcp::endpoint& at);
  void accept();

  std::string host;
  int32_t port;
  std::unique_ptr<boost::asio::io_context> loop;
  web::ServerState state;
  std::optional<tcp::acceptor> acceptor;
  uint16_t boundPort = 0;
  bool listenTried = false;
};

void MonitorServer::Impl::bindAcceptor(const tcp::endpoint& at) {
  acceptor.emplace(*loop);
  acceptor->open(at.protocol());
  acceptor->set_option(boost::asio::socket_base::reuse_address(true));
  if (at.protocol() == tcp::v6()) acceptor->set_option(boost::asio::ip::v6_only(false));
  acceptor->bind(at);
  acceptor->listen();
  boundPort = acceptor->local_endpoint().port();
}

// Listens on the host's first address, or with an empty host on every interface (IPv6 with
// IPv4 mapped, or IPv4 alone where the system has no IPv6).
bool MonitorServer::Impl::openAcceptor() {
  if (port < 0 || port > std::numeric_limits<uint16_t>::max()) return false;
  const auto portNumber = static_cast<uint16_t>(port);
  try {
    if (!host.empty()) {
      tcp::resolver resolver(*loop);
      bindAcceptor(resolver.resolve(host, std::to_string(port), tcp::resolver::passive)->endpoint());
      return true;
    }
    try {
      bindAcceptor(tcp::endpoint(tcp::v6(), portNumber));
    } catch (const boost::system::system_error&) {
      bindAcceptor(tcp::endpoint(tcp::v4(), portNumber));
    }
    return true;
  } catch (const boost::system::system_error&) {
    acceptor.reset();
    return false;
  }
}

void MonitorServer::Impl::accept() {
  acceptor->async_accept([this](boost::system::error_code error, tcp::socket socket) {
    if (error) {
      if (!acceptor || !acceptor->is_open()) return;
      return accept();
    }
    auto session = std::make_shared<web::HttpSession>(std::move(socket), state);
    state.httpSessions.remove_if([](const std::weak_ptr<web::HttpSession>& known) { return known.expired(); });
    state.httpSessions.push_back(session);
    session->start();
    accept();
  });
}

MonitorServer::MonitorServer(std::string host, int32_t port, std::filesystem::path resourceDirectory,
                             const std::filesystem::path& wiringDirectory, const std::vector<Config>& configs)
    : impl_(std::make_unique<Impl>(std::move(host), port, std::move(resourceDirectory))) {
  impl_->state.monitor = std::make_unique<Monitor>(*impl_->loop, wiringDirectory, configs);
}

MonitorServer::~MonitorServer() = default;

bool MonitorServer::listen() {
  if (impl_->listenTried) return impl_->acceptor.has_value();
  impl_->listenTried = true;
  if (!impl_->openAcceptor()) {
    ORVANE_LOG(error) << "Failed to listen on " << impl_->host << ":" << impl_->port << ".";
    return false;
  }
  ORVANE_LOG(status) << "Listening on " << impl_->host << ":" << impl_->boundPort << ".";
  impl_->accept();
  return true;
}

uint16_t MonitorServer::port() const { return impl_->acceptor ? impl_->boundPort : 0; }

bool MonitorServer::run() {
  if (!listen()) return false;
  impl_->loop->run();
  return true;
}

void MonitorServer::requestStop() {
  boost::asio::post(*impl_->loop, [this] { stop(); });
}

void MonitorServer::stop() {
  if (!impl_->acceptor || impl_->state.stopped) return;
  impl_->state.stopped = true;
  const auto open = impl_->state.webSockets;
  for (const auto& socket : open) socket->close(web::websocket::close_code::going_away);
  ORVANE_LOG(status) << "Stop listening.";
  boost::system::error_code ignored;
  impl_->acceptor->close(ignored);
  for (const auto& known : impl_->state.httpSessions) {
    if (const auto session = known.lock()) session->closeWhenIdle();
  }
  impl_->state.httpSessions.clear();
  impl_->state.monitor.reset();
}

Monitor* MonitorServer::monitor() const { return impl_->state.monitor.get(); }

}  // namespace orvane::brevixmon

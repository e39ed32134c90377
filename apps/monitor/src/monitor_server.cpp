#include "monitor_server.hpp"

#include <limits>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>

#include "foundation/logging.hpp"
#include "monitor.hpp"
#include "web_sessions.hpp"

namespace orvane::brevixmon {

using web::tcp;

namespace {

// Logs a recurring trouble at most once per interval, with the number of times it happened
// since the last line.
class RateLimitedLog {
 public:
  // True when a line is due now; `count` then holds the occurrences it reports.
  bool due(std::size_t& count) {
    ++occurrences_;
    const auto now = std::chrono::steady_clock::now();
    if (logged_ && now - last_ < std::chrono::seconds(10)) return false;
    logged_ = true;
    last_ = now;
    count = occurrences_;
    occurrences_ = 0;
    return true;
  }

 private:
  std::chrono::steady_clock::time_point last_;
  std::size_t occurrences_ = 0;
  bool logged_ = false;
};

}  // namespace

struct MonitorServer::Impl {
  Impl(std::string host, int32_t port, std::filesystem::path resourceDirectory, ServerOptions options)
      // One thread runs the loop, so asio keeps the handlers the loop queues for itself (the
      // completion of every push written to every client) off its locked queue; posts from other
      // threads, the data servers' reports and a stop request, still take the lock.
      : host(std::move(host)), port(port), loop(std::make_unique<boost::asio::io_context>(1)) {
    state.resourceDirectory = std::move(resourceDirectory);
    state.limits = options.limits;
    state.allowedHosts = HostAllowList::forServer(this->host, options.allowedHosts);
  }

  // Everything that refers to the loop goes before the loop itself: the websockets are closed
  // and the server's references to them dropped, the listen socket and its timer closed, and
  // the sessions that only queued handlers still hold go with the loop's queue.
  ~Impl() {
    {
      const auto open = state.webSockets;
      for (const auto& socket : open) socket->close(web::websocket::close_code::going_away);
    }
    state.webSockets.clear();
    state.httpSessions.clear();
    state.monitor.reset();
    retryTimer.reset();
    acceptor.reset();
    loop.reset();
  }

  bool openAcceptor();
  void bindAcceptor(const tcp::endpoint& at);
  void accept();
  void onAccepted(boost::system::error_code error, web::Socket socket);
  void acceptLater(const boost::system::error_code& error);

  std::string host;
  int32_t port;
  std::unique_ptr<boost::asio::io_context> loop;
  web::ServerState state;
  std::optional<web::Acceptor> acceptor;
  std::optional<boost::asio::steady_timer> retryTimer;
  RateLimitedLog refusalLog;
  RateLimitedLog shortageLog;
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
  acceptor->async_accept(
      [this](boost::system::error_code error, web::Socket socket) { onAccepted(error, std::move(socket)); });
}

void MonitorServer::Impl::onAccepted(boost::system::error_code error, web::Socket socket) {
  if (!acceptor || !acceptor->is_open() || error == boost::asio::error::operation_aborted) return;
  if (error) return acceptLater(error);
  if (*state.openConnections >= state.limits.maxConnections) {
    boost::system::error_code ignored;
    socket.close(ignored);
    std::size_t refused = 0;
    if (refusalLog.due(refused)) {
      ORVANE_LOG(warning) << "Connection limit of " << state.limits.maxConnections << " reached: refused " << refused
                          << " connection(s) since the last report.";
    }
    return accept();
  }
  // A push is a small message that should reach the browser at once; Nagle's algorithm would hold
  // it back while the previous one waits for its acknowledgement.
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto session =
      std::make_shared<web::HttpSession>(std::move(socket), state, web::ConnectionSlot(state.openConnections));
  state.httpSessions.remove_if([](const std::weak_ptr<web::HttpSession>& known) { return known.expired(); });
  state.httpSessions.push_back(session);
  session->start();
  accept();
}

// A connection stays in the listen queue while `accept` cannot take it (no descriptor or memory
// left, most often); trying again at once would only spin, so the next attempt waits a moment,
// in which a closing connection may free a descriptor.
void MonitorServer::Impl::acceptLater(const boost::system::error_code& error) {
  std::size_t failures = 0;
  if (shortageLog.due(failures)) {
    ORVANE_LOG(warning) << "Cannot accept connections: " << error.message() << " (" << failures
                        << " failure(s) since the last report); trying again shortly.";
  }
  if (!retryTimer) retryTimer.emplace(*loop);
  retryTimer->expires_after(state.limits.acceptRetryDelay);
  retryTimer->async_wait([this](boost::system::error_code waitError) {
    if (waitError || !acceptor || !acceptor->is_open()) return;
    accept();
  });
}

MonitorServer::MonitorServer(std::string host, int32_t port, std::filesystem::path resourceDirectory,
                             const std::filesystem::path& wiringDirectory, const std::vector<Config>& configs,
                             ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(host), port, std::move(resourceDirectory), std::move(options))) {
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
  if (impl_->retryTimer) impl_->retryTimer->cancel();
  for (const auto& known : impl_->state.httpSessions) {
    if (const auto session = known.lock()) session->closeWhenIdle();
  }
  impl_->state.httpSessions.clear();
  impl_->state.monitor.reset();
}

Monitor* MonitorServer::monitor() const { return impl_->state.monitor.get(); }

}  // namespace orvane::brevixmon

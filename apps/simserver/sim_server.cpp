#include "simserver/sim_server.hpp"

#include <cstdio>
#include <map>
#include <utility>

#include <boost/asio.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "binmsg/byte_order.hpp"
#include "binmsg/hello_msg.hpp"
#include "binmsg/state_engine.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "simserver/discovery_responder.hpp"
#include "simserver/simulation.hpp"

namespace orvane::sim {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::size_t kReadSize = 65536;
constexpr std::size_t kMaxHelloLine = 1024;
// Wait after a failed accept before the next attempt.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// The hello banner for the revision the scenario reports.
std::string banner(const Revision& revision) {
  char version[32];
  std::snprintf(version, sizeof version, "%llu.%02llu", static_cast<unsigned long long>(revision.major % 100),
                static_cast<unsigned long long>(revision.minor % 100));
  return std::string("vqDataServer V") + version + " revision " + std::to_string(revision.toNumber()) +
         ", simulated data server\r\n";
}

// Checks the client's protocol line. Empty when accepted, else why it was refused.
std::string refusal(const std::string& line) {
  try {
    checkClientHello(line);
    return {};
  } catch (const std::exception& e) {  // a refusal, or a revision number too large to read
    return e.what();
  }
}

}  // namespace

struct SimServer::Impl {
  struct Connection {
    Connection(tcp::socket s, std::uint64_t id)
        : socket(std::move(s)), helloTimer(socket.get_executor()), delayTimer(socket.get_executor()), client(id) {}
    tcp::socket socket;
    asio::steady_timer helloTimer;
    // Holds replies back while the simulation's reply delay runs.
    asio::steady_timer delayTimer;
    bool holding = false;
    // Caught by the simulation's hold: replies and reads wait for its release.
    bool heldByFault = false;
    // No read is pending, because the hold stopped the connection after its last one.
    bool parked = false;
    SimClient client;
    session_protocol::StateEngine engine;
    ReceiveBuffer buffer;
    MessageQueue queue;
    asio::streambuf line{kMaxHelloLine + 1};
    std::vector<std::uint8_t> inFlight;
    bool writing = false;
    bool attached = false;
    bool closed = false;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  Impl(const Scenario& scenario, const ServerOptions& opts)
      : options(opts), simulation(scenario), acceptor(io), ticker(io), acceptRetry(io) {
    simulation.setGroupKeepAliveTimeout(options.groupTimeout);
    const tcp::endpoint endpoint(asio::ip::make_address(options.bind), options.port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    local = acceptor.local_endpoint();
    if (!options.discoveryPorts.empty()) startDiscovery();
  }

  // Answers discovery requests with this server and the devices present at the time.
  void startDiscovery() {
    DiscoveryIdentity identity;
    identity.uid = boost::uuids::to_string(boost::uuids::random_generator()());
    identity.address = local.address().to_string();
    identity.port = local.port();
    identity.serverVersion = simulation.revision().toString();
    discovery = std::make_unique<DiscoveryResponder>(
        io, options.bind, options.discoveryPorts,
        [this, identity](const DiscoveryRequest& request) { return discoveryAnswer(request, identity, simulation.tree()); });
    discoveryPorts = discovery->ports();
  }

  void start() {
    started = std::chrono::steady_clock::now();
    accept();
    tick();
  }

  // Wraps a completion handler of one connection: whatever it throws drops that client
  // alone, with the reason logged, instead of unwinding through the serving loop.
  template <class Handler>
  auto guarded(const ConnectionPtr& c, Handler handler) {
    return [this, c, handler = std::move(handler)](auto&&... args) mutable {
      try {
        handler(std::forward<decltype(args)>(args)...);
      } catch (...) {
        const std::string why = describeException(std::current_exception());
        ORVANE_LOG(error) << "Serving client " << c->client.id() << " failed: " << why;
        close(c, "serving it failed");
      }
    };
  }

  void accept() {
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (stopping) return;
      try {
        if (!error) {
          admit(std::move(socket));
        } else {
          ++acceptFailures;
          const auto now = std::chrono::steady_clock::now();
          if (!acceptFailureLogged || now - lastAcceptFailureLog >= std::chrono::seconds(10)) {
            ORVANE_LOG(warning) << "Accepting a client failed: " << error.message() << " (" << acceptFailures
                                << " time(s) since the last report).";
            lastAcceptFailureLog = now;
            acceptFailureLogged = true;
            acceptFailures = 0;
          }
          // Out of descriptors (or memory) the same failure comes back at once and would only
          // spin: the next attempt waits a moment, in which a closing client may free one.
          acceptRetry.expires_after(kAcceptRetryDelay);
          acceptRetry.async_wait([this](boost::system::error_code waitError) {
            if (!waitError && !stopping) accept();
          });
          return;
        }
      } catch (...) {
        ORVANE_LOG(error) << "Accepting a client failed: " << describeException(std::current_exception());
      }
      accept();
    });
  }

  void admit(tcp::socket socket) {
    boost::system::error_code ignored;
    if (open >= options.maxConnections) {
      ORVANE_LOG(warning) << "Refusing client from " << socket.remote_endpoint(ignored) << ": " << open
                          << " connections are open, the limit.";
      socket.close(ignored);
      return;
    }
    auto connection = std::make_shared<Connection>(std::move(socket), ++lastId);
    connection->socket.set_option(tcp::no_delay(true), ignored);
    connections.emplace(connection->client.id(), connection);
    ++open;
    simulation.setConnectionCount(static_cast<std::int64_t>(open));
    ORVANE_LOG(info) << "Client " << connection->client.id() << " connected from "
                     << connection->socket.remote_endpoint(ignored);
    hello(connection);
  }

  void hello(const ConnectionPtr& c) {
    c->helloTimer.expires_after(options.helloTimeout);
    c->helloTimer.async_wait(guarded(c, [this, c](boost::system::error_code error) {
      if (error || c->closed || c->attached) return;
      close(c, "no protocol line within " + std::to_string(options.helloTimeout.count()) + " ms");
    }));
    const std::string text = banner(simulation.revision());
    c->client.outbox().assign(text.begin(), text.end());
    flush(c);
    asio::async_read_until(c->socket, c->line, '\n', guarded(c, [this, c](boost::system::error_code error, std::size_t n) {
      if (c->closed) return;
      if (error) return close(c, "no protocol line in the hello (" + error.message() + ")");
      std::string line(asio::buffers_begin(c->line.data()), asio::buffers_begin(c->line.data()) + static_cast<std::ptrdiff_t>(n - 1));
      c->line.consume(n);
      if (const std::string why = refusal(line); !why.empty()) return close(c, "refused: " + why);
      c->helloTimer.cancel();
      ORVANE_LOG(debug) << "Client " << c->client.id() << " hello: '" << line << "'";
      c->client.setHello(line);
      std::vector<std::uint8_t> record;
      const Revision& own = simulation.revision();
      for (const std::uint64_t field : {own.major, own.minor, own.build}) {
        detail::appendLittle(record, static_cast<std::uint16_t>(field));
      }
      appendMessage(c->client.outbox(), 1, 0, record);
      simulation.attach(c->client);
      c->attached = true;
      flush(c);
      // Bytes that came with the line are the start of the binary stream.
      const std::size_t early = c->line.size();
      c->buffer.data.resize(std::max(kReadSize, early));
      asio::buffer_copy(asio::buffer(c->buffer.data.data(), c->buffer.data.size()), c->line.data());
      c->line.consume(early);
      if (early > 0 && !decode(c, early)) return;
      resume(c);
    }));
  }

  void read(const ConnectionPtr& c) {
    c->buffer.data.resize(kReadSize);
    c->socket.async_read_some(asio::buffer(c->buffer.data.data(), c->buffer.data.size()), guarded(c, [this, c](boost::system::error_code error, std::size_t n) {
      if (c->closed) return;
      if (error) return close(c, error == asio::error::eof ? "closed by the client" : error.message());
      if (!decode(c, n)) return;
      resume(c);
    }));
  }

  // Reads the client's next requests, once what holds its replies back lets it go on.
  void resume(const ConnectionPtr& c) {
    if (c->heldByFault) {
      c->parked = true;
      return;
    }
    if (!c->holding) return read(c);
    // The replies wait out the delay, and the next requests with them: each round trip of
    // the client takes the delay once.
    c->delayTimer.expires_after(simulation.replyDelay());
    c->delayTimer.async_wait(guarded(c, [this, c](boost::system::error_code error) {
      if (error || c->closed) return;
      c->holding = false;
      flush(c);
      read(c);
    }));
  }

  // Lets every client the hold caught go on: its replies go out and its requests are read.
  void releaseHeld() {
    for (const ConnectionPtr& c : snapshot()) {
      if (!c->heldByFault) continue;
      c->heldByFault = false;
      c->holding = false;
      --held;
      // A client caught in the request being decoded now goes on from its own read handler.
      if (!std::exchange(c->parked, false)) continue;
      flush(c);
      read(c);
    }
    simulation.setHeldCount(static_cast<std::int64_t>(held));
  }

  // Decodes n received bytes and answers every complete request. False when the client was
  // dropped.
  bool decode(const ConnectionPtr& c, std::size_t n) {
    c->buffer.size = n;
    c->buffer.readPosition = 0;
    c->engine.process(c->buffer, 0, c->queue);
    for (const SessionRawSequence& request : c->queue) {
      simulation.handle(c->client, request);
      if (request.bufferId >= 0x8000) c->engine.releaseTemporary(request.bufferId);
    }
    c->queue.clear();
    c->buffer.empty();
    if (c->client.takeDelayed() && simulation.replyDelay().count() > 0) c->holding = true;
    if (c->client.takeHeld()) {
      c->holding = true;
      c->heldByFault = true;
      simulation.setHeldCount(static_cast<std::int64_t>(++held));
    }
    if (simulation.takeHoldRelease()) releaseHeld();
    if (c->engine.framingError()) {
      close(c, "malformed binary stream");
      flushAll();
      return false;
    }
    if (simulation.takeDropRequest()) {
      ORVANE_LOG(info) << "Dropping every connection on request.";
      dropAll();
      return false;
    }
    flushAll();
    return !c->closed;
  }

  void flush(const ConnectionPtr& c) {
    if (c->closed) return;
    if (c->client.outbox().size() > options.maxPendingBytes) {
      return close(c, "too much data pending; the client does not read");
    }
    if (c->writing || c->holding || c->client.outbox().empty()) return;
    c->writing = true;
    c->inFlight.clear();
    std::swap(c->inFlight, c->client.outbox());
    asio::async_write(c->socket, asio::buffer(c->inFlight), guarded(c, [this, c](boost::system::error_code error, std::size_t) {
      c->writing = false;
      if (c->closed) return;
      if (error) return close(c, "send failed: " + error.message());
      flush(c);
    }));
  }

  // Every loop over the connections runs over a copy: closing a client inside it (a flush
  // that finds it not reading, a drop) then never pulls an entry from under the loop.
  std::vector<ConnectionPtr> snapshot() const {
    std::vector<ConnectionPtr> all;
    all.reserve(connections.size());
    for (const auto& [id, c] : connections) all.push_back(c);
    return all;
  }

  void flushAll() {
    for (const ConnectionPtr& c : snapshot()) flush(c);
  }

  // Closes a client and forgets it. The map entry goes in a handler of its own, after
  // whatever loop or handler closed the client has finished with it.
  void close(const ConnectionPtr& c, const std::string& why) {
    if (c->closed) return;
    c->closed = true;
    --open;
    if (c->attached) simulation.detach(c->client);
    simulation.setConnectionCount(static_cast<std::int64_t>(open));
    if (std::exchange(c->heldByFault, false)) simulation.setHeldCount(static_cast<std::int64_t>(--held));
    boost::system::error_code ignored;
    c->helloTimer.cancel();
    c->delayTimer.cancel();
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
    ORVANE_LOG(info) << "Client " << c->client.id() << " disconnected: " << why;
    asio::post(io, [this, id = c->client.id()] { connections.erase(id); });
  }

  void dropAll() {
    for (const ConnectionPtr& c : snapshot()) close(c, "dropped on request");
  }

  void tick() {
    ticker.expires_after(options.tick);
    ticker.async_wait([this](boost::system::error_code error) {
      if (error || stopping) return;
      try {
        simulation.advance(std::chrono::steady_clock::now() - started);
        flushAll();
      } catch (...) {
        // The clock goes on: one failed step of the simulation must not stop every push.
        ORVANE_LOG(error) << "Advancing the simulation failed: " << describeException(std::current_exception());
      }
      tick();
    });
  }

  void shutdown() {
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    ticker.cancel();
    acceptRetry.cancel();
    if (discovery) discovery->close();
    for (const ConnectionPtr& c : snapshot()) close(c, "server stopping");
    io.stop();
  }

  ServerOptions options;
  Simulation simulation;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::steady_timer ticker;
  asio::steady_timer acceptRetry;
  // Failed accepts are logged at most every ten seconds, with their count.
  std::chrono::steady_clock::time_point lastAcceptFailureLog;
  std::size_t acceptFailures = 0;
  bool acceptFailureLogged = false;
  std::map<std::uint64_t, ConnectionPtr> connections;
  std::chrono::steady_clock::time_point started;
  // Where the acceptor listens, read once so that other threads never touch the acceptor.
  tcp::endpoint local;
  std::unique_ptr<DiscoveryResponder> discovery;
  // The discovery ports, read once like `local`.
  std::vector<std::uint16_t> discoveryPorts;
  std::uint64_t lastId = 0;
  // Connections not yet closed; the map may still hold closed ones awaiting their erase.
  std::size_t open = 0;
  // Connections the simulation's hold keeps waiting.
  std::size_t held = 0;
  bool stopping = false;
};

SimServer::SimServer(const Scenario& scenario, const ServerOptions& options)
    : impl_(std::make_unique<Impl>(scenario, options)) {}

SimServer::~SimServer() = default;

std::uint16_t SimServer::port() const noexcept { return impl_->local.port(); }

std::string SimServer::address() const { return impl_->local.address().to_string(); }

std::vector<std::uint16_t> SimServer::discoveryPorts() const { return impl_->discoveryPorts; }

void SimServer::run() {
  logging::setThreadName("simserver");
  impl_->start();
  // Handlers of a client catch what they throw; this is the last net for everything else,
  // so that no single failure ends the service of every client.
  for (;;) {
    try {
      impl_->io.run();
      return;
    } catch (...) {
      ORVANE_LOG(error) << "Serving loop failed, serving on: " << describeException(std::current_exception());
    }
  }
}

void SimServer::post(std::function<void(Simulation&)> work) {
  asio::post(impl_->io, [this, work = std::move(work)] { work(impl_->simulation); });
}

void SimServer::stop() {
  asio::post(impl_->io, [this] { impl_->shutdown(); });
}

}  // namespace orvane::sim

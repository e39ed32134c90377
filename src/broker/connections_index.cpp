#include "broker/connections_index.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/result_codes.hpp"
#include "foundation/text_utils.hpp"

namespace orvane::broker {

void ConnectionsIndex::CleanUpErrorHandler::taskFailed(kj::Exception&& exception) {
  ORVANE_LOG(error) << "The clean-up of a data-server connection failed: " << kj_asio::kjDescription(exception);
}

ConnectionsIndex::ConnectionsIndex() : cleanUps_(errorHandler_) {}

ConnectionsIndex::~ConnectionsIndex() = default;

void ConnectionsIndex::addConnection(const KernelUid& uid, std::unique_ptr<AsyncClientConnection> connection,
                                     kj::Promise<void> ended) {
  const auto [at, inserted] = connections_.try_emplace(uid, std::move(connection));
  if (!inserted) return;  // the offered connection and its end promise go here
  // The removal runs on a later turn: the connection is not destroyed inside a continuation
  // of its own end signal.
  cleanUps_.add(ended.then([this, uid] { return kj::evalLater([this, uid] { removeConnection(uid); }); }));
}

ConnectionList ConnectionsIndex::all() const {
  ConnectionList result;
  result.reserve(connections_.size());
  for (const auto& [uid, connection] : connections_) result.emplace_back(*connection);
  return result;
}

AsyncClientConnection* ConnectionsIndex::find(const KernelUid& uid) const {
  const auto at = connections_.find(uid);
  return at == connections_.end() ? nullptr : at->second.get();
}

void ConnectionsIndex::route(std::string_view name, const KernelUid& uid) {
  AsyncClientConnection* connection = find(uid);
  if (connection == nullptr) {
    ORVANE_LOG(debug) << "Cannot route requests for " << name << " to " << uid.toString()
                      << ". There's no kernel with such id.";
    return;
  }
  detail::IndexingNode& node = routes_.insert("/" + std::string(name)).node.value();
  node.uid = uid;
  node.connection = connection;
}

void ConnectionsIndex::route(const DeviceSerial& serial, const KernelUid& uid) { route(serial.toLowerString(), uid); }

ConnectionMap ConnectionsIndex::connectionsFor(const NodePath& path) {
  ConnectionMap result;
  const PathLevelRange levels = pathLevelRegex(path.str());
  auto select = [&result](PathIndexNode<detail::IndexingNode>& node) {
    const detail::IndexingNode& route = node.value();
    if (route.connection != nullptr) result.try_emplace(route.uid, *route.connection);
    return false;  // deeper levels never decide the kernel
  };
  auto& root = routes_.root();
  if (levels.begin() == levels.end()) {
    for (PathIndexNode<detail::IndexingNode>& node : root.allChildren(IncludeHidden::no)) select(node);
    return result;
  }
  for (PathIndexNode<detail::IndexingNode>& node : root.matching(*levels.begin(), IncludeHidden::no, Wildcards::yes)) {
    select(node);
  }
  return result;
}

AsyncClientConnection* ConnectionsIndex::connectionFor(const DeviceSerial& serial) {
  const auto* node = routes_.find("/" + serial.toLowerString());
  return node == nullptr ? nullptr : node->value().connection;
}

void ConnectionsIndex::removeConnection(const KernelUid& uid) {
  std::vector<std::string> doomed;
  routes_.root().visitAll(
      [&](PathIndexNode<detail::IndexingNode>& node) {
        if (node.value().uid == uid && node.value().connection != nullptr) doomed.push_back(node.path());
        return true;
      },
      IncludeHidden::yes);
  for (const std::string& path : doomed) routes_.remove(path);
  connections_.erase(uid);
}

namespace {

// The literal name "localhost" or an address of the loopback network (127.0.0.0/8, ::1, or
// an IPv4 loopback address mapped into IPv6). A host name is never judged by its beginning:
// "127.attacker.example" is somebody else's host.
bool isLoopback(std::string_view host) {
  if (equalsIgnoringAsciiCase(host, "localhost")) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool sameHost(std::string_view a, std::string_view b) {
  return equalsIgnoringAsciiCase(a, b) || (isLoopback(a) && isLoopback(b));
}

}  // namespace

void KernelTargetPolicy::check(const KernelDescriptor& kernel) const {
  const std::string target = kernel.host + ":" + std::to_string(kernel.port);
  if (kernel.port == 0) {
    ORVANE_THROW(ApiServerException(VQ_ERROR_DEVICE_NOT_FOUND, "The orchestrator named the kernel target " +
                                                                   target + ", whose port 0 cannot be reached."));
  }
  if (sameHost(kernel.host, orchestratorHost)) return;
  for (const std::string& allowed : allowedHosts) {
    if (sameHost(kernel.host, allowed)) return;
  }
  ORVANE_THROW(ApiServerException(VQ_ERROR_DEVICE_NOT_FOUND,
                                  "The orchestrator named the kernel target " + target +
                                      ", which is neither on the orchestrator's host nor an allowed kernel host."));
}

BrokerRouter::BrokerRouter(std::unique_ptr<AsyncClientConnectionFactory> factory, VQAPIVersion_enum apiLevel,
                           KernelTargetPolicy policy)
    : factory_(std::move(factory)), apiLevel_(apiLevel), policy_(std::move(policy)) {}

namespace {

// Settles normally whatever the end signal carries, after the log lines of a closed kernel.
kj::Promise<void> watchEnd(Hopefully<void> ended, std::string address) {
  auto logClosed = [address] { ORVANE_LOG(info) << "Closing connection to data server at " << address; };
  auto logFailure = [address, logClosed](const VQException& e) {
    logClosed();
    ORVANE_LOG(debug) << "The wait for data-server " << address
                      << " disconnection completed with an exception. Will assume the data-server "
                         "disconnected anyway. The exception was: "
                      << e.message();
  };
  return ended.then(
      [logClosed, logFailure](ExceptionOr<void>&& outcome) {
        try {
          outcome.get();
          logClosed();
        } catch (...) {
          kj_asio::handleCurrentAsVQException(logFailure);
        }
      },
      [logFailure](kj::Exception&& e) {
        logFailure(VQException("Unexpected exception occurred: " + kj_asio::kjDescription(e)));
      });
}

}  // namespace

Hopefully<ConnectionRef> BrokerRouter::newConnection(const KernelDescriptor& kernel) {
  // An answer naming a target that is not allowed fails, even for a kernel already held.
  try {
    policy_.check(kernel);
  } catch (const VQException&) {
    return ExceptionOr<ConnectionRef>::captureCurrent();
  }
  const KernelUid uid{kernel.uid};
  if (AsyncClientConnection* known = index_.find(uid)) return ExceptionOr<ConnectionRef>(ConnectionRef(*known));
  const std::string address = kernel.host + ":" + std::to_string(kernel.port);
  ORVANE_LOG(info) << "Connecting to data-server kernel " << uid.toString() << " at " << address;
  return factory_->makeAsyncClientConnection(kernel.host, kernel.port, apiLevel_, kernel.protocol)
      .then(kj_asio::ifOk([this, uid, address](std::unique_ptr<AsyncClientConnection>&& connection) {
        kj::Promise<void> ended = watchEnd(connection->onDisconnect(), address);
        index_.addConnection(uid, std::move(connection), kj::mv(ended));
        return ConnectionRef(*index_.find(uid));
      }));
}

}  // namespace orvane::broker

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connection/client_connection.hpp"
#include "foundation/api_level.hpp"
#include "foundation/revision.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "foundation/vector_element_type.hpp"

namespace orvane {

class ApiSessionState;
class ClientSession;
struct VQEvent;

// The object behind one C connection handle: the session state (command log, client session
// to one data server and the module side) that every connect builds anew, and the carrier that
// brings the exceptions of module threads to the caller's thread.
//
// What a caller must know: node and device operations need a state, so before the first
// connect they throw VQException 0x800C "Connection invalid". The object takes no lock of its
// own; the handle serialises the calls.
class ApiSession {
 public:
  // The lowest data-server revision the library works with.
  static const Revision kMinimumServerRevision;

  // No state yet; a carrier for 1024 exceptions.
  ApiSession();
  // Stops what the state runs and ends its connection; failures are logged, never thrown.
  ~ApiSession();
  ApiSession(const ApiSession&) = delete;
  ApiSession& operator=(const ApiSession&) = delete;

  // Builds a new state for the data server at host and port (null host: the empty text),
  // connects it and checks the server's revision. A failure leaves the new state in place
  // (unconnected, or connected to a refused server) and throws.
  void connect(const char* host, std::uint16_t port, VQAPIVersion_enum apiLevel);

  // Builds and installs a new state in place of the old one, connects its session and refuses
  // a binary-message data server below kMinimumServerRevision with VQException 0x8000.
  void checkServerRevision(const std::string& host, std::uint16_t port, VQAPIVersion_enum apiLevel,
                           const std::string& moduleText);

  // Closes the carrier, releases the modules and disconnects the client session; the state
  // stays for the next connect.
  void disconnect();

  // The client session of the state. Throws VQException 0x800C before the first connect.
  ClientSession& client();

  // As ClientSession::setVector, refusing paths with "*" (VQInternalException 0x800F) before
  // anything is parsed or sent.
  void setVector(const std::string& path, const void* data, VQVectorElementType_enum type, std::uint64_t count);

  // The listings of a comma-separated list of path expressions.
  std::vector<std::string> listNodes(const std::string& paths, std::uint32_t flags);
  std::string listNodesJson(const std::string& paths, std::uint32_t flags);

  // One poll of the connection into `event`.
  void pollEvent(VQEvent& event, std::int64_t timeoutMs);

  threading::ExceptionCarrier& carrier() noexcept { return carrier_; }

 private:
  // Logs the oldest exception of a module thread, if any, and releases the modules.
  void releaseModules();

  std::unique_ptr<ApiSessionState> state_;
  threading::ExceptionCarrier carrier_;
};

}  // namespace orvane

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

struct VQModuleEvent;

namespace orvane {

class ApiSessionState;
class ClientSession;
class CoreModule;
class ModuleRegistry;
struct VQEvent;
enum ModuleType : std::int32_t;

// The module type of a type name under the process's naming mode; ApiNotFoundException (0x4003,
// "Path '<name>'.") for a name no module has.
ModuleType getModuleType(const std::string& typeName);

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

  // ---- Modules ----
  // Every operation below throws VQException 0x800C "Connection invalid" before the first
  // connect. Those that look a module up first rethrow (and so remove) the oldest exception the
  // module's own threads left, and refuse an unknown handle with VQException 0x8000 "No module
  // found for the handle specified.".

  // Creates and starts a module by type name; ApiNotFoundException (0x4003) for an unknown name.
  std::uint64_t createModule(const std::string& typeName);
  // Stops and releases the module.
  void clearModule(std::uint64_t handle);
  // Restarts a stopped worker, then executes.
  void executeModule(std::uint64_t handle);
  void triggerModule(std::uint64_t handle);
  void finishModule(std::uint64_t handle);
  bool isModuleFinished(std::uint64_t handle);
  double getModuleProgress(std::uint64_t handle);
  void readModule(std::uint64_t handle, const std::string& path);
  void saveModule(std::uint64_t handle, const std::string& fileName);
  void subscribeModule(std::uint64_t handle, const std::string& path);
  void unsubscribeModule(std::uint64_t handle, const std::string& path);

  // Queue a parameter value. An exception the module's threads left is rethrown before the set,
  // which then does not happen; an unknown handle gives VQException 0x8000 naming the path.
  void setModuleParameter(std::uint64_t handle, const std::string& path, const std::string& value);
  void setModuleParameter(std::uint64_t handle, const std::string& path, double value);
  void setModuleParameter(std::uint64_t handle, const std::string& path, std::int64_t value);
  // The vector is built first: an unknown element type gives VQTypeMismatchException 0x8000
  // "Unknown vector element type <code>" before the handle is looked at; ASCIIZ elements are
  // carried as uint8.
  void setModuleParameter(std::uint64_t handle, const std::string& path, const void* data,
                          std::uint32_t elementType, std::uint32_t count);

  double getModuleDouble(std::uint64_t handle, const std::string& path);
  std::int64_t getModuleInt(std::uint64_t handle, const std::string& path);
  std::string getModuleString(std::uint64_t handle, const std::string& path);
  // Stores the element type; data larger than `byteSize` give ApiLengthException (0x8010) with
  // the needed size in `byteSize` and 0 in `count`, the buffer untouched. Else the data are
  // copied, `count` is set and `byteSize` keeps the caller's value.
  void getVector(std::uint64_t handle, const std::string& path, void* buffer, std::uint32_t& byteSize,
                 std::uint32_t& elementType, std::uint32_t& count);
  std::vector<std::string> listModuleNodes(std::uint64_t handle, const std::string& path, std::uint32_t flags);
  std::string listModuleNodesJson(std::uint64_t handle, const std::string& path, std::uint32_t flags);
  // Moves the module's cursor over its read result tree (ApiNotFoundException past the end).
  void nextModuleNode(std::uint64_t handle, std::string& path, std::uint32_t& valueType, std::uint64_t& chunkCount);
  // Converts chunk `chunkIndex` of the current result node into `event` (null: a new event).
  void getModuleChunk(std::uint64_t handle, std::uint64_t chunkIndex, VQModuleEvent*& event);
  // Gives an event of the module back; VQException "Attempt to free untracked memory." for any
  // other address.
  void deallocateModuleEvent(std::uint64_t handle, VQModuleEvent* event);

  // The module of a handle, after rethrowing what its threads left.
  CoreModule& getModuleByHandle(std::uint64_t handle);
  // The module side of the state.
  ModuleRegistry& modules();

 private:
  // Logs the oldest exception of a module thread, if any, and releases the modules.
  void releaseModules();

  std::unique_ptr<ApiSessionState> state_;
  threading::ExceptionCarrier carrier_;
};

}  // namespace orvane

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "endpoint.hpp"
#include "node_tree.hpp"

namespace orvane::brevixmon {

// The connected session through which a data-server worker watches its data server: the
// requests of a cycle and nothing else. A caller must know: it is used by the worker thread
// alone, and every failure is an exception (see `DataServer` for which ones end a connection).
class DataServerSession {
 public:
  virtual ~DataServerSession() = default;

  // The node paths matching `pattern`, as the data server lists them with `flags`.
  virtual std::vector<std::string> listNodes(const std::string& pattern, uint32_t flags) = 0;

  // Asks for the current value of `path`; it arrives with a later poll.
  virtual void getAsEvent(const std::string& path) = 0;

  // Has every later change of `path` delivered by the polls.
  virtual void subscribe(const std::string& path) = 0;

  // Adds to `tree` the values that arrive within `recordingTime` seconds, waiting at most
  // `timeoutMs` for each event (at least one event is waited for). Nodes may be added without
  // values.
  virtual void pollAndAppend(double recordingTime, int64_t timeoutMs, NodeTree& tree, uint32_t flags) = 0;
};

// Opens a connected session to the data server at an endpoint, or throws.
using SessionFactory = std::function<std::unique_ptr<DataServerSession>(const Endpoint& endpoint)>;

// The monitor's own session factory: a `ClientSession` at API level 6, connected. Throws what
// `ClientSession::connect` throws, and std::out_of_range for a port outside 1..65535 (no port of
// a loaded configuration is).
std::unique_ptr<DataServerSession> connectClientSession(const Endpoint& endpoint);

}  // namespace orvane::brevixmon

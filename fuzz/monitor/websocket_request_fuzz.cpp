// Websocket messages from browsers: every message, in a text or a binary frame, must get valid
// JSON replies (or none) without crashing, and leave the connection usable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "config.hpp"
#include "connection.hpp"
#include "monitor.hpp"

namespace {

using namespace orvane;
using namespace orvane::brevixmon;

// Checks every reply: one JSON object with a "type".
class CheckingSocket final : public WebSocket {
 public:
  void sendText(SharedText message) override {
    const auto reply = nlohmann::json::parse(*message, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("type")) std::abort();
    ++replies;
  }
  std::size_t replies = 0;
};

std::vector<Config> fuzzConfigs() {
  Config lab{"127.0.0.1", 1, "lab1", {}};
  lab.racks = {{RackSlot{1, 2, DeviceTypeCode::KORAX4, "dev1234"}, RackSlot{1, 2, std::nullopt, std::nullopt}},
               {RackSlot{2.5, 1, DeviceTypeCode::HOLVA, "dev9000"}}};
  Config empty{"127.0.0.1", 1, "empty", {{RackSlot{1, 1, std::nullopt, std::nullopt}}}};
  return {lab, empty};
}

struct World {
  boost::asio::io_context loop;
  std::vector<Config> configs = fuzzConfigs();
  Monitor monitor{loop, "fuzz-no-such-wiring-directory", configs};
  CheckingSocket socket;
};

// Made once for the run: the monitor's data-server workers are threads, and starting them per
// input would cost more than any input. The thread's own object, not a static: exit destroys the
// objects of the exiting thread before any static one, so the workers are stopped and joined
// while everything they may still use is there. A static would go before the statics made after
// it, and the workers make some of those themselves as they run (the node rules' regular
// expressions create boost.regex's cache on a worker's first connection attempt), so a run that
// ended during that attempt freed the cache under the worker.
World& world() {
  thread_local World instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  World& w = world();
  const OpCode opCode = (data[0] & 1) != 0 ? OpCode::binary : OpCode::text;
  const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
  Connection connection(w.socket, w.monitor);
  connection.onMessage(message, opCode);
  // The same connection still answers a well-formed request: the smallest one there is, the
  // snapshot of a system with one empty rack, so that this check costs little beside the input.
  const std::size_t before = w.socket.replies;
  connection.onMessage(R"({"type":"subscribe","payload":{"channels":["system/empty"]}})", OpCode::text);
  if (w.socket.replies == before) std::abort();
  connection.reset();
  return 0;
}

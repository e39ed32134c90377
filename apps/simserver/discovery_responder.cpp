#include "simserver/discovery_responder.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "foundation/device_interface.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"

namespace orvane::sim {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

DeviceRecord deviceRecord(const DeviceSpec& device, const DiscoveryIdentity& identity) {
  const DiscoverySpec& spec = device.discovery;
  DeviceRecord record;
  record.serial = toUpperAscii(device.id);
  record.type = device.type;
  record.address = identity.address;
  for (const std::string& name : spec.interfaces) {
    const auto value = static_cast<std::uint32_t>(parseDeviceInterface(name));
    if (value != 0) record.interfaces.insert(value);
  }
  record.connected = static_cast<std::uint32_t>(parseDeviceInterface(spec.connected));
  // A device this server is connected to names the server, so a client reaches it here.
  if (record.connected != 0) record.connectedServerUid = identity.uid;
  record.available = spec.owner.empty();
  record.owner = spec.owner;
  record.status = spec.status;
  if (spec.options) {
    record.options = *spec.options;
  } else {
    for (std::size_t i = 0; i < device.options.size(); ++i) record.options += (i == 0 ? "" : "\n") + device.options[i];
  }
  record.minServRev = 0;
  return record;
}

}  // namespace

DiscoveryAnswer discoveryAnswer(const DiscoveryRequest& request, const DiscoveryIdentity& identity,
                                const NodeTree& tree) {
  ServerRecord server;
  server.uid = identity.uid;
  server.type = "dataserver";
  server.addresses = {identity.address};
  server.port = identity.port;
  server.apiVersion = 6;
  server.serverVersion = identity.serverVersion;
  for (const std::string& id : tree.deviceIds()) {
    if (const DeviceSpec* device = tree.device(id)) server.devices.push_back(deviceRecord(*device, identity));
  }
  DiscoveryAnswer answer;
  answer.header.kind = DiscoveryMessageKind::answer;
  answer.header.version = kDiscoveryProtocolVersion;
  answer.header.id = request.header.id;
  if ((request.flags & kDiscoverDevices) != 0) answer.devices = server.devices;
  answer.servers.push_back(std::move(server));
  return answer;
}

struct DiscoveryResponder::Impl {
  struct Port {
    explicit Port(asio::io_context& io) : socket(io), buffer(kMaxDiscoveryDatagram) {}
    udp::socket socket;
    std::vector<char> buffer;
    udp::endpoint sender;
  };

  void receive(Port& port) {
    port.socket.async_receive_from(asio::buffer(port.buffer), port.sender,
                                   [this, &port](const boost::system::error_code& error, std::size_t size) {
                                     if (error == asio::error::operation_aborted || !port.socket.is_open()) return;
                                     if (!error) handle(port, size);
                                     receive(port);
                                   });
  }

  void handle(Port& port, std::size_t size) {
    const std::string from = port.sender.address().to_string();
    std::optional<DiscoveryRequest> request;
    try {
      request = readDiscoveryRequest(std::string_view(port.buffer.data(), size));
    } catch (const std::exception& e) {
      ORVANE_LOG(debug) << "Ignoring discovery datagram " << ++ignored << " from " << from << ": " << e.what();
      return;
    }
    if (!request) {
      ORVANE_LOG(debug) << "Ignoring discovery datagram " << ++ignored << " from " << from << ": not a request";
      return;
    }
    try {
      const std::string text = toJson(answer(*request));
      boost::system::error_code error;
      port.socket.send_to(asio::buffer(text), port.sender, 0, error);
      if (error) ORVANE_LOG(warning) << "Answering discovery from " << from << " failed: " << error.message();
    } catch (const std::exception& e) {
      ORVANE_LOG(error) << "Answering discovery from " << from << " failed: " << describeException(e);
    }
  }

  Answer answer;
  std::vector<std::unique_ptr<Port>> ports;
  std::uint64_t ignored = 0;
};

DiscoveryResponder::DiscoveryResponder(asio::io_context& io, const std::string& bind,
                                       const std::vector<std::uint16_t>& ports, Answer answer)
    : impl_(std::make_unique<Impl>()) {
  impl_->answer = std::move(answer);
  const asio::ip::address address = asio::ip::make_address(bind);
  for (const std::uint16_t number : ports) {
    auto port = std::make_unique<Impl::Port>(io);
    const udp::endpoint endpoint(address, number);
    port->socket.open(endpoint.protocol());
    port->socket.bind(endpoint);
    impl_->ports.push_back(std::move(port));
  }
  for (const auto& port : impl_->ports) impl_->receive(*port);
}

DiscoveryResponder::~DiscoveryResponder() = default;

std::vector<std::uint16_t> DiscoveryResponder::ports() const {
  std::vector<std::uint16_t> numbers;
  for (const auto& port : impl_->ports) {
    boost::system::error_code ignored;
    numbers.push_back(port->socket.local_endpoint(ignored).port());
  }
  return numbers;
}

void DiscoveryResponder::close() {
  for (const auto& port : impl_->ports) {
    boost::system::error_code ignored;
    port->socket.close(ignored);
  }
}

}  // namespace orvane::sim

#include "discovery/multicast_discovery_interface.hpp"

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/unicast.hpp>
#include <boost/system/system_error.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

bool isLoopbackAddress(const asio::ip::address& address) {
  return address.is_v4() ? address.to_v4().is_loopback() : address.to_v6().is_loopback();
}

}  // namespace

MulticastDiscoveryInterface::MulticastDiscoveryInterface(asio::io_context& io, const asio::ip::address& local,
                                                         int multicastTtl, const DiscoveryRequest& request)
    : socket_(io),
      local_(local),
      destination_(asio::ip::make_address(isLoopbackAddress(local) ? kDiscoveryLoopbackAddress
                                                                   : kDiscoveryGroupAddress)),
      multicastTtl_(multicastTtl),
      request_(request),
      buffer_(kMaxDiscoveryDatagram) {}

MulticastDiscoveryInterface::~MulticastDiscoveryInterface() = default;

void MulticastDiscoveryInterface::open() {
  const udp::endpoint endpoint(local_, 0);
  try {
    socket_.open(endpoint.protocol());
    // The time-to-live (IPv6: hop limit) of the protocol's family; 1 keeps the system's.
    if (multicastTtl_ > 1) socket_.set_option(asio::ip::multicast::hops(multicastTtl_));
    socket_.set_option(asio::socket_base::reuse_address(true));
    socket_.set_option(asio::socket_base::receive_buffer_size(kReceiveBufferSize));
    // The group request must leave through this address's own interface, whatever the routing
    // table says about the group, so the interface is named rather than left to routing.
    if (local_.is_v4() && !isLoopback()) {
      socket_.set_option(asio::ip::multicast::outbound_interface(local_.to_v4()));
    }
    socket_.bind(endpoint);
    receive();
  } catch (const boost::system::system_error& e) {
    ORVANE_LOG(error) << "Failed to bind socket for discovery on interface " << endpoint << ": "
                      << e.code().message();
    boost::system::error_code ignored;
    socket_.close(ignored);
  } catch (const std::exception& e) {
    ORVANE_LOG(error) << "Failed to bind socket for discovery: " << describeException(e);
  }
}

bool MulticastDiscoveryInterface::isOpen() const { return socket_.is_open(); }

void MulticastDiscoveryInterface::sendRequest(std::uint16_t port) {
  received_.clear();
  const std::string text = toJson(request_);
  boost::system::error_code error;
  socket_.send_to(asio::buffer(text), udp::endpoint(destination_, port), 0, error);
  if (error) ORVANE_LOG(warning) << "Failed to send discovery request: " << error.message();
}

void MulticastDiscoveryInterface::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

bool MulticastDiscoveryInterface::isLoopback() const { return isLoopbackAddress(local_); }

udp::endpoint MulticastDiscoveryInterface::localEndpoint() const {
  boost::system::error_code ignored;
  return socket_.local_endpoint(ignored);
}

void MulticastDiscoveryInterface::receive() {
  socket_.async_receive_from(asio::buffer(buffer_), sender_,
                             [self = shared_from_this()](const boost::system::error_code& error, std::size_t size) {
                               self->onReceive(error, size);
                             });
}

void MulticastDiscoveryInterface::onReceive(const boost::system::error_code& error, std::size_t size) {
  // Closing the socket ends the loop here, with operation_aborted.
  if (error) return;
  if (size > 0 && buffer_[0] == '{') {
    received_.push_front({sender_.address().to_string(), isLoopbackAddress(sender_.address()),
                          std::string(buffer_.data(), size)});
  } else if (size > 0) {
    // A stray datagram costs itself only: the socket keeps listening for the answers.
    ORVANE_LOG(debug) << "Dropping a discovery datagram from " << sender_.address().to_string()
                      << " that does not start with '{'";
  }
  receive();
}

void MulticastDiscoveryInterface::processAnswers() {
  std::vector<DeviceRecord> devices;
  std::vector<ServerRecord> servers;
  for (const Datagram& datagram : received_) {
    std::optional<DiscoveryAnswer> answer;
    try {
      answer = readDiscoveryAnswer(datagram.payload);
    } catch (const std::exception& e) {
      ORVANE_LOG(error) << "Error parsing discovery JSON: " << e.what();
      continue;
    }
    if (!answer || answer->header.id != request_.header.id) continue;
    if (answer->header.version < kDiscoveryProtocolVersion) {
      ORVANE_LOG(debug) << "Discovery answer sent by an outdated server";
    } else if (answer->header.version > kDiscoveryProtocolVersion) {
      ORVANE_LOG(debug) << "Discovery answer sent by a newer server. Please upgrade client.";
    }
    // Any host that sees the request can answer it, so an answer is recorded under the
    // address it came from. Only a server on this machine may name its network address.
    const std::string& address =
        datagram.fromLoopback && !answer->header.origin.empty() ? answer->header.origin : datagram.source;
    if ((request_.flags & kDiscoverDevices) != 0) {
      for (DeviceRecord& device : answer->devices) {
        device.address = address;
        devices.push_back(std::move(device));
      }
    }
    if ((request_.flags & kDiscoverServers) != 0) {
      for (ServerRecord& server : answer->servers) {
        server.addresses = {address};
        servers.push_back(std::move(server));
      }
    }
  }
  received_.clear();
  devices_ = std::move(devices);
  servers_ = std::move(servers);
}

}  // namespace orvane

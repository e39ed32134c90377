#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "discovery/discovery_messages.hpp"
#include "foundation/shared_maker.hpp"

namespace orvane {

// One UDP socket of a discovery run: bound to one local address, it sends the run's request
// to one port and collects every answer that reaches it until closed.
//
// A caller must know: it lives in a shared pointer (make), and its pending receive holds a
// reference, so after close the I/O context must run until that receive has finished before
// the last reference goes. Everything runs on the thread that runs the I/O context.
class MulticastDiscoveryInterface : public SharedMaker<MulticastDiscoveryInterface>,
                                    public std::enable_shared_from_this<MulticastDiscoveryInterface> {
 public:
  // Bytes the socket asks the system to buffer while the run's thread sleeps between polls.
  static constexpr int kReceiveBufferSize = 204800;

  ~MulticastDiscoveryInterface() override;

  // Opens and binds the socket (local address, a port the system picks) and starts receiving.
  // A failure is logged and leaves the interface closed.
  void open();
  bool isOpen() const;

  // Sends the request to the destination address and `port`, forgetting what was received
  // before. A failure is logged at warning severity; the interface keeps listening.
  void sendRequest(std::uint16_t port);

  // Closes the socket; the pending receive then finishes as aborted.
  void close();

  // True for a loopback local address (127.0.0.0/8 or ::1): its requests go to 127.0.0.1.
  bool isLoopback() const;

  // The address requests are sent to.
  const boost::asio::ip::address& destination() const noexcept { return destination_; }
  // The local endpoint once open (the port the system picked).
  boost::asio::ip::udp::endpoint localEndpoint() const;

  // Reads the datagrams received so far, newest first, into the device and server lists:
  // answers to this run's request only, recorded under the address they came from. A
  // datagram that cannot be read is logged ("Error parsing discovery JSON: ...") and skipped.
  void processAnswers();

  const std::vector<DeviceRecord>& devices() const noexcept { return devices_; }
  const std::vector<ServerRecord>& servers() const noexcept { return servers_; }

 private:
  friend class SharedMaker<MulticastDiscoveryInterface>;
  // `request` must outlive the interface.
  MulticastDiscoveryInterface(boost::asio::io_context& io, const boost::asio::ip::address& local,
                              int multicastTtl, const DiscoveryRequest& request);

  struct Datagram {
    std::string source;  // the sender's IP address, without port
    bool fromLoopback = false;
    std::string payload;
  };

  void receive();
  void onReceive(const boost::system::error_code& error, std::size_t size);

  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::address local_;
  boost::asio::ip::address destination_;
  int multicastTtl_;
  const DiscoveryRequest& request_;
  std::vector<char> buffer_;
  boost::asio::ip::udp::endpoint sender_;
  // Newest first.
  std::deque<Datagram> received_;
  std::vector<DeviceRecord> devices_;
  std::vector<ServerRecord> servers_;
};

}  // namespace orvane

#include "discovery/discovery_client.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "discovery/multicast_discovery_interface.hpp"
#include "foundation/logging.hpp"
#include "foundation/network.hpp"

namespace orvane {

namespace {

// How long a run sleeps when no handler was ready.
constexpr std::chrono::milliseconds kIdleSleep(100);

std::string readHostName() {
  try {
    return getHostName();
  } catch (const std::exception& e) {
    ORVANE_LOG(error) << "Could not determine the host name: " << e.what();
    return "unknown";
  }
}

}  // namespace

struct DiscoveryClient::Impl {
  Impl(std::uint32_t kinds, std::vector<std::uint16_t> ports, int multicastTtl)
      : kinds(kinds), ports(std::move(ports)), multicastTtl(multicastTtl), hostName(readHostName()) {}

  // Runs the handlers that are ready; sleeps when there were none, at most until `until`.
  void pollOrSleep(std::chrono::steady_clock::time_point until) {
    io.restart();
    if (io.poll() > 0) return;
    const std::chrono::steady_clock::duration left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kIdleSleep));
  }

  boost::asio::io_context io;
  std::uint32_t kinds;
  std::vector<std::uint16_t> ports;
  int multicastTtl;
  std::string hostName;
  boost::uuids::random_generator random;
  std::vector<DeviceRecord> devices;
  std::vector<ServerRecord> servers;
};

DiscoveryClient::DiscoveryClient(std::uint32_t kinds, std::vector<std::uint16_t> ports, int multicastTtl)
    : impl_(std::make_unique<Impl>(kinds, std::move(ports), multicastTtl)) {}

DiscoveryClient::~DiscoveryClient() = default;

const std::vector<DeviceRecord>& DiscoveryClient::devices() const noexcept { return impl_->devices; }
const std::vector<ServerRecord>& DiscoveryClient::servers() const noexcept { return impl_->servers; }

std::string DiscoveryClient::makeRequestId() {
  return impl_->hostName + "-" + boost::uuids::to_string(impl_->random());
}

void DiscoveryClient::discoverAll(std::uint32_t flags, std::chrono::milliseconds timeout) {
  discover(flags, {}, {}, timeout);
}

void DiscoveryClient::discoverDevice(const std::string& device, std::chrono::milliseconds timeout) {
  discover(kDiscoverServers, {device}, {}, timeout);
}

void DiscoveryClient::discover(std::uint32_t flags, const std::vector<std::string>& devices,
                               const std::vector<std::string>& servers, std::chrono::milliseconds timeout) {
  const std::vector<LocalAddress> addresses = getLocalAddresses(impl_->kinds, localAddressLoopback);
  if (addresses.empty()) {
    ORVANE_LOG(debug) << "No local adresses to discover on";
    return;
  }

  DiscoveryRequest request;
  request.header.kind = DiscoveryMessageKind::request;
  request.header.version = kDiscoveryProtocolVersion;
  request.header.id = makeRequestId();
  request.flags = flags;
  request.devices = devices;
  request.servers = servers;

  std::vector<std::shared_ptr<MulticastDiscoveryInterface>> interfaces;
  for (const LocalAddress& local : addresses) {
    const boost::asio::ip::address address = boost::asio::ip::make_address(local.address);
    for (const std::uint16_t port : impl_->ports) {
      auto interface = MulticastDiscoveryInterface::make(impl_->io, address, impl_->multicastTtl, request);
      interface->open();
      if (!interface->isOpen()) {
        ORVANE_LOG(debug) << "Discovery interface " << local.address << " not connected";
        continue;
      }
      interface->sendRequest(port);
      interfaces.push_back(std::move(interface));
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) impl_->pollOrSleep(deadline);
  for (const auto& interface : interfaces) interface->close();
  // The aborted receives still hold references; they finish in the next polls.
  const auto heldElsewhere = [](const auto& interface) { return interface.use_count() > 1; };
  while (std::any_of(interfaces.begin(), interfaces.end(), heldElsewhere)) {
    impl_->pollOrSleep(std::chrono::steady_clock::now() + kIdleSleep);
  }

  std::vector<DeviceRecord> foundDevices;
  std::vector<ServerRecord> foundServers;
  for (const auto& interface : interfaces) {
    interface->processAnswers();
    // A local data server's answers go first, so that its devices are preferred.
    const auto at = [&](auto& list) { return interface->isLoopback() ? list.begin() : list.end(); };
    foundDevices.insert(at(foundDevices), interface->devices().begin(), interface->devices().end());
    foundServers.insert(at(foundServers), interface->servers().begin(), interface->servers().end());
  }
  impl_->devices = std::move(foundDevices);
  impl_->servers = std::move(foundServers);
}

}  // namespace orvane

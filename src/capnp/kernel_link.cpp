#include "capnp/kernel_link.hpp"

namespace orvane {

capnp::ReaderOptions kernelReaderOptions() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = 125'000'000;
  options.nestingLimit = 64;
  return options;
}

kj::Promise<KernelLink> openKernelLink(kj::Network& network, kj::Timer& timer, const std::string& host,
                                       std::uint16_t port, std::chrono::milliseconds timeout) {
  return kj_asio::RpcClient::launch(network, timer, host, port, kernelReaderOptions(), kj_asio::zrkDescriptor(),
                                    timeout)
      .then([](std::unique_ptr<kj_asio::RpcClient> rpc) {
        auto session = rpc->bootstrap().castAs<orvane_capnp::Session>();
        return KernelLink{std::move(rpc), kj::mv(session)};
      });
}

}  // namespace orvane

#include "simserver/kernel_server.hpp"

#include "async/kj_async.hpp"  // first of the kj headers

#include "async/rpc_client.hpp"
#include "simserver/kernel_session.hpp"
#include "simserver/rpc_server_thread.hpp"

namespace orvane::sim {

struct KernelServer::Impl {
  explicit Impl(SimulationPost post, const std::string& bind, std::uint16_t port)
      : server("A kernel", kj_asio::zrkDescriptor(), [post = std::move(post)] { return makeKernelSession(post); },
               bind, port) {}

  RpcServerThread server;
};

KernelServer::KernelServer(SimulationPost post, const std::string& bind, std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(post), bind, port)) {}

KernelServer::~KernelServer() = default;

std::uint16_t KernelServer::port() const noexcept { return impl_->server.port(); }

}  // namespace orvane::sim

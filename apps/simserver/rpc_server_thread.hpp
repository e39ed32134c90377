#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <capnp/capability.h>

namespace orvane::sim {

// A Cap'n Proto RPC server on an event loop of its own thread, as the simulated kernel and the
// simulated orchestrator need it: every connection gets `preamble` first, then RPC with the
// capability `makeBootstrap` makes for it as bootstrap. Each connection is a task of its own, so a
// client that sends malformed messages loses only its own connection (logged as "<clientKind>
// client connection ended: ...").
//
// What a caller must know: the constructor binds and listens, and throws when it cannot;
// `makeBootstrap` runs on the server's thread; destruction closes every connection and joins the
// thread.
class RpcServerThread {
 public:
  using BootstrapMaker = std::function<capnp::Capability::Client()>;

  RpcServerThread(std::string clientKind, std::string_view preamble, BootstrapMaker makeBootstrap,
                  const std::string& bind, std::uint16_t port);
  ~RpcServerThread();
  RpcServerThread(const RpcServerThread&) = delete;
  RpcServerThread& operator=(const RpcServerThread&) = delete;

  std::uint16_t port() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::sim

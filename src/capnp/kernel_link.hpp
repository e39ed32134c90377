#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "async/rpc_client.hpp"
#include "capnp/session_protocol.hpp"

namespace orvane {

// The reader limits of a kernel link: messages of up to 125e6 words (about 1 GB, for large
// vectors) and nesting up to 64 levels.
capnp::ReaderOptions kernelReaderOptions();

// An open link to one data-server kernel: the RPC client and the kernel's `Session`.
//
// What a caller must know: the session capability is usable while `rpc` lives; both belong to
// the event loop that opened them, and `rpc` is declared first so that the capability goes
// before the link on destruction.
struct KernelLink {
  std::unique_ptr<kj_asio::RpcClient> rpc;
  orvane_capnp::Session::Client session;
};

// Connects to the kernel at host and port, reads its 256-byte descriptor block (which must
// name a "zrk" kind speaking "capnp"), then speaks two-party RPC with the kernel's reader limits
// and takes its bootstrap as `Session`. A peer that closes before the block is complete breaks
// the promise with kj's DISCONNECTED; a foreign block, a refused connection or running out of
// `timeout` break it with the kj exception of that step.
kj::Promise<KernelLink> openKernelLink(kj::Network& network, kj::Timer& timer, const std::string& host,
                                       std::uint16_t port,
                                       std::chrono::milliseconds timeout = kj_asio::kDefaultLaunchTimeout);

}  // namespace orvane

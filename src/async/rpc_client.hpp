#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/message.h>
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "async/hopefully.hpp"

namespace orvane::kj_asio {

class BufferedMessageStream;

// The 256-byte block with which a data-server kernel announces itself on a Cap'n Proto
// connection: the line {"kind": "zrk", "protocol": "capnp"}, a line feed, then blanks.
std::string_view zrkDescriptor();

// The same block of an orchestrator (kind "orchestrator").
std::string_view orchestratorDescriptor();

// The kind that a preamble's JSON line names when it names "capnp" as its protocol; empty when
// the block does not hold such a line.
std::string preambleKind(std::string_view block);

// How long a launch may take, connect and preamble included, by default.
inline constexpr std::chrono::milliseconds kDefaultLaunchTimeout{10000};

// The client end of one two-party Cap'n Proto RPC link over TCP, after the server's preamble.
//
// What a caller must know: it belongs to the event loop that launched it; there is no
// reconnection (launch a new one); capabilities from `bootstrap` are usable while it lives.
class RpcClient {
 public:
  // Resolves host (with `port` unless the text names one), connects, reads the server's
  // preamble and starts RPC as the client. `expectedPreamble` is the block the server is
  // expected to send (empty: none): exactly that many bytes are read, and their JSON line must
  // name the same kind and "capnp". Resolution, connection, a short or foreign preamble and
  // running out of `timeout` break the promise with a kj exception.
  static kj::Promise<std::unique_ptr<RpcClient>> launch(kj::Network& network, kj::Timer& timer,
                                                        const std::string& host, std::uint16_t port,
                                                        capnp::ReaderOptions readerOptions,
                                                        std::string_view expectedPreamble,
                                                        std::chrono::milliseconds timeout = kDefaultLaunchTimeout);

  RpcClient(kj::Own<kj::AsyncIoStream> stream, capnp::ReaderOptions readerOptions);
  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // The server's bootstrap capability, to be cast to the interface the caller expects.
  capnp::Capability::Client bootstrap();

  // Resolves when the link is lost; any number of callers may wait. An error on the way is held
  // as VQException "Unexpected exception while waiting for disconnection: <description>".
  Hopefully<void> onDisconnect();

 private:
  kj::Own<kj::AsyncIoStream> stream_;
  // The messages of the link over the stream, buffered both ways.
  std::unique_ptr<BufferedMessageStream> messages_;
  capnp::TwoPartyVatNetwork network_;
  capnp::RpcSystem<capnp::rpc::twoparty::VatId> rpcSystem_;
};

}  // namespace orvane::kj_asio

#pragma once

// A peer for the tests of RPC links: it listens on 127.0.0.1, port 0, on the test's own event
// loop, takes one client, writes its first bytes (a descriptor block, part of one, or nothing)
// and then serves RPC, hangs up or stays quiet.

#include <functional>
#include <string>

#include "async/kj_async.hpp"  // first of the kj headers
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

namespace orvane::testing {

class LoopbackRpcPeer {
 public:
  // What the peer does once its first bytes are written.
  enum class Then { serve, hangUp, stayQuiet };
  // Makes the interface the peer serves (called once the client is there); needed for `serve`.
  using Bootstrap = std::function<capnp::Capability::Client()>;

  LoopbackRpcPeer(kj::Network& network, kj::WaitScope& waitScope, std::string firstBytes, Then then,
                  Bootstrap bootstrap = {})
      : firstBytes_(std::move(firstBytes)), then_(then), bootstrap_(std::move(bootstrap)) {
    listener_ = network.parseAddress("127.0.0.1", 0).wait(waitScope)->listen();
    port_ = static_cast<std::uint16_t>(listener_->getPort());
    serving_ = serve().eagerlyEvaluate([](kj::Exception&&) {});
  }

  std::uint16_t port() const { return port_; }

  // Ends the served link, as a server that goes away.
  void hangUp() {
    serving_ = nullptr;
    rpc_ = nullptr;
    vatNetwork_ = nullptr;
    stream_ = nullptr;
  }

 private:
  kj::Promise<void> serve() {
    return listener_->accept().then([this](kj::Own<kj::AsyncIoStream> stream) {
      stream_ = kj::mv(stream);
      kj::Promise<void> written =
          firstBytes_.empty() ? kj::Promise<void>(kj::READY_NOW) : stream_->write(firstBytes_.data(), firstBytes_.size());
      return written.then([this]() -> kj::Promise<void> {
        switch (then_) {
          case Then::stayQuiet:
            return kj::NEVER_DONE;
          case Then::hangUp:
            stream_ = nullptr;
            return kj::READY_NOW;
          case Then::serve:
            break;
        }
        vatNetwork_ = kj::heap<capnp::TwoPartyVatNetwork>(*stream_, capnp::rpc::twoparty::Side::SERVER);
        rpc_ = kj::heap(capnp::makeRpcServer(*vatNetwork_, bootstrap_()));
        return vatNetwork_->onDisconnect();
      });
    });
  }

  std::string firstBytes_;
  Then then_;
  Bootstrap bootstrap_;
  kj::Own<kj::ConnectionReceiver> listener_;
  std::uint16_t port_ = 0;
  kj::Own<kj::AsyncIoStream> stream_;
  kj::Own<capnp::TwoPartyVatNetwork> vatNetwork_;
  kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc_;
  kj::Promise<void> serving_ = nullptr;
};

}  // namespace orvane::testing

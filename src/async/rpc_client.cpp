#include "async/rpc_client.hpp"

#include "async/buffered_message_stream.hpp"

#include <kj/debug.h>
#include <kj/timer.h>
#include <nlohmann/json.hpp>

namespace orvane::kj_asio {

namespace {

constexpr std::size_t kPreambleLength = 256;

std::string makeDescriptor(std::string_view kind) {
  std::string block(kPreambleLength, ' ');
  const std::string line =
      std::string("{\"kind\": \"") + std::string(kind) + "\", \"protocol\": \"capnp\"}\n";
  block.replace(0, line.size(), line);
  return block;
}

}  // namespace

std::string_view zrkDescriptor() {
  static const std::string block = makeDescriptor("zrk");
  return block;
}

std::string_view orchestratorDescriptor() {
  static const std::string block = makeDescriptor("orchestrator");
  return block;
}

std::string preambleKind(std::string_view block) {
  const std::size_t end = block.find('\n');
  if (end == std::string_view::npos) return {};
  const nlohmann::json line = nlohmann::json::parse(block.substr(0, end), nullptr, false);
  if (!line.is_object()) return {};
  const auto kind = line.find("kind");
  const auto protocol = line.find("protocol");
  if (kind == line.end() || protocol == line.end() || !kind->is_string() || *protocol != "capnp") return {};
  return kind->get<std::string>();
}

RpcClient::RpcClient(kj::Own<kj::AsyncIoStream> stream, capnp::ReaderOptions readerOptions)
    : stream_(kj::mv(stream)),
      messages_(std::make_unique<BufferedMessageStream>(*stream_)),
      network_(*messages_, capnp::rpc::twoparty::Side::CLIENT, readerOptions),
      rpcSystem_(capnp::makeRpcClient(network_)) {}

RpcClient::~RpcClient() = default;

kj::Promise<std::unique_ptr<RpcClient>> RpcClient::launch(kj::Network& network, kj::Timer& timer,
                                                          const std::string& host, std::uint16_t port,
                                                          capnp::ReaderOptions readerOptions,
                                                          std::string_view expectedPreamble,
                                                          std::chrono::milliseconds timeout) {
  const std::string expectedKind(preambleKind(expectedPreamble));
  const std::size_t length = expectedPreamble.size();
  auto linked =
      network.parseAddress(kj::StringPtr(host.c_str()), port)
          .then([](kj::Own<kj::NetworkAddress> address) {
            return address->connect().attach(kj::mv(address));
          })
          .then([length, expectedKind](kj::Own<kj::AsyncIoStream> stream) -> kj::Promise<kj::Own<kj::AsyncIoStream>> {
            if (length == 0) return kj::mv(stream);
            auto buffer = kj::heapArray<char>(length);
            auto read = stream->read(buffer.begin(), length);
            return read.then([stream = kj::mv(stream), buffer = kj::mv(buffer), expectedKind]() mutable {
              const std::string_view block(buffer.begin(), buffer.size());
              if (preambleKind(block) != expectedKind) {
                KJ_FAIL_REQUIRE("unexpected connection preamble: the server is not a Cap'n Proto peer of the expected kind",
                                expectedKind.c_str());
              }
              return kj::mv(stream);
            });
          });
  return timer.timeoutAfter(timeout.count() * kj::MILLISECONDS, kj::mv(linked))
      .then([readerOptions](kj::Own<kj::AsyncIoStream> stream) {
        return std::make_unique<RpcClient>(kj::mv(stream), readerOptions);
      });
}

capnp::Capability::Client RpcClient::bootstrap() {
  capnp::MallocMessageBuilder message;
  auto vatId = message.initRoot<capnp::rpc::twoparty::VatId>();
  vatId.setSide(capnp::rpc::twoparty::Side::SERVER);
  return rpcSystem_.bootstrap(vatId);
}

Hopefully<void> RpcClient::onDisconnect() {
  return network_.onDisconnect().then([] { return ExceptionOr<void>(); },
                                       [](kj::Exception&& e) {
                                         return ExceptionOr<void>(VQException(
                                             "Unexpected exception while waiting for disconnection: " +
                                             kjDescription(e)));
                                       });
}

}  // namespace orvane::kj_asio

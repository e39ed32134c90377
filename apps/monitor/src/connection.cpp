#include "connection.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "device.hpp"
#include "monitor.hpp"
#include "protocol_messages.hpp"
#include "request.hpp"
#include "system.hpp"

namespace orvane::brevixmon {
namespace {

constexpr std::string_view kOverviewChannel = "overview";
constexpr std::string_view kSystemPrefix = "system/";

}  // namespace

Connection::Connection(WebSocket& socket, Monitor& monitor) : socket_(&socket), monitor_(&monitor) {}

Connection::~Connection() = default;

void Connection::reset() {
  subscriptions_.clear();
  socket_ = nullptr;
  monitor_ = nullptr;
}

bool Connection::isClosing() const { return socket_ == nullptr || socket_->isClosing(); }

void Connection::onMessage(std::string_view message, OpCode opCode) {
  if (monitor_ == nullptr || isClosing()) return;
  if (opCode != OpCode::text) sendError(std::nullopt, kOnlyTextFrames, "Only text frames are supported");
  Request request;
  try {
    request = parseRequest(message);
  } catch (const nlohmann::json::parse_error& e) {
    sendError(std::nullopt, kInvalidJson, "JSON is invalid", std::string(e.what()));
    return;
  } catch (const nlohmann::json::exception&) {
    sendError(readableTag(message), kMalformedRequest, "Request is malformed");
    return;
  }
  // A channel named again in the same request would only repeat its answer: each is handled
  // once, where it first appears.
  std::vector<std::string_view> handled;
  const auto firstTime = [&handled](std::string_view channel) {
    const auto at = std::lower_bound(handled.begin(), handled.end(), channel);
    if (at != handled.end() && *at == channel) return false;
    handled.insert(at, channel);
    return true;
  };
  switch (request.type) {
    case RequestType::subscribe:
      for (const std::string& channel : request.channels) {
        if (isClosing()) return;
        if (firstTime(channel)) subscribe(request.tag, channel);
      }
      return;
    case RequestType::unsubscribe:
      for (const std::string& channel : request.channels) {
        if (isClosing()) return;
        if (firstTime(channel)) unsubscribe(request.tag, channel);
      }
      return;
    case RequestType::unknown:
      sendError(request.tag, kUnknownType, "Message type is unknown");
      return;
  }
}

void Connection::subscribe(const std::optional<std::string>& tag, const std::string& channel) {
  if (monitor_ == nullptr) return;
  if (channel == kOverviewChannel) {
    sendOverview(tag, monitor_->configs());
    return;
  }
  if (!channel.starts_with(kSystemPrefix)) {
    sendError(tag, kUnknownChannel, fmt::format("Channel '{}' is unknown", channel));
    return;
  }
  const std::string slug = channel.substr(kSystemPrefix.size());
  System* system = monitor_->findSystem(slug);
  if (system == nullptr) {
    sendError(tag, kUnknownSlug, fmt::format("Slug '{}' is unknown", slug));
    return;
  }
  sendSystemSnapshot(tag, slug, *system);
  // Assigning a new connection disconnects the old one, so a repeated subscription keeps one
  // pair of callbacks.
  SystemSubscription& subscription = subscriptions_[slug];
  subscription.wiring = system->connectWiring([this, slug](const Wiring& wiring) { sendWiring(slug, wiring); });
  // A device push is the same for every client: the system builds it once per change.
  subscription.device = system->connectDevice([this, system](const Device& device) { send(system->devicePush(device)); });
}

void Connection::unsubscribe(const std::optional<std::string>& tag, const std::string& channel) {
  if (channel == kOverviewChannel) return;
  if (!channel.starts_with(kSystemPrefix)) {
    sendError(tag, kUnknownChannel, fmt::format("Channel '{}' is unknown", channel));
    return;
  }
  const auto entry = subscriptions_.find(std::string_view(channel).substr(kSystemPrefix.size()));
  if (entry != subscriptions_.end()) subscriptions_.erase(entry);
}

void Connection::sendError(const std::optional<std::string>& tag, int32_t code, std::string_view message,
                           const std::optional<std::string>& debug) {
  if (isClosing()) return;
  send(errorMessage(tag, code, message, debug));
}

void Connection::sendOverview(const std::optional<std::string>& tag, const std::vector<Config>& configs) {
  if (isClosing()) return;
  send(overviewMessage(tag, configs));
}

void Connection::sendSystemSnapshot(const std::optional<std::string>& tag, std::string_view slug,
                                    const System& system) {
  if (isClosing()) return;
  send(snapshotMessage(tag, slug, system));
}

void Connection::sendWiring(std::string_view slug, const Wiring& wiring) {
  if (isClosing()) return;
  send(wiringMessage(slug, wiring));
}

void Connection::send(std::string message) {
  if (socket_ != nullptr) socket_->sendText(std::make_shared<const std::string>(std::move(message)));
}

void Connection::send(SharedText message) {
  if (socket_ != nullptr) socket_->sendText(std::move(message));
}

}  // namespace orvane::brevixmon

#include "simserver/simulation.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <sstream>
#include <string_view>
#include <utility>

#include "binmsg/byte_order.hpp"
#include "binmsg/message_header.hpp"
#include "binmsg/payload_reader.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "simserver/request_support.hpp"
#include "simserver/scope_shots.hpp"

namespace orvane::sim {

namespace {

using Bytes = std::vector<std::uint8_t>;
using detail::appendLittle;
using namespace support;

// Demodulator samples per pushed message: well inside what one client event holds.
constexpr std::size_t kSamplesPerMessage = 8192;

// Vector uploads one client may have open at once.
constexpr std::size_t kMaxOpenUploads = 16;

// The value message that echoes a numeric set: an untimed double or integer, or the complex.
Bytes numericEcho(const std::string& path, const SimValue& value, std::uint64_t timestamp) {
  Bytes out;
  const auto header = [&](std::uint16_t type) {
    appendLittle(out, type);
    appendLittle(out, std::uint32_t{1});
    appendLittle(out, static_cast<std::uint16_t>(path.size()));
    out.insert(out.end(), path.begin(), path.end());
  };
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    header(value_type::integer);
    appendLittle(out, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    header(value_type::doubleValue);
    appendLittle(out, *d);
  } else {
    const auto c = std::get<std::complex<double>>(value);
    header(value_type::complex);
    appendLittle(out, timestamp);
    appendLittle(out, c.real());
    appendLittle(out, c.imag());
  }
  return out;
}

// A path as the hold compares it: a client may send a device's path with or without its slash.
std::string withLeadingSlash(std::string path) { return path.starts_with('/') ? path : "/" + path; }

// A control line "<node path> 0|1": the path as written and the switch. Anything else throws
// ScenarioError "<control path>: expected <what> and 0 or 1".
std::pair<std::string, bool> pathAndSwitch(const std::string& line, const char* controlPath, const char* what) {
  std::istringstream words(line);
  std::string target;
  int on = -1;
  if (!(words >> target >> on) || (on != 0 && on != 1)) {
    throw ScenarioError(std::string(controlPath) + ": expected " + what + " and 0 or 1");
  }
  return {target, on == 1};
}

}  // namespace

void appendMessage(Bytes& out, std::uint16_t type, std::uint16_t reference, const Bytes& payload) {
  MessageHeader::fill(type, reference, payload.size()).appendTo(out);
  out.insert(out.end(), payload.begin(), payload.end());
}

void appendErrorReply(Bytes& out, std::uint16_t reference, std::uint16_t code, const std::string& text) {
  Bytes payload;
  appendLittle(payload, code);
  if (!text.empty()) {
    appendLittle(payload, static_cast<std::uint32_t>(text.size()));
    payload.insert(payload.end(), text.begin(), text.end());
  }
  appendMessage(out, 16, reference, payload);
}

Simulation::Simulation(const Scenario& scenario) : revision_(scenario.revision) {
  for (const DeviceSpec& device : scenario.devices) tree_.addDevice(device);
  tree_.addNode(addDevicePath, ByteValue{});
  tree_.addNode(removeDevicePath, ByteValue{});
  tree_.addNode(dropConnectionsPath, std::int64_t{0});
  tree_.addNode(silentFaultPath, std::int64_t{0});
  tree_.addNode(errorFaultPath, std::int64_t{0});
  tree_.addNode(connectionCountPath, std::int64_t{0});
  tree_.addNode(holdPath, ByteValue{});
  tree_.addNode(heldCountPath, std::int64_t{0});
  tree_.addNode(connectionHelloPath, ByteValue{});
  tree_.addNode(requestCountsPath, ByteValue{"{}", true});
  tree_.addNode(resetRequestCountsPath, std::int64_t{0});
  tree_.addNode(setRecordPath, ByteValue{"[]", true});
  tree_.addNode(roundTripsPath, std::int64_t{0});
  tree_.addNode(replyDelayPath, std::int64_t{0});
  tree_.addNode(streamGapPath, ByteValue{});
  tree_.addNode(streamRatePath, ByteValue{});
  tree_.addNode(impedanceReferencePath, ByteValue{});
  tree_.addNode(dropLastBlockPath, ByteValue{});
  tree_.addNode(dropMidUploadPath, ByteValue{});
  tree_.addNode(refuseSetsPath, ByteValue{});
  const Revision about = scenario.aboutRevision.value_or(scenario.revision);
  tree_.addNode(aboutRevisionPath, static_cast<std::int64_t>(about.toNumber()));
  tree_.find(aboutRevisionPath)->refuseSets = true;
  mds_.addControls();
  awg_.addControls();
}

void Simulation::setConnectionCount(std::int64_t count) {
  change(connectionCountPath, *tree_.find(connectionCountPath), count);
}

void Simulation::setHeldCount(std::int64_t count) { change(heldCountPath, *tree_.find(heldCountPath), count); }

void Simulation::attach(SimClient& client) { clients_.insert(&client); }

void Simulation::detach(SimClient& client) { clients_.erase(&client); }

void Simulation::handle(SimClient& client, const SessionRawSequence& request) {
  // Connections about to be dropped read nothing more: they are closed "at once".
  if (dropRequested_) return;
  if ((silent_ || errorCode_ != 0) && !isSimPath(request.path)) {
    if (silent_) return;
    if (request.reference != 0) appendErrorReply(client.outbox_, request.reference, errorCode_, "Injected fault.");
    return;
  }
  if (replyDelay_.count() > 0 && !isSimPath(request.path)) client.delayed_ = true;
  if (!holdTarget_.empty() && !isSimPath(request.path) && withLeadingSlash(lower(request.path)) == holdTarget_) {
    client.held_ = true;
    holdTarget_.clear();
  }
  try {
    dispatch(client, request);
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Malformed request of type " << request.type << " from client " << client.id()
                        << ": " << e.what();
    appendErrorReply(client.outbox_, request.reference, kCommandError,
                     "Malformed request of type " + std::to_string(request.type) + ".");
  }
}

void Simulation::dispatch(SimClient& client, const SessionRawSequence& r) {
  countRequest(r);
  countRoundTrip(r);
  Bytes& out = client.outbox_;
  switch (r.type) {
    case 2: return list(client, r, false);
    case 35: return list(client, r, true);
    case 4: return get(client, r, false);
    case 5: return get(client, r, true);
    case 30: return asyncGet(client, r);
    case 7: case 8: case 19: case 20: case 48: case 49: return setNumeric(client, r);
    case 9: case 21: return setBytes(client, r);
    case 11: return subscribe(client, r, true);
    case 13: return subscribe(client, r, false);
    case 28: return asyncSubscribe(client, r, true);
    case 29: return asyncSubscribe(client, r, false);
    case 17: return appendMessage(out, 18, r.reference);
    case 22: return connectDevice(client, r, true);
    case 24: return connectDevice(client, r, false);
    // Requests are answered in the order they arrive, so everything sent before a
    // synchronisation or a transaction end has been applied when its reply goes out.
    case 26:
      recordSet(r.type, {}, {}, false);
      return appendMessage(out, 27, r.reference);
    case 31: return vectorBlock(client, r);
    case 37: return getNodes(client, r);
    case 40: return;  // bulk gets are answered at once; there is nothing left to abandon
    case 50:
      if (r.size >= 1 && r.payload[0] == 1) appendMessage(out, 51, r.reference);
      return;
    case 52: return;
    case 53: return appendMessage(out, 51, r.reference);
    default:
      appendErrorReply(out, r.reference, kCommandError, "Unknown message type " + std::to_string(r.type) + ".");
  }
}

std::uint16_t Simulation::missingCode(const std::string& path) const {
  const auto id = NodeTree::deviceOf(path);
  return id && !tree_.hasDevice(*id) ? kDeviceNotFound : kNodeNotFound;
}

void Simulation::replySetTargetMissing(Bytes& out, const SessionRawSequence& r) const {
  if (missingCode(r.path) == kDeviceNotFound) {
    appendErrorReply(out, r.reference, kDeviceNotFound, "Device not found: " + r.path);
    return;
  }
  appendMessage(out, 10, r.reference, statusPayload(kStatusNotFound));
}

bool Simulation::applyControlOrReply(Bytes& out, std::uint16_t reference, const std::string& path,
                                     const SimValue& value) {
  if (!isSimPath(path)) return true;
  try {
    applyControl(path, value);
  } catch (const ScenarioError& e) {
    appendErrorReply(out, reference, kGeneralError, e.what());
    return false;
  }
  return true;
}

void Simulation::get(SimClient& client, const SessionRawSequence& r, bool asPollData) {
  Bytes& out = client.outbox_;
  // Poll data covers every node the expression matches; a plain get names one node.
  std::vector<std::string> paths;
  if (asPollData) {
    paths = tree_.match(r.path);
  } else {
    const std::string path = lower(r.path);
    mds_.ensureGroup(path);
    mds_.beforeRead(path, now_);
    awg_.beforeRead(path);
    if (tree_.find(path) != nullptr) paths.push_back(path);
  }
  if (paths.empty()) {
    const std::uint16_t code = missingCode(r.path);
    if (code == kDeviceNotFound) {
      appendErrorReply(out, r.reference, code, "Node not found: " + r.path);
    } else {
      appendMessage(out, 6, r.reference, statusPayload(kStatusNotFound));
    }
    return;
  }
  appendMessage(out, 6, r.reference, statusPayload(kStatusOk));
  for (const std::string& path : paths) {
    if (asPollData && !hasPollValue(*tree_.find(path))) continue;
    std::vector<Bytes> payloads;
    valuePayloads(client, path, *tree_.find(path), payloads);
    for (const Bytes& payload : payloads) appendMessage(out, 15, asPollData ? 0 : r.reference, payload);
  }
}

void Simulation::valuePayloads(const SimClient& client, const std::string& path, const SimNode& node,
                               std::vector<Bytes>& out) const {
  if (path == connectionHelloPath) {
    encodeValueMessages(path, ByteValue{client.hello(), true}, node.timestamp, out);
    return;
  }
  if (path == requestCountsPath) {
    encodeValueMessages(path, ByteValue{requestCountsJson(), true}, node.timestamp, out);
    return;
  }
  if (path == setRecordPath) {
    encodeValueMessages(path, ByteValue{setRecordJson(), true}, node.timestamp, out);
    return;
  }
  if (path == roundTripsPath) {
    encodeValueMessages(path, static_cast<std::int64_t>(roundTrips_), node.timestamp, out);
    return;
  }
  if (node.stream && node.stream->settings().vector) {
    encodeTrvDemodVectors(path, {std::get<DemodSample>(node.value)}, node.stream->ticksPerSample(), out);
    return;
  }
  if (node.stream && node.stream->settings().record != SampleRecord::demod) {
    const DemodSample& last = std::get<DemodSample>(node.value);
    out.push_back(encodeSampleRecords(path, {&last, 1}, node.stream->settings().record));
    return;
  }
  encodeValueMessages(path, node.value, node.timestamp, out);
}

void Simulation::setNumeric(SimClient& client, const SessionRawSequence& r) {
  Bytes& out = client.outbox_;
  const std::uint8_t* cursor = begin(r);
  const std::uint8_t* last = end(r);
  SimValue requested;
  if (r.type == 7 || r.type == 19) {
    requested = static_cast<std::int64_t>(readUint64(cursor, last));
  } else if (r.type == 8 || r.type == 20) {
    requested = std::bit_cast<double>(readUint64(cursor, last));
  } else {
    const double re = std::bit_cast<double>(readUint64(cursor, last));
    const double im = std::bit_cast<double>(readUint64(cursor, last));
    requested = std::complex<double>(re, im);
  }
  mds_.ensureGroup(lower(r.path));
  SimNode* node = tree_.find(r.path);
  if (node != nullptr && node->refuseSets) return refuseSet(out, r, requested);
  if (const auto why = mds_.refusal(client.id(), lower(r.path), requested)) {
    recordSet(r.type, r.path, requested, true);
    return appendErrorReply(out, r.reference, kGeneralError, *why);
  }
  if (!isSimPath(r.path)) recordSet(r.type, r.path, requested, false);
  if (node == nullptr) return replySetTargetMissing(out, r);
  SimValue stored;
  if (std::holds_alternative<std::int64_t>(node->value)) {
    stored = *integerOf(requested);
  } else if (std::holds_alternative<double>(node->value)) {
    stored = *numberOf(requested);
  } else if (std::holds_alternative<std::complex<double>>(node->value)) {
    if (!std::holds_alternative<std::complex<double>>(requested)) {
      appendErrorReply(out, r.reference, kTypeMismatch, "Node " + r.path + " holds complex values.");
      return;
    }
    stored = requested;
  } else {
    appendErrorReply(out, r.reference, kCommandError,
                     "Node " + r.path + " holds " + kindName(node->value) + " values.");
    return;
  }
  applyClamp(*node, stored);
  const std::string path = lower(r.path);
  if (!applyControlOrReply(out, r.reference, path, stored)) return;
  change(path, *node, stored);
  mds_.afterSet(client.id(), path, now_);
  appendMessage(out, 10, r.reference, statusPayload(kStatusOk));
  appendMessage(out, 15, r.reference, numericEcho(path, node->value, node->timestamp));
}

void Simulation::setBytes(SimClient& client, const SessionRawSequence& r) {
  Bytes& out = client.outbox_;
  const std::uint8_t* cursor = begin(r);
  const std::uint8_t* last = end(r);
  const std::uint32_t length = readUint32(cursor, last);
  if (static_cast<std::size_t>(last - cursor) < length) {
    appendErrorReply(out, r.reference, kLengthError, "Byte count exceeds the message.");
    return;
  }
  mds_.ensureGroup(lower(r.path));
  SimNode* node = tree_.find(r.path);
  const ByteValue sent{std::string(reinterpret_cast<const char*>(cursor), length), true};
  if (node != nullptr && node->refuseSets) return refuseSet(out, r, sent);
  if (const auto why = mds_.refusal(client.id(), lower(r.path), sent)) {
    recordSet(r.type, r.path, sent, true);
    return appendErrorReply(out, r.reference, kGeneralError, *why);
  }
  if (!isSimPath(r.path)) recordSet(r.type, r.path, sent, false);
  if (node == nullptr) return replySetTargetMissing(out, r);
  const auto* current = std::get_if<ByteValue>(&node->value);
  if (current == nullptr) {
    appendMessage(out, 10, r.reference, statusPayload(kStatusTypeMismatch));
    return;
  }
  const ByteValue stored{std::string(reinterpret_cast<const char*>(cursor), length), current->text};
  const std::string path = lower(r.path);
  if (!applyControlOrReply(out, r.reference, path, stored)) return;
  // The control branch may have replaced the tree's nodes; look the node up again.
  node = tree_.find(path);
  if (node != nullptr) change(path, *node, stored);
  mds_.afterSet(client.id(), path, now_);
  appendMessage(out, 10, r.reference, statusPayload(kStatusOk));
  appendMessage(out, 15, r.reference, numericEcho(path, static_cast<std::int64_t>(length), 0));
}

void Simulation::getNodes(SimClient& client, const SessionRawSequence& r) {
  // The flags follow the paths; a request without them asks for every node.
  const std::uint8_t* cursor = begin(r);
  const std::uint32_t flags = cursor == end(r) ? 0 : readUint32(cursor, end(r));
  Bytes body;
  std::uint32_t count = 0;
  for (const std::string& expression : splitPaths(r.path)) {
    std::vector<std::string> matches = tree_.match(expression);
    if ((flags & list_flags::settingsOnly) != 0) {
      std::erase_if(matches, [&](const std::string& path) { return !tree_.find(path)->setting; });
    }
    if (matches.empty()) {
      Bytes error;
      appendLittle(error, missingCode(expression));
      appendLittle(error, static_cast<std::uint16_t>(expression.size()));
      error.insert(error.end(), expression.begin(), expression.end());
      appendMessage(body, 16, r.reference, error);
      ++count;
      continue;
    }
    for (const std::string& path : matches) {
      std::vector<Bytes> payloads;
      valuePayloads(client, path, *tree_.find(path), payloads);
      for (const Bytes& payload : payloads) appendMessage(body, 15, r.reference, payload);
      count += static_cast<std::uint32_t>(payloads.size());
    }
  }
  appendMessage(client.outbox_, 38, r.reference, statusPayload(count));
  client.outbox_.insert(client.outbox_.end(), body.begin(), body.end());
  appendMessage(client.outbox_, 39, r.reference);
}

void Simulation::vectorBlock(SimClient& client, const SessionRawSequence& r) {
  Bytes& out = client.outbox_;
  const std::uint8_t* cursor = begin(r);
  const std::uint8_t* last = end(r);
  const std::uint64_t total = readUint64(cursor, last);
  const std::uint64_t offset = readUint64(cursor, last);
  const std::uint32_t count = readUint32(cursor, last);
  if (cursor == last) (void)readUint16(cursor, last);  // reports the missing element type
  const std::uint8_t elementType = *cursor++;
  const std::size_t available = static_cast<std::size_t>(last - cursor);
  const std::string path = lower(r.path);
  const auto key = std::make_pair(path, r.reference);

  const auto fail = [&](std::uint16_t code, const std::string& text) {
    client.uploads_.erase(key);
    appendErrorReply(out, r.reference, code, text);
  };
  const std::size_t size = vectorElementBytes(elementType);
  if (size == 0) return fail(kLengthError, "Unknown vector element type " + std::to_string(elementType) + ".");
  // A sequencer's program-image node takes far larger vectors than a plain vector node.
  const SimNode* target = tree_.find(path);
  const bool image = target != nullptr && target->programImage;
  const std::size_t limit = image ? maxProgramImageBytes : maxUploadBytes;
  if (total > limit / size) return fail(kLengthError, "Vector larger than " + std::to_string(limit) + " bytes.");
  if (available != static_cast<std::size_t>(count) * size) return fail(kLengthError, "Vector block length does not match its element count.");

  auto upload = client.uploads_.find(key);
  if (offset == 0) {
    SimNode* node = tree_.find(path);
    if (node == nullptr) return fail(missingCode(path), "Node not found: " + path);
    if (!std::holds_alternative<VectorValue>(node->value)) return fail(kTypeMismatch, "Node " + path + " holds no vector.");
    if (node->refuseSets) {
      client.uploads_.erase(key);
      return refuseSet(out, r, VectorValue{elementType, std::vector<std::uint8_t>(cursor, last)});
    }
    if (const auto why = awg_.refusal(*node)) {
      client.uploads_.erase(key);
      recordSet(r.type, path, VectorValue{elementType, {}}, true);
      return appendErrorReply(out, r.reference, AwgModel::busyCode, *why);
    }
    if (image && elementType != 2) return fail(kTypeMismatch, "Node " + path + " takes uint32 vectors.");
    if (upload == client.uploads_.end() && client.uploads_.size() >= kMaxOpenUploads) {
      return fail(kCommandError, "Too many vector uploads at once.");
    }
    upload = client.uploads_.insert_or_assign(key, SimClient::Upload{total, elementType, {}}).first;
  } else if (upload == client.uploads_.end() || upload->second.total != total ||
             upload->second.elementType != elementType || upload->second.data.size() != offset * size) {
    return fail(kCommandError, "Vector block out of sequence.");
  }
  if (offset != 0 && dropMidUpload_.contains(path)) {
    // The link goes between two blocks: the node keeps its old value.
    client.uploads_.erase(upload);
    ORVANE_LOG(info) << "Dropping every connection in the middle of an upload to " << path << ".";
    dropRequested_ = true;
    return;
  }
  SimClient::Upload& u = upload->second;
  if (u.data.size() + available > total * size) return fail(kLengthError, "Vector blocks exceed the announced total.");
  u.data.insert(u.data.end(), cursor, last);
  Bytes ack;
  appendLittle(ack, std::uint16_t{1});
  appendMessage(out, 32, r.reference, ack);
  if (u.data.size() != total * size) return;
  SimNode* node = tree_.find(path);
  VectorValue value{elementType, std::move(u.data)};
  client.uploads_.erase(upload);
  if (node != nullptr && node->programImage) {
    // The instrument loads the image; the node keeps no copy of it.
    recordImage(r.type, path, value);
    change(path, *node, VectorValue{elementType, {}});
    awg_.imageTaken(path);
    return;
  }
  if (!isSimPath(path)) recordSet(r.type, path, value, false);
  if (node != nullptr) change(path, *node, std::move(value));
}

void Simulation::connectDevice(SimClient& client, const SessionRawSequence& r, bool connect) {
  const std::uint8_t* cursor = begin(r);
  const std::uint8_t* last = end(r);
  const std::string id = lower(readString16(cursor, last));
  if (connect) {
    readString16(cursor, last);  // interface
    readString16(cursor, last);  // parameters
    if (!tree_.hasDevice(id)) {
      const auto it = disconnected_.find(id);
      if (it == disconnected_.end()) return appendErrorReply(client.outbox_, r.reference, kDeviceNotFound, "Device not found: " + id);
      tree_.addDevice(it->second, now_);
      disconnected_.erase(it);
      ORVANE_LOG(info) << "Device " << id << " connected.";
    }
    return appendMessage(client.outbox_, 23, r.reference);
  }
  disconnectDevice(id);
  appendMessage(client.outbox_, 25, r.reference);
}

void Simulation::disconnectDevice(const std::string& id) {
  if (const DeviceSpec* spec = tree_.device(id)) {
    disconnected_.insert_or_assign(id, *spec);
    tree_.removeDevice(id);
    ORVANE_LOG(info) << "Device " << id << " disconnected.";
  }
}

void Simulation::change(const std::string& path, SimNode& node, SimValue value) {
  node.value = std::move(value);
  node.timestamp = stampAt(node, now_);
  governStream(path);
  publish(path, node);
  // Frequency limits written to the raw calibration nodes take effect as the device's limits.
  static constexpr std::string_view rawLimits = "/raw/impedance/calib/freqlimit";
  const auto at = path.find(rawLimits);
  if (at != std::string::npos && path.find('/', 1) == at) {
    const std::string target = path.substr(0, at) + "/system/impedance/freqlimit" + path.substr(at + rawLimits.size());
    if (SimNode* limit = tree_.find(target); limit != nullptr && limit != &node) change(target, *limit, node.value);
  }
}

void Simulation::governStream(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string_view leaf = std::string_view(path).substr(slash + 1);
  if (leaf != "rate" && leaf != "timeconstant" && leaf != "order") return;
  const std::string branch = path.substr(0, slash + 1);
  SimNode* sample = tree_.find(branch + "sample");
  if (sample == nullptr || !sample->stream) return;
  const auto number = [&](const char* name) -> std::optional<double> {
    const SimNode* n = tree_.find(branch + name);
    if (n == nullptr) return std::nullopt;
    if (const auto* d = std::get_if<double>(&n->value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&n->value)) return static_cast<double>(*i);
    return std::nullopt;
  };
  if (const auto rate = number("rate")) sample->stream->setRate(*rate, now_ - sample->origin);
  const double order = number("order").value_or(1.0);
  sample->stream->setFilter(number("timeconstant").value_or(0.0),
                            static_cast<int>(std::clamp(order, 1.0, 8.0)));
}

void Simulation::publish(const std::string& path, const SimNode& node) {
  std::vector<Bytes> payloads;
  for (SimClient* client : clients_) {
    if (!client->subscribed(path)) continue;
    if (payloads.empty()) encodeValueMessages(path, node.value, node.timestamp, payloads);
    for (const Bytes& payload : payloads) appendMessage(client->outbox_, 15, 0, payload);
  }
  for (const auto& [id, observer] : observers_) observer.changed(path, node);
}

void Simulation::applyControl(const std::string& path, const SimValue& value) {
  const auto text = [&]() -> std::string {
    const auto* b = std::get_if<ByteValue>(&value);
    return b == nullptr ? std::string() : b->bytes;
  };
  const auto number = [&]() -> std::int64_t {
    const auto* i = std::get_if<std::int64_t>(&value);
    return i == nullptr ? 0 : *i;
  };
  if (mds_.applyControl(path, value)) return;
  if (awg_.applyControl(path, value)) return;
  if (path == addDevicePath) {
    const DeviceSpec device = parseDevice(text(), addDevicePath);
    if (!tree_.addDevice(device, now_)) throw ScenarioError(std::string(addDevicePath) + ": device '" + device.id + "' is present already");
    disconnected_.erase(device.id);
    ORVANE_LOG(info) << "Device " << device.id << " (" << device.type << ") added.";
  } else if (path == removeDevicePath) {
    const std::string id = lower(text());
    if (!tree_.removeDevice(id)) throw ScenarioError(std::string(removeDevicePath) + ": no device '" + id + "'");
    ORVANE_LOG(info) << "Device " << id << " removed.";
  } else if (path == dropConnectionsPath) {
    dropRequested_ = number() != 0;
  } else if (path == silentFaultPath) {
    silent_ = number() != 0;
  } else if (path == connectionCountPath || path == connectionHelloPath || path == requestCountsPath ||
             path == setRecordPath || path == roundTripsPath || path == heldCountPath) {
    throw ScenarioError(path + ": read-only");
  } else if (path == resetRequestCountsPath) {
    if (number() != 0) {
      requestCounts_.clear();
      setRecord_.clear();
      roundTrips_ = 0;
    }
  } else if (path == holdPath) {
    holdTarget_ = text().empty() ? std::string() : withLeadingSlash(lower(text()));
    holdRelease_ = true;
  } else if (path == replyDelayPath) {
    if (number() < 0 || number() > 60000) throw ScenarioError(std::string(replyDelayPath) + ": delay outside 0 to 60000 ms");
    replyDelay_ = std::chrono::milliseconds(number());
  } else if (path == errorFaultPath) {
    if (number() < 0 || number() > 0xFFFF) throw ScenarioError(std::string(errorFaultPath) + ": code outside 0 to 65535");
    errorCode_ = static_cast<std::uint16_t>(number());
  } else if (path == streamGapPath) {
    gapStream(text());
  } else if (path == streamRatePath) {
    setStreamRate(text());
  } else if (path == impedanceReferencePath) {
    setImpedanceReference(text());
  } else if (path == dropLastBlockPath) {
    setDropLastBlock(text());
  } else if (path == dropMidUploadPath) {
    setDropMidUpload(text());
  } else if (path == refuseSetsPath) {
    setRefuseSets(text());
  }
}

// The set of `streamGapPath`.
void Simulation::gapStream(const std::string& line) {
  std::istringstream words(line);
  std::string target;
  long long count = -1;
  if (!(words >> target >> count) || count < 0) {
    throw ScenarioError(std::string(streamGapPath) + ": expected a stream path and a sample count");
  }
  SimNode* node = tree_.find(lower(target));
  if (node == nullptr || !node->stream) {
    throw ScenarioError(std::string(streamGapPath) + ": no demodulator stream at '" + target + "'");
  }
  node->stream->skip(static_cast<std::uint64_t>(count));
}

// The set of `streamRatePath`.
void Simulation::setStreamRate(const std::string& line) {
  std::istringstream words(line);
  std::string target;
  double rate = 0;
  if (!(words >> target >> rate) || !(rate > 0) || rate > 1e7) {
    throw ScenarioError(std::string(streamRatePath) + ": expected a stream path and a rate above 0, at most 1e7");
  }
  SimNode* node = tree_.find(lower(target));
  if (node == nullptr || !node->stream) {
    throw ScenarioError(std::string(streamRatePath) + ": no sample stream at '" + target + "'");
  }
  if (node->stream->settings().vector) {
    throw ScenarioError(std::string(streamRatePath) + ": '" + target +
                        "' sends TRV vectors at the device's maximum demodulator rate");
  }
  node->stream->setRate(rate, now_ - node->origin);
}

// The set of `impedanceReferencePath`.
void Simulation::setImpedanceReference(const std::string& line) {
  const auto space = line.find(' ');
  const std::string id = lower(line.substr(0, space));
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  if (tree_.device(id) == nullptr) throw ScenarioError(std::string(impedanceReferencePath) + ": no device '" + id + "'");
  if (rest == "none") {
    references_.erase(id);
    return;
  }
  const auto reference = ConnectedReference::parse(rest);
  if (!reference) {
    throw ScenarioError(std::string(impedanceReferencePath) + ": expected short, open, load R [C] or none");
  }
  references_.insert_or_assign(id, *reference);
}

// The set of `dropLastBlockPath`.
void Simulation::setDropLastBlock(const std::string& line) {
  const auto [target, on] = pathAndSwitch(line, dropLastBlockPath, "a vector node path");
  SimNode* node = tree_.find(lower(target));
  auto* vector = node == nullptr ? nullptr : std::get_if<VectorValue>(&node->value);
  if (vector == nullptr) throw ScenarioError(std::string(dropLastBlockPath) + ": no vector node at '" + target + "'");
  vector->dropLastBlock = on;
}

// The set of `dropMidUploadPath`.
void Simulation::setDropMidUpload(const std::string& line) {
  const auto [target, on] = pathAndSwitch(line, dropMidUploadPath, "a vector node path");
  const std::string key = lower(target);
  const SimNode* node = tree_.find(key);
  if (node == nullptr || !std::holds_alternative<VectorValue>(node->value)) {
    throw ScenarioError(std::string(dropMidUploadPath) + ": no vector node at '" + target + "'");
  }
  if (on) {
    dropMidUpload_.insert(key);
  } else {
    dropMidUpload_.erase(key);
  }
}

// The set of `refuseSetsPath`.
void Simulation::setRefuseSets(const std::string& line) {
  const auto [target, on] = pathAndSwitch(line, refuseSetsPath, "a node path");
  SimNode* node = tree_.find(lower(target));
  if (node == nullptr || isSimPath(lower(target))) {
    throw ScenarioError(std::string(refuseSetsPath) + ": no device node at '" + target + "'");
  }
  node->refuseSets = on;
}

double Simulation::numberAt(const std::string& path, double fallback) {
  const SimNode* node = tree_.find(path);
  if (node == nullptr) return fallback;
  if (const auto* d = std::get_if<double>(&node->value)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&node->value)) return static_cast<double>(*i);
  return fallback;
}

void Simulation::followReference(const std::string& path, DemodStream& stream) {
  using Role = DemodStream::Settings::ReferenceRole;
  const Role role = stream.settings().reference;
  if (role == Role::none) return;
  const std::string device = path.substr(0, path.find('/', 1));
  const auto found = references_.find(device.substr(1));
  if (found == references_.end()) {
    stream.setResponse(std::nullopt);
    return;
  }
  // The drive is the amplitude the impedance output selects; the ranges are the inputs'.
  const auto index = [&](const std::string& leaf) {
    return std::to_string(static_cast<std::int64_t>(numberAt(device + leaf, 0)));
  };
  MeasurementSetup setup;
  setup.amplitude = numberAt(device + "/sigouts/" + index("/imps/0/output/select") + "/amplitudes/" +
                                 index("/imps/0/output/demod"),
                             setup.amplitude);
  setup.currentRange = numberAt(device + "/currins/0/range", setup.currentRange);
  setup.voltageRange = numberAt(device + "/sigins/0/range", setup.voltageRange);
  setup.voltageInputOn = numberAt(device + "/sigins/0/on", 1) != 0;
  const ReferenceMeasurement m = measureReference(found->second, setup, stream.frequency());
  const std::complex<double> value = role == Role::impedance ? m.impedance : role == Role::voltage ? m.voltage : m.current;
  stream.setResponse(std::make_pair(value, role == Role::impedance ? m.flags : 0u));
}

void Simulation::followOscillator(DemodStream& stream) {
  const std::string& oscillator = stream.settings().oscillator;
  if (oscillator.empty()) return;
  const SimNode* node = tree_.find(oscillator);
  // A removed or non-numeric oscillator leaves the frequency where it was.
  if (node == nullptr) return;
  if (const auto* d = std::get_if<double>(&node->value)) stream.setFrequency(*d);
  if (const auto* i = std::get_if<std::int64_t>(&node->value)) stream.setFrequency(static_cast<double>(*i));
}

void Simulation::advancePidLoop(const std::string& path, SimNode& node) {
  // The gains and the rate are the PID's own nodes beside the stream ("/pids/K/...").
  const std::string pid = path.substr(0, path.size() - std::string("/stream/error").size());
  const auto number = [&](const std::string& leaf) {
    const SimNode* n = tree_.find(pid + leaf);
    if (n == nullptr) return 0.0;
    if (const auto* d = std::get_if<double>(&n->value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&n->value)) return static_cast<double>(*i);
    return 0.0;
  };
  // The loop costs the serving thread in proportion to its rate: it runs only while a client
  // takes its samples, not for the rest of a server's life once a tuner has set the rate.
  const bool taken =
      std::any_of(clients_.begin(), clients_.end(), [&](const SimClient* client) { return client->subscribed(path); });
  if (!taken) {
    node.pidLoop->skipTo(now_ - node.origin);
    return;
  }
  const PidLoopStream::Gains gains{number("/p"), number("/i"), number("/d"), number("/stream/rate")};
  const auto samples = node.pidLoop->advance(now_ - node.origin, gains);
  if (samples.empty()) return;
  std::vector<std::uint64_t> stamps;
  std::vector<double> errors;
  stamps.reserve(samples.size());
  errors.reserve(samples.size());
  for (const auto& sample : samples) {
    stamps.push_back(stampAt(node, node.origin + sample.time));
    errors.push_back(sample.error);
  }
  node.value = errors.back();
  node.timestamp = stamps.back();
  std::vector<Bytes> payloads;
  for (SimClient* client : clients_) {
    if (!client->subscribed(path)) continue;
    if (payloads.empty()) {
      constexpr std::size_t perMessage = 16384;
      for (std::size_t first = 0; first < errors.size(); first += perMessage) {
        payloads.push_back(encodeTimedDoubles(path, stamps, errors, first, std::min(perMessage, errors.size() - first)));
      }
    }
    for (const Bytes& payload : payloads) appendMessage(client->outbox_, 15, 0, payload);
  }
}

void Simulation::advance(SimTime now) {
  now_ = std::max(now_, now);
  mds_.advance(now_);
  for (auto& [path, node] : tree_.nodes()) {
    if (node.generator) {
      if (auto value = node.generator->advance(now_ - node.origin)) change(path, node, std::move(*value));
    }
    if (node.scope) {
      if (const auto sequence = node.scope->advance(now_ - node.origin)) {
        change(path, node, encodeScopeShot(path, node.scope->settings(), *sequence, stampAt(node, now_)));
      }
    }
    if (node.vectors) advanceVectors(path, node);
    if (node.pidLoop) advancePidLoop(path, node);
    if (!node.stream) continue;
    followOscillator(*node.stream);
    followReference(path, *node.stream);
    const std::vector<DemodSample> samples = node.stream->advance(now_ - node.origin);
    if (samples.empty()) continue;
    node.value = samples.back();
    node.timestamp = samples.back().timestamp;
    for (const auto& [id, observer] : observers_) {
      if (observer.samples) observer.samples(path, node, samples);
    }
    std::vector<Bytes> payloads;
    for (SimClient* client : clients_) {
      if (!client->subscribed(path)) continue;
      if (payloads.empty() && node.stream->settings().vector) {
        encodeTrvDemodVectors(path, samples, node.stream->ticksPerSample(), payloads);
      } else if (payloads.empty()) {
        const std::span<const DemodSample> all(samples);
        for (std::size_t i = 0; i < samples.size(); i += kSamplesPerMessage) {
          const auto part = all.subspan(i, std::min(kSamplesPerMessage, samples.size() - i));
          payloads.push_back(encodeSampleRecords(path, part, node.stream->settings().record));
        }
      }
      for (const Bytes& payload : payloads) appendMessage(client->outbox_, 15, 0, payload);
    }
  }
}

}  // namespace orvane::sim

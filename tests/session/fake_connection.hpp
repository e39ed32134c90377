#pragma once

// An in-process ClientConnection for session tests: answers from tables, records every call
// as one line of text, and serves queued events through poll.

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "connection/client_connection.hpp"
#include "foundation/exceptions.hpp"
#include "samples/vq_event.hpp"

namespace orvane::test {

// An event in compact form, copied into the caller's buffer by poll.
struct FakeEvent {
  std::uint32_t valueType = 0;
  std::string path;
  std::string bytes;
  std::uint32_t count = 0;

  void fill(VQEvent& event) const {
    event.valueType = valueType;
    event.count = count;
    setEventPath(event, path);
    event.value = event.data;
    std::memcpy(event.data, bytes.data(), bytes.size());
  }
};

template <class T>
void appendBytes(std::string& bytes, T value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Demodulator samples (value type 3) at the timestamps, x = 1.
inline FakeEvent demodEvent(const std::string& path, const std::vector<std::uint64_t>& timestamps) {
  FakeEvent e{VQ_VALUE_TYPE_DEMOD_SAMPLE, path, {}, static_cast<std::uint32_t>(timestamps.size())};
  for (const std::uint64_t t : timestamps) {
    appendBytes(e.bytes, t);
    appendBytes(e.bytes, 1.0);
    e.bytes.append(64 - 16, '\0');
  }
  return e;
}

// One timestamped double (value type 32).
inline FakeEvent doubleEvent(const std::string& path, std::uint64_t timestamp, double value) {
  FakeEvent e{VQ_VALUE_TYPE_TIMESTAMPED_DOUBLE, path, {}, 1};
  appendBytes(e.bytes, timestamp);
  appendBytes(e.bytes, value);
  return e;
}

// One plain double without timestamp (value type 1).
inline FakeEvent plainDoubleEvent(const std::string& path, double value) {
  FakeEvent e{VQ_VALUE_TYPE_DOUBLE, path, {}, 1};
  appendBytes(e.bytes, value);
  return e;
}

// One asynchronous reply (value type 50).
inline FakeEvent asyncReplyEvent(const std::string& path, std::uint16_t command, std::uint16_t result,
                                 std::uint32_t tag) {
  FakeEvent e{VQ_VALUE_TYPE_ASYNC_REPLY, path, {}, 1};
  appendBytes(e.bytes, std::uint64_t{1});
  appendBytes(e.bytes, std::uint64_t{1});
  appendBytes(e.bytes, command);
  appendBytes(e.bytes, result);
  appendBytes(e.bytes, tag);
  return e;
}

class FakeLazyNodeEvent final : public LazyNodeEvent {
 public:
  explicit FakeLazyNodeEvent(std::vector<FakeEvent> values) : values_(std::move(values)) {}
  void fill(VQEvent& event) override { values_.at(next_++).fill(event); }
  bool empty() const override { return next_ >= values_.size(); }

 private:
  std::vector<FakeEvent> values_;
  std::size_t next_ = 0;
};

class FakeConnection final : public ClientConnection {
 public:
  FakeConnection() {
    doubles["/vq/clockbase"] = 60e6;
    doubles["/dev1/system/properties/timebase"] = 1.0 / 60e6;
    doubles["/dev1/system/properties/maxdemodrate"] = 14e6;
    strings["/dev1/features/devtype"] = "KORAX8";
  }

  std::unique_ptr<ClientConnection> clone() const override { return std::make_unique<FakeConnection>(); }

  void connect(const std::string& host, std::uint16_t port, VQAPIVersion_enum level) override {
    record("connect " + host + ":" + std::to_string(port) + " level " + std::to_string(level));
    if (connectFailure) std::rethrow_exception(connectFailure);
    linked = true;
  }
  bool isConnected() const noexcept override { return linked; }
  std::int64_t getIntegerData(const NodePath& path) override {
    record("getIntegerData " + path.str());
    return integers.at(path.str());
  }
  void disconnect() override {
    record("disconnect");
    linked = false;
  }
  bool isVrnServer() const override { return vrn; }
  void setCancelCallback(std::weak_ptr<CancelCallback>) override { record("setCancelCallback"); }
  void setProgressCallback(std::weak_ptr<ProgressCallback>) override { record("setProgressCallback"); }
  VQAPIVersion_enum getApiLevel() const noexcept override { return VQ_API_LEVEL6; }
  void updateDevices() override { record("updateDevices"); }
  void disconnectDevice(const DeviceSerial& serial) override { record("disconnectDevice " + serial.toString()); }
  void sync() override { record("sync"); }
  void echoDevice(const DeviceSerial& serial) override { record("echoDevice " + serial.toString()); }
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                     const std::string& parameters) override {
    record("connectDevice " + serial.toString() + " " + std::to_string(static_cast<int>(interface)) + " " +
           parameters);
  }
  std::vector<std::string> listNodes(const NodePaths& paths, std::uint32_t flags) override {
    record("listNodes " + paths.toString() + " " + std::to_string(flags));
    const auto found = listings.find(paths.toString());
    return found == listings.end() ? std::vector<std::string>{} : found->second;
  }
  JsonString listNodesJson(const NodePaths& paths, std::uint32_t flags) override {
    record("listNodesJson " + paths.toString() + " " + std::to_string(flags));
    const auto found = jsonListings.find(paths.toString());
    return {found == jsonListings.end() ? "{}" : found->second};
  }
  bool hasGetNodesSupport() const override { return getNodesSupport; }
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, std::uint32_t flags) override {
    record("getNodes " + paths.toString() + " " + std::to_string(flags));
    std::vector<std::unique_ptr<LazyNodeEvent>> items;
    for (auto& values : bulkItems) items.push_back(std::make_unique<FakeLazyNodeEvent>(values));
    return items;
  }
  void getSample(const NodePath& path, void* buffer, std::uint64_t size, std::uint16_t valueType) override {
    record("getSample " + path.str() + " " + std::to_string(size) + " " + std::to_string(valueType));
    std::memset(buffer, 0, size);
    std::uint64_t timestamp = 77;
    std::memcpy(buffer, &timestamp, sizeof timestamp);
  }
  double getDoubleData(const NodePath& path) override {
    record("getDoubleData " + path.str());
    const auto found = doubles.find(path.str());
    if (found == doubles.end()) throw ApiNotFoundException(path.str());
    return found->second;
  }
  std::complex<double> getComplexData(const NodePath& path) override {
    record("getComplexData " + path.str());
    return {1, 2};
  }
  std::vector<std::uint8_t> getBinaryData(const NodePath& path) override {
    record("getBinaryData " + path.str());
    const std::string& text = strings[path.str()];
    return {text.begin(), text.end()};
  }
  std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) override {
    record("setDoubleData " + path.str() + " " + std::to_string(value) + " mode " + modeText(mode));
    return acknowledgedDouble;
  }
  std::optional<std::complex<double>> setComplexData(const NodePath& path, const std::complex<double>&,
                                                     SetValueMode mode) override {
    record("setComplexData " + path.str() + " mode " + modeText(mode));
    return std::nullopt;
  }
  std::optional<std::int64_t> setIntegerData(const NodePath& path, std::int64_t value, SetValueMode mode) override {
    record("setIntegerData " + path.str() + " " + std::to_string(value) + " mode " + modeText(mode));
    if (onSetInteger) onSetInteger(path.str(), value);
    return acknowledgedInt;
  }
  void setBinaryData(const NodePath& path, const std::vector<std::uint8_t>& value, SetValueMode mode) override {
    record("setBinaryData " + path.str() + " " + std::to_string(value.size()) + " bytes mode " + modeText(mode));
  }
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override {
    record("setStringData " + path.str() + " " + value + " mode " + modeText(mode));
  }
  bool hasTransactionSupport() const override { return transactions; }
  void beginTransaction() override { record("beginTransaction"); }
  void endTransaction() override { record("endTransaction"); }
  void poll(VQEvent& event, std::chrono::milliseconds) override {
    std::lock_guard lock(eventsMutex);
    ++polls;
    event.valueType = 0;
    event.count = 0;
    if (events.empty()) return;
    events.front().fill(event);
    events.pop_front();
  }
  void setVector(const NodePath& path, const void* data, VQVectorElementType_enum type, std::uint64_t count,
                 SetValueMode mode) override {
    record("setVector " + path.str() + " type " + std::to_string(type) + " count " + std::to_string(count) +
           " mode " + modeText(mode));
    lastVectorData = data;
  }
  void subscribe(const NodePath& path) override { record("subscribe " + path.str()); }
  std::vector<std::string> unsubscribe(const NodePath& path) override {
    record("unsubscribe " + path.str());
    return unsubscribed;
  }
  bool asyncSubscribe(const NodePath& path, bool subscribe, std::uint32_t tag) override {
    record("asyncSubscribe " + path.str() + " " + (subscribe ? "on" : "off") + " tag " + std::to_string(tag));
    return asyncReplies;
  }
  void getValueAsPollData(const NodePath& path) override { record("getValueAsPollData " + path.str()); }
  bool asyncGetValueAsPollData(const NodePath& path, std::uint32_t tag) override {
    record("asyncGetValueAsPollData " + path.str() + " tag " + std::to_string(tag));
    if (onAsyncGet) onAsyncGet(path.str(), tag);
    return asyncReplies;
  }
  bool needsRevisionCheck() const noexcept override { return true; }

  static std::string modeText(SetValueMode mode) { return std::to_string(static_cast<int>(mode)); }
  void record(std::string call) { calls.push_back(std::move(call)); }

  std::vector<std::string> calls;
  bool linked = false;
  bool vrn = false;
  bool transactions = true;
  bool getNodesSupport = true;
  bool asyncReplies = true;
  std::exception_ptr connectFailure;
  std::map<std::string, double> doubles;
  std::map<std::string, std::int64_t> integers;
  std::map<std::string, std::string> strings;
  std::map<std::string, std::vector<std::string>> listings;
  std::map<std::string, std::string> jsonListings;  // listNodesJson answers by path expression
  std::vector<std::vector<FakeEvent>> bulkItems;
  std::vector<std::string> unsubscribed;
  std::deque<FakeEvent> events;
  std::mutex eventsMutex;  // guards events and polls for tests that queue while a module polls

  // Queues an event for a poll on another thread.
  void queueEvent(FakeEvent event) {
    std::lock_guard lock(eventsMutex);
    events.push_back(std::move(event));
  }
  // Whether every queued event has been polled.
  bool eventsDrained() {
    std::lock_guard lock(eventsMutex);
    return events.empty();
  }
  std::function<void(const std::string&, std::uint32_t)> onAsyncGet;
  // Called with each integer set after it is recorded; a server's refusal throws from it.
  std::function<void(const std::string&, std::int64_t)> onSetInteger;
  std::optional<double> acknowledgedDouble;
  std::optional<std::int64_t> acknowledgedInt;
  const void* lastVectorData = nullptr;
  std::size_t polls = 0;
};

}  // namespace orvane::test

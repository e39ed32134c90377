#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "foundation/api_level.hpp"
#include "foundation/vector_element_type.hpp"

namespace orvane {

class ApiCommandLogWriter;

// The kind of a logged command: one bit per kind, except that the three transaction kinds
// share bit 0x40000000 and differ in the low bits.
enum ApiCommandType : std::uint32_t {
  kApiSetDouble = 1,
  kApiSetInt = 2,
  kApiSetByte = 4,
  kApiSetString = 8,
  kApiSyncSetDouble = 16,
  kApiSyncSetInt = 32,
  kApiSyncSetByte = 64,
  kApiSyncSetString = 128,
  kApiGetDouble = 256,
  kApiGetInt = 512,
  kApiGetByte = 1024,
  kApiGetString = 2048,
  kApiGetDemodSample = 4096,
  kApiGetDioSample = 8192,
  kApiGetAuxInSample = 0x4000,
  kApiGetComplex = 0x8000,
  kApiListNodes = 0x10000,
  kApiSubscribe = 0x20000,
  kApiUnsubscribe = 0x40000,
  kApiGetAsEvent = 0x80000,
  kApiUpdateDevices = 0x100000,
  kApiPollEvent = 0x200000,
  kApiPoll = 0x400000,
  kApiConnectDevice = 0x800000,
  kApiDisconnectDevice = 0x1000000,
  kApiSync = 0x2000000,
  kApiEchoDevice = 0x4000000,
  kApiGetNodes = 0x8000000,
  kApiSetComplex = 0x10000000,
  kApiSetVector = 0x20000000,
  kApiBeginTransaction = 0x40000000,
  kApiEndTransaction = 0x40000001,
  kApiTransactionItem = 0x40000002,
};

// What a vector write logs instead of its data.
struct VectorParams {
  VQVectorElementType_enum elementType = VQ_VECTOR_ELEMENT_TYPE_UINT8;
  std::uint64_t count = 0;
  friend bool operator==(const VectorParams&, const VectorParams&) = default;
};

// One command of a client session, described for the command log before it is carried out.
// A caller must know: a record lives only for the duration of the sink's `consume`.
class ApiCommandInfo {
 public:
  virtual ~ApiCommandInfo() = default;
  // Passes the record to the writer operation of its form.
  virtual void accept(ApiCommandLogWriter& writer) const = 0;
  // The plain set that a transaction item stands for; empty for every other record.
  virtual std::unique_ptr<ApiCommandInfo> toDirectSet() const { return nullptr; }
};

// A command with no value: the type alone, a number, a timed poll or a text (node path).
class BasicApiCommandInfo final : public ApiCommandInfo {
 public:
  struct Plain {
    std::uint32_t type;
  };
  struct Number {
    std::int64_t value;
    std::uint32_t type;
  };
  struct Timed {
    std::int64_t integer;
    double value;
    std::uint32_t type;
  };
  struct Text {
    std::string text;
    std::uint32_t type;
  };
  using Payload = std::variant<Plain, Number, Timed, Text>;

  explicit BasicApiCommandInfo(std::uint32_t type) : payload_(Plain{type}) {}
  // The poll record: recording time in seconds and time-out in milliseconds.
  BasicApiCommandInfo(std::uint32_t type, double value, std::int64_t integer)
      : payload_(Timed{integer, value, type}) {}
  BasicApiCommandInfo(std::uint32_t type, std::string text) : payload_(Text{std::move(text), type}) {}

  void accept(ApiCommandLogWriter& writer) const override;
  const Payload& payload() const { return payload_; }

 private:
  Payload payload_;
};

// A command on one path with a value of type T (unsigned int, long long, double,
// std::complex<double>, std::string or VectorParams).
template <class T>
class GenericApiCommandInfo final : public ApiCommandInfo {
 public:
  GenericApiCommandInfo(std::uint32_t type, std::string path, T value)
      : type(type), path(std::move(path)), value(std::move(value)) {}
  void accept(ApiCommandLogWriter& writer) const override;

  std::uint32_t type;
  std::string path;
  T value;
};

// One set inside an open transaction (T double, long long, std::complex<double> or
// VectorParams).
template <class T>
class NodeValListItem final : public ApiCommandInfo {
 public:
  NodeValListItem(std::uint32_t type, std::string path, T value)
      : type(type), path(std::move(path)), value(std::move(value)) {}
  void accept(ApiCommandLogWriter& writer) const override;
  // The plain set of the same path and value.
  std::unique_ptr<ApiCommandInfo> toDirectSet() const override;

  std::uint32_t type;
  std::string path;
  T value;
};

class BeginTransactionInfo final : public ApiCommandInfo {
 public:
  explicit BeginTransactionInfo(std::uint32_t type) : type(type) {}
  void accept(ApiCommandLogWriter& writer) const override;

  std::uint32_t type;
};

// The server a session connected to. Carries no command type.
class ConnectServerInfo final : public ApiCommandInfo {
 public:
  ConnectServerInfo(std::string host, std::uint16_t port, VQAPIVersion_enum apiLevel)
      : host(std::move(host)), port(port), apiLevel(apiLevel) {}
  void accept(ApiCommandLogWriter& writer) const override;

  std::string host;
  std::uint16_t port;
  VQAPIVersion_enum apiLevel;
};

// Receives the record of every command of a session, synchronously, before the command runs.
// Sinks are never deleted through this interface.
class ApiCommandInfoSink {
 public:
  virtual void consume(const ApiCommandInfo& info) = 0;

 protected:
  ~ApiCommandInfoSink() = default;
};

extern template class GenericApiCommandInfo<unsigned int>;
extern template class GenericApiCommandInfo<long long>;
extern template class GenericApiCommandInfo<double>;
extern template class GenericApiCommandInfo<std::complex<double>>;
extern template class GenericApiCommandInfo<std::string>;
extern template class GenericApiCommandInfo<VectorParams>;
extern template class NodeValListItem<double>;
extern template class NodeValListItem<long long>;
extern template class NodeValListItem<std::complex<double>>;
extern template class NodeValListItem<VectorParams>;

}  // namespace orvane

#include "simserver/kernel_feed.hpp"

#include <utility>

#include "foundation/logging.hpp"

namespace orvane::sim {

namespace {

// The bytes an item holds: its path and its value's payload.
std::size_t heldBytes(const KernelFeed::Item& item) {
  std::size_t bytes = item.path.size() + sizeof(SimValue);
  if (const auto* v = std::get_if<VectorValue>(&item.value)) bytes += v->data.size();
  if (const auto* b = std::get_if<ByteValue>(&item.value)) bytes += b->bytes.size();
  return bytes;
}

}  // namespace

bool KernelFeed::push(Item item) {
  const std::size_t bytes = heldBytes(item);
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (items_.size() >= maxPending || pendingBytes_ + bytes > maxPendingBytes) {
    if (!dropping_) ORVANE_LOG(warning) << "A kernel subscriber does not keep up; dropping values of " << item.path << ".";
    dropping_ = true;
    return true;
  }
  dropping_ = false;
  pendingBytes_ += bytes;
  items_.push_back(std::move(item));
  if (waiter_) std::exchange(waiter_, nullptr)->fulfill();
  return true;
}

void KernelFeed::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (waiter_) std::exchange(waiter_, nullptr)->fulfill();
}

kj::Promise<void> KernelFeed::run(orvane_capnp::StreamingHandle::Client handle) { return next(kj::mv(handle)); }

kj::Promise<void> KernelFeed::next(orvane_capnp::StreamingHandle::Client handle) {
  std::vector<Item> batch;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return kj::READY_NOW;
    if (items_.empty()) {
      auto pair = kj::newPromiseAndCrossThreadFulfiller<void>();
      waiter_ = kj::mv(pair.fulfiller);
      return pair.promise.then([this, handle = kj::mv(handle)]() mutable { return next(kj::mv(handle)); });
    }
    batch.swap(items_);
    pendingBytes_ = 0;
  }
  auto request = handle.sendValuesRequest();
  std::erase_if(batch, [](const Item& item) {
    return !std::holds_alternative<std::int64_t>(item.value) && !std::holds_alternative<double>(item.value) &&
           !std::holds_alternative<std::complex<double>>(item.value) &&
           !std::holds_alternative<ByteValue>(item.value) && !std::holds_alternative<VectorValue>(item.value);
  });
  auto values = request.initValues(static_cast<unsigned>(batch.size()));
  for (unsigned i = 0; i < batch.size(); ++i) {
    auto metadata = values[i].initMetadata();
    metadata.setTimestamp(batch[i].timestamp);
    metadata.setPath(batch[i].path);
    writeValue(values[i].initValue(), batch[i].value, batch[i].vectorType, batch[i].extraHeaderInfo);
  }
  return request.send().then([this, handle = kj::mv(handle)]() mutable { return next(kj::mv(handle)); });
}

bool writeValue(orvane_capnp::Value::Builder target, const SimValue& value, std::uint16_t vectorType,
                std::uint32_t extraHeaderInfo) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    target.setInt64(*i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    target.setDouble(*d);
  } else if (const auto* c = std::get_if<std::complex<double>>(&value)) {
    auto complex = target.initComplex();
    complex.setReal(c->real());
    complex.setImag(c->imag());
  } else if (const auto* b = std::get_if<ByteValue>(&value)) {
    if (b->text) {
      target.setString(capnp::Text::Reader(b->bytes.data(), b->bytes.size()));
    } else {
      auto vector = target.initVectorData();
      vector.setValueType(value_type::vector);
      vector.setVectorElementType(0);
      vector.setData(capnp::Data::Reader(reinterpret_cast<const capnp::byte*>(b->bytes.data()), b->bytes.size()));
    }
  } else if (const auto* v = std::get_if<VectorValue>(&value)) {
    auto vector = target.initVectorData();
    vector.setValueType(v->resultLogger ? value_type::resultLoggerVector : vectorType);
    vector.setVectorElementType(v->elementType);
    vector.setExtraHeaderInfo(extraHeaderInfo);
    vector.setData(capnp::Data::Reader(v->data.data(), v->data.size()));
  } else {
    return false;
  }
  return true;
}

}  // namespace orvane::sim

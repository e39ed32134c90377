#include "capnp/orchestrator.hpp"

#include <capnp/any.h>

#include "capnp/uuid.hpp"
#include "foundation/logging.hpp"

namespace orvane {

WireProtocol fromCapnp(orvane_capnp::ClientWireProtocol protocol) {
  switch (protocol) {
    case orvane_capnp::ClientWireProtocol::BINMSG:
      return WireProtocol::binmsg;
    case orvane_capnp::ClientWireProtocol::CAPNP:
      return WireProtocol::capnp;
  }
  ORVANE_THROW(VQException("Unknown client wire protocol"));
}

orvane_capnp::DeviceInterface toCapnp(DeviceInterface interface) {
  switch (interface) {
    case DeviceInterface::none:
      return orvane_capnp::DeviceInterface::NONE;
    case DeviceInterface::usb:
      return orvane_capnp::DeviceInterface::USB;
    case DeviceInterface::ethernet1GbE:
      return orvane_capnp::DeviceInterface::IP;
    case DeviceInterface::pcie:
      return orvane_capnp::DeviceInterface::PCIE;
    case DeviceInterface::unrecognised:
      break;
  }
  return orvane_capnp::DeviceInterface::UNKNOWN;
}

KernelDescriptor fromCapnp(orvane_capnp::KernelDescriptor::Reader descriptor) {
  KernelDescriptor kernel;
  if (descriptor.hasHost()) kernel.host = descriptor.getHost();
  kernel.port = descriptor.getPort();
  kernel.uid = fromCapnp(descriptor.getUid());
  kernel.protocol = fromCapnp(descriptor.getProtocol());
  kernel.sessionProtocolVersion = descriptor.getSessionProtocolVersion();
  return kernel;
}

namespace detail {

namespace {

ExceptionOr<KernelDescriptor> readResult(OrchestratorResult::Reader result) {
  // Any tag but `ok` is an error: the member is read from pointer 0 whatever the tag says, so
  // that a tag this client does not know is still reported with the orchestrator's message.
  if (result.which() != OrchestratorResult::Which::OK) {
    const capnp::AnyStruct::Reader any = capnp::toAny(result);
    const auto pointers = any.getPointerSection();
    const auto error = pointers.size() > 0 ? pointers[0].getAs<orvane_capnp::Orchestrator::Error>()
                                           : orvane_capnp::Orchestrator::Error::Reader();
    const capnp::Text::Reader message = error.getMessage();
    return ApiServerException(VQ_ERROR_COMMAND, std::string_view(message.begin(), message.size()));
  }
  return fromCapnp(result.getOk());
}

}  // namespace

ExceptionOr<KernelDescriptor> parseOrchestratorResult(bool hasResult, OrchestratorResult::Reader result) {
  if (!hasResult) {
    ORVANE_LOG(debug) << "Orchestrator returned an empty response, which is not allowed";
    return ApiInternalException("Received non-conformant response from orchestrator.");
  }
  // A malformed answer fails this one request; it must not break the caller's promise.
  try {
    return readResult(result);
  } catch (const VQException&) {
    return ExceptionOr<KernelDescriptor>::captureCurrent();
  } catch (const kj::Exception& e) {
    return ApiInternalException("Received non-conformant response from orchestrator. " + kj_asio::kjDescription(e));
  }
}

}  // namespace detail
}  // namespace orvane

#pragma once

// The orchestrator protocol's generated types and the conversions around its calls: the
// client record of a kernel, the device interface sent with a request, and the reading of an
// answer into an `ExceptionOr<KernelDescriptor>`.

#include "async/exception_or.hpp"
#include "async/hopefully.hpp"
#include "async/kj_async.hpp"  // first of the kj headers
#include "foundation/device_interface.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/kernel_descriptor.hpp"
#include "orvane/common/result.capnp.h"
#include "orvane/orchestrator/orchestrator.capnp.h"

namespace orvane {

using utils::ts::ExceptionOr;

// binmsg and capnp; any other value throws `VQException` "Unknown client wire protocol".
WireProtocol fromCapnp(orvane_capnp::ClientWireProtocol protocol);

// The schema's interface for a client interface code: none, USB, 1GbE and PCIe map to their
// own, every other value (unrecognised included) to `unknown`.
orvane_capnp::DeviceInterface toCapnp(DeviceInterface interface);

// The client record of a kernel, converted field by field in the order host, port, uid,
// protocol, session protocol version; the first conversion that throws ends it (a uid that is
// not 16 bytes, absent included, or an unknown protocol).
KernelDescriptor fromCapnp(orvane_capnp::KernelDescriptor::Reader descriptor);

namespace detail {
using OrchestratorResult = orvane_capnp::Result<orvane_capnp::KernelDescriptor, orvane_capnp::Orchestrator::Error>;
ExceptionOr<KernelDescriptor> parseOrchestratorResult(bool hasResult, OrchestratorResult::Reader result);
}  // namespace detail

// Reads the answer of `getKernelInfo` or `getSelfKernelInfo`: no `result` gives
// `ApiInternalException` "Received non-conformant response from orchestrator." (logged at
// debug); an `err` gives `ApiServerException` 0x800E with the orchestrator's message whatever
// its code; an `ok` gives the kernel's record. A malformed record (uid not 16 bytes, unknown
// protocol) is returned as the failure too: it never escapes as a thrown exception.
template <class Results>
ExceptionOr<KernelDescriptor> parseResponse(Results results) {
  return detail::parseOrchestratorResult(results.hasResult(), results.getResult());
}

// The handler of a failed orchestrator call: `ApiConnectionException` carrying the failure's
// description. Attached beside `parseResponse` so that a call's promise never breaks.
inline auto returnError() {
  return [](kj::Exception&& e) -> ExceptionOr<KernelDescriptor> {
    return ExceptionOr<KernelDescriptor>(ApiConnectionException(kj_asio::kjDescription(e)));
  };
}

}  // namespace orvane

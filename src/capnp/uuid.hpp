#pragma once

#include <boost/uuid/uuid.hpp>
#include <capnp/blob.h>

namespace orvane {

// The UUID held by a Data field of the protocols (a kernel's uid): its 16 bytes in their
// natural order. Any other size throws `VQException` 0x801F "Cannot deserialize UUID from
// capnp. The capnp data is <size> bytes instead of 16"; an absent field reads as 0 bytes.
boost::uuids::uuid fromCapnp(capnp::Data::Reader data);

}  // namespace orvane

#include "capnp/uuid.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/exceptions.hpp"

namespace orvane {

boost::uuids::uuid fromCapnp(capnp::Data::Reader data) {
  boost::uuids::uuid uuid{};
  if (data.size() != uuid.size()) {
    ORVANE_THROW(VQException(
        fmt::format("Cannot deserialize UUID from capnp. The capnp data is {} bytes instead of {}",
                    data.size(), uuid.size()),
        VQ_ERROR_INVALID_ARGUMENT));
  }
  std::copy(data.begin(), data.end(), uuid.begin());
  return uuid;
}

}  // namespace orvane

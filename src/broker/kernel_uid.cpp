#include "broker/kernel_uid.hpp"

#include <boost/uuid/uuid_io.hpp>

namespace orvane::broker {

std::string KernelUid::toString() const { return boost::uuids::to_string(value); }

}  // namespace orvane::broker

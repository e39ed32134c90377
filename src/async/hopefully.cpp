#include "async/hopefully.hpp"

namespace orvane::kj_asio {

std::string kjDescription(const kj::Exception& exception) {
  const kj::StringPtr description = exception.getDescription();
  return std::string(description.begin(), description.end());
}

}  // namespace orvane::kj_asio

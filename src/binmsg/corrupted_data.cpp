#include "binmsg/corrupted_data.hpp"

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane {

void reportCorruptedData() {
  static const char* const kText =
      "Corrupted data detected in the communication between an API session and the data "
      "server.";
  ORVANE_LOG(error) << kText;
  ORVANE_THROW(VQException(kText));
}

}  // namespace orvane

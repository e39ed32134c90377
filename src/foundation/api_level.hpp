#pragma once

#include <cstdint>

namespace orvane {

// The API level of a connection to the data server: it decides, for instance, whether
// timestamped byte arrays become text records (level 6) or plain texts. A 32-bit integer in
// the C API.
enum VQAPIVersion_enum : int32_t {
  VQ_API_LEVEL0 = 0,
  VQ_API_LEVEL1 = 1,
  VQ_API_LEVEL4 = 4,
  VQ_API_LEVEL5 = 5,
  VQ_API_LEVEL6 = 6,
};

}  // namespace orvane

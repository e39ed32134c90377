#include "foundation/naming_mode.hpp"

namespace orvane {

std::atomic<int> namingMode{0};

}  // namespace orvane

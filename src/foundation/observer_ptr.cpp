#include "foundation/observer_ptr.hpp"

#include "foundation/exceptions.hpp"

namespace orvane::detail {

void throwUninitializedObserverPtr(const boost::source_location& location) {
  throwWithLocation(VQException("Attempt to use uninitialized ObserverPtr"), location);
}

}  // namespace orvane::detail

#pragma once

#include <kj/array.h>

#include "async/hopefully.hpp"

namespace orvane::kj_asio {

// Waits for every promise (running them all) and collapses their outcomes into one: success
// when none failed, else the first failure in array order. When more than one failed, the
// dropped ones are logged at debug severity in one record: "Collapsing <n> ExceptionOr<void>
// into one. The dropped exceptions are:" and one line per dropped exception's what(). A broken
// input promise breaks the joined one.
Hopefully<void> joinPromises(kj::Array<kj::Promise<ExceptionOr<void>>>&& promises);

}  // namespace orvane::kj_asio

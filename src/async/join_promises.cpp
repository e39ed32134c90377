#include "async/join_promises.hpp"

#include <optional>
#include <sstream>

#include "foundation/logging.hpp"

namespace orvane::kj_asio {

namespace {

ExceptionOr<void> collapse(kj::Array<ExceptionOr<void>>&& results) {
  std::optional<ExceptionOr<void>> first;
  std::size_t failures = 0;
  std::ostringstream dropped;
  for (ExceptionOr<void>& result : results) {
    if (result.hasValue()) continue;
    ++failures;
    if (!first) {
      first = result;
      continue;
    }
    try {
      result.get();
    } catch (const std::exception& e) {
      dropped << '\n' << e.what();
    }
  }
  if (!first) return ExceptionOr<void>();
  if (failures > 1) {
    ORVANE_LOG(debug) << "Collapsing " << failures
                      << " ExceptionOr<void> into one. The dropped exceptions are:" << dropped.str();
  }
  return std::move(*first);
}

}  // namespace

Hopefully<void> joinPromises(kj::Array<kj::Promise<ExceptionOr<void>>>&& promises) {
  return kj::joinPromises(kj::mv(promises)).then(
      [](kj::Array<ExceptionOr<void>>&& results) { return collapse(kj::mv(results)); });
}

}  // namespace orvane::kj_asio

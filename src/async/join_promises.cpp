#include "async/join_promises.hpp"

#include <sstream>

#include <kj/vector.h>

#include "foundation/logging.hpp"

namespace orvane::kj_asio {

void detail::logCollapsed(kj::ArrayPtr<const ExceptionOr<void>> failures) {
  if (failures.size() < 2) return;
  std::ostringstream text;
  text << "Collapsing " << failures.size() << " ExceptionOr<void> into one. The dropped exceptions are:";
  for (const ExceptionOr<void>& failure : failures.slice(1, failures.size())) {
    try {
      ExceptionOr<void>(failure).get();
    } catch (const std::exception& e) {
      text << '\n' << e.what();
    }
  }
  ORVANE_LOG(debug) << text.str();
}

Hopefully<void> joinPromises(kj::Array<kj::Promise<ExceptionOr<void>>>&& promises) {
  return kj::joinPromises(kj::mv(promises)).then([](kj::Array<ExceptionOr<void>>&& results) {
    kj::Vector<ExceptionOr<void>> failures;
    for (const ExceptionOr<void>& result : results) {
      if (!result.hasValue()) failures.add(result);
    }
    if (failures.size() == 0) return ExceptionOr<void>();
    detail::logCollapsed(failures.asPtr());
    return failures[0];
  });
}

}  // namespace orvane::kj_asio

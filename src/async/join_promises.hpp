#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "async/kj_async.hpp"  // first of the kj headers
#include <kj/array.h>
#include <kj/vector.h>

#include "async/hopefully.hpp"

namespace orvane::kj_asio {

namespace detail {
// Logs the dropped failures of a join at debug severity, when there is more than one failure:
// "Collapsing <n> ExceptionOr<void> into one. The dropped exceptions are:" and one line per
// dropped failure's what(). `failures` are in array order, the kept one first.
void logCollapsed(kj::ArrayPtr<const ExceptionOr<void>> failures);
}  // namespace detail

// Waits for every promise (running them all) and collapses their outcomes into one: success
// when none failed, else the first failure in array order; the dropped failures are logged as
// detail::logCollapsed says. A broken input promise breaks the joined one.
Hopefully<void> joinPromises(kj::Array<kj::Promise<ExceptionOr<void>>>&& promises);

// The same join for results without a value.
inline Hopefully<void> joinAndCollapse(kj::Array<kj::Promise<ExceptionOr<void>>>&& promises) {
  return joinPromises(kj::mv(promises));
}

// Waits for every result and gives their values in array order when none failed; otherwise the
// first failure, the others logged as for joinPromises of void results.
template <class T>
  requires(!std::is_void_v<T>)
Hopefully<kj::Array<T>> joinPromises(kj::Array<Hopefully<T>>&& results) {
  auto promises = kj::heapArrayBuilder<kj::Promise<ExceptionOr<T>>>(results.size());
  for (Hopefully<T>& result : results) promises.add(kj::mv(result));
  return kj::joinPromises(promises.finish()).then([](kj::Array<ExceptionOr<T>>&& outcomes) {
    kj::Vector<ExceptionOr<void>> failures;
    for (const ExceptionOr<T>& outcome : outcomes) {
      if (!outcome.hasValue()) failures.add(static_cast<ExceptionOr<void>>(outcome));
    }
    if (failures.size() > 0) {
      detail::logCollapsed(failures.asPtr());
      return ExceptionOr<kj::Array<T>>(failures[0].exception());
    }
    auto values = kj::heapArrayBuilder<T>(outcomes.size());
    for (ExceptionOr<T>& outcome : outcomes) values.add(outcome.get());
    return ExceptionOr<kj::Array<T>>(values.finish());
  });
}

// Calls `request` for each element of `range` in order, joins the results with joinPromises
// and hands their values to `reducer`; the first failure, if any, instead.
template <class Range, class Request, class Reducer>
auto mapReduce(const Range& range, Request&& request, Reducer&& reducer) {
  using Result = typename std::invoke_result_t<Request&, decltype(*std::begin(range))>::Value;
  auto results = kj::heapArrayBuilder<Hopefully<Result>>(std::size(range));
  for (const auto& element : range) results.add(request(element));
  return joinPromises(results.finish()).then(ifOk(std::forward<Reducer>(reducer)));
}

}  // namespace orvane::kj_asio

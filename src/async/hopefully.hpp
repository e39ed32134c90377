#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "async/kj_async.hpp"  // first of the kj headers

#include "async/exception_or.hpp"
#include "foundation/exceptions.hpp"

namespace orvane::kj_asio {

using utils::ts::ExceptionOr;

// The text of a kj exception as this system writes it; empty when it has none.
std::string kjDescription(const kj::Exception& exception);

// Hands the exception being handled to `handler` as a VQException: a VQException (of any
// class) as it is; a kj exception as "Unexpected exception occurred: <description>"; another
// standard exception as "std::exception occurred: <what>"; anything else as "Unexpected
// exception occurred.". Call it only inside a catch block.
template <class Handler>
void handleCurrentAsVQException(Handler& handler) {
  try {
    throw;
  } catch (const VQException& e) {
    handler(e);
  } catch (const kj::Exception& e) {
    handler(VQException("Unexpected exception occurred: " + kjDescription(e)));
  } catch (const std::exception& e) {
    handler(VQException(std::string("std::exception occurred: ") + e.what()));
  } catch (...) {
    handler(VQException("Unexpected exception occurred."));
  }
}

namespace detail {
template <class F, class T>
struct IfOkResult {
  using type = std::invoke_result_t<F&, T>;
};
template <class F>
struct IfOkResult<F, void> {
  using type = std::invoke_result_t<F&>;
};
template <class T, class G>
G& dependentOn(G& g) {
  return g;
}
}  // namespace detail

// The promised outcome of an asynchronous operation. A failure of the operation itself is held
// in the ExceptionOr of the fulfilled promise; a broken promise means the promise machinery
// failed (for example a value that will never be produced), not the operation.
//
// What a caller must know: continuations that produce a Hopefully return a
// kj::Promise<ExceptionOr<T>> (which converts to it), because kj flattens only its own type.
template <class T>
class Hopefully : public kj::Promise<ExceptionOr<T>> {
 public:
  using Base = kj::Promise<ExceptionOr<T>>;
  using Value = T;

  Hopefully(Base&& promise) : Base(std::move(promise)) {}
  // A ready result.
  Hopefully(ExceptionOr<T> result) : Base(std::move(result)) {}

  // The same outcome without its value.
  Hopefully<void> ignoreResult() &&;

  // Settles when the result arrives: a value does nothing, a held exception is handed once to
  // `handler` as a VQException (see currentAsVQException). A broken promise passes through.
  template <class Handler>
  kj::Promise<void> catch_(Handler&& handler) &&
    requires std::is_void_v<T>;
};

// The continuation that turns a Hopefully<T> into a Hopefully<R>, R being what f returns:
// a held exception is passed on without calling f; otherwise f gets the value and its result,
// or whatever it throws, becomes the new outcome. An empty input throws
// std::bad_variant_access, which breaks the resulting promise.
template <class F>
auto ifOk(F&& f) {
  return [f = std::forward<F>(f)]<class T>(ExceptionOr<T>&& input) mutable {
    using R = typename detail::IfOkResult<F, T>::type;
    if (!input.hasValue()) {
      if (!input.hasException()) (void)input.exception();  // empty: bad_variant_access
      return input.template failureAs<R>();
    }
    try {
      if constexpr (std::is_void_v<T>) {
        input.get();
        // Called through a name that depends on T: a plain f() does not, and clang checks
        // it even in the branch a non-void T discards.
        auto& g = detail::dependentOn<T>(f);
        if constexpr (std::is_void_v<R>) {
          g();
          return ExceptionOr<R>();
        } else {
          return ExceptionOr<R>(g());
        }
      } else {
        if constexpr (std::is_void_v<R>) {
          f(input.get());
          return ExceptionOr<R>();
        } else {
          return ExceptionOr<R>(f(input.get()));
        }
      }
    } catch (...) {
      return ExceptionOr<R>(ExceptionOr<void>::captureCurrent().exception());
    }
  };
}

template <class T>
Hopefully<void> Hopefully<T>::ignoreResult() && {
  if constexpr (std::is_void_v<T>) {
    return std::move(*this);
  } else {
    return Base::then(ifOk([](T&&) {}));
  }
}

template <class T>
template <class Handler>
kj::Promise<void> Hopefully<T>::catch_(Handler&& handler) &&
  requires std::is_void_v<T>
{
  return Base::then([handler = std::forward<Handler>(handler)](ExceptionOr<void>&& result) mutable {
    try {
      result.get();
    } catch (...) {
      handleCurrentAsVQException(handler);
    }
  });
}

}  // namespace orvane::kj_asio

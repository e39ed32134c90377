#pragma once

#include <boost/assert/source_location.hpp>

namespace orvane {

namespace detail {
// Throws VQException "Attempt to use uninitialized ObserverPtr" at `location`.
[[noreturn]] void throwUninitializedObserverPtr(const boost::source_location& location);
}  // namespace detail

// A pointer to an object that someone else owns, for handing a caller's object (a reader's
// output tree) to code that only uses it for the length of a call.
//
// A caller must know: it never owns, frees or extends the life of the object; using an empty
// one through `->` or `*` throws VQException "Attempt to use uninitialized ObserverPtr" instead
// of dereferencing null.
template <class T>
class ObserverPtr {
 public:
  ObserverPtr() noexcept = default;
  explicit ObserverPtr(T* object) noexcept : object_(object) {}
  explicit ObserverPtr(T& object) noexcept : object_(&object) {}

  // The object; throws when the pointer is empty.
  T* operator->() const {
    if (object_ == nullptr) detail::throwUninitializedObserverPtr(BOOST_CURRENT_LOCATION);
    return object_;
  }
  T& operator*() const {
    if (object_ == nullptr) detail::throwUninitializedObserverPtr(BOOST_CURRENT_LOCATION);
    return *object_;
  }

  // The object or null; never throws.
  T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  void reset(T* object = nullptr) noexcept { object_ = object; }

  friend bool operator==(const ObserverPtr& a, const ObserverPtr& b) noexcept {
    return a.object_ == b.object_;
  }

 private:
  T* object_ = nullptr;
};

}  // namespace orvane

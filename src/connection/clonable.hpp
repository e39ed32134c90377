#pragma once

#include <memory>

namespace orvane::utils {

// Base of the interfaces whose objects are duplicated through a base pointer. What a derived
// class must know: `clone` is the first virtual operation, so it comes before the destructor.
template <class T>
class Clonable {
 public:
  // A new object of the same dynamic type; what it copies is the derived class's contract.
  virtual std::unique_ptr<T> clone() const = 0;
  virtual ~Clonable() = default;
};

}  // namespace orvane::utils

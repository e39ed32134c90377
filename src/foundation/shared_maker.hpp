#pragma once

#include <memory>
#include <utility>

namespace orvane {

// Mixin of classes that exist only inside shared pointers: create them with T::make(...). A
// class with a private constructor declares `friend class SharedMaker<T>;`.
template <class T>
class SharedMaker {
 public:
  virtual ~SharedMaker() = default;

  // Creates a T owned by a shared pointer and runs its post-creation hook.
  template <class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    std::shared_ptr<T> object(new T(std::forward<Args>(args)...));
    object->postCreate();
    return object;
  }

  // Runs once right after creation, when the object is already shared. Does nothing unless a
  // class overrides it.
  virtual void postCreate() {}

 protected:
  SharedMaker() = default;
};

}  // namespace orvane

#pragma once

#include <cstdint>

// Only for the writer's sources, which include HDF5's headers themselves.

namespace orvane {

// Owns one HDF5 identifier and closes it with its close function on every way out. A negative
// identifier (the library's failure answer) is held as empty.
class H5Handle {
 public:
  using Closer = int (*)(std::int64_t);

  H5Handle() = default;
  H5Handle(std::int64_t id, Closer closer) : id_(id), closer_(closer) {}
  H5Handle(H5Handle&& other) noexcept : id_(other.id_), closer_(other.closer_) { other.id_ = -1; }
  H5Handle& operator=(H5Handle&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = other.id_;
      closer_ = other.closer_;
      other.id_ = -1;
    }
    return *this;
  }
  H5Handle(const H5Handle&) = delete;
  H5Handle& operator=(const H5Handle&) = delete;
  ~H5Handle() { reset(); }

  explicit operator bool() const { return id_ >= 0; }
  std::int64_t get() const { return id_; }

 private:
  void reset() {
    if (id_ >= 0 && closer_) closer_(id_);
    id_ = -1;
  }

  std::int64_t id_ = -1;
  Closer closer_ = nullptr;
};

// A variable-length C string type with the character set `characterSet` (an H5T_cset_t).
H5Handle variableTextType(int characterSet);

}  // namespace orvane

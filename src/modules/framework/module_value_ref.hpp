#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace orvane {

// valueChanged(old, new): the floating-point change test of parameters and modules. True when
// |old - new| > |new| × 1e-12, or when exactly one of the two is NaN, or exactly one is
// infinite, or when the two are infinities of opposite sign; so two NaNs, and two equal
// values, count as unchanged.
bool valueChanged(double oldValue, double newValue);

// The binding between a module parameter and the place where the module keeps its value.
// `assign` runs under the parameter lock right after the parameter stored a new value: it
// stores the value into the bound member, may rewrite the parameter's value (to what the member
// can hold), and answers whether the member changed. A binding holds a non-owning pointer to
// the member, which must live as long as the parameter (both belong to the module).
template <class T>
class ModuleValueRefBase {
 public:
  virtual ~ModuleValueRefBase() = default;
  virtual bool assign(T& value) = 0;
  // Whether a module member takes the value; false where the parameter holds it alone.
  virtual bool bindsMember() const { return true; }
};

// Binds a double, a string or a vector member. A double counts as changed by `valueChanged`,
// anything else when it differs.
template <class T>
class ModuleValueRef final : public ModuleValueRefBase<T> {
 public:
  explicit ModuleValueRef(T& member) : member_(&member) {}

  bool assign(T& value) override {
    bool changed;
    if constexpr (std::is_same_v<T, double>) {
      changed = valueChanged(*member_, value);
    } else {
      changed = *member_ != value;
    }
    *member_ = value;
    return changed;
  }

 private:
  T* member_;
};

// Binds an integer parameter (signed 64-bit) to a member of type M: int64_t, int, unsigned
// int, uint64_t or bool. A value the member cannot hold is clamped to the member's range and
// written back into the parameter (int and unsigned int: their 32-bit range; uint64_t: a
// negative value becomes 0); a bool member takes value ≠ 0 and leaves the parameter's value
// as it is.
template <class M>
class ModuleValueIntRef final : public ModuleValueRefBase<std::int64_t> {
  static_assert(std::is_same_v<M, std::int64_t> || std::is_same_v<M, int> || std::is_same_v<M, unsigned int> ||
                    std::is_same_v<M, std::uint64_t> || std::is_same_v<M, bool>,
                "an integer parameter binds to an int64_t, int, unsigned int, uint64_t or bool member");

 public:
  explicit ModuleValueIntRef(M& member) : member_(&member) {}

  bool assign(std::int64_t& value) override {
    const M old = *member_;
    if constexpr (std::is_same_v<M, bool>) {
      *member_ = value != 0;
    } else if constexpr (std::is_same_v<M, std::uint64_t>) {
      if (value < 0) value = 0;
      *member_ = static_cast<std::uint64_t>(value);
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
      *member_ = value;
    } else {
      constexpr auto low = static_cast<std::int64_t>(std::numeric_limits<M>::min());
      constexpr auto high = static_cast<std::int64_t>(std::numeric_limits<M>::max());
      if (value < low) value = low;
      if (value > high) value = high;
      *member_ = static_cast<M>(value);
    }
    return old != *member_;
  }

 private:
  M* member_;
};

// No member: the parameter holds its own value, and every stored value counts as a change.
template <class T>
class ModuleValueRefVoid final : public ModuleValueRefBase<T> {
 public:
  bool assign(T&) override { return true; }
  bool bindsMember() const override { return false; }
};

}  // namespace orvane

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// What a value preprocessor hands back: either the caller's elements passed through, or
// elements of its own in `buffer`.
struct PreprocessedValue {
  // Elements produced by the preprocessor (empty when it passes the data through).
  std::vector<std::uint8_t> buffer;
  // The caller's elements when passed through; null otherwise.
  const void* passedThrough = nullptr;
  // Element type of the result (a VQVectorElementType_enum value).
  std::int32_t elementType = 0;
  // Number of elements of the result.
  std::uint64_t count = 0;

  // The elements to write: the caller's when passed through, else the start of `buffer`.
  const void* data() const noexcept {
    return passedThrough != nullptr ? passedThrough : static_cast<const void*>(buffer.data());
  }

  // Reserves room in `buffer` for `elementCount` elements of `elementType`.
  void reserve(std::uint64_t elementCount);
};

// A named converter that vectors pass through before they are written to a node whose
// node-properties document names it.
//
// A caller must know: preprocessors are long-lived singletons registered by pointer in
// NodeProps, never owned or deleted through this base; one object serves all threads.
class ValuePreprocessor {
 public:
  // The name under which documents refer to this preprocessor.
  const std::string& name() const noexcept { return name_; }

  // The value to write instead of `count` elements of `elementType` at `data`. May throw to
  // reject the vector.
  virtual PreprocessedValue validate(const void* data, std::int32_t elementType,
                                     std::uint64_t count) const = 0;

 protected:
  explicit ValuePreprocessor(std::string name) : name_(std::move(name)) {}
  ~ValuePreprocessor() = default;

 private:
  std::string name_;
};

// The pass-through preprocessor: no check, no copy.
class DefaultValuePreprocessor final : public ValuePreprocessor {
 public:
  // The one instance, "DefaultValuePreprocessor", created on first use and kept until exit.
  static DefaultValuePreprocessor& instance();

  // The caller's elements, element type and count, unchanged.
  PreprocessedValue validate(const void* data, std::int32_t elementType,
                             std::uint64_t count) const override;

 private:
  DefaultValuePreprocessor() : ValuePreprocessor("DefaultValuePreprocessor") {}
};

}  // namespace orvane

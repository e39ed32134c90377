#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "device/device_option.hpp"
#include "device/device_type_code.hpp"

namespace orvane {

namespace detail {

// What a DeviceType holds: model code, family and installed options. Clonable, so that a
// DeviceType copies as a value whatever implementation it carries.
class DeviceTypeImpl {
 public:
  DeviceTypeImpl(DeviceTypeCode type, DeviceFamily family, DeviceOptions options)
      : type(type), family(family), options(std::move(options)) {}
  virtual ~DeviceTypeImpl() = default;

  // A new plain DeviceTypeImpl holding copies of all three fields.
  virtual std::unique_ptr<DeviceTypeImpl> clone() const;

  DeviceTypeCode type;
  DeviceFamily family;
  DeviceOptions options;
};

// The implementation built from a model text and option texts.
class GenericDeviceType : public DeviceTypeImpl {
 public:
  // Code and family from the model text; for a model other than None, the options of the
  // texts with the family as naming family (throws as toDeviceOption does for an unknown
  // text). For None ("" or "none") the option texts are not looked at.
  GenericDeviceType(std::string_view typeText, const std::vector<std::string>& optionTexts);
};

}  // namespace detail

// The identity of an instrument model: its type code, its family and its installed options.
//
// A caller must know: two DeviceTypes are equal when their type codes are; family and options
// play no part. Copies are independent values; a moved-from DeviceType is the default type.
class DeviceType {
 public:
  // Type None, family None, no options.
  DeviceType();
  // From a model text and option texts (see detail::GenericDeviceType).
  DeviceType(std::string_view typeText, const std::vector<std::string>& optionTexts);

  DeviceType(const DeviceType& other);
  DeviceType(DeviceType&& other) noexcept;
  DeviceType& operator=(const DeviceType& other);
  DeviceType& operator=(DeviceType&& other) noexcept;
  ~DeviceType();

  DeviceTypeCode getType() const noexcept;
  DeviceFamily getFamily() const noexcept;
  const std::unordered_set<DeviceOption>& getOptions() const noexcept;
  // The model text of the type code ("" for None).
  std::string getTypeName() const;

  bool hasOption(DeviceOption option) const;
  // For a model other than None: whether the mask and the family share a bit. For None:
  // whether the mask is 0.
  bool isOfFamily(std::uint32_t familyMask) const noexcept;
  bool isTrvli() const noexcept;

  friend bool operator==(const DeviceType& a, const DeviceType& b) noexcept {
    return a.getType() == b.getType();
  }

 private:
  const detail::DeviceTypeImpl& impl() const noexcept;

  // Null for the default type (and after a move): no allocation for a type nobody set.
  std::unique_ptr<detail::DeviceTypeImpl> impl_;
};

// Writes the model text of the type code (also how a DeviceType shows in a property tree).
std::ostream& operator<<(std::ostream& out, const DeviceType& type);

// The DeviceType of a model text and the text of its options node (one option per line).
DeviceType makeDeviceType(std::string_view typeText, std::string_view optionsText);

}  // namespace orvane

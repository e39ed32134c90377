#include "device/device_type.hpp"

#include <ostream>

namespace orvane {
namespace detail {

std::unique_ptr<DeviceTypeImpl> DeviceTypeImpl::clone() const {
  return std::make_unique<DeviceTypeImpl>(type, family, options);
}

namespace {

DeviceOptions optionsOf(DeviceTypeCode type, DeviceFamily family,
                        const std::vector<std::string>& optionTexts) {
  if (type == DeviceTypeCode::None) return DeviceOptions(family);
  return DeviceOptions(optionTexts, family);
}

}  // namespace

GenericDeviceType::GenericDeviceType(std::string_view typeText,
                                     const std::vector<std::string>& optionTexts)
    : DeviceTypeImpl(toDeviceTypeCode(typeText), toDeviceFamily(typeText),
                     optionsOf(toDeviceTypeCode(typeText), toDeviceFamily(typeText), optionTexts)) {}

}  // namespace detail

namespace {

// What a default-constructed or moved-from DeviceType answers.
const detail::DeviceTypeImpl& noDeviceType() {
  static const detail::DeviceTypeImpl none(DeviceTypeCode::None, DeviceFamily::None,
                                           DeviceOptions(DeviceFamily::None));
  return none;
}

}  // namespace

DeviceType::DeviceType() = default;

DeviceType::DeviceType(std::string_view typeText, const std::vector<std::string>& optionTexts)
    : impl_(std::make_unique<detail::GenericDeviceType>(typeText, optionTexts)) {}

DeviceType::DeviceType(const DeviceType& other)
    : impl_(other.impl_ ? other.impl_->clone() : nullptr) {}

DeviceType::DeviceType(DeviceType&& other) noexcept = default;

DeviceType& DeviceType::operator=(const DeviceType& other) {
  if (this != &other) impl_ = other.impl_ ? other.impl_->clone() : nullptr;
  return *this;
}

DeviceType& DeviceType::operator=(DeviceType&& other) noexcept = default;

DeviceType::~DeviceType() = default;

const detail::DeviceTypeImpl& DeviceType::impl() const noexcept {
  return impl_ ? *impl_ : noDeviceType();
}

DeviceTypeCode DeviceType::getType() const noexcept { return impl().type; }
DeviceFamily DeviceType::getFamily() const noexcept { return impl().family; }
const std::unordered_set<DeviceOption>& DeviceType::getOptions() const noexcept {
  return impl().options.options();
}
std::string DeviceType::getTypeName() const { return deviceTypeName(impl().type); }

bool DeviceType::hasOption(DeviceOption option) const {
  return impl().options.options().count(option) != 0;
}

bool DeviceType::isOfFamily(std::uint32_t familyMask) const noexcept {
  if (impl().type == DeviceTypeCode::None) return familyMask == 0;
  return (familyMask & static_cast<std::uint32_t>(impl().family)) != 0;
}

bool DeviceType::isTrvli() const noexcept { return impl().type == DeviceTypeCode::TRVLI; }

std::ostream& operator<<(std::ostream& out, const DeviceType& type) {
  return out << type.getTypeName();
}

DeviceType makeDeviceType(std::string_view typeText, std::string_view optionsText) {
  return DeviceType(typeText, splitOptionsString(optionsText));
}

}  // namespace orvane

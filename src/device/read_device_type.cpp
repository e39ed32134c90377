#include "device/read_device_type.hpp"

#include <algorithm>
#include <iterator>

#include "device/node_path_utils.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane {
namespace {

const std::string& upgradeHint() {
  static const std::string hint = ". Consider upgrading to a newer Arvenic version.";
  return hint;
}

}  // namespace

DeviceType readDeviceType(StringNodeReader& session, const std::string& device) {
  if (device.empty()) return DeviceType();

  const std::string typeText = session.getString(NodePath(joinPath(device, "/features/devtype")));
  const std::string optionsText =
      session.getString(NodePath(joinPath(device, "/features/options")));
  const std::vector<std::string> optionTexts = splitOptionsString(optionsText);

  // An option added to the instrument after this version must not make its whole type
  // unreadable: keep the known ones, and let checkDeviceType name the rest.
  std::vector<std::string> knownTexts;
  std::copy_if(optionTexts.begin(), optionTexts.end(), std::back_inserter(knownTexts),
               [](const std::string& text) { return findDeviceOption(text).has_value(); });

  DeviceType type(typeText, knownTexts);
  checkDeviceType(type, device, typeText, optionTexts);
  return type;
}

void checkDeviceType(const DeviceType& type, const std::string& device,
                     const std::string& typeText, const std::vector<std::string>& optionTexts) {
  if (type.getType() == DeviceTypeCode::None) {
    ORVANE_LOG(debug) << "Unexpected empty device type received from the data server.";
    return;
  }
  if (type.getType() == DeviceTypeCode::Unknown) {
    ORVANE_LOG(warning) << "The type of device " << device << " ('" << typeText
                        << "') is unknown to Arvenic" << upgradeHint();
    return;
  }
  if (optionTexts.size() == type.getOptions().size()) return;

  std::vector<std::string> names;
  for (const DeviceOption option : type.getOptions()) {
    names.push_back(deviceOptionName(option, type.getFamily()));
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> texts = optionTexts;
  std::sort(texts.begin(), texts.end());
  std::vector<std::string> unrecognized;
  std::set_difference(texts.begin(), texts.end(), names.begin(), names.end(),
                      std::back_inserter(unrecognized));

  std::string list;
  for (const std::string& text : unrecognized) {
    if (!list.empty()) list += ", ";
    list += text;
  }
  ORVANE_LOG(warning) << "Unrecognized option(s) for device " << device << ": " << list
                      << upgradeHint();
}

namespace {

// Reads through a link, so that the type reader needs no knowledge of links.
class LinkedReader final : public StringNodeReader {
 public:
  explicit LinkedReader(StringNodeReaderLink& link) : link_(link) {}
  std::string getString(const NodePath& path) override { return link_.getString(path); }

 private:
  StringNodeReaderLink& link_;
};

}  // namespace

std::string StringNodeReaderLink::getString(const NodePath& path) {
  std::lock_guard lock(mutex_);
  if (reader_ == nullptr) {
    ORVANE_THROW(VQAPIException("The reader of node '" + path.str() + "' no longer exists."));
  }
  return reader_->getString(path);
}

bool StringNodeReaderLink::attached() const {
  std::lock_guard lock(mutex_);
  return reader_ != nullptr;
}

void StringNodeReaderLink::detach() noexcept {
  std::lock_guard lock(mutex_);
  reader_ = nullptr;
}

LazyDeviceType::LazyDeviceType(StringNodeReader& session, std::string device)
    : state_(Pending{session.link(), std::move(device)}) {}

LazyDeviceType::LazyDeviceType(DeviceType type) : state_(std::move(type)) {}

const DeviceType& LazyDeviceType::get() {
  if (auto* pending = std::get_if<Pending>(&state_)) {
    LinkedReader reader(*pending->session);
    DeviceType type = readDeviceType(reader, pending->device);
    state_ = std::move(type);
  }
  return std::get<DeviceType>(state_);
}

}  // namespace orvane

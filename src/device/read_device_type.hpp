#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "device/device_type.hpp"
#include "device/string_node_reader.hpp"

namespace orvane {

// Reads the model text (features/devtype) and then the options text (features/options) of a
// device through `session` and builds its DeviceType. An empty device id gives the default
// type without any read. Option texts this version does not know are left out of the type
// and named in a warning; an empty or unknown model is logged, not refused.
// Throws what the session throws, and VQIllegalPathException for a device id that makes an
// illegal node path.
DeviceType readDeviceType(StringNodeReader& session, const std::string& device);

// Writes the log records about what the type read for `device` lacks: debug for an empty
// model, a warning for an unknown model, and a warning naming the option texts that did not
// become options of the type. Throws nothing of its own.
void checkDeviceType(const DeviceType& type, const std::string& device,
                     const std::string& typeText, const std::vector<std::string>& optionTexts);

// A device type read from the data server on first use, so that objects that never need the
// type never pay the two reads.
//
// A caller must know: the object keeps the session's link, not the session, so it may outlive
// the session: resolving a pending type then throws `VQAPIException` instead of touching it. A
// failed read leaves the object pending and a later `get` tries again. One object must not be
// resolved from two threads at once; a read from another thread must not overlap the
// session's own use, since a session serves one thread at a time.
class LazyDeviceType {
 public:
  // Pending: the type of `device` will be read through `session`.
  LazyDeviceType(StringNodeReader& session, std::string device);
  // Resolved to `type`.
  explicit LazyDeviceType(DeviceType type);

  // The type, read on the first call (readDeviceType's errors pass through).
  const DeviceType& get();

 private:
  struct Pending {
    std::shared_ptr<StringNodeReaderLink> session;
    std::string device;
  };
  std::variant<Pending, DeviceType> state_;
};

}  // namespace orvane

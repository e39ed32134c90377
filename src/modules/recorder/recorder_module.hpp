#pragma once

// The recorder module ("trigger", also "record"): frames of data around software triggers. In
// this build it can be made, configured and saved, and refuses to record.

#include <cstdint>
#include <string>

#include "foundation/shared_maker.hpp"
#include "modules/daq/trigger_settings.hpp"
#include "modules/standby/standby_module.hpp"

namespace orvane {

// The recorder with its parameters: "device", "buffersize", "flags", "endless", the history
// and, under "0/", its trigger, bound to its `TriggerSettings`. Its worker runs at the highest
// thread priority. Execute checks the trigger node as a recording would, then throws
// VQAPIException "The trigger module is not available in this build.".
class RecorderModule final : public StandbyModule, public SharedMaker<RecorderModule> {
 public:
  static constexpr const char* kModuleName = "trigger";

  // `initialBufferSize` (s) below 1.0 becomes 1.0; it and `initialFlags` are the values of
  // "buffersize" and "flags". `session` must outlive the module; `baseDirectory` empty selects
  // the user data folder.
  RecorderModule(threading::ExceptionCarrier& carrier, ClientSession& session, double initialBufferSize,
                 std::uint32_t initialFlags, const std::string& baseDirectory, const std::string& extraPath);

 private:
  // Throws "The parameter 'trigger/0/triggernode' must be an absolute path." for a trigger
  // node that is not one, and "Device has not been set. ..." for a relative "0/path" without a
  // device.
  void checkExecute() override;

  std::string device_;
  double bufferSize_;
  std::uint32_t flags_;
  bool endless_ = true;
  TriggerSettings trigger_{0};
};

}  // namespace orvane

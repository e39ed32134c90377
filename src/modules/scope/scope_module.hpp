#pragma once

// The scope module ("scopeModule"): averaging and spectra of scope shots. In this build it can
// be made, configured and saved, and refuses to measure.

#include <string>

#include "foundation/shared_maker.hpp"
#include "modules/standby/standby_module.hpp"

namespace orvane {

// The scope module with its parameters (averager, FFT, mode, history). Execute throws
// VQAPIException "The scopeModule module is not available in this build.".
class ScopeModule final : public StandbyModule, public SharedMaker<ScopeModule> {
 public:
  static constexpr const char* kModuleName = "scopeModule";

  // `session` must outlive the module; `baseDirectory` empty selects the user data folder.
  ScopeModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
              const std::string& extraPath);
};

}  // namespace orvane

#pragma once

// The zoom-FFT module ("zoomFFT"): spectra of demodulator data around the demodulation
// frequency. In this build it can be made, configured and saved, and refuses to measure.

#include <string>

#include "foundation/shared_maker.hpp"
#include "modules/standby/standby_module.hpp"

namespace orvane {

// The zoom-FFT module with its parameters (device, mode, window, overlap, settling, loops).
// Its worker runs at the highest thread priority. Execute throws VQAPIException "The zoomFFT
// module is not available in this build.".
class ZoomFFTModule final : public StandbyModule, public SharedMaker<ZoomFFTModule> {
 public:
  static constexpr const char* kModuleName = "zoomFFT";

  // `session` must outlive the module; `baseDirectory` empty selects the user data folder.
  ZoomFFTModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
                const std::string& extraPath);
};

}  // namespace orvane

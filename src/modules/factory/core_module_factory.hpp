#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The one place that knows every module class: module type names to numbers, and numbers to
// running modules.
namespace orvane {

class ClientSession;
class CoreModule;

namespace threading {
class ExceptionCarrier;
}

// The module kinds. Numbers are fixed; they are not in the order of the names.
enum ModuleType : std::int32_t {
  MODULE_TYPE_SWEEP = 0,
  MODULE_TYPE_ZOOM_FFT = 1,
  MODULE_TYPE_RECORDER = 2,
  MODULE_TYPE_PLL_ADVISOR = 3,
  MODULE_TYPE_PID_ADVISOR = 4,
  MODULE_TYPE_DEVICE_SETTINGS = 5,
  MODULE_TYPE_PRECOMPENSATION_ADVISOR = 6,
  MODULE_TYPE_SAVE_ENGINE = 7,
  MODULE_TYPE_AWG_MODULE = 8,
  MODULE_TYPE_IMPEDANCE_MODULE = 9,
  MODULE_TYPE_MULTI_DEVICE_SYNC_MODULE = 10,
  MODULE_TYPE_SCOPE_MODULE = 11,
  MODULE_TYPE_DATA_ACQUISITION_MODULE = 12,
  MODULE_TYPE_QUANTUM_ANALYZER_MODULE = 13,
};

// The module type of a type name, matched byte for byte ("sweep", "zoomFFT", "trigger" or
// "record", ...). Under naming mode 1 only "record" names the recorder. Throws VQException
// "Unknown module type requested (<name>)." for any other text.
ModuleType moduleTypeFromName(const std::string& name, int namingMode);

// Makes the module of `type` on `session` and starts its worker thread. The pointer returned
// is the owners' pointer of `shareModule`: releasing its last copy stops the module and waits for
// its threads, so `session` and `carrier` need to outlive only that release, not a stop of their
// own. `baseDirectory`: the module's default folder for files (empty: the user data folder);
// `extraPath`: joined to its save directories (empty: nothing). Throws VQException
// "Unknown module type requested (<number>)." for a number outside 0 to 13 (written as an
// unsigned 32-bit number), VQAPIException "Module type '<name>' is not available in this
// build." for a kind whose class is not part of the program, and whatever the module's
// constructor or start throws; no module is returned then.
std::shared_ptr<CoreModule> createModule(ModuleType type, threading::ExceptionCarrier& carrier,
                                         ClientSession& session, const std::string& baseDirectory,
                                         const std::string& extraPath);

// One maker per module class, returning the owners' pointer of `shareModule` as `createModule`
// does; a maker does not start the module. The makers of classes that are not part of the
// program throw VQAPIException "Module type '<name>' is not available in this build.". The
// recorder's maker also takes its initial buffer size (s; below 1.0 becomes 1.0) and flags.
using ModuleMakerResult = std::shared_ptr<CoreModule>;
ModuleMakerResult makeSweeper(threading::ExceptionCarrier& carrier, ClientSession& session,
                              const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makeZoomFFTModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                    const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makeRecorderModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                     double initialBufferSize, unsigned initialFlags,
                                     const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makePllAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session,
                                 const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makePidAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session,
                                 const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makeDeviceSettingsSave(threading::ExceptionCarrier& carrier, ClientSession& session,
                                         const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makePrecompAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session,
                                     const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makeSaveEngine(threading::ExceptionCarrier& carrier, ClientSession& session,
                                 const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makeAwgModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makeImpedanceModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                      const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makeMultiDeviceSyncModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                            const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makeScopeModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                  const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makeDataAcquisitionModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                            const std::string& baseDirectory, const std::string& extraPath);
ModuleMakerResult makeQuantumAnalyzerModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                            const std::string& baseDirectory, const std::string& extraPath);

// Throw VQException "Unknown module type requested (<name>)." and "... (<number>)." with the
// number written as an unsigned 32-bit decimal (-1 gives 4294967295).
[[noreturn]] void throwUnknownModule(const std::string& name);
[[noreturn]] void throwUnknownModule(int type);

}  // namespace orvane

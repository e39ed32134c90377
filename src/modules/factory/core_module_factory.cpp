#include "modules/factory/core_module_factory.hpp"

#include <mutex>
#include <unordered_map>

#include "foundation/exceptions.hpp"
#include "modules/devicesettings/device_settings_save.hpp"
#include "modules/impedance/module/impedance_module.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/advisors/pid/pid_advisor.hpp"
#include "modules/advisors/pll/pll_advisor.hpp"
#include "modules/advisors/precomp/precomp_advisor.hpp"
#include "modules/awg/awg_module.hpp"
#include "modules/factory/module_vocabulary_binding.hpp"
#include "modules/framework/core_module.hpp"
#include "modules/recorder/recorder_module.hpp"
#include "modules/scope/scope_module.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "modules/zoomfft/zoom_fft_module.hpp"
#include "modules/quantum_analyzer/quantum_analyzer_module.hpp"
#include "modules/save_engine/save_engine.hpp"
#include "modules/mds/multi_device_sync_module.hpp"

namespace orvane {
namespace {

// The type names, the recorder under two of them.
const std::unordered_map<std::string, ModuleType>& nameTable() {
  static const std::unordered_map<std::string, ModuleType> table = {
      {"sweep", MODULE_TYPE_SWEEP},
      {"zoomFFT", MODULE_TYPE_ZOOM_FFT},
      {"trigger", MODULE_TYPE_RECORDER},
      {"record", MODULE_TYPE_RECORDER},
      {"pllAdvisor", MODULE_TYPE_PLL_ADVISOR},
      {"pidAdvisor", MODULE_TYPE_PID_ADVISOR},
      {"deviceSettings", MODULE_TYPE_DEVICE_SETTINGS},
      {"precompensationAdvisor", MODULE_TYPE_PRECOMPENSATION_ADVISOR},
      {"saveEngine", MODULE_TYPE_SAVE_ENGINE},
      {"awgModule", MODULE_TYPE_AWG_MODULE},
      {"impedanceModule", MODULE_TYPE_IMPEDANCE_MODULE},
      {"multiDeviceSyncModule", MODULE_TYPE_MULTI_DEVICE_SYNC_MODULE},
      {"scopeModule", MODULE_TYPE_SCOPE_MODULE},
      {"dataAcquisitionModule", MODULE_TYPE_DATA_ACQUISITION_MODULE},
      {"quantumAnalyzerModule", MODULE_TYPE_QUANTUM_ANALYZER_MODULE},
  };
  return table;
}

}  // namespace

void throwUnknownModule(const std::string& name) {
  ORVANE_THROW(VQException("Unknown module type requested (" + name + ")."));
}

void throwUnknownModule(int type) {
  ORVANE_THROW(VQException("Unknown module type requested (" + std::to_string(static_cast<std::uint32_t>(type)) + ")."));
}

ModuleType moduleTypeFromName(const std::string& name, int namingMode) {
  const auto& table = nameTable();
  const auto it = table.find(name);
  if (it == table.end()) throwUnknownModule(name);
  if (it->second == MODULE_TYPE_RECORDER && namingMode == 1 && name != "record") throwUnknownModule(name);
  return it->second;
}

ModuleMakerResult makeSweeper(threading::ExceptionCarrier& carrier, ClientSession& session,
                              const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(Sweeper::make(carrier, session, baseDirectory, extraPath));
}
ModuleMakerResult makeZoomFFTModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                    const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(ZoomFFTModule::make(carrier, session, baseDirectory, extraPath));
}
ModuleMakerResult makeRecorderModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                     double initialBufferSize, unsigned initialFlags,
                                     const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(
      RecorderModule::make(carrier, session, initialBufferSize, initialFlags, baseDirectory, extraPath));
}
ModuleMakerResult makePllAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session,
                                 const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(PllAdvisor::make(carrier, session, baseDirectory, extraPath));
}
ModuleMakerResult makePidAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session,
                                 const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(PidAdvisor::make(carrier, session, baseDirectory, extraPath));
}
ModuleMakerResult makeDeviceSettingsSave(threading::ExceptionCarrier& carrier, ClientSession& session,
                                         const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(makeDeviceSettingsModule(carrier, session, baseDirectory, extraPath));
}
ModuleMakerResult makePrecompAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session,
                                     const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(PrecompAdvisor::make(carrier, session, baseDirectory, extraPath));
}
ModuleMakerResult makeSaveEngine(threading::ExceptionCarrier& carrier, ClientSession& session,
                                 const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(SaveEngine::make(carrier, session, baseDirectory, extraPath));
}
ModuleMakerResult makeAwgModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(AwgModule::make(carrier, session, baseDirectory, extraPath));
}
ModuleMakerResult makeImpedanceModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                      const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(makeImpedanceModuleInstance(carrier, session, baseDirectory, extraPath));
}
ModuleMakerResult makeMultiDeviceSyncModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                            const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(makeMultiDeviceSyncModuleInstance(carrier, session, baseDirectory, extraPath));
}
ModuleMakerResult makeScopeModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                  const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(ScopeModule::make(carrier, session, baseDirectory, extraPath));
}
ModuleMakerResult makeDataAcquisitionModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                            const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(DataAcquisitionModule::make(carrier, session, baseDirectory, extraPath));
}
ModuleMakerResult makeQuantumAnalyzerModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                            const std::string& baseDirectory, const std::string& extraPath) {
  return shareModule(QuantumAnalyzerModule::make(carrier, session, baseDirectory, extraPath));
}

std::shared_ptr<CoreModule> createModule(ModuleType type, threading::ExceptionCarrier& carrier,
                                         ClientSession& session, const std::string& baseDirectory,
                                         const std::string& extraPath) {
  if (static_cast<std::uint32_t>(type) > MODULE_TYPE_QUANTUM_ANALYZER_MODULE) throwUnknownModule(static_cast<int>(type));
  static std::once_flag vocabularyInstalled;
  std::call_once(vocabularyInstalled, installModuleParamVocabulary);

  using Maker = ModuleMakerResult (*)(threading::ExceptionCarrier&, ClientSession&, const std::string&,
                                      const std::string&);
  static constexpr Maker makers[] = {
      makeSweeper,        makeZoomFFTModule,   nullptr,  // the recorder takes two more values
      makePllAdvisor,     makePidAdvisor,      makeDeviceSettingsSave,
      makePrecompAdvisor, makeSaveEngine,      makeAwgModule,
      makeImpedanceModule, makeMultiDeviceSyncModule, makeScopeModule,
      makeDataAcquisitionModule, makeQuantumAnalyzerModule,
  };
  std::shared_ptr<CoreModule> module =
      type == MODULE_TYPE_RECORDER ? makeRecorderModule(carrier, session, 0.0, 1, baseDirectory, extraPath)
                                   : makers[type](carrier, session, baseDirectory, extraPath);
  // A module that fails to start is stopped and destroyed with the last owner's pointer, here.
  module->start();
  return module;
}

}  // namespace orvane

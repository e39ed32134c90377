#pragma once

// The impedance module, type name "impedanceModule": compensates the impedance measurement of
// a VRN or PZ instrument. The user connects known references one after the other (a short, an
// open, one to four loads) and sets "calibrate" for each; the module sweeps every measurement
// condition of the step with an internal sweeper, checks the sweep against the reference and
// stores it. When "status" equals "expectedstatus", "todevice" sends the compensation to the
// instrument; "save" and "load" keep a user compensation in a ".cal" file.

#include <atomic>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/device_type_code.hpp"
#include "foundation/shared_maker.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/settings_taken.hpp"
#include "modules/impedance/calib/calib_data.hpp"
#include "modules/impedance/module/compensation_tables.hpp"

namespace orvane {

class PlaceholderFormatter;

// A user message with its code: 0 information, 1 warning, 2 error.
struct ModuleMessage {
  std::int32_t code = 0;
  std::string text;
};

enum class CompensationState : std::int32_t {
  Idle = 0,
  InternalStep = 1,
  InternalStepDone = 2,
  UserStep = 3,
  UserStepDone = 4,
  Transfer = 5,
  TransferDone = 6,
  Save = 7,
  SaveDone = 8,
  Load = 9,
  LoadDone = 10,
  Failed = 11,
};

// The module. A client sets "device", "mode" (1 S, 4 L, 5 SL, 8 LLL, 16 the instrument's
// internal calibration; "openstep" adds an open step) and the load values, executes, and then
// sets "calibrate" to 1 once per reference with "step" naming it; "message" tells what
// happened. The module works only between execute and finish.
//
// A caller must know:
// - Every pass of the module thread catches what the instrument throws: the command ends
//   with a message, the module goes back to idle and keeps serving.
// - A parameter set while a step sweeps or an image uploads interrupts it ("Calibration
//   interrupted.", "Transfer to device. File download interrupted.").
// - A command that fails ("calibrate" or "todevice") is set back to 0 and the other one left;
//   an instrument failure outside a step or a transfer sets both back. A command the caller set
//   after the failed work began stays set, and a later pass carries it out.
// - The instrument settings a step changes (frequency limits, auto ranging, impedance mode,
//   voltage input) go back to the values read before, also when the step fails; a restore that
//   fails is shown in "message" as a warning.
// - "path" is a setting of the program that owns the module, not of a remote peer: the module
//   reads and writes ".cal" files there. "filename" names a file directly inside "path";
//   parent references and separators are removed and absolute names refused.
class ImpedanceModule final : public BasicCoreModule, public SharedMaker<ImpedanceModule> {
 public:
  ~ImpedanceModule() override;

  // The compensation measured so far (a copy), for inspection.
  CalibData calibrationData();

 private:
  friend class SharedMaker<ImpedanceModule>;
  struct SettingsSnapshot;

  ImpedanceModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
                  const std::string& extraPath);

  void onStart() override;
  void run() override;
  double doProgress() override { return progress_.load(); }

  // ---- Parameter callbacks (module thread)
  void onChangeDevice();
  void onChangeMode();
  void onChangeLoad0() { onChangeLoad(0); }
  void onChangeLoad1() { onChangeLoad(1); }
  void onChangeLoad2() { onChangeLoad(2); }
  void onChangeLoad3() { onChangeLoad(3); }
  void onChangeLoad(int index);
  void onChangeSweepSettings();
  void onChangePrecision();
  void onChangeStep();
  void applyDeviceTables();
  void applyFrequencyDefaults();

  // ---- Run loop
  void runPass();
  void dispatch();
  // Ends the work under way as failed: the next dispatch sets `commands` back to 0, each unless
  // the caller has set it since.
  void fail(std::initializer_list<const ModuleParam*> commands);
  void runStep();
  void startCompensation(const PlaceholderFormatter& formatter);
  void refreshDeviceInputs();
  std::int64_t nextStep() const;
  void updateAuxInputFlags();
  bool familySupported() const;

  // ---- Step measurement
  bool checkLoadValues();
  bool runCalibrationStep(std::int64_t step);
  void measureSteps(std::int64_t step);
  void measureCalibrationTrace(std::int64_t step, std::size_t traceIndex, const CompensationRange& range,
                               bool twoTerminal, std::uint64_t& done, std::uint64_t total);
  // The steps of one trace: the sweep with its progress, the sweep's values, their lists in the
  // trace, and the check of the trace against its reference.
  struct SweptSignals;
  void runCalibrationSweep(std::uint64_t& done, std::uint64_t total);
  SweptSignals sweptSignals(const CoreNodeTree& tree) const;
  void storeCalibrationTrace(std::int64_t step, std::size_t traceIndex, bool twoTerminal,
                             std::pair<double, double> reference, double gain, const SweptSignals& swept);
  void checkCalibrationTrace(bool twoTerminal, std::pair<double, double> reference, const SweptSignals& swept);
  const CompensationTable& conditionTable() const;
  std::pair<double, double> referenceOf(std::int64_t step) const;
  double prepareRange(const CompensationRange& range, double referenceResistance);
  void takeSettingsSnapshot();
  bool checkSettings(bool restore);
  void configureSweeper();
  // A restore guard's failure, added to the messages as a warning.
  void reportRestoreFailure(const std::string& text);

  // ---- Transfer, files
  bool transferToDevice();
  void saveUserCompensation();
  void loadUserCompensation();
  bool sendCalibBinaryData(const std::vector<std::uint8_t>& image, bool internalCalibration);
  std::optional<std::filesystem::path> userFilePath(const std::string& name, bool forLoad);

  // ---- Messages
  void addMessage(std::int32_t code, const std::string& text);
  std::string messageText(bool withProgress) const;
  void publishMessage(bool withProgress);

  std::string path(const std::string& relative) const { return "/" + device_ + relative; }

  // Parameters and their members.
  CompensationState state_ = CompensationState::Idle;
  // The commands that a pending failure ends, as the caller had set them when it failed.
  SettingsTaken failedCommands_;
  bool calibrate_ = false;
  std::string device_;
  std::int64_t step_ = 0;
  std::int64_t effectiveMode_ = 0;
  std::int64_t statusBits_ = 0;
  std::array<std::pair<double, double>, 4> loads_{{{10, 0}, {100000, 0}, {1000, 0}, {1000000, 0}}};
  double sweepStart_ = 1000;
  double sweepStop_ = 10000;
  std::int64_t sampleCount_ = 21;
  bool toDevice_ = false;
  bool validation_ = true;
  std::int64_t precision_ = 0;
  bool highImpedance_ = false;
  double maxFrequency_ = 1e12;
  DeviceFamily deviceFamily_ = DeviceFamily::None;
  std::string boardRevision_;
  // The capacitance of the internal compensation's loads, and the open model's own.
  static constexpr double kLoadCapacitance = 6.57e-15;
  struct OpenModel {
    double r = 1e10;
    double cb = 6.3e-14;
    double cf = kLoadCapacitance;
  } openModel_;
  std::int64_t voltageInputSelect_ = 0;
  std::int64_t currentInputSelect_ = 0;
  bool currentInputIsAux_ = false;
  bool voltageInputIsAux_ = false;
  std::int64_t lastImpedanceMode_ = 0;
  std::int64_t voltageDemod_ = 2;
  std::int64_t currentDemod_ = 0;
  std::int64_t amplitudeIndex_ = 0;
  std::int64_t outputIndex_ = 0;
  bool voltageInvert_ = false;
  bool currentInvert_ = false;
  double savedAmplitude_ = 0;
  double savedOutputRange_ = 1;
  float lastInputRange_ = 0;
  float lastVoltageRange_ = 0;
  std::atomic<double> progress_{0};
  double publishedProgress_ = -1;
  std::vector<ModuleMessage> messages_;
  CalibData calib_;  // under moduleMutex for readers on other threads
  CompensationTable internalRanges_;
  CompensationTable userRanges_;
  CompensationTable highImpedanceRanges_;
  std::vector<std::complex<double>> internalOpenCurve_;
  std::unique_ptr<SettingsSnapshot> snapshot_;

  std::vector<std::string> sweeperNodes_;  // the sample nodes the sweeper is subscribed to
  std::unique_ptr<ClientSession> sweeperSession_;
  std::shared_ptr<BasicCoreModule> sweeper_;

  std::shared_ptr<ModuleParamString> directoryParam_;
  std::shared_ptr<ModuleParamInt> calibrateParam_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> stepParam_;
  std::shared_ptr<ModuleParamInt> modeParam_;
  std::shared_ptr<ModuleParamInt> statusParam_;
  std::array<std::shared_ptr<ModuleParamDouble>, 4> loadRParams_;
  std::array<std::shared_ptr<ModuleParamDouble>, 4> loadCParams_;
  std::shared_ptr<ModuleParamDouble> startParam_;
  std::shared_ptr<ModuleParamDouble> stopParam_;
  std::shared_ptr<ModuleParamInt> sampleCountParam_;
  std::shared_ptr<ModuleParamInt> highImpedanceParam_;
  std::shared_ptr<ModuleParamInt> openStepParam_;
  std::shared_ptr<ModuleParamInt> expectedStatusParam_;
  std::shared_ptr<ModuleParamString> messageParam_;
  std::shared_ptr<ModuleParamString> commentParam_;
  std::shared_ptr<ModuleParamInt> validationParam_;
  std::shared_ptr<ModuleParamInt> precisionParam_;
  std::shared_ptr<ModuleParamInt> toDeviceParam_;
  std::shared_ptr<ModuleParamDouble> progressParam_;
  std::shared_ptr<ModuleParamInt> saveParam_;
  std::shared_ptr<ModuleParamInt> loadParam_;
  std::shared_ptr<ModuleParamString> fileNameParam_;
  std::shared_ptr<ModuleParamString> pathParam_;
};

// The module of the factory's kind 9, started by the caller.
std::shared_ptr<CoreModule> makeImpedanceModuleInstance(threading::ExceptionCarrier& carrier, ClientSession& session,
                                                        const std::string& baseDirectory, const std::string& extraPath);

}  // namespace orvane

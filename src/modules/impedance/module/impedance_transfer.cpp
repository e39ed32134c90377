// The compensation handed to the instrument: the transfer of a measured compensation, and the
// user compensation files saved from and loaded into the instrument.

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "foundation/atomic_file.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "modules/impedance/calib/calib_binary.hpp"
#include "modules/impedance/calib/calib_trace_json.hpp"
#include "modules/impedance/module/calib_upload.hpp"
#include "modules/impedance/module/freq_limits.hpp"
#include "modules/impedance/module/impedance_internal.hpp"
#include "modules/impedance/module/user_data_blocks.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

using logging::Severity;
constexpr Severity status = logging::Severity::status;
constexpr Severity warning = logging::Severity::warning;
constexpr Severity error = logging::Severity::error;

void addAndLog(std::vector<ModuleMessage>& messages, std::int32_t code, Severity severity, const std::string& text) {
  messages.push_back({code, text});
  for (LogRecordStream record{severity}; record; record.push()) record.stream() << text;
}

}  // namespace

bool ImpedanceModule::transferToDevice() {
  if (calibrationData().mode == CALIB_MODE_NONE) {
    addAndLog(messages_, 1, warning, "No calibration data available. Perform calibration first.");
    return false;
  }
  addAndLog(messages_, 0, status, "Transfer to device ...");
  try {
    ClientSession& io = session();
    std::vector<std::uint8_t> text;
    std::vector<std::uint8_t> image;
    bool internalData = false;
    const bool loadStep = hasLoadBit(effectiveMode_);
    const bool twoTerminal = loadStep && io.getInt(path("/imps/0/mode")) == 1;
    {
      std::lock_guard lock(moduleMutex);
      CalibData& data = calib_;
      data.time = formatTimestamp(boost::posix_time::second_clock::local_time(), false);
      data.comment = commentParam_->get();
      data.start = sweepStart_;
      data.stop = sweepStop_;
      data.points = sampleCount_;
      data.currentInput = static_cast<std::uint64_t>(currentInputSelect_);
      data.voltageInput = static_cast<std::uint64_t>(voltageInputSelect_);
      const CompensationTable& table = conditionTable();
      const std::size_t n = effectiveMode_ == CALIB_MODE_LLL || effectiveMode_ == CALIB_MODE_SO || currentInputIsAux_ ? 1 : table.size();
      if (n > data.traces.size() || n > table.size()) {
        ORVANE_THROW(VQException("The compensation does not hold a trace for every condition."));
      }
      for (std::size_t i = 0; i < n; ++i) {
        const CompensationRange& range = table[i];
        data.calculateShort4T(i, range.rules[RULE_SHORT_4T]);
        data.calculateOpen4T(i, range.rules[RULE_OPEN_4T]);
        data.calculateLoad4T(i, range.rules[RULE_LOAD_4T]);
        data.calculateShort2T(i, range.rules[RULE_SHORT_2T]);
        data.calculateLoad2T(i, range.rules[RULE_LOAD_2T]);
        CalibTrace& trace = data.traces[i];
        // One range per trace: a repeated transfer replaces them.
        trace.currentRanges = {range.currentRange};
        trace.voltageRanges = {range.voltageRange};
        trace.voltageChannel = static_cast<std::uint32_t>(voltageInputSelect_);
        trace.currentChannel = static_cast<std::uint32_t>(currentInputSelect_);
        trace.outputChannel = 0;
        trace.extVoltageGain = 1.0f;
        trace.extCurrentGain = static_cast<float>(range.currentGain * range.voltageGain);
        trace.voltageOffset = 0;
        trace.currentOffset = range.taOffset;
        ComplexList& load = trace.stepValues[CALIB_LIST_LOAD];
        if (effectiveMode_ == CALIB_MODE_INTERNAL && load.size() == internalOpenCurve_.size()) {
          ComplexList& open = trace.stepValues[CALIB_LIST_OPEN];
          const double r = trace.loadRC.first;
          open.clear();
          for (std::size_t j = 0; j < load.size(); ++j) {
            const std::complex<double> product = load[j] * internalOpenCurve_[j];
            open.emplace_back(product.real() / r, product.imag() / r);
          }
        }
      }
      if (loadStep) findFreqLimitsMinRange(data, twoTerminal, sweepStop_);
      writeCalibTraceJSON(data, text);
      writeCalibBinaryData(data, image);
      internalData = data.mode == CALIB_MODE_INTERNAL;
    }
    if (!sendCalibBinaryData(image, internalData)) {
      // Nothing went to the instrument, so its compensation must not be switched on.
      addMessage(2, "Transfer to device failed. The compensation holds no traces.");
      return false;
    }
    io.setInt(path("/imps/0/enable"), 1);
    if (!currentInputIsAux_ && !voltageInputIsAux_) io.setInt(path("/imps/0/calib/internal/enable"), 1);
    if (!internalData) io.setInt(path("/imps/0/calib/user/enable"), 1);
    io.setInt(path("/imps/0/auto/inputrange"), 1);
    io.setInt(path("/imps/0/auto/bw"), 1);
    addMessage(0, "Transfer to device succeeded.");
    return true;
  } catch (const VQException& e) {
    ORVANE_LOG(error) << "Impedance module: Transfer to device. " << e.what();
    addMessage(2, std::string("Transfer to device. ") + e.what());
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "Impedance module: Transfer to device failed. " << e.what();
    addMessage(2, "Transfer to device failed.");
  }
  return false;
}

bool ImpedanceModule::sendCalibBinaryData(const std::vector<std::uint8_t>& image, bool internalCalibration) {
  const std::string node =
      path(internalCalibration ? "/raw/impedance/calib/internal/binarydata" : "/raw/impedance/calib/user/binarydata");
  if (image.empty()) {
    ORVANE_LOG(warning) << "Impedance module: Calibration data is empty and won't be transfered to data server.";
    return false;
  }
  // A client's queued set cancels the upload.
  uploadCalibImage(session(), node, image, requestPending);
  return true;
}

std::optional<fs::path> ImpedanceModule::userFilePath(const std::string& fileName, bool forLoad) {
  std::string name = fileName + ".cal";
  if (!forLoad) escapeXml(name);
  // The file always lies directly in "path": separators and parent references go.
  stripParentDirectoryReferences(name);
  if (name == ".cal" || name.empty()) return std::nullopt;
  return fs::path(pathParam_->get()) / name;
}

void ImpedanceModule::saveUserCompensation() {
  messages_.clear();
  ClientSession& io = session();
  if (io.getInt(path("/system/impedance/calib/user/valid")) == 0) {
    addAndLog(messages_, 2, status, "No valid user compensation found.");
    return;
  }
  const std::string fileName = fileNameParam_->get();
  if (fileName.empty()) {
    addAndLog(messages_, 2, status, "Filename cannot be empty. Will not save user compensation.");
    return;
  }
  const std::optional<fs::path> file = userFilePath(fileName, false);
  const std::string name = file ? file->filename().string() : fileName + ".cal";
  if (!file) {
    addAndLog(messages_, 2, error, "Cannot open file " + name + ". Failed to save compensation data.");
    return;
  }

  const std::string node = path("/system/impedance/calib/user/data");
  UserDataAssembler assembler;
  io.subscribe(node);
  try {
    io.getAsEvent(node);
    auto event = std::make_unique<VQEvent>();
    UserDataAssembler::Outcome outcome = UserDataAssembler::Outcome::more;
    while (outcome == UserDataAssembler::Outcome::more) {
      event->valueType = 0;
      event->count = 0;
      io.pollEvent(*event, 500);
      const bool ours = event->valueType != 0 && getEventPathLowerCase(*event) == toLowerAscii(node);
      outcome = assembler.add(ours ? event->valueType : 0, eventValueArea(*event));
    }
    io.unsubscribe(node);
    if (outcome != UserDataAssembler::Outcome::complete) {
      addAndLog(messages_, 2, error, "Cannot read compensation data. Failed to save compensation data.");
      return;
    }
  } catch (...) {
    try {
      io.unsubscribe(node);
    } catch (...) {
      // The connection that failed the read cannot unsubscribe either.
    }
    throw;
  }

  try {
    fs::create_directories(file->parent_path());
    AtomicFile out(*file);
    out.write(assembler.bytes());
    out.commit();
  } catch (const std::exception& e) {
    ORVANE_LOG(error) << "Impedance module: " << e.what();
    addAndLog(messages_, 2, error, "Cannot open file " + name + ". Failed to save compensation data.");
    return;
  }
  addAndLog(messages_, 0, status, "Successfully saved user compensation as '" + name + "'.");
}

void ImpedanceModule::loadUserCompensation() {
  messages_.clear();
  const std::string fileName = fileNameParam_->get();
  if (fileName.empty()) {
    addAndLog(messages_, 2, status, "Please choose a file to load a user compensation.");
    return;
  }
  const std::optional<fs::path> file = fs::path(fileName).is_absolute() ? std::nullopt : userFilePath(fileName, true);
  const std::string name = file ? file->filename().string() : fileName + ".cal";
  const std::string failed =
      "Failed to load user compensation '" + name + "'. \nPlease make sure you are using an original compensation file.";
  if (!file) {
    ORVANE_LOG(error) << "Impedance module: a compensation file must lie in the compensation directory, not at "
                      << fileName << ".";
    addAndLog(messages_, 2, error, failed);
    return;
  }
  std::error_code ignored;
  if (!fs::exists(*file, ignored)) {
    addAndLog(messages_, 2, status, "File '" + name + "' does not exist.");
    return;
  }
  std::ifstream in(*file, std::ios::binary);
  if (!in) {
    addAndLog(messages_, 2, error, "Cannot open file '" + name + "'.");
    return;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  try {
    CalibData data;
    parseCalibTraceJSON(data, bytes, device_);
    std::vector<std::uint8_t> image;
    writeCalibBinaryData(data, image);
    // The loaded data decide where they go: a user compensation never lands in the
    // instrument's internal calibration.
    const bool internal = data.mode == CALIB_MODE_INTERNAL;
    if (!image.empty() && sendCalibBinaryData(image, internal)) {
      addAndLog(messages_, 0, status, "Successfully loaded user compensation '" + name + "'.");
      if (internal) session().setInt(path("/system/impedance/calib/internal/store"), 1);
      return;
    }
    ORVANE_LOG(error) << "Impedance module: " << name << " holds no usable trace.";
  } catch (const std::exception& e) {
    ORVANE_LOG(error) << "Impedance module: loading " << name << " failed: " << e.what();
  }
  addAndLog(messages_, 2, error, failed);
}

}  // namespace orvane

#include "modules/advisors/precomp/precomp_advisor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "device/node_path.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "foundation/threading/runnable.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_data.hpp"
#include "samples/module_waves.hpp"
#include "samples/vector_data.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

constexpr std::int64_t kMinLength = 200;
constexpr std::int64_t kMaxLength = 10000000;
constexpr std::size_t kStepOrigin = 96;  // the sample at time 0

using VectorNode = vqData<CoreVectorData>;

// The newest vector of a vector node, or null when it holds none.
const CoreVectorData* newestVector(const VqNode* node) {
  const auto* vectors = dynamic_cast<const VectorNode*>(node);
  if (vectors == nullptr || vectors->chunks().empty() || vectors->chunks().back()->data.empty()) return nullptr;
  return &vectors->chunks().back()->data.back();
}

std::span<const std::uint8_t> bytesOf(const CoreVectorData& value) {
  if (!value.data) return {};
  return {value.data->data(), value.data->size()};
}

// A signal of a published wave; read on the worker, the only thread that replaces it.
const std::vector<double>& signalOf(const ModuleParamCoreAdvisorWave& wave, const char* name) {
  return wave.get().signals.at(name);
}

// Samples between two reads of the interrupt flag while a wave is built.
constexpr std::size_t kInterruptStride = 65536;

void throwIfInterrupted(const std::atomic<bool>& interrupt) {
  if (interrupt.load(std::memory_order_relaxed)) ORVANE_THROW(VQInterruptException());
}

// An output wave: samples `x` at times `grid`, and "y" all zeros.
CoreAdvisorWave outputWave(std::vector<double> grid, std::vector<double> x) {
  const std::size_t n = x.size();
  return CoreAdvisorWave(1, 0, std::move(grid), std::move(x), std::vector<double>(n, 0.0));
}

}  // namespace

PrecompAdvisor::PrecompAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session,
                               const std::string& baseDirectory, const std::string& extraPath)
    : BasicCoreModule(kName, carrier, session, baseDirectory, extraPath) {
  ModuleParamFactory f = paramFactory();
  const auto nonNegative = range(0.0, std::numeric_limits<double>::max());
  const auto flag = range(0, 1);
  using P = PrecompAdvisor;
  const auto filterEnable = onChange(&P::onFilterEnableChange);
  const auto inputChange = onChange(&P::onInputChange);

  for (std::size_t k = 0; k < precomp::kExponentials; ++k) {
    const std::string root = "exponentials/" + std::to_string(k) + "/";
    expEnable_[k] = declare<std::int64_t>(f, root + "enable", filterEnable, flag);
    expTimeConstant_[k] = declare<double>(f, root + "timeconstant", byDefault(1e-6), onChange(&P::onExponentialChange));
    expAmplitude_[k] = declare<double>(f, root + "amplitude", onChange(&P::onExponentialChange));
  }
  highpassEnable_ = declare<std::int64_t>(f, "highpass/0/enable", filterEnable, flag);
  highpassTimeConstant_ = declare<double>(f, "highpass/0/timeconstant", byDefault(1e-6),
                                          onChange(&P::onHighpassTimeconstantChange));
  bounceEnable_ = declare<std::int64_t>(f, "bounces/0/enable", filterEnable, flag);
  bounceDelay_ = declare<double>(f, "bounces/0/delay", byDefault(5e-9), onChange(&P::onBounceChange), nonNegative);
  bounceAmplitude_ = declare<double>(f, "bounces/0/amplitude", onChange(&P::onBounceChange), range(-1.0, 1.0));
  firEnable_ = declare<std::int64_t>(f, "fir/enable", filterEnable, flag);
  std::vector<double> identity(precomp::kFirCoefficients, 0.0);
  identity[0] = 1.0;
  firCoefficients_ = declare<std::vector<double>>(f, "fir/coefficients", byDefault(std::move(identity)),
                                                  onChange(&P::onFirCoefficientsChange));
  inputVector_ = declare<std::vector<double>>(f, "wave/input/inputvector", inputChange);
  inputSamplingFreq_ = declare<double>(f, "wave/input/samplingfreq", byDefault(2.4e9), inputChange, nonNegative);
  inputDelay_ = declare<double>(f, "wave/input/delay", inputChange);
  inputGain_ = declare<double>(f, "wave/input/gain", byDefault(1.0), inputChange);
  inputOffset_ = declare<double>(f, "wave/input/offset", inputChange);
  status_ = declare<std::string>(f, "wave/input/statusstring", readOnly);
  length_ = declare<std::int64_t>(f, "wave/input/length", byDefault(1500), inputChange);
  source_ = declare<std::int64_t>(f, "wave/input/source", inputChange);
  awgIndex_ = declare<std::int64_t>(f, "wave/input/awgindex", onChange(&P::onAwgIndexChange), range(0, 8));
  waveIndex_ = declare<std::int64_t>(f, "wave/input/waveindex", onChange(&P::onWaveIndexChange), range(0, 16000));
  initialWave_ = declare<CoreAdvisorWave>(f, "wave/output/initialwave", readOnly);
  forwardWave_ = declare<CoreAdvisorWave>(f, "wave/output/forwardwave", readOnly);
  backwardWave_ = declare<CoreAdvisorWave>(f, "wave/output/backwardwave", readOnly);
  latencyEnable_ = declare<std::int64_t>(f, "latency/enable", onChange(&P::onLatencyEnableChange), flag);
  latencyValue_ = declare<double>(f, "latency/value", readOnly, nonNegative);
  samplingFreq_ =
      declare<double>(f, "samplingfreq", byDefault(2.4e9), onChange(&P::onSamplingFreqChange), readOnly, nonNegative);
  device_ = declare<std::string>(f, "device", onChange(&P::onDeviceChange));
  onInputChange();
  // Before the worker starts: the first waves are there for the first read.
  calculate();
}

PrecompAdvisor::~PrecompAdvisor() { stop(); }

void PrecompAdvisor::onStart() { setPriorityOfCurrentThread(threading::threadPriorityNormal); }

std::string PrecompAdvisor::devicePath(const std::string& tail) const { return "/" + device_->get() + tail; }

template <class Action>
void PrecompAdvisor::trySession(const char* what, const std::string& path, Action&& action) {
  try {
    action();
  } catch (const std::exception& e) {
    ORVANE_LOG(error) << "precompensationAdvisor: " << what << " of " << path << " failed: " << e.what();
  }
}

void PrecompAdvisor::run() {
  using namespace std::chrono_literals;
  handleRequests();
  calculate();
  if (device_->get().empty()) {
    waitForRequests(100ms);
    return;
  }
  waitForRequests(5ms);
  CoreNodeTree tree;
  try {
    session().pollAndAppend(0.1, 50, tree, 0);
  } catch (const std::exception& e) {
    // A lost connection must not end the module: the next pass tries again.
    ORVANE_LOG_RATE_LIMITED(error, 10) << "precompensationAdvisor: poll failed: " << e.what();
    return;
  }
  const std::string clockPath = devicePath("/system/clocks/sampleclock/freq");
  if (tree.find(toLowerAscii(clockPath)) != tree.end()) {
    trySession("read", clockPath, [&] {
      const double fs = session().getDouble(clockPath);
      if (fs > 0.0 && std::isfinite(fs)) {
        samplingFreq_->set(fs);
      } else {
        // Nothing can be sampled at such a rate: keep the one in use.
        status_->set("Sampling frequency in samplingfreq must be above 0 - ignoring");
        ORVANE_LOG(warning) << "precompensationAdvisor: the device's sample clock " << fs
                            << " Hz is refused for samplingfreq.";
      }
    });
  }
  if (source_->get() == kSourceNodes) loadWaveDescriptors(tree);
}

// ---- Callbacks

void PrecompAdvisor::onFilterEnableChange() {
  updateLatency();
  chainsDue_ = true;
}

void PrecompAdvisor::onExponentialChange() {
  const double fs = samplingFreq_->get();
  for (std::size_t k = 0; k < precomp::kExponentials; ++k) {
    const auto [tau, amplitude] =
        precomp::realisableExponential(expTimeConstant_[k]->get(), expAmplitude_[k]->get(), fs);
    expTimeConstant_[k]->setSilently(tau);
    expAmplitude_[k]->setSilently(amplitude);
  }
  updateLatency();
  chainsDue_ = true;
}

void PrecompAdvisor::onHighpassTimeconstantChange() {
  const double realisable = precomp::realisableHighpassTimeConstant(highpassTimeConstant_->get(), samplingFreq_->get());
  if (realisable != highpassTimeConstant_->get()) {
    highpassTimeConstant_->set(realisable);
    // The set ran this callback again with the realisable value, unless the two were too
    // close for the parameter to count it as a change.
    if (highpassTimeConstant_->get() == realisable) return;
  }
  if (highpassEnable_->get() != 0) {
    updateLatency();
    chainsDue_ = true;
  }
}

void PrecompAdvisor::onBounceChange() {
  const double realisable = precomp::realisableBounceDelay(bounceDelay_->get(), samplingFreq_->get());
  if (realisable != bounceDelay_->get()) {
    bounceDelay_->set(realisable);
    if (bounceDelay_->get() == realisable) return;
  }
  if (bounceEnable_->get() != 0) {
    updateLatency();
    chainsDue_ = true;
  }
}

void PrecompAdvisor::onFirCoefficientsChange() {
  // The nested callback of this set finds the quantised values equal and stops.
  firCoefficients_->set(precomp::realisableFirCoefficients(firCoefficients_->get()));
  updateLatency();
  chainsDue_ = true;
}

void PrecompAdvisor::onInputChange() {
  switch (source_->get()) {
    case kSourceStep:
    case kSourceImpulse:
      clampWaveLength();
      inputDue_ = true;
      break;
    case kSourceNodes:
      requestDescriptors();
      break;
    case kSourceManual:
      // The checks are quick and report at once; the resampling itself, up to ten million
      // samples, waits for `calculate`, which sets "OK" with the new wave.
      if (const std::string refusal = resamplingRefusal(); !refusal.empty()) {
        status_->set(refusal);
        ORVANE_LOG(warning) << "precompensationAdvisor: " << refusal;
      } else {
        inputDue_ = true;
      }
      break;
    default:
      source_->set(std::int64_t{0});
      break;
  }
  updateLatency();
  chainsDue_ = true;
}

void PrecompAdvisor::onAwgIndexChange() {
  if (device_->get().empty()) return;
  loadedWaveMarker_ = 0;
  const std::string all = devicePath("/awgs/*/waveform/descriptors");
  trySession("unsubscribe", all, [&] { session().unsubscribe(all); });
  const std::string one = devicePath("/awgs/" + std::to_string(awgIndex_->get() / 2) + "/waveform/descriptors");
  trySession("subscribe", one, [&] { session().subscribe(one); });
  // Another output shows another wave: ask for the descriptors now rather than wait until the
  // instrument's waveforms change.
  if (source_->get() == kSourceNodes) requestDescriptors();
}

void PrecompAdvisor::onWaveIndexChange() {
  loadedWaveMarker_ = 0;
  requestDescriptors();
}

void PrecompAdvisor::onLatencyEnableChange() { forwardAxisDue_ = true; }

void PrecompAdvisor::onSamplingFreqChange() {
  onExponentialChange();
  onHighpassTimeconstantChange();
  onBounceChange();
  onInputChange();
}

void PrecompAdvisor::onDeviceChange() {
  loadedWaveMarker_ = 0;
  const std::string everyClock = "/*/system/clocks/sampleclock/freq";
  trySession("unsubscribe", everyClock, [&] { session().unsubscribe(everyClock); });
  // Without a device there is nothing to subscribe: the step or impulse input stays.
  if (device_->get().empty()) return;
  const std::string clock = devicePath("/system/clocks/sampleclock/freq");
  trySession("subscribe", clock, [&] {
    session().subscribe(clock);
    session().getAsEvent(clock);
  });
  onAwgIndexChange();
}

// ---- Input waves

void PrecompAdvisor::clampWaveLength() { length_->setSilently(std::clamp(length_->get(), kMinLength, kMaxLength)); }

PrecompAdvisor::Curve PrecompAdvisor::makeStepWave() const {
  Curve c = makeImpulseWave();
  c.x[kStepOrigin] = 0.0;
  std::fill(c.x.begin() + kStepOrigin + 1, c.x.end(), 1.0);
  return c;
}

PrecompAdvisor::Curve PrecompAdvisor::makeImpulseWave() const {
  const auto n = static_cast<std::size_t>(length_->get());
  const double fs = samplingFreq_->get();
  Curve c{std::vector<double>(n), std::vector<double>(n, 0.0)};
  for (std::size_t i = 0; i < n; ++i) c.grid[i] = (static_cast<double>(i) - static_cast<double>(kStepOrigin)) / fs;
  c.x[kStepOrigin] = 1.0;
  return c;
}

std::string PrecompAdvisor::resamplingRefusal() {
  const std::size_t count = inputVector_->get().size();
  if (count < 2) return "Source wave contains less than 2 samples, resampling impossible - ignoring";
  const double fIn = inputSamplingFreq_->get();
  if (!(fIn > 0.0) || !std::isfinite(fIn)) {
    return "Sampling frequency in wave/input/samplingfreq must be above 0 - ignoring";
  }
  const double n = samplingFreq_->get() * static_cast<double>(count - 1) / fIn;
  if (n > static_cast<double>(kMaxLength)) {
    clampWaveLength();
    return "Resampling of the source wave to the target sample frequency will result in more than 10M samples - "
           "ignoring";
  }
  if (static_cast<std::int64_t>(n) + 1 < kMinLength) {
    clampWaveLength();
    return "Resampling of the source wave to the target sample frequency will result in less than " +
           std::to_string(kMinLength) + " samples - ignoring";
  }
  return {};
}

PrecompAdvisor::Curve PrecompAdvisor::resampleInputVector(const std::atomic<bool>& interrupt) const {
  const std::vector<double>& u = inputVector_->get();
  const std::size_t count = u.size();
  const double fIn = inputSamplingFreq_->get();
  const double fs = samplingFreq_->get();
  const auto length = static_cast<std::size_t>(fs * static_cast<double>(count - 1) / fIn) + 1;
  const double gain = inputGain_->get();
  const double offset = inputOffset_->get();
  const double delay = inputDelay_->get();
  Curve c{std::vector<double>(length), std::vector<double>(length)};
  std::size_t k = 0;
  for (std::size_t j = 0; j < length; ++j) {
    if (j % kInterruptStride == 0) throwIfInterrupted(interrupt);
    const double t = static_cast<double>(j) / fs + delay;
    c.grid[j] = t;
    while (t > static_cast<double>(k + 1) / fIn + delay && k < count - 2) ++k;
    const double a = gain * u[k] + offset;
    const double b = gain * u[k + 1] + offset;
    c.x[j] = a + (t - (static_cast<double>(k) / fIn + delay)) * (b - a) * fIn;
  }
  return c;
}

void PrecompAdvisor::requestDescriptors() {
  if (device_->get().empty()) return;
  const std::string path =
      devicePath("/awgs/" + std::to_string(awgIndex_->get() / 2) + "/waveform/descriptors");
  trySession("value request", path, [&] { session().getAsEvent(path); });
}

void PrecompAdvisor::loadWaveDescriptors(const CoreNodeTree& tree) {
  const std::string path = devicePath("/awgs/" + std::to_string(awgIndex_->get() / 2) + "/waveform/descriptors");
  const auto it = tree.find(toLowerAscii(path));
  if (it == tree.end()) return;
  const CoreVectorData* value = newestVector(it->second.get());
  if (value == nullptr) {
    ORVANE_LOG(warning) << "precompensationAdvisor: the waveform descriptors of " << path << " hold no vector.";
    return;
  }
  const auto bytes = bytesOf(*value);
  const std::string text(bytes.begin(), bytes.end());
  std::vector<precomp::AwgDescriptorEntry> entries;
  try {
    entries = precomp::parseAwgDescriptors(text);
  } catch (const precomp::AwgJsonError& e) {
    ORVANE_LOG(error) << "Error parsing JSON: (" << text << ") in precompensationAdvisor. Message: " << e.what();
    return;
  } catch (const precomp::AwgInputError& e) {
    ORVANE_LOG(error) << "precompensationAdvisor: invalid waveform descriptors: " << e.what();
    return;
  }
  if (entries.empty()) {
    ORVANE_LOG(warning) << "No AWG waves on the device.";
    return;
  }
  if (static_cast<std::size_t>(waveIndex_->get()) >= entries.size())
    waveIndex_->set(static_cast<std::int64_t>(entries.size()) - 1);
  const precomp::AwgDescriptorEntry& entry = entries[static_cast<std::size_t>(waveIndex_->get())];
  if (!entry.length) {
    ORVANE_LOG(error) << "precompensationAdvisor: invalid waveform descriptors: the waveform descriptor has no "
                         "decimal \"length\"";
    return;
  }
  const auto length = static_cast<std::uint32_t>(*entry.length);
  if (length > kMaxLength) {
    ORVANE_LOG(warning) << "AWG wave is too long to be loaded into Precompensation Advisor. Length: " << length
                        << ". Maximum allowed: " << kMaxLength;
    return;
  }
  precomp::AwgFrameFormat format;
  try {
    format = precomp::frameFormatOf(entry);
  } catch (const precomp::AwgInputError& e) {
    ORVANE_LOG(error) << "precompensationAdvisor: invalid waveform descriptors: " << e.what();
    return;
  }
  if (format.channels != loadedWaveMarker_) loadAwgWave(format);
}

void PrecompAdvisor::loadAwgWave(const precomp::AwgFrameFormat& format) {
  const std::int64_t awgIndex = awgIndex_->get();
  const int channel = (awgIndex % 2) < format.channels ? static_cast<int>(awgIndex % 2) : 0;
  const std::string path = devicePath("/awgs/" + std::to_string(awgIndex / 2) + "/waveform/waves/" +
                                      std::to_string(waveIndex_->get()));
  std::vector<std::unique_ptr<VqNode>> nodes;
  try {
    nodes = session().getNodes(NodePaths(path), 1);
  } catch (const std::exception& e) {
    ORVANE_LOG(error) << "precompensationAdvisor: reading the AWG wave " << path << " failed: " << e.what();
    return;
  }
  const CoreVectorData* value = nullptr;
  for (const auto& node : nodes) {
    if ((value = newestVector(node.get())) != nullptr) break;
  }
  if (value == nullptr) {
    ORVANE_LOG(error) << "precompensationAdvisor: the AWG wave " << path << " holds no vector.";
    return;
  }
  try {
    awgWave_ = precomp::decodeAwgFrames(bytesOf(*value), format, channel);
  } catch (const precomp::AwgInputError& e) {
    ORVANE_LOG(error) << "precompensationAdvisor: the AWG wave " << path << " is refused: " << e.what();
    return;
  }
  length_->set(std::max<std::int64_t>(kMinLength, static_cast<std::int64_t>(awgWave_.size())));
  updateLatency();
  inputDue_ = true;
  chainsDue_ = true;
}

std::optional<PrecompAdvisor::Curve> PrecompAdvisor::makeInputWave(const std::atomic<bool>& interrupt) {
  switch (source_->get()) {
    case kSourceStep:
      return makeStepWave();
    case kSourceImpulse:
      return makeImpulseWave();
    case kSourceNodes: {
      // Without a loaded waveform the input stays as it is.
      if (awgWave_.empty()) return std::nullopt;
      const double fs = samplingFreq_->get();
      Curve c{std::vector<double>(awgWave_.size()), awgWave_};
      for (std::size_t i = 0; i < c.grid.size(); ++i) c.grid[i] = static_cast<double>(i) / fs;
      return c;
    }
    case kSourceManual:
      // Settings changed since the set may no longer allow it; the change reported that.
      if (!resamplingRefusal().empty()) return std::nullopt;
      return resampleInputVector(interrupt);
    default:
      return std::nullopt;
  }
}

// ---- The model

precomp::FilterSettings PrecompAdvisor::settings() const {
  precomp::FilterSettings s;
  s.samplingFrequency = samplingFreq_->get();
  for (std::size_t k = 0; k < precomp::kExponentials; ++k) {
    s.exponentials[k] = {expEnable_[k]->get() != 0, expTimeConstant_[k]->get(), expAmplitude_[k]->get()};
  }
  s.highpass = {highpassEnable_->get() != 0, highpassTimeConstant_->get()};
  s.bounce = {bounceEnable_->get() != 0, bounceDelay_->get(), bounceAmplitude_->get()};
  s.fir.enabled = firEnable_->get() != 0;
  s.fir.coefficients = firCoefficients_->get();
  return s;
}

void PrecompAdvisor::calculate() {
  if (!inputDue_ && !chainsDue_ && !forwardAxisDue_) return;
  ORVANE_LOG(debug) << "precompensationAdvisor: calculating the waves.";
  try {
    std::optional<Curve> input;
    if (inputDue_) input = makeInputWave(requestPending);
    const std::vector<double>& grid = input ? input->grid : signalOf(*initialWave_, "grid");
    const std::vector<double>& x = input ? input->x : signalOf(*initialWave_, "x");
    // The waves of one result go out together, with the length and status of a resampled
    // input, so that no read pairs them with another's.
    ModuleParamPublication publication;
    CoreAdvisorWave forward, backward, initial;
    std::int64_t length = 0;
    std::string status = "OK";
    if (input || chainsDue_) {
      const precomp::FilterSettings s = settings();
      std::vector<double> forwardX = x;
      precomp::forwardChain(s, forwardX, requestPending);
      std::vector<double> backwardX = x;
      precomp::inverseChain(s, backwardX, requestPending);
      forward = forwardWaveOf(grid, std::move(forwardX));
      backward = outputWave(std::vector<double>(grid), std::move(backwardX));
      publication.add(*backwardWave_, backward);
    } else {
      forward = forwardWaveOf(grid, signalOf(*forwardWave_, "x"));
    }
    publication.add(*forwardWave_, forward);
    if (input) {
      length = static_cast<std::int64_t>(input->x.size());
      initial = outputWave(std::move(input->grid), std::move(input->x));
      publication.add(*initialWave_, initial);
      if (source_->get() == kSourceManual) {
        publication.add(*length_, length);
        publication.add(*status_, status);
      }
    }
    // Complete: from here on nothing interrupts.
    publication.publish();
    ORVANE_LOG(debug) << "precompensationAdvisor: waves published.";
    inputDue_ = chainsDue_ = forwardAxisDue_ = false;
  } catch (const VQInterruptException&) {
    // A set or a stop came in: the last complete waves stay, and the work starts over.
    ORVANE_LOG(debug) << "precompensationAdvisor: calculation interrupted";
  }
}

void PrecompAdvisor::updateLatency() {
  latencyValue_->set(static_cast<double>(precomp::latencySamples(settings())) / samplingFreq_->get());
}

CoreAdvisorWave PrecompAdvisor::forwardWaveOf(const std::vector<double>& grid, std::vector<double> x) const {
  std::vector<double> axis = grid;
  if (latencyEnable_->get() != 0) {
    const double shift = latencyValue_->get();
    for (double& t : axis) t += shift;
  }
  return outputWave(std::move(axis), std::move(x));
}

}  // namespace orvane

// Signal selection and the module's subscriptions: which signal paths the module records,
// and the demodulator settings it watches for them.

#include <boost/lexical_cast.hpp>

#include <regex>
#include <string_view>

#include "device/node_path_utils.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/placeholder_formatter.hpp"
#include "foundation/text_utils.hpp"
#include "modules/daq/data_acquisition_internal.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

using SignalEntry = std::pair<std::string_view, std::int64_t>;

// The trigger-bit names that demodulator and impedance samples share.
constexpr SignalEntry kTriggerBits[] = {
    {"trigin3", 100},         {"trigdio0", 100},        {"trigin4", 101},         {"trigdio1", 101},
    {"trigin1", 102},         {"trigin2", 103},         {"trigout3", 104},        {"trigout4", 105},
    {"trigout1", 106},        {"trigout2", 107},        {"trigdemod1phase", 108}, {"trigdemod4phase", 108},
    {"trigdemod2phase", 109}, {"trigdemod8phase", 109}, {"trigawgtrig1", 110},    {"trigawgtrig2", 111},
    {"trigawgtrig3", 112},    {"trigawgtrig4", 113},    {"trigawgmarker1", 114},  {"trigawgmarker2", 115},
    {"trigawgmarker3", 116},  {"trigawgmarker4", 117},  {"trigawgseq", 118},
};
constexpr SignalEntry kDemod[] = {{"x", 0},         {"y", 1},      {"r", 2},      {"theta", 3},
                                  {"df", 3},        {"frequency", 4}, {"phase", 5}, {"auxin0", 6},
                                  {"auxin1", 7},    {"dio", 8},    {"trigger", 9}, {"xiy", 0}};
constexpr SignalEntry kImpedance[] = {{"realz", 0},  {"imagz", 1},  {"absz", 2},  {"phasez", 3}, {"frequency", 4},
                                      {"param0", 6}, {"param1", 7}, {"drive", 10}, {"bias", 11},  {"z", 0}};
constexpr SignalEntry kAuxIn[] = {{"auxin0", 0}, {"auxin1", 1}};
constexpr SignalEntry kCounter[] = {
    {"value", 0},      {"trigin1", 102},      {"trigin2", 103},      {"trigin3", 100},      {"trigin4", 101},
    {"triginhd1", 100}, {"triginhd2", 101},    {"triginhd3", 102},    {"triginhd4", 103},    {"triginhd5", 104},
    {"triginhd6", 105}, {"triginhd7", 106},    {"triginhd8", 107},    {"trigawgtrig1", 110}, {"trigawgtrig2", 111},
    {"trigawgtrig3", 112}, {"trigawgtrig4", 113}, {"trigawgseq", 118},
};
constexpr SignalEntry kTriggerStream[] = {
    {"trigin1", 100},      {"trigin2", 101},      {"trigin3", 102},      {"trigin4", 103},      {"trigin5", 104},
    {"trigin6", 105},      {"trigin7", 106},      {"trigin8", 107},      {"trigawgtrig1", 110}, {"trigawgtrig2", 111},
    {"trigawgtrig3", 112}, {"trigawgtrig4", 113}, {"trigmiss1", 120},    {"trigmiss2", 121},    {"trigmiss3", 122},
    {"trigmiss4", 123},    {"trigmiss5", 124},    {"trigmiss6", 125},    {"trigmiss7", 126},    {"trigmiss8", 127},
};

enum class SampleKind { demod, impedance, auxIn, counter, triggerStream, other };

SampleKind sampleKindOf(const std::string& path) {
  static const std::regex demod("/dev[0-9]+/demods/[0-9]+/sample", std::regex::icase);
  static const std::regex impedance("/dev[0-9]+/imps/[0-9]+/sample", std::regex::icase);
  static const std::regex auxIn("/dev[0-9]+/auxins/[0-9]+/sample", std::regex::icase);
  static const std::regex counter("/dev[0-9]+/cnts/[0-9]+/sample", std::regex::icase);
  static const std::regex triggerStream("/dev[0-9]+/triggers/streams/[0-9]+/sample", std::regex::icase);
  if (std::regex_search(path, demod)) return SampleKind::demod;
  if (std::regex_search(path, impedance)) return SampleKind::impedance;
  if (std::regex_search(path, auxIn)) return SampleKind::auxIn;
  if (std::regex_search(path, counter)) return SampleKind::counter;
  if (std::regex_search(path, triggerStream)) return SampleKind::triggerStream;
  return SampleKind::other;
}

std::optional<std::int64_t> find(std::span<const SignalEntry> table, std::string_view name) {
  for (const auto& [key, index] : table) {
    if (key == name) return index;
  }
  return std::nullopt;
}

// The index of `name` in the kind's table, or nothing with the refusal logged.
std::optional<std::int64_t> signalIndexOf(SampleKind kind, const std::string& name) {
  std::optional<std::int64_t> index;
  const char* refusal = nullptr;
  switch (kind) {
    case SampleKind::demod:
      index = find(kDemod, name);
      if (!index) index = find(kTriggerBits, name);
      refusal = "Unknown or not supported demod signal '";
      break;
    case SampleKind::impedance:
      if (name.empty()) {
        ORVANE_LOG(error) << "Node level subscription is not supported for impedance. Ignored.";
        return std::nullopt;
      }
      index = find(kImpedance, name);
      if (!index) index = find(kTriggerBits, name);
      refusal = "Unknown or not supported impedance signal '";
      break;
    case SampleKind::auxIn:
      if (name.empty()) {
        ORVANE_LOG(error) << "Node level subscription is not supported for auxins. Ignored.";
        return std::nullopt;
      }
      index = find(kAuxIn, name);
      refusal = "Unknown or not supported auxin signal '";
      break;
    case SampleKind::counter:
      index = find(kCounter, name);
      refusal = "Unknown or not supported counter signal '";
      break;
    case SampleKind::triggerStream:
      index = find(kTriggerStream, name);
      refusal = "Unknown or not supported trigger signal '";
      break;
    case SampleKind::other:
      return 0;
  }
  if (!index) ORVANE_LOG(error) << refusal << name << "'. Ignored.";
  return index;
}

std::string joined(const std::deque<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) {
    if (!text.empty()) text += '.';
    text += piece;
  }
  return text;
}

}  // namespace

void DataAcquisitionModuleSigInfo::collectFieldIndices(std::vector<std::uint64_t>& fieldIndices) const {
  const auto add = [&](std::int64_t index) {
    const auto item = static_cast<std::uint64_t>(index);
    if (std::find(fieldIndices.begin(), fieldIndices.end(), item) == fieldIndices.end()) fieldIndices.push_back(item);
  };
  add(signalIndex);
  if (valueKind == complexPair) add(secondIndex);
}

std::shared_ptr<DataAcquisitionModuleSigInfo> DataAcquisitionModule::selectSignal(const PathSignalPair& pair) {
  const SampleKind kind = sampleKindOf(pair.path);
  const std::string& name = pair.signalName;
  const std::optional<std::int64_t> index = signalIndexOf(kind, name);
  if (!index) return nullptr;

  auto info = std::make_shared<DataAcquisitionModuleSigInfo>();
  info->signalName = name;
  info->signalIndex = *index;
  if (kind == SampleKind::demod) {
    if (name == "theta") info->valueKind = DataAcquisitionModuleSigInfo::phase;
    if (name == "df") info->valueKind = DataAcquisitionModuleSigInfo::frequencyDeviation;
    if (name == "xiy") info->valueKind = DataAcquisitionModuleSigInfo::complexPair;
  } else if (kind == SampleKind::impedance) {
    if (name == "phasez") info->valueKind = DataAcquisitionModuleSigInfo::phase;
    if (name == "z") info->valueKind = DataAcquisitionModuleSigInfo::complexPair;
  }
  if (info->valueKind == DataAcquisitionModuleSigInfo::complexPair) info->secondIndex = 1;

  std::deque<std::string> suffixes = pair.operations;
  if (!suffixes.empty() && suffixes.front() == "fft") {
    info->fft = true;
    suffixes.pop_front();
    static constexpr SignalEntry kSelectors[] = {{"real", 1}, {"imag", 2}, {"abs", 3}, {"phase", 4}};
    const std::optional<std::int64_t> selector =
        suffixes.empty() ? std::nullopt : find(kSelectors, suffixes.front());
    if (!selector) {
      ORVANE_LOG(error) << "The signal selector 'fft' must be followed by a complex selector, "
                        << "one of 'real', 'imag', 'abs', or 'phase'. Signal ignored.";
      return nullptr;
    }
    info->complexSelector = static_cast<std::int32_t>(*selector);
    suffixes.pop_front();
  }
  if (!suffixes.empty() && suffixes.front() == "filter") {
    const bool allowed = kind == SampleKind::demod && name == "xiy" && info->complexSelector >= 1 &&
                         info->complexSelector <= 3;
    if (!allowed) {
      ORVANE_LOG(error) << "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex "
                           "selector of demodulator FFT(X+iY). Signal ignored.";
      return nullptr;
    }
    info->complexSelector = 5;
    suffixes.pop_front();
  }
  if (!suffixes.empty() && suffixes.front() == "pwr") {
    info->pwr = true;
    suffixes.pop_front();
  }
  if (!suffixes.empty() && (suffixes.front() == "avg" || suffixes.front() == "std")) {
    (suffixes.front() == "avg" ? info->avg : info->std) = true;
    suffixes.pop_front();
  }
  if (info->complexSelector == 5 && (info->pwr || info->avg || info->std)) {
    ORVANE_LOG(error) << "No further operations can be applied to the filter output. Signal ignored.";
    return nullptr;
  }
  if (!suffixes.empty()) {
    ORVANE_LOG(warning) << "Unsupported signal extensions '" << joined(suffixes) << "'. Signal ignored.";
    return nullptr;
  }
  return info;
}

std::shared_ptr<DataAcquisitionModuleSigInfo> DataAcquisitionModule::makePlainSigInfo(const std::string& name) {
  auto info = std::make_shared<DataAcquisitionModuleSigInfo>();
  info->signalName = name;
  return info;
}

const DataAcquisitionModuleSigInfo& DataAcquisitionModule::getSigInfo(const SignalSubscription& signal) {
  const auto* info = dynamic_cast<const DataAcquisitionModuleSigInfo*>(signal.handler.get());
  if (info == nullptr) ORVANE_THROW(VQException("Signal info missing - check subscription."));
  return *info;
}

std::pair<bool, std::uint64_t> DataAcquisitionModule::demodIndexOfPath(const std::string& path) {
  static const std::regex demodSample(R"((/dev[0-9]+/demods/([0-9]+)/)sample$)", std::regex::icase);
  std::smatch match;
  if (!std::regex_search(path, match, demodSample)) return {false, 0};
  return {true, boost::lexical_cast<std::uint64_t>(match[2].str())};
}

// ---- Subscriptions

std::string daq_detail::demodNode(const std::string& device, std::uint64_t index, const char* leaf) {
  PlaceholderFormatter formatter("device", device);
  formatter.add("demod", std::to_string(index));
  return formatter.format(std::string("/$device$/demods/$demod$/") + leaf);
}

using daq_detail::demodNode;

std::pair<bool, std::shared_ptr<ModuleSigInfo>> DataAcquisitionModule::subscribeSpecifics(const PathSignalPair& pair,
                                                                                          bool internal) {
  if (internal) return {true, makePlainSigInfo(pair.signal)};
  std::shared_ptr<DataAcquisitionModuleSigInfo> info = selectSignal(pair);
  if (!info) return {false, nullptr};

  const auto [isDemod, k] = demodIndexOfPath(pair.path);
  if (!isDemod) return {true, info};
  // The index comes from a path the data server listed: a number beyond any instrument's
  // demodulators must not size the record list.
  if (k > kMaxDemodIndex) {
    ORVANE_LOG(error) << "Demodulator index " << k << " of '" << pair.path << "' exceeds " << kMaxDemodIndex
                      << ". Signal ignored.";
    return {false, nullptr};
  }
  const std::string device = extractDeviceId(pair.path);
  std::vector<DemodInfo>& list = demodInfos_[device];
  if (k >= list.size()) {
    list.resize(k + 1);
    list[k].timeConstant = session().getDouble(demodNode(device, k, "timeconstant"));
    list[k].order = session().getInt(demodNode(device, k, "order"));
  }
  ORVANE_LOG(debug) << "DemodInfos for " << device << ", size = " << list.size();
  if (!list[k].watched) {
    list[k].watched = true;
    performSubscribe(demodNode(device, k, "order"), true);
    performSubscribe(demodNode(device, k, "timeconstant"), true);
    performSubscribe(demodNode(device, k, "rate"), true);
  }
  return {true, info};
}

void DataAcquisitionModule::unsubscribeSpecifics(const PathSignalPair& pair, std::shared_ptr<ModuleSigInfo>&,
                                                 bool internal) {
  if (isMatchAllPath(pair.path)) {
    unpacker_.clear();
  } else {
    unpacker_.remove(pair.path);
  }
  if (internal) return;
  if (isMatchAllPath(pair.toString())) {
    for (auto& [device, list] : demodInfos_) {
      for (DemodInfo& info : list) info.watched = false;
    }
    return;
  }
  if (!pair.signal.empty()) return;  // other signals of the demodulator may still be recorded
  const auto [isDemod, k] = demodIndexOfPath(pair.path);
  if (!isDemod) return;
  const std::string device = extractDeviceId(pair.path);
  const auto found = demodInfos_.find(device);
  if (found == demodInfos_.end() || k >= found->second.size() || !found->second[k].watched) return;
  found->second[k].watched = false;
  performUnsubscribe(demodNode(device, k, "order"), true);
  performUnsubscribe(demodNode(device, k, "timeconstant"), true);
  performUnsubscribe(demodNode(device, k, "rate"), true);
}

std::string DataAcquisitionModule::lowpassPath() const {
  return PlaceholderFormatter("device", toLowerAscii(device_)).format("/$device$/trigger/lowpass");
}

void DataAcquisitionModule::subscribeTriggerLowPass() {
  if (!isTrackingTrigger(triggerSettings_.type)) return;
  const std::string path = lowpassPath();
  if (subscriptions.contains(path)) return;
  SubscriptionRecord record;
  record.path = path;
  record.device = toLowerAscii(device_);
  SignalSubscription& signal = record.signals[""];
  signal.mode = subscriptionUser;
  signal.handler = makePlainSigInfo("");
  record.rebuild();
  subscriptions.emplace(path, std::move(record));
}

void DataAcquisitionModule::subscribeTriggerNode(const std::string& nodePath, const std::string& previous) {
  try {
    performSubscribe(nodePath, true);
  } catch (...) {
    // A subscription that failed part-way is let go again; the previous node keeps its own.
    if (nodePath != previous) {
      try {
        performUnsubscribe(nodePath, true);
      } catch (const std::exception& e) {
        ORVANE_LOG(debug) << "No subscription to release for the refused trigger node " << nodePath << ": "
                          << e.what();
      }
    }
    throw;
  }
}

void DataAcquisitionModule::transferTriggerSettings() {
  settingsTransferActive_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{settingsTransferActive_};

  TriggerSettings& ts = triggerSettings_;
  const std::string previous = ts.nodePath;
  if (!ts.triggerNode.empty()) {
    PathSignalPair pair(ts.triggerNode);
    pair.path = toLowerAscii(pair.path);
    if (pair.path.empty() || pair.path.front() != '/') {
      ORVANE_THROW(VQAPIException("The parameter 'trigger/triggernode' must be an absolute path."));
    }
    const std::int64_t source = signalIndexFromNode(pair);
    const std::int64_t mask = source == kHardwareTriggerSource ? hwTriggerIndexFromNode(pair) : 0;
    // The settings take the node only once it is subscribed: a node the server refuses (on a
    // device it does not have) must leave the previous node in force.
    subscribeTriggerNode(pair.path, previous);
    ts.nodePath = pair.path;
    ts.source = source;
    ts.hwTriggerMask = mask;
  } else {
    ts.nodePath.clear();
  }
  if (!previous.empty() && previous != ts.nodePath) performUnsubscribe(previous, true);
  subscribeTriggerLowPass();
}

}  // namespace orvane

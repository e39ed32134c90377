#include "modules/framework/module_param.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/format.hpp>

#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "modules/framework/module_param_visitor.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {

namespace {

constexpr const char* kClampFormat = "Module parameter %s clamped from %s to %s";

// The name as the parameter keeps it: "/" + the declaration path.
std::string keyName(std::string name) {
  if (!name.starts_with('/')) name.insert(name.begin(), '/');
  return name;
}

template <class T>
void logClamped(T bound, T requested, const char* message, const std::string& name) {
  ORVANE_LOG(warning) << [&] {
    // A module's own format may be malformed; it must never turn a clamp into a failure.
    boost::format format(message != nullptr ? message : kClampFormat);
    format.exceptions(boost::io::no_error_bits);
    return (format % name % requested % bound).str();
  }();
}

}  // namespace

bool valueChanged(double oldValue, double newValue) {
  // The relative test cannot see a change between the two infinities (inf > inf is false).
  if (std::isinf(oldValue) && std::isinf(newValue)) return oldValue != newValue;
  if (std::fabs(oldValue - newValue) > std::fabs(newValue) * 1e-12) return true;
  if (std::isnan(oldValue) != std::isnan(newValue)) return true;
  return std::isinf(oldValue) != std::isinf(newValue);
}

std::string paramKeyFromPath(const std::string& moduleName, const std::string& path) {
  return std::string(ParamKey(moduleName, path).view());
}

ParamKey::ParamKey(std::string_view moduleName, std::string_view path) {
  // The first occurrence of the name that a "/" follows.
  std::size_t at = path.find(moduleName);
  while (at != std::string_view::npos &&
         !(at + moduleName.size() < path.size() && path[at + moduleName.size()] == '/')) {
    at = path.find(moduleName, at + 1);
  }
  const std::string_view head = path.substr(0, at);
  const std::string_view tail =
      at == std::string_view::npos ? std::string_view() : path.substr(at + moduleName.size() + 1);
  const std::string_view first = head.empty() ? tail : head;
  const bool slash = first.empty() || first.front() != '/';
  size_ = (slash ? 1 : 0) + head.size() + tail.size();
  char* out = inline_;
  if (size_ > kInlineChars) {
    long_.resize(size_);
    out = long_.data();
  }
  data_ = out;
  if (slash) *out++ = '/';
  for (const std::string_view part : {head, tail}) {
    for (const char c : part) *out++ = toLowerAscii(c);
  }
}

void logParamClamped(double bound, double requested, const char* message, const std::string& name) {
  logClamped(bound, requested, message, name);
}

void logParamClamped(std::int64_t bound, std::int64_t requested, const char* message, const std::string& name) {
  logClamped(bound, requested, message, name);
}

// ---- ModuleParam ----

ModuleParam::ModuleParam(std::mutex& lock, std::string name, std::int32_t flags, std::function<void()> onChange)
    : lock_(&lock), name_(keyName(std::move(name))), flags_(flags), onChange_(std::move(onChange)) {}

ModuleParam::~ModuleParam() = default;

void ModuleParam::accept(detail::ModuleParamVisitor& visitor) { visitor.visit(*this); }

void ModuleParam::set(double value) {
  warnIfDeprecated();
  setDouble(value, false);
}

void ModuleParam::set(std::int64_t value) {
  warnIfDeprecated();
  setInt(value, false);
}

void ModuleParam::warnIfDeprecated() const {
  if (!isDeprecated()) return;
  ORVANE_LOG(warning) << "Module parameter " << name_ << " is deprecated. "
                      << "See the Arvenic Programming Manual for more information.";
}

void ModuleParam::readIntoTree(CoreNodeTree& tree) {
  if (!subscribed_) return;
  const std::uint64_t reads = readCount_.load();
  if (changeStamp_.load() >= reads) {
    std::shared_ptr<VqNode> node = makeNode();
    node->setLastTimestamp(reads + 1);
    tree[name_] = std::move(node);
  }
  readCount_.store(reads + 1);
}

// ---- ModuleParamDouble ----

ModuleParamDouble::ModuleParamDouble(std::mutex& lock, std::string name, double value,
                                     std::unique_ptr<ModuleValueRefBase<double>> binding,
                                     std::function<void()> onChange, ModuleParamRange<double> range,
                                     std::int32_t flags)
    : ModuleParam(lock, std::move(name), flags, std::move(onChange)),
      value_(value),
      binding_(std::move(binding)),
      range_(range) {}

std::shared_ptr<VqNode> ModuleParamDouble::makeNode() const {
  return std::make_shared<vqData<CoreDouble>>(false, CoreDouble(value_));
}

void ModuleParamDouble::accept(detail::ModuleParamVisitor& visitor) { visitor.visit(*this); }

void ModuleParamDouble::setInt(std::int64_t value, bool silent) { setDouble(static_cast<double>(value), silent); }

void ModuleParamDouble::setDouble(double value, bool silent) {
  double stored = value;
  if (value < range_.min) {
    logParamClamped(range_.min, value, range_.belowMessage, name());
    stored = range_.min;
  } else if (value > range_.max) {
    logParamClamped(range_.max, value, range_.aboveMessage, name());
    stored = range_.max;
  }
  // The requested value is compared, so a repeated out-of-range request counts as a change.
  const bool changed = valueChanged(value_, value);
  const double previous = value_;
  bool bindingChanged = false;
  {
    std::lock_guard guard(lock());
    value_ = stored;
    if (changed) bindingChanged = binding_->assign(value_);
  }
  if (!changed) return;
  markChanged();
  if (bindingChanged && !silent) invokeCallbackOrRestore(value_, *binding_, previous);
}

// ---- ModuleParamInt ----

ModuleParamInt::ModuleParamInt(std::mutex& lock, std::string name, std::int64_t value,
                               std::unique_ptr<ModuleValueRefBase<std::int64_t>> binding,
                               std::function<void()> onChange, ModuleParamRange<std::int64_t> range,
                               std::int32_t flags)
    : ModuleParam(lock, std::move(name), flags, std::move(onChange)),
      value_(value),
      binding_(std::move(binding)),
      range_(range) {}

std::shared_ptr<VqNode> ModuleParamInt::makeNode() const {
  return std::make_shared<vqData<CoreInteger>>(false, CoreInteger(value_));
}

void ModuleParamInt::accept(detail::ModuleParamVisitor& visitor) { visitor.visit(*this); }

std::int64_t ModuleParamInt::clamped(std::int64_t value) const {
  if (value < range_.min) {
    logParamClamped(range_.min, value, range_.belowMessage, name());
    return range_.min;
  }
  if (value > range_.max) {
    logParamClamped(range_.max, value, range_.aboveMessage, name());
    return range_.max;
  }
  return value;
}

void ModuleParamInt::setInt(std::int64_t value, bool silent) {
  if (value == value_) return;
  value = clamped(value);
  const std::int64_t previous = value_;
  bool bindingChanged = false;
  {
    std::lock_guard guard(lock());
    value_ = value;
    bindingChanged = binding_->assign(value_);
  }
  if (bindingChanged && !silent) invokeCallbackOrRestore(value_, *binding_, previous);
  markChanged();
}

void ModuleParamInt::setDouble(double value, bool silent) {
  if (std::isnan(value)) {
    ORVANE_LOG(warning) << "Module parameter " << name() << " has no integer value for NaN; it stays "
                        << value_ << ".";
    return;
  }
  setInt(saturatingToInt64(value), silent);
}

void ModuleParamInt::setDirect(std::int64_t value) {
  {
    std::lock_guard guard(lock());
    value_ = value;
  }
  markChanged();
}

// ---- ModuleParamString ----

ModuleParamString::ModuleParamString(std::mutex& lock, std::string name, std::string value,
                                     std::unique_ptr<ModuleValueRefBase<std::string>> binding,
                                     std::function<void()> onChange, std::int32_t flags)
    : ModuleParam(lock, std::move(name), flags, std::move(onChange)),
      value_(std::move(value)),
      binding_(std::move(binding)) {}

std::shared_ptr<VqNode> ModuleParamString::makeNode() const {
  return std::make_shared<vqData<std::string>>(false, value_);
}

void ModuleParamString::accept(detail::ModuleParamVisitor& visitor) { visitor.visit(*this); }

void ModuleParamString::setInt(std::int64_t value, bool silent) { setString(std::to_string(value), silent); }

void ModuleParamString::setDouble(double value, bool silent) {
  std::ostringstream text;
  text << value;
  setString(text.str(), silent);
}

void ModuleParamString::setString(std::string text, bool silent) {
  warnIfDeprecated();
  if (text == value_) return;
  bool bindingChanged = false;
  std::string previous;
  {
    std::lock_guard guard(lock());
    previous = std::exchange(value_, std::move(text));
    bindingChanged = binding_->assign(value_);
  }
  markChanged();
  if (bindingChanged && !silent) invokeCallbackOrRestore(value_, *binding_, std::move(previous));
}

// ---- ModuleParamCoreAdvisorWave ----

ModuleParamCoreAdvisorWave::ModuleParamCoreAdvisorWave(std::mutex& lock, std::string name, std::int32_t flags)
    : ModuleParam(lock, std::move(name), flags | kReadOnly, {}) {}

std::shared_ptr<VqNode> ModuleParamCoreAdvisorWave::makeNode() const {
  auto node = std::make_shared<vqData<CoreAdvisorWave>>(true, value_);
  node->getLastChunkHeader()->setFlag(ChunkHeader::kAdvisorWave, true);
  return node;
}

void ModuleParamCoreAdvisorWave::accept(detail::ModuleParamVisitor& visitor) { visitor.visit(*this); }

void ModuleParamCoreAdvisorWave::set(CoreAdvisorWave wave) {
  ModuleParamCoreAdvisorWave* const self = this;
  setTogether({&self, 1}, {&wave, 1});
}

void ModuleParamCoreAdvisorWave::setTogether(std::span<ModuleParamCoreAdvisorWave* const> params,
                                             std::span<CoreAdvisorWave> waves) {
  if (waves.size() != params.size()) {
    throw std::logic_error("Advisor waves set together must be one wave for each parameter of one module.");
  }
  ModuleParamPublication publication;
  for (std::size_t k = 0; k < params.size(); ++k) publication.add(*params[k], waves[k]);
  publication.publish();
}

// ---- ModuleParamPublication ----

void ModuleParamPublication::publish() {
  const auto everyEntry = [this](auto&& f) {
    for (auto& entry : waves_) f(entry);
    for (auto& entry : integers_) f(entry);
    for (auto& entry : texts_) f(entry);
  };
  std::mutex* shared = nullptr;
  bool oneModule = true;
  everyEntry([&](auto& entry) {
    std::mutex& lock = entry.param->lock();
    if (shared == nullptr) shared = &lock;
    oneModule = oneModule && &lock == shared;
  });
  if (shared == nullptr) return;
  if (!oneModule) throw std::logic_error("A publication holds parameters of one module only.");
  everyEntry([](auto& entry) { entry.param->warnIfDeprecated(); });
  for (auto& entry : integers_) *entry.value = entry.param->clamped(*entry.value);
  // A bound value is mirrored as its setter mirrors it; a wave is never bound.
  const auto store = [](auto& entry) {
    entry.changed = entry.param->value_ != *entry.value;
    std::swap(entry.param->value_, *entry.value);
    if (entry.changed) entry.param->binding_->assign(entry.param->value_);
  };
  {
    std::lock_guard guard(*shared);
    for (auto& entry : waves_) std::swap(entry.param->value_, *entry.value);
    for (auto& entry : integers_) store(entry);
    for (auto& entry : texts_) store(entry);
  }
  everyEntry([](auto& entry) {
    if (entry.changed) entry.param->markChanged();
  });
}

// ---- ModuleParamVector ----

std::shared_ptr<VqNode> detail::makeDoubleVectorNode(std::span<const double> values) {
  CoreVectorData vector;
  vector.assignDoubles(values);
  return std::make_shared<vqData<CoreVectorData>>(false, vector);
}

template <class T>
void ModuleParamVector<T>::accept(detail::ModuleParamVisitor& visitor) {
  visitor.visit(*this);
}

template class ModuleParamVector<double>;
template class ModuleParamVector<float>;
template class ModuleParamVector<std::uint64_t>;
template class ModuleParamVector<std::uint32_t>;
template class ModuleParamVector<std::uint16_t>;
template class ModuleParamVector<std::uint8_t>;

}  // namespace orvane

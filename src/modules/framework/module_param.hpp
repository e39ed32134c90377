#pragma once

// Module parameters: the typed settings, status values and results that a module exposes
// under its root path ("save/fileformat" under "dataAcquisitionModule"), with their ranges,
// bindings to module members, change callbacks and read bookkeeping.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/threading/cache_line.hpp"
#include "modules/framework/module_value_ref.hpp"
#include "modules/framework/numeric_conversions.hpp"
#include "samples/module_waves.hpp"

namespace orvane {

class CoreNodeTree;
class VqNode;

namespace detail {
class ModuleParamVisitor;
}  // namespace detail

class ModuleParamPublication;

// The inclusive clamping range of a double or signed 64-bit parameter, with the warning
// formats of its two sides. A null message selects the standard text "Module parameter %s
// clamped from %s to %s"; a given one is a format of the same three arguments (name,
// requested value, bound), which may also address them by position ("%3$.1f").
template <class T>
struct ModuleParamRange {
  // The open range: every value of T.
  ModuleParamRange() = default;
  ModuleParamRange(T minimum, T maximum, const char* below = nullptr, const char* above = nullptr)
      : min(minimum), max(maximum), belowMessage(below), aboveMessage(above) {}

  T min = std::numeric_limits<T>::lowest();
  T max = std::numeric_limits<T>::max();
  const char* belowMessage = nullptr;
  const char* aboveMessage = nullptr;
};

// The key of the module parameter map that a path names: the first occurrence of
// `moduleName` followed by "/" is erased (exact case, anywhere in the path), the rest is
// lower-cased and a leading "/" added when missing. For "dataAcquisitionModule" both
// "dataAcquisitionModule/Grid/Mode" and "/dataAcquisitionModule/grid/mode" give "/grid/mode",
// while "DataAcquisitionModule/grid/mode" gives "/dataacquisitionmodule/grid/mode".
std::string paramKeyFromPath(const std::string& moduleName, const std::string& path);

// The same key, built in place for a lookup: a caller may set parameters in the millions, and
// the key of a set is only looked up, so a path of ordinary length allocates nothing. The
// view lives as long as the object.
class ParamKey {
 public:
  ParamKey(std::string_view moduleName, std::string_view path);
  ParamKey(const ParamKey&) = delete;
  ParamKey& operator=(const ParamKey&) = delete;

  std::string_view view() const noexcept { return {data_, size_}; }

 private:
  // Room for every key that the modules declare, with their module's name in front of it.
  static constexpr std::size_t kInlineChars = 96;

  char inline_[kInlineChars];
  std::string long_;  // a longer key
  const char* data_ = inline_;
  std::size_t size_ = 0;
};

// Logs the clamping warning: `message` (or the standard text) with the parameter name, the
// requested value and the bound. Doubles are written as a standard stream writes them (six
// significant digits), integers in decimal.
void logParamClamped(double bound, double requested, const char* message, const std::string& name);
void logParamClamped(std::int64_t bound, std::int64_t requested, const char* message, const std::string& name);

// What a change callback throws to report a value as wrong where its module keeps such a value in
// force all the same (as the device-settings module keeps a device list it calls ill formed):
// the setter takes nothing back, and `failure` goes on to the caller in place of this object.
class KeptValueRefusal {
 public:
  explicit KeptValueRefusal(std::exception_ptr failure) noexcept : failure_(std::move(failure)) {}
  const std::exception_ptr& failure() const noexcept { return failure_; }

 private:
  std::exception_ptr failure_;
};

// Base of every module parameter. A parameter belongs to one module: it shares the module's
// parameter lock with every other parameter of that module, holds its value (or mirrors it
// into a module member through a binding), and calls the module back when a set changes it.
//
// A caller must know:
// - Setters take the parameter lock only while they store the value and run the binding; the
//   change callback runs afterwards, on the setting thread, so it may set other parameters.
//   Whoever reads values on another thread than the one that sets them (the module base when
//   it copies parameters into trees) holds the parameter lock; `makeNode` and `readIntoTree`
//   expect it held and do not take it.
// - Numbers outside the range are clamped with a warning, never refused; the read-only flag is
//   the module base's business (module code writes read-only parameters through the setters),
//   and so is the refusal of a NUL byte in a text that names a file or folder.
// - A change callback refuses a value by throwing: the setter then puts the previous value back
//   (parameter and member) before the failure goes on, so a refused value is never read back or
//   used. A callback therefore checks the value before it changes any other state. Only a
//   callback that throws `KeptValueRefusal` leaves the value in force while the failure goes on.
// - The subscribed flag and the change and set counters are atomics: other threads may query
//   them.
class ModuleParam {
 public:
  // Flag bits.
  static constexpr std::int32_t kSettable = 1;
  static constexpr std::int32_t kReadOnly = 2;
  static constexpr std::int32_t kDeprecated = 4;
  // The text names a file or folder: a set holding a NUL byte is refused, since the file
  // system would take the name only up to it.
  static constexpr std::int32_t kNamesFile = 8;

  // `name` is the path relative to the module root; the parameter's name and key is "/" + name
  // (a name given with its "/" keeps it). A new parameter is unsubscribed and unchanged.
  ModuleParam(std::mutex& lock, std::string name, std::int32_t flags, std::function<void()> onChange);
  ModuleParam(const ModuleParam&) = delete;
  ModuleParam& operator=(const ModuleParam&) = delete;
  virtual ~ModuleParam();

  // A new node holding the current value (see each class). Expects the parameter lock held.
  virtual std::shared_ptr<VqNode> makeNode() const = 0;
  // "Double", "Integer (64 bit)", "String", "VQAdvisorWave" or "VQVectorData".
  virtual std::string typeName() const = 0;
  // Calls the visitor operation of the parameter's own class; the base's lands in the
  // operation for any other class.
  virtual void accept(detail::ModuleParamVisitor& visitor);
  // Sets an integer, converted as each class says; `silent` runs no change callback.
  virtual void setInt(std::int64_t value, bool silent) = 0;
  // Sets a double, converted as each class says; `silent` runs no change callback.
  virtual void setDouble(double value, bool silent) = 0;

  // A set by module code whose change must run the callback: the deprecation warning, then
  // setDouble(value, false) or setInt(value, false).
  void set(double value);
  void set(std::int64_t value);

  // Logs "Module parameter <name> is deprecated. See the Arvenic Programming Manual for more
  // information." at warning severity when the deprecated flag is set.
  void warnIfDeprecated() const;
  // Records a change: the change stamp takes the read count.
  void markChanged() { changeStamp_.store(readCount_.load()); }
  // Runs the change callback when there is one.
  void invokeCallback() const {
    if (onChange_) onChange_();
  }

  void subscribe() { subscribed_ = true; }
  void unsubscribe() { subscribed_ = false; }
  bool isSubscribed() const { return subscribed_; }
  // Changed since the last read into a tree (a new parameter counts as changed).
  bool hasChanged() const { return changeStamp_.load() >= readCount_.load(); }
  // The caller's sets applied so far: the sets that came through the module's interface, counted
  // as the worker applies them (a set the change callback refused is not counted, nor are module
  // code's own writes; one whose value the callback kept in force while refusing it is, as that
  // value is the caller's). A computation notes it for the settings it takes in
  // (`SettingsTaken`), so that its publication can tell a setting the caller changed while it ran.
  std::uint64_t callerSets() const { return callerSets_.load(std::memory_order_relaxed); }
  // Counts a set of the caller's that the parameter took, then runs the caller-set hook.
  void countCallerSet() {
    callerSets_.fetch_add(1, std::memory_order_relaxed);
    if (onCallerSet_) onCallerSet_();
  }
  // What runs after each set of the caller's that the parameter took, whether or not it changed
  // the value (a refused set runs it not, a kept one does; module code's own writes neither): for
  // a module to which the caller's choice counts even when it repeats the value in force. It runs
  // on the worker thread, after the change reaction. Given once, before the worker starts.
  void onCallerSet(std::function<void()> hook) { onCallerSet_ = std::move(hook); }
  // The values the change callback kept in force while refusing them (`KeptValueRefusal`) so
  // far; for the thread that sets the parameter, which tells by it a set that failed with its
  // value held from one that failed with it taken back.
  std::uint64_t keptValues() const { return keptValues_; }
  bool isReadOnly() const { return (flags_ & kReadOnly) != 0; }
  bool isDeprecated() const { return (flags_ & kDeprecated) != 0; }
  bool namesFile() const { return (flags_ & kNamesFile) != 0; }
  // Whether a module member mirrors the value; false where the parameter holds it alone.
  virtual bool isBound() const { return false; }

  // While subscribed: adds the node of the value under the parameter's name when it changed
  // since the last read (its last timestamp is the read number), and counts the read. Expects
  // the parameter lock held.
  void readIntoTree(CoreNodeTree& tree);

  const std::string& name() const { return name_; }
  std::int32_t flags() const { return flags_; }

 protected:
  std::mutex& lock() const { return *lock_; }
  void addFlags(std::int32_t bits) { flags_ |= bits; }

  // Runs the change callback after a set stored `value` (mirrored into its member by `binding`).
  // When the callback refuses it, `previous` is stored and mirrored again, the change is marked
  // (a reader may have seen the refused value), and the failure goes on; a `KeptValueRefusal`
  // keeps `value`, marks the change (whether or not the setter marks it only after the callback)
  // and counts it, and passes its failure on.
  template <class T>
  void invokeCallbackOrRestore(T& value, ModuleValueRefBase<T>& binding, T previous) {
    try {
      invokeCallback();
    } catch (const KeptValueRefusal& refusal) {
      markChanged();
      ++keptValues_;
      std::rethrow_exception(refusal.failure());
    } catch (...) {
      {
        std::lock_guard guard(lock());
        value = std::move(previous);
        binding.assign(value);
      }
      markChanged();
      throw;
    }
  }

 private:
  // Fixed once declared: a caller's set reads the flags.
  std::mutex* lock_;
  std::string name_;
  std::int32_t flags_;
  std::function<void()> onChange_;
  std::function<void()> onCallerSet_;
  std::uint64_t keptValues_ = 0;  // the setting thread's
  // Written as values are applied (by the worker) and read (by callers), together with the
  // value of each class that follows them: on a line of their own, or every applied value
  // would take from the callers the line whose flags each set reads.
  alignas(threading::kCacheLineBytes) std::atomic<bool> subscribed_{false};
  std::atomic<std::uint64_t> changeStamp_{0};
  std::atomic<std::uint64_t> readCount_{0};
  std::atomic<std::uint64_t> callerSets_{0};
};

// A double parameter. Its node is a plain `vqData<CoreDouble>` with one sample {0, value}.
class ModuleParamDouble final : public ModuleParam {
 public:
  ModuleParamDouble(std::mutex& lock, std::string name, double value,
                    std::unique_ptr<ModuleValueRefBase<double>> binding, std::function<void()> onChange,
                    ModuleParamRange<double> range, std::int32_t flags);

  std::shared_ptr<VqNode> makeNode() const override;
  std::string typeName() const override { return "Double"; }
  void accept(detail::ModuleParamVisitor& visitor) override;
  bool isBound() const override { return binding_->bindsMember(); }
  // setDouble of the value as a double.
  void setInt(std::int64_t value, bool silent) override;
  // Clamps into the range (with the warning; a NaN passes unclamped), stores the clamped
  // value when the requested one differs from the held one (`valueChanged`), then marks the
  // change and, unless silent, runs the callback when the binding reported a change.
  void setDouble(double value, bool silent) override;
  void setSilently(double value) { setDouble(value, true); }

  // The value; without the lock, for the thread that sets it.
  double get() const { return value_; }
  const ModuleParamRange<double>& range() const { return range_; }

  // Whether a set through the module's interface may bring a NaN. Off unless the declaration
  // turns it on with `acceptNaN`: for a setting a NaN means nothing, and once held it would run
  // through the module's arithmetic unnoticed. Module code still writes NaN into its status
  // values through the setters.
  bool acceptsNaN() const { return nanAccepted_; }
  // For a declaration whose NaN stands for something.
  void acceptNaN() { nanAccepted_ = true; }

 private:
  double value_;
  std::unique_ptr<ModuleValueRefBase<double>> binding_;
  ModuleParamRange<double> range_;
  bool nanAccepted_ = false;
};

// A signed 64-bit parameter. Its node is a plain `vqData<CoreInteger>` with one sample
// {0, value}.
class ModuleParamInt final : public ModuleParam {
 public:
  ModuleParamInt(std::mutex& lock, std::string name, std::int64_t value,
                 std::unique_ptr<ModuleValueRefBase<std::int64_t>> binding, std::function<void()> onChange,
                 ModuleParamRange<std::int64_t> range, std::int32_t flags);

  std::shared_ptr<VqNode> makeNode() const override;
  std::string typeName() const override { return "Integer (64 bit)"; }
  void accept(detail::ModuleParamVisitor& visitor) override;
  bool isBound() const override { return binding_->bindsMember(); }
  // Nothing when the value equals the held one; otherwise clamps into the range (with the
  // warning), stores it, lets the binding rewrite it, runs the callback (unless silent) when
  // the binding reported a change, and marks the change.
  void setInt(std::int64_t value, bool silent) override;
  // The value truncated toward zero and saturated to 64 bits, then setInt. A NaN has no
  // integer value: it is logged at warning severity and changes nothing.
  void setDouble(double value, bool silent) override;
  void setSilently(std::int64_t value) { setInt(value, true); }
  // Stores the value and marks the change: no range, binding, callback or deprecation warning.
  void setDirect(std::int64_t value);

  // The value; without the lock, for the thread that sets it.
  std::int64_t get() const { return value_; }
  double getAsDouble() const { return static_cast<double>(value_); }
  const ModuleParamRange<std::int64_t>& range() const { return range_; }

 private:
  friend class ModuleParamPublication;

  // `value` within the range, with the clamping warning when it is not.
  std::int64_t clamped(std::int64_t value) const;

  std::int64_t value_;
  std::unique_ptr<ModuleValueRefBase<std::int64_t>> binding_;
  ModuleParamRange<std::int64_t> range_;
};

// A text parameter. Its node is a plain `vqData<std::string>` holding the text.
class ModuleParamString final : public ModuleParam {
 public:
  ModuleParamString(std::mutex& lock, std::string name, std::string value,
                    std::unique_ptr<ModuleValueRefBase<std::string>> binding, std::function<void()> onChange,
                    std::int32_t flags);

  std::shared_ptr<VqNode> makeNode() const override;
  std::string typeName() const override { return "String"; }
  void accept(detail::ModuleParamVisitor& visitor) override;
  bool isBound() const override { return binding_->bindsMember(); }
  // setString of the decimal text.
  void setInt(std::int64_t value, bool silent) override;
  // setString of the text a standard stream writes (six significant digits: 1.23457e+06).
  void setDouble(double value, bool silent) override;

  using ModuleParam::set;
  void set(std::string text) { setString(std::move(text), false); }
  // Warns when deprecated; nothing more when the text equals the held one; otherwise stores
  // it, lets the binding mirror it, marks the change and, unless silent, runs the callback
  // when the binding reported a change.
  void setString(std::string text, bool silent);

  // A copy of the text; without the lock, for the thread that sets it.
  std::string get() const { return value_; }

 private:
  friend class ModuleParamPublication;

  std::string value_;
  std::unique_ptr<ModuleValueRefBase<std::string>> binding_;
};

// A read-only parameter through which an advisor publishes a result wave. Its node is a
// timestamped `vqData<CoreAdvisorWave>` holding the wave, whose chunk header carries flag 16.
class ModuleParamCoreAdvisorWave final : public ModuleParam {
 public:
  // The read-only flag is added to `flags`; no binding, no range, no callback.
  ModuleParamCoreAdvisorWave(std::mutex& lock, std::string name, std::int32_t flags);

  std::shared_ptr<VqNode> makeNode() const override;
  std::string typeName() const override { return "VQAdvisorWave"; }
  void accept(detail::ModuleParamVisitor& visitor) override;
  // Numbers do not apply to a wave: both do nothing.
  void setInt(std::int64_t, bool) override {}
  void setDouble(double, bool) override {}

  using ModuleParam::set;
  // Warns when deprecated, takes the wave in under the lock and marks the change; no change
  // test, no callback. A wave handed over as an rvalue is moved in, and the one it replaces is
  // freed after the lock is released.
  void set(CoreAdvisorWave wave);
  // `set` of `waves[k]` on `params[k]` for every k, the waves taken in during one hold of the
  // lock (a ModuleParamPublication of waves alone): a reader that copies parameters under it
  // sees all of them old or all of them new. The waves are moved in, and `waves` holds the
  // ones replaced when this returns. Every parameter belongs to one module, and the spans have
  // one length (std::logic_error otherwise, nothing set).
  static void setTogether(std::span<ModuleParamCoreAdvisorWave* const> params, std::span<CoreAdvisorWave> waves);

  // The wave; without the lock, for the thread that sets it.
  const CoreAdvisorWave& get() const { return value_; }

 private:
  friend class ModuleParamPublication;

  CoreAdvisorWave value_;
};

// One publication of a module's results: values for several of its parameters, taken in during
// one hold of the module's parameter lock, so that a reader that copies parameters under it (a
// get of a wildcard path, a read) sees all of them old or all of them new.
//
// A caller must know: `add` keeps a reference to the caller's value, which must live until
// `publish`; `publish` swaps each value with its parameter's, so the caller's variables then
// hold the values replaced (to be freed outside the lock). Results are stored as module code
// stores them through the silent setters: an integer within its range (with the clamping
// warning), bindings updated, no change callback; a wave is always marked changed, an integer
// or a text only when it differs. Every parameter must belong to one module: `publish` throws
// std::logic_error otherwise, and stores nothing.
class ModuleParamPublication {
 public:
  void add(ModuleParamCoreAdvisorWave& param, CoreAdvisorWave& wave) { waves_.push_back({&param, &wave}); }
  void add(ModuleParamInt& param, std::int64_t& value) { integers_.push_back({&param, &value}); }
  void add(ModuleParamString& param, std::string& text) { texts_.push_back({&param, &text}); }

  void publish();

 private:
  template <class Param, class T>
  struct Entry {
    Param* param;
    T* value;
    bool changed = true;
  };

  std::vector<Entry<ModuleParamCoreAdvisorWave, CoreAdvisorWave>> waves_;
  std::vector<Entry<ModuleParamInt, std::int64_t>> integers_;
  std::vector<Entry<ModuleParamString, std::string>> texts_;
};

namespace detail {
// A vector value node of element type double holding `values`.
std::shared_ptr<VqNode> makeDoubleVectorNode(std::span<const double> values);
}  // namespace detail

// A parameter holding a vector of T (modules declare T = double; the set task also serves
// float and the unsigned integer types). Its node is a plain `vqData<CoreVectorData>` holding
// one vector value of element type double with the elements.
//
// A caller must know: `get` is for the thread that sets the parameter (the module's worker);
// any other thread reads with `copy`, which takes the parameter lock.
template <class T>
class ModuleParamVector final : public ModuleParam {
 public:
  ModuleParamVector(std::mutex& lock, std::string name, std::vector<T> value,
                    std::unique_ptr<ModuleValueRefBase<std::vector<T>>> binding, std::function<void()> onChange,
                    std::int32_t flags)
      : ModuleParam(lock, std::move(name), flags, std::move(onChange)),
        value_(std::move(value)),
        binding_(std::move(binding)) {}

  std::shared_ptr<VqNode> makeNode() const override {
    if constexpr (std::is_same_v<T, double>) {
      return detail::makeDoubleVectorNode(value_);
    } else {
      const std::vector<double> values(value_.begin(), value_.end());
      return detail::makeDoubleVectorNode(values);
    }
  }
  std::string typeName() const override { return "VQVectorData"; }
  void accept(detail::ModuleParamVisitor& visitor) override;
  bool isBound() const override { return binding_->bindsMember(); }
  // Every element takes the value; the length stays, nothing is marked, no callback runs.
  void setInt(std::int64_t value, bool) override { fill(static_cast<T>(value)); }
  void setDouble(double value, bool) override { fill(elementFromDouble(value)); }

  using ModuleParam::set;
  // Warns when deprecated; nothing more when the vector equals the held one (same length and
  // equal elements, where a NaN element never equals anything); otherwise stores it, lets the
  // binding take it, marks the change and runs the callback when the binding reported one.
  void set(std::vector<T> values) {
    warnIfDeprecated();
    if (equalsHeld(values)) return;
    bool bindingChanged = false;
    std::vector<T> previous;
    {
      std::lock_guard guard(lock());
      previous = std::exchange(value_, std::move(values));
      bindingChanged = binding_->assign(value_);
    }
    markChanged();
    if (bindingChanged) invokeCallbackOrRestore(value_, *binding_, std::move(previous));
  }

  // The vector; without the lock, for the thread that sets it.
  const std::vector<T>& get() const { return value_; }
  // A copy taken under the parameter lock, for any other thread.
  std::vector<T> copy() const {
    std::lock_guard guard(lock());
    return value_;
  }

 private:
  bool equalsHeld(const std::vector<T>& values) const {
    if (values.size() != value_.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // For floating-point elements a NaN compares unequal, so it always counts as a change.
      if (!(values[i] == value_[i])) return false;
    }
    return true;
  }

  static T elementFromDouble(double value) {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      return saturatingToUint64(value);
    } else if constexpr (std::is_integral_v<T>) {
      return static_cast<T>(saturatingToInt64(value));
    } else if constexpr (std::is_same_v<T, float>) {
      if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
      if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
      return static_cast<float>(value);
    } else {
      return value;
    }
  }

  void fill(T element) {
    std::lock_guard guard(lock());
    for (T& item : value_) item = element;
  }

  std::vector<T> value_;
  std::unique_ptr<ModuleValueRefBase<std::vector<T>>> binding_;
};

extern template class ModuleParamVector<double>;
extern template class ModuleParamVector<float>;
extern template class ModuleParamVector<std::uint64_t>;
extern template class ModuleParamVector<std::uint32_t>;
extern template class ModuleParamVector<std::uint16_t>;
extern template class ModuleParamVector<std::uint8_t>;

}  // namespace orvane

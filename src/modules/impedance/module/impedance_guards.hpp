#pragma once

// Scoped instrument settings of the impedance compensation. Each guard changes one setting for
// the duration of a measurement and puts back, when it ends, the value the instrument held
// before: also when an exception leaves the measurement. A restore never throws; a failed one
// is logged at warning severity and reported through the guard's failure callback, so the
// module can tell the user that the instrument was left changed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/device_type_code.hpp"
#include "modules/impedance/module/freq_limits.hpp"

namespace orvane {

class ClientSession;

// Told the warning text of a failed restore. May be empty.
using GuardFailureReport = std::function<void(const std::string&)>;

// The frequency limits of the open measurement, while the OPEN step is measured. Reads the
// instrument's eight four- and two-terminal entries first; when that fails it logs
// "SetOpenFreqLimits: failed to save original frequency limits. Will use default values.",
// writes nothing and restores nothing, so the instrument's own limits are never overwritten.
// A failure while writing the open limits writes back what was saved and rethrows.
class OpenFreqLimitsGuard {
 public:
  OpenFreqLimitsGuard(const std::string& device, ClientSession& session, GuardFailureReport report = {});
  ~OpenFreqLimitsGuard();
  OpenFreqLimitsGuard(const OpenFreqLimitsGuard&) = delete;
  OpenFreqLimitsGuard& operator=(const OpenFreqLimitsGuard&) = delete;

  // Whether the open limits are in effect (the originals could be read and the write went
  // through).
  bool active() const noexcept { return saved_.has_value(); }

 private:
  struct Saved {
    FreqLimitTable fourTerminal;
    FreqLimitTable twoTerminal;
  };
  void restore() noexcept;

  std::string device_;
  ClientSession& session_;
  GuardFailureReport report_;
  std::optional<Saved> saved_;
};

// Manual input ranges on a PZ instrument while a load is measured: "imps/0/auto/inputrange" 0
// and "sigins/0/autorange" 1; both go back to the values read before.
class AutoRangeGuard {
 public:
  AutoRangeGuard(const std::string& device, ClientSession& session, GuardFailureReport report = {});
  ~AutoRangeGuard();
  AutoRangeGuard(const AutoRangeGuard&) = delete;
  AutoRangeGuard& operator=(const AutoRangeGuard&) = delete;

 private:
  std::string device_;
  ClientSession& session_;
  GuardFailureReport report_;
  std::int64_t autoInputRange_;
  std::int64_t signalAutoRange_;
};

// The voltage input switched off on a PZ instrument for the two-terminal traces;
// other families are left alone. Switched back on only when it was on before.
class VoltageInputGuard {
 public:
  VoltageInputGuard(DeviceFamily family, const std::string& device, ClientSession& session,
                    GuardFailureReport report = {});
  ~VoltageInputGuard();
  VoltageInputGuard(const VoltageInputGuard&) = delete;
  VoltageInputGuard& operator=(const VoltageInputGuard&) = delete;

 private:
  std::string device_;
  ClientSession& session_;
  GuardFailureReport report_;
  bool switchedOff_ = false;
};

// Two-terminal impedance mode for the two-terminal traces; the mode read before goes back.
class ImpedanceModeGuard {
 public:
  ImpedanceModeGuard(const std::string& device, ClientSession& session, GuardFailureReport report = {});
  ~ImpedanceModeGuard();
  ImpedanceModeGuard(const ImpedanceModeGuard&) = delete;
  ImpedanceModeGuard& operator=(const ImpedanceModeGuard&) = delete;

 private:
  std::string device_;
  ClientSession& session_;
  GuardFailureReport report_;
  std::int64_t mode_;
};

}  // namespace orvane

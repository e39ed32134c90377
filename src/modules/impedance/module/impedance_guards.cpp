#include "modules/impedance/module/impedance_guards.hpp"

#include <exception>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

std::string limitPath(const std::string& device, bool raw, bool twoTerminal, std::size_t index, const char* leaf) {
  return "/" + device + (raw ? "/raw/impedance/calib/freqlimit" : "/system/impedance/freqlimit") +
         (twoTerminal ? "2T/" : "4T/") + std::to_string(index) + "/" + leaf;
}

// Called in the handler of the failure: the log line carries the exception's description, the
// module's report the text alone.
void reportFailure(const GuardFailureReport& report, const char* text) noexcept {
  ORVANE_LOG(warning) << text << ' ' << describeException(std::current_exception());
  if (!report) return;
  try {
    report(text);
  } catch (...) {
    // The report is a courtesy; the restore has been attempted either way.
  }
}

}  // namespace

OpenFreqLimitsGuard::OpenFreqLimitsGuard(const std::string& device, ClientSession& session, GuardFailureReport report)
    : device_(device), session_(session), report_(std::move(report)) {
  Saved saved;
  try {
    for (std::size_t i = 0; i < 8; ++i) {
      saved.fourTerminal[i].second = session_.getDouble(limitPath(device_, false, false, i, "freq"));
      saved.fourTerminal[i].first = session_.getDouble(limitPath(device_, false, false, i, "range"));
      saved.twoTerminal[i].second = session_.getDouble(limitPath(device_, false, true, i, "freq"));
      saved.twoTerminal[i].first = session_.getDouble(limitPath(device_, false, true, i, "range"));
    }
  } catch (const std::exception& e) {
    ORVANE_LOG(warning) << "SetOpenFreqLimits: failed to save original frequency limits. Will use default values.";
    ORVANE_LOG(debug) << "SetOpenFreqLimits: " << e.what();
    return;
  }
  saved_ = saved;
  try {
    const auto write = [&](bool twoTerminal, std::size_t i, const std::pair<double, double>& entry) {
      session_.setDouble(limitPath(device_, true, twoTerminal, i, "freq"), entry.second);
      session_.setDouble(limitPath(device_, true, twoTerminal, i, "range"), entry.first);
    };
    for (std::size_t i = 0; i < 3; ++i) write(false, i, openFreqLimits4T()[i]);
    for (std::size_t i = 0; i < 4; ++i) write(true, i, openFreqLimits2T()[i]);
    for (std::size_t i = 3; i < 8; ++i) {
      write(false, i, {0.0, 0.0});
      if (i >= 4) write(true, i, {0.0, 0.0});
    }
  } catch (...) {
    // Limits written so far must not outlive the failed set-up.
    restore();
    saved_.reset();
    throw;
  }
  ORVANE_LOG(debug) << "SetOpenFreqLimits: Successfully set frequency limits for open measurement.";
}

OpenFreqLimitsGuard::~OpenFreqLimitsGuard() {
  if (saved_) restore();
}

void OpenFreqLimitsGuard::restore() noexcept {
  try {
    for (std::size_t i = 0; i < 8; ++i) {
      session_.setDouble(limitPath(device_, true, false, i, "freq"), saved_->fourTerminal[i].second);
      session_.setDouble(limitPath(device_, true, false, i, "range"), saved_->fourTerminal[i].first);
      session_.setDouble(limitPath(device_, true, true, i, "freq"), saved_->twoTerminal[i].second);
      session_.setDouble(limitPath(device_, true, true, i, "range"), saved_->twoTerminal[i].first);
    }
    ORVANE_LOG(debug) << "SetOpenFreqLimits: Restored original Frequency limits.";
  } catch (...) {
    reportFailure(report_, "SetOpenFreqLimits: Could not restore original Frequency Limits to nodes.");
  }
}

AutoRangeGuard::AutoRangeGuard(const std::string& device, ClientSession& session, GuardFailureReport report)
    : device_(device), session_(session), report_(std::move(report)) {
  autoInputRange_ = session_.getInt("/" + device_ + "/imps/0/auto/inputrange");
  signalAutoRange_ = session_.getInt("/" + device_ + "/sigins/0/autorange");
  session_.setInt("/" + device_ + "/imps/0/auto/inputrange", 0);
  session_.setInt("/" + device_ + "/sigins/0/autorange", 1);
}

AutoRangeGuard::~AutoRangeGuard() {
  try {
    session_.setInt("/" + device_ + "/sigins/0/autorange", signalAutoRange_);
    session_.setInt("/" + device_ + "/imps/0/auto/inputrange", autoInputRange_);
  } catch (...) {
    reportFailure(report_, "Could not change back to auto mode after compensation.");
  }
}

VoltageInputGuard::VoltageInputGuard(DeviceFamily family, const std::string& device, ClientSession& session,
                                     GuardFailureReport report)
    : device_(device), session_(session), report_(std::move(report)) {
  if (family != DeviceFamily::PZ) return;
  const std::string path = "/" + device_ + "/sigins/0/on";
  const bool wasOn = session_.getInt(path) != 0;
  session_.setInt(path, 0);
  switchedOff_ = wasOn;
}

VoltageInputGuard::~VoltageInputGuard() {
  if (!switchedOff_) return;
  try {
    session_.setInt("/" + device_ + "/sigins/0/on", 1);
  } catch (...) {
    reportFailure(report_, "Could not turn voltage on after 2T compensation.");
  }
}

ImpedanceModeGuard::ImpedanceModeGuard(const std::string& device, ClientSession& session, GuardFailureReport report)
    : device_(device), session_(session), report_(std::move(report)) {
  mode_ = session_.getInt("/" + device_ + "/imps/0/mode");
  session_.setInt("/" + device_ + "/imps/0/mode", 1);
}

ImpedanceModeGuard::~ImpedanceModeGuard() {
  try {
    session_.setInt("/" + device_ + "/imps/0/mode", mode_);
  } catch (...) {
    reportFailure(report_, "Could not change impedance mode after compensation.");
  }
}

}  // namespace orvane

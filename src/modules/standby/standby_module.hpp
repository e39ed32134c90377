#pragma once

// A module that can be made, configured, subscribed and saved, but that does not measure in
// this build: execute is refused with a clear error instead of pretending to measure.

#include <memory>
#include <optional>
#include <string>

#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/module_save.hpp"

namespace orvane {

class LazyDeviceType;
struct VQEvent;

// The base of the scope, recorder and zoom-FFT modules. Its worker reads away whatever the
// session delivers for the module's subscriptions, so the session's queue stays short, and
// otherwise sleeps until a request comes: an idle module costs no CPU. Progress is 0.
//
// Its "save/..." parameters behave as every saving module's; what it saves holds no results.
//
// A caller must know: execute throws VQAPIException "The <name> module is not available in this
// build." after the module's own checks (`checkExecute`), and the module stays finished.
class StandbyModule : public BasicCoreModule {
 public:
  ~StandbyModule() override;

 protected:
  // `priority`: the thread priority the worker takes when it starts, or none to leave it as it
  // is. `saveFileName` and `saveLabel`: the default of "save/filename" and the module label of
  // the saved files.
  StandbyModule(std::string name, threading::ExceptionCarrier& carrier, ClientSession& session,
                const std::string& baseDirectory, std::string extraPath,
                std::optional<threading::ThreadPriority> priority, std::string saveFileName, std::string saveLabel);

  // Checks a module runs before refusing execute; throws what it finds wrong. Does nothing by
  // default.
  virtual void checkExecute();

 private:
  void onStart() override;
  void run() override;
  double doProgress() override { return 0.0; }
  void resetState() override;
  void readSpecifics(CoreNodeTree& tree) override;
  void saveNodesSpecifics(const CoreNodeTree& nodes, const std::string& chunkName, const SaveRequest& request,
                          LazyDeviceType& deviceType) override;
  bool requestWaiting();

  std::optional<threading::ThreadPriority> priority_;
  std::unique_ptr<VQEvent> event_;
  // Nothing is measured, so a save writes an empty result; the device type is the default.
  const CoreNodeTree noResults_;
  std::unique_ptr<LazyDeviceType> deviceType_;
  ModuleSave saving_;
};

}  // namespace orvane

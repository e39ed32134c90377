#pragma once

// A module that saves through ModuleSave: its results are whatever a test puts into them, and
// its worker does nothing but serve requests and run the save step.

#include <chrono>
#include <mutex>
#include <string>

#include "device/read_device_type.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/module_save.hpp"

namespace orvane::test {

class SavingModule final : public BasicCoreModule {
 public:
  static constexpr const char* kName = "savingModule";

  SavingModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
               std::string extra = "", std::string name = kName)
      : BasicCoreModule(name, carrier, session, baseDirectory, std::move(extra)),
        saving(*this, carrier, extraPath, this->baseDirectory, name, "saving") {}

  ~SavingModule() override { stop(); }

  // Replaces the results the next save takes.
  void setResults(CoreNodeTree tree) {
    std::lock_guard lock(resultsMutex_);
    results_ = std::move(tree);
  }

  using BasicCoreModule::baseDirectory;

  ModuleSave saving;

 private:
  void onStart() override { saving.start(*this); }

  void run() override {
    handleRequests();
    {
      std::lock_guard lock(resultsMutex_);
      saving.update(results_, deviceType_);
    }
    waitForRequests(std::chrono::milliseconds(200));
  }

  void readSpecifics(CoreNodeTree& tree) override {
    std::lock_guard lock(resultsMutex_);
    saving.saveOnRead(results_, deviceType_);
    for (const auto& [path, node] : results_) tree[path] = node;
  }

  void saveNodesSpecifics(const CoreNodeTree& nodes, const std::string& chunkName, const SaveRequest& request,
                          LazyDeviceType& deviceType) override {
    saving.saveChunk(nodes, chunkName, request, deviceType);
  }

  double doProgress() override { return 1.0; }

  std::mutex resultsMutex_;
  CoreNodeTree results_;
  LazyDeviceType deviceType_{DeviceType()};
};

}  // namespace orvane::test

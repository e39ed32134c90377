#pragma once

// A module that saves through ModuleSave: its results are whatever a test puts into them, and
// its worker does nothing but serve requests and run the save step.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "device/read_device_type.hpp"
#include "foundation/testing/eventually.hpp"
#include "foundation/threading/exception_carrier.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/module_save.hpp"
#include "session/client_session.hpp"

namespace orvane::test {

class SavingModule final : public BasicCoreModule {
 public:
  static constexpr const char* kName = "savingModule";

  // `device` names the device whose type the saves record, read through `session` when a save
  // first needs it; empty records the default type.
  SavingModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& baseDirectory,
               std::string extra = "", std::string name = kName, const std::string& device = "")
      : BasicCoreModule(name, carrier, session, baseDirectory, std::move(extra)),
        saving(*this, carrier, extraPath, this->baseDirectory, name, "saving"),
        deviceType_(device.empty() ? LazyDeviceType(DeviceType()) : LazyDeviceType(session, device)),
        savePath_("/" + name + "/save/save") {}

  ~SavingModule() override { stop(); }

  // Replaces the results the next save takes.
  void setResults(CoreNodeTree tree) {
    std::lock_guard lock(resultsMutex_);
    results_ = std::move(tree);
  }

  // Waits until save/save reads 0 again, that is until the save it started is written; false
  // when that did not happen within 10 s. A failed save throws from the read that collects it.
  bool waitUntilSaved() {
    return orvane::testing::eventually([this] { return getInt(savePath_) == 0; }, std::chrono::seconds(10));
  }

  // What save/save holds, read past the module's operations, which a held reader blocks.
  std::int64_t saveFlag() {
    std::lock_guard lock(paramMutex);
    return dynamic_cast<const ModuleParamInt&>(*params.at("/save/save")).get();
  }

  using BasicCoreModule::baseDirectory;
  // The worker's passes so far.
  std::atomic<std::uint64_t> passes{0};

  ModuleSave saving;
  // Set before `start`: the save thread is left for the test to start (`saving.start`).
  bool leaveSaveThreadStopped = false;

 private:
  void onStart() override {
    if (!leaveSaveThreadStopped) saving.start(*this);
  }

  void run() override {
    handleRequests();
    {
      std::lock_guard lock(resultsMutex_);
      saving.update(results_, deviceType_);
    }
    ++passes;
    waitForRequests(std::chrono::milliseconds(200));
  }

  // Saves on the reader's thread what the read returns, outside the results lock, as a module
  // whose results need no lock does: the worker's save step runs on meanwhile.
  void readSpecifics(CoreNodeTree& tree) override {
    CoreNodeTree results;
    {
      std::lock_guard lock(resultsMutex_);
      results = results_;
    }
    saving.saveOnRead(results, deviceType_);
    for (const auto& [path, node] : results) tree[path] = node;
  }

  void saveNodesSpecifics(const CoreNodeTree& nodes, const std::string& chunkName, const SaveRequest& request,
                          LazyDeviceType& deviceType) override {
    saving.saveChunk(nodes, chunkName, request, deviceType);
  }

  double doProgress() override { return 1.0; }

  std::mutex resultsMutex_;
  CoreNodeTree results_;
  LazyDeviceType deviceType_;
  const std::string savePath_;
};

}  // namespace orvane::test

#include "modules/standby/standby_module.hpp"

#include <chrono>

#include "device/read_device_type.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "samples/vq_event.hpp"
#include "session/client_session.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Events read in one go, so that a fast stream cannot hold the worker from its requests.
constexpr int kDrainLimit = 10000;

}  // namespace

StandbyModule::StandbyModule(std::string name, threading::ExceptionCarrier& carrier, ClientSession& session,
                             const std::string& baseDirectory, std::string extraPath,
                             std::optional<threading::ThreadPriority> priority, std::string saveFileName,
                             std::string saveLabel)
    : BasicCoreModule(std::move(name), carrier, session, baseDirectory, std::move(extraPath)),
      priority_(priority),
      event_(std::make_unique_for_overwrite<VQEvent>()),
      deviceType_(std::make_unique<LazyDeviceType>(DeviceType())),
      saving_(*this, carrier, this->extraPath, this->baseDirectory, std::move(saveFileName), std::move(saveLabel)) {}

StandbyModule::~StandbyModule() = default;

void StandbyModule::checkExecute() {}

void StandbyModule::onStart() {
  if (priority_) setPriorityOfCurrentThread(*priority_);
  saving_.start(*this);
}

void StandbyModule::readSpecifics(CoreNodeTree&) { saving_.saveOnRead(noResults_, *deviceType_); }

void StandbyModule::saveNodesSpecifics(const CoreNodeTree& nodes, const std::string& chunkName,
                                       const SaveRequest& request, LazyDeviceType& deviceType) {
  saving_.saveChunk(nodes, chunkName, request, deviceType);
}

void StandbyModule::resetState() {
  checkExecute();
  ORVANE_THROW(VQAPIException("The " + name() + " module is not available in this build."));
}

bool StandbyModule::requestWaiting() {
  return requestPending || finishOperation.isPending() || subscribeOperation.isPending() ||
         unsubscribeOperation.isPending() || executeOperation.isPending() || isStopped();
}

void StandbyModule::run() {
  handleRequests();
  saving_.update(noResults_, *deviceType_);
  if (subscriptions.empty()) {
    waitForRequests(100ms);
    return;
  }
  try {
    for (int i = 0; i < kDrainLimit && !requestWaiting(); ++i) {
      session().pollEvent(*event_, i == 0 ? 20 : 0);
      if (event_->valueType == 0) break;
    }
  } catch (const std::exception& e) {
    ORVANE_LOG(debug) << "The " << name() << " module could not read its session: " << e.what();
    waitForRequests(100ms);
  }
}

}  // namespace orvane

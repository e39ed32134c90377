#include "binmsg/buffer_releasing.hpp"

namespace orvane {

void ScatterBufferReleasing::releaseBuffers(
    MessageQueue& queue, const std::function<void(std::uint16_t bufferId)>& release) {
  auto runBegin = queue.begin();
  while (runBegin != queue.end()) {
    const std::uint16_t id = runBegin->bufferId;
    bool releasable = true;
    auto runEnd = runBegin;
    for (; runEnd != queue.end() && runEnd->bufferId == id; ++runEnd) {
      if (!runEnd->isConsumed() || runEnd->isReleased()) releasable = false;
    }
    if (releasable) {
      release(id);
      for (auto it = runBegin; it != runEnd; ++it) it->markReleased();
    }
    runBegin = runEnd;
  }
  while (!queue.empty() && queue.front().isReleased()) queue.pop_front();
}

}  // namespace orvane

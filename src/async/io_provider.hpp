#pragma once

namespace kj {
class Network;
class Timer;
}  // namespace kj

namespace orvane::kj_asio {

// How an event-loop thread hands out its kj network and timer.
//
// What a caller must know: the objects belong to the loop thread. Another thread may fetch the
// references (to store them in an object it builds), but calls into them only through an
// executor of that thread.
class IoProvider {
 public:
  virtual ~IoProvider() = default;
  virtual kj::Network& getNetwork() = 0;
  virtual kj::Timer& getTimer() = 0;
};

}  // namespace orvane::kj_asio

#pragma once

// The monitor in the end-to-end tests, its loop run by the test's own thread.

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "foundation/testing/eventually.hpp"
#include "monitor.hpp"

namespace orvane::brevixmon {

// Every device of the monitor's systems, by its id.
inline std::map<std::string, const Device*> devicesById(const Monitor& monitor) {
  std::map<std::string, const Device*> devices;
  for (const auto& system : monitor.systems()) {
    for (const auto& device : system->devices()) devices[device->id()] = device.get();
  }
  return devices;
}

// Runs `loop` until `condition` holds; false when it still does not after `limit`.
inline bool runLoopUntil(boost::asio::io_context& loop, const std::function<bool()>& condition,
                         std::chrono::seconds limit) {
  // Between two calls the loop ran out of work, which stops it.
  loop.restart();
  auto work = boost::asio::make_work_guard(loop);
  return orvane::testing::eventually(condition, limit, [&] { loop.run_for(std::chrono::milliseconds(20)); });
}

// Runs what is still queued on `loop` after the monitor is gone: the reports find it gone.
inline void drainLoop(boost::asio::io_context& loop) {
  loop.restart();
  loop.run();
}

}  // namespace orvane::brevixmon

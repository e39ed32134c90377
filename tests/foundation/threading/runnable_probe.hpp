#pragma once

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "foundation/threading/exception_carrier.hpp"
#include "foundation/threading/runnable.hpp"

namespace orvane::threading::testing {

// A one-shot gate workers block on until the test opens it. A test that needs a worker to be
// inside its loop body (not merely started) waits for it with `awaitWaiters`: a stop requested
// before the body is entered ends the loop without ever blocking.
class Gate {
public:
  void wait() {
    {
      std::lock_guard lock(mutex_);
      ++waiters_;
    }
    arrived_.notify_all();
    latch_.wait();
  }

  // Blocks until `count` threads have reached `wait`.
  void awaitWaiters(int count) {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return waiters_ >= count; });
  }

  void open() {
    if (!opened_.exchange(true)) latch_.count_down();
  }

private:
  std::latch latch_{1};
  std::atomic<bool> opened_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  int waiters_ = 0;
};

// A Runnable whose hooks the test scripts. It counts its hook calls, records the thread id of
// its loop and of its destruction, and signals `started` once `onStart` has run.
class ProbeRunnable : public Runnable {
public:
  struct Hooks {
    std::function<void(ProbeRunnable&)> onStart = {};
    std::function<void(ProbeRunnable&)> run = {};
    std::function<void()> onStop = {};
    // Called from the destructor with the destroying thread's id.
    std::function<void(pid_t)> destroyed = {};
  };

  ProbeRunnable(std::string name, ExceptionHandler& handler, std::chrono::milliseconds joinTimeout,
                Hooks hooks)
      : Runnable(std::move(name), handler, joinTimeout), hooks_(std::move(hooks)) {}

  ~ProbeRunnable() override {
    if (hooks_.destroyed) hooks_.destroyed(gettid());
  }

  std::atomic<int> starts{0};
  std::atomic<int> runs{0};
  std::atomic<int> stops{0};
  std::atomic<pid_t> loopThread{0};
  std::latch started{1};

  using Runnable::setPriorityOfCurrentThread;

protected:
  void onStart() override {
    loopThread = gettid();
    ++starts;
    if (hooks_.onStart) hooks_.onStart(*this);
    if (starts == 1) started.count_down();
  }

  void run() override {
    ++runs;
    if (hooks_.run) {
      hooks_.run(*this);
      return;
    }
    // Idle without spinning a core.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void onStop() override {
    ++stops;
    if (hooks_.onStop) hooks_.onStop();
  }

private:
  Hooks hooks_;
};

// Records every exception a worker hands over and lets the test wait for them.
class RecordingHandler : public ExceptionHandler {
public:
  void handle(const std::exception_ptr& exception) override {
    std::lock_guard lock(mutex_);
    exceptions_.push_back(exception);
    changed_.notify_all();
  }

  // Waits until at least `count` exceptions arrived; returns all of them.
  std::vector<std::exception_ptr> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return exceptions_.size() >= count; });
    return exceptions_;
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return exceptions_.size();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::exception_ptr> exceptions_;
};

}  // namespace orvane::threading::testing

#include "foundation/testing/log_pause.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>

#include "foundation/logging_internal.hpp"

namespace orvane::testing {

// Fed without a frontend lock: a held thread must not stop the other threads' logging.
class LogPause::Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
 public:
  Backend(logging::Severity severity, std::string text, std::size_t occurrence)
      : severity_(severity), text_(std::move(text)), remaining_(occurrence) {}

  void consume(const boost::log::record_view& record) {
    const auto severity = record["Severity"].extract<logging::Severity>();
    if (!severity || *severity != severity_) return;
    const auto message = record[boost::log::expressions::smessage];
    if (!message || message->find(text_) == std::string::npos) return;
    std::unique_lock lock(mutex_);
    if (released_ || remaining_ == 0 || --remaining_ != 0) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }

  bool waitUntilHeld(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return held_; });
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  const logging::Severity severity_;
  const std::string text_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t remaining_;
  bool held_ = false;
  bool released_ = false;
};

struct LogPause::Sink {
  boost::shared_ptr<Backend> backend;
  boost::shared_ptr<boost::log::sinks::unlocked_sink<Backend>> frontend;
};

LogPause::LogPause(logging::Severity severity, std::string text, std::size_t occurrence)
    : sink_(std::make_unique<Sink>()) {
  sink_->backend = boost::make_shared<Backend>(severity, std::move(text), occurrence);
  sink_->frontend = boost::make_shared<boost::log::sinks::unlocked_sink<Backend>>(sink_->backend);
  boost::log::core::get()->add_sink(sink_->frontend);
  logging::detail::addCaptureOutput();
}

LogPause::~LogPause() {
  release();
  logging::detail::removeCaptureOutput();
  boost::log::core::get()->remove_sink(sink_->frontend);
}

bool LogPause::waitUntilHeld(std::chrono::milliseconds limit) { return sink_->backend->waitUntilHeld(limit); }

void LogPause::release() { sink_->backend->release(); }

}  // namespace orvane::testing

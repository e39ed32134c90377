#include "foundation/testing/log_capture.hpp"

#include <algorithm>
#include <mutex>

#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>

#include "foundation/logging_internal.hpp"

namespace orvane::testing {

class LogCapture::Backend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
 public:
  void consume(const boost::log::record_view& record) {
    const auto severity = record["Severity"].extract<logging::Severity>();
    if (!severity) return;
    const auto message = record[boost::log::expressions::smessage];
    std::lock_guard lock(mutex_);
    records_.push_back({*severity, message ? *message : std::string()});
  }

  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

struct LogCapture::Sink {
  boost::shared_ptr<Backend> backend = boost::make_shared<Backend>();
  boost::shared_ptr<boost::log::sinks::synchronous_sink<Backend>> frontend =
      boost::make_shared<boost::log::sinks::synchronous_sink<Backend>>(backend);
};

LogCapture::LogCapture() : sink_(std::make_unique<Sink>()) {
  boost::log::core::get()->add_sink(sink_->frontend);
  logging::detail::addCaptureOutput();
}

LogCapture::~LogCapture() {
  logging::detail::removeCaptureOutput();
  boost::log::core::get()->remove_sink(sink_->frontend);
}

std::vector<LogCapture::Record> LogCapture::records() const { return sink_->backend->records(); }

std::size_t LogCapture::count(logging::Severity severity, std::string_view text) const {
  const auto all = records();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Record& r) {
    return r.severity == severity && r.message.find(text) != std::string::npos;
  }));
}

std::size_t LogCapture::countExactly(logging::Severity severity, std::string_view message) const {
  const auto all = records();
  return static_cast<std::size_t>(std::count_if(
      all.begin(), all.end(), [&](const Record& r) { return r.severity == severity && r.message == message; }));
}

void LogCapture::clear() { sink_->backend->clear(); }

}  // namespace orvane::testing

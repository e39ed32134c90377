#include "async/task_sets.hpp"

#include "foundation/logging.hpp"

namespace orvane::kj_asio {

void DestructorCatcher::logDestructorFailure(const std::exception& e) noexcept {
  try {
    ORVANE_LOG(debug) << "Caught unexpected exception in DestructorCatcher: " << e.what();
  } catch (...) {
  }
}

LoggingTaskSet::LoggingTaskSet() : tasks_(handler_) {}

void LoggingTaskSet::fireAndForget(Hopefully<void> task, const std::string& description) {
  tasks_.add(std::move(task).catch_([description](const VQException& e) {
    ORVANE_LOG(trace) << "An exception occurred when executing " << description << ": "
                      << describeException(e);
  }));
}

void LoggingTaskSet::fireAndForget(kj::Promise<void> task, const std::string& description) {
  tasks_.add(task.catch_([description](kj::Exception&& e) {
    ORVANE_LOG(trace) << "An exception occurred when executing " << description << ": "
                      << kjDescription(e);
  }));
}

void LoggingTaskSet::LoggingErrorHandler::taskFailed(kj::Exception&& exception) {
  kj::throwFatalException(kj::mv(exception));
}

GarbageCollector::GarbageCollector() : tasks_(handler_) {}

void GarbageCollector::ErrorHandler::taskFailed(kj::Exception&& exception) {
  kj::throwFatalException(kj::mv(exception));
}

}  // namespace orvane::kj_asio

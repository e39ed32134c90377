#include "capi/exception_barrier.hpp"

#include <new>

#include <boost/exception/diagnostic_information.hpp>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane {

namespace {

void logCaught(const char* heading) {
  LogRecordStream record(logging::error);
  if (record) record.stream() << heading << boost::current_exception_diagnostic_information(true);
}

void storeMessage(std::string* target, const char* text) {
  if (target != nullptr) *target = text;
}

}  // namespace

::VQResult_enum callWithExceptionBarrier(const std::function<void()>& work, std::string* message) noexcept {
  try {
    try {
      work();
      return ::VQ_SUCCESS;
    } catch (const ClientException& e) {
      storeMessage(message, e.what());
      return static_cast<::VQResult_enum>(e.code());
    } catch (const VQException& e) {
      logCaught("Caught VQException:\n");
      storeMessage(message, e.what());
      return static_cast<::VQResult_enum>(e.code());
    } catch (const std::bad_alloc& e) {
      logCaught("Caught std::bad_alloc exception:\n");
      storeMessage(message, e.what());
      return ::VQ_ERROR_MALLOC;
    } catch (const std::exception& e) {
      logCaught("Caught std exception:\n");
      storeMessage(message, e.what());
      return ::VQ_ERROR_GENERAL;
    } catch (...) {
      logCaught("Caught unknown exception:\n");
      storeMessage(message, "Unknown error");
      return ::VQ_ERROR_GENERAL;
    }
  } catch (...) {
    return ::VQ_ERROR_GENERAL;  // logging or storing the message failed
  }
}

}  // namespace orvane

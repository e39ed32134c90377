#include "foundation/exceptions.hpp"

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>
#include <fmt/format.h>

namespace orvane {

VQException::VQException() : message_("VQException") {}

VQException::VQException(std::string message) : message_(std::move(message)) {}

VQException::VQException(std::string message, std::int32_t code)
    : message_(std::move(message)), code_(code) {}

const char* VQException::what() const noexcept { return message_.c_str(); }

ClientException::ClientException(std::string_view typeName, std::int32_t code)
    : VQAPIException(
          fmt::format("{} with status code: {}. {}.", typeName, code, getResultCodeMessage(code)),
          code) {}

ClientException::ClientException(std::string_view typeName, std::int32_t code,
                                 std::string_view extended)
    : VQAPIException(fmt::format("{} with status code: {} - {}. Extended information: {}",
                                 typeName, code, getResultCodeMessage(code), extended),
                     code) {}

ApiInvalidKeywordException::ApiInvalidKeywordException(std::string_view keyword)
    : ClientException("VQAPIInvalidKeywordException", VQ_WARNING_INVALID_KEYWORD,
                      fmt::format("Keyword '{}'.", keyword)) {}

ApiNotFoundException::ApiNotFoundException(std::string_view nodePath)
    : ClientException("VQAPINotFoundException", VQ_WARNING_NOT_FOUND,
                      fmt::format("Path '{}'.", nodePath)) {}

ApiTypeMismatchException::ApiTypeMismatchException(std::string_view nodePath)
    : ClientException("VQAPITypeMismatchException", VQ_ERROR_NOT_SUPPORTED,
                      fmt::format("Path '{}'.", nodePath)) {}

namespace {

constexpr int kMaxNestingDepth = 512;

// The exception nested in `e` (boost::errinfo_nested_exception), or null when there is none.
std::exception_ptr nestedException(const boost::exception* e) {
  if (e == nullptr) return nullptr;
  const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(*e);
  if (nested == nullptr || !*nested) return nullptr;
  try {
    boost::rethrow_exception(*nested);
  } catch (...) {
    return std::current_exception();
  }
}

std::exception_ptr nestedException(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const boost::exception& e) {
    return nestedException(&e);
  } catch (...) {
  }
  return nullptr;
}

std::string describeObject(const std::exception& e) {
  const auto* vq = dynamic_cast<const VQException*>(&e);
  if (vq == nullptr) return std::string("Exception: ") + e.what();
  std::string text = "Exception: " + vq->message();
  const char* const* file = boost::get_error_info<boost::throw_file>(*vq);
  const int* line = boost::get_error_info<boost::throw_line>(*vq);
  if (file != nullptr && *file != nullptr && line != nullptr && *line != -1) {
    text += fmt::format("\nSource: {}:{}", relativeSourcePath(*file), *line);
  }
  return text;
}

std::string describeInnermost(std::exception_ptr current, int depth) {
  for (; depth < kMaxNestingDepth; ++depth) {
    std::exception_ptr nested = nestedException(current);
    if (!nested) break;
    current = std::move(nested);
  }
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return describeObject(e);
  } catch (...) {
    return "Exception: <unknown exception type>";
  }
}

}  // namespace

std::string describeException(const std::exception_ptr& e) {
  if (!e) return "Exception: <unknown exception type>";
  try {
    return describeInnermost(e, 0);
  } catch (...) {
    // Only running out of memory gets here; a description must never throw.
    return "Exception: <unknown exception type>";
  }
}

std::string describeException(const std::exception& e) {
  try {
    std::exception_ptr nested = nestedException(dynamic_cast<const boost::exception*>(&e));
    if (nested) return describeInnermost(std::move(nested), 1);
    return describeObject(e);
  } catch (...) {
    return "Exception: <unknown exception type>";
  }
}

std::string relativeSourcePath(std::string_view path) {
  const bool absolute = !path.empty() && (path.front() == '/' || path.front() == '\\' ||
                                          (path.size() > 1 && path[1] == ':'));
  if (absolute) return std::string(path);
  while (true) {
    if (path.starts_with("./")) {
      path.remove_prefix(2);
    } else if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else {
      break;
    }
  }
  return std::string(path);
}

std::int32_t deviceStatusToResult(std::uint16_t status) {
  if (status <= 21) return VQ_ERROR_DEVICE_FIRST + status;
  if (status == 0xFFFE) return VQ_ERROR_DEVICE_TOO_MANY_PENDING;
  if (status == 0xFFFF) return VQ_ERROR_DEVICE_NACK_WITHOUT_PAYLOAD;
  return VQ_ERROR_SERVER_INTERNAL;
}

namespace detail {
#define ORVANE_INSTANTIATE_THROW(E) \
  template void throwWithLocation<E>(const E&, const boost::source_location&)
ORVANE_INSTANTIATE_THROW(VQException);
ORVANE_INSTANTIATE_THROW(VQAPIException);
ORVANE_INSTANTIATE_THROW(VQDeviceException);
ORVANE_INSTANTIATE_THROW(VQIOException);
ORVANE_INSTANTIATE_THROW(VQIllegalPathException);
ORVANE_INSTANTIATE_THROW(VQInternalException);
ORVANE_INSTANTIATE_THROW(VQOutOfRangeException);
ORVANE_INSTANTIATE_THROW(VQTimeoutException);
ORVANE_INSTANTIATE_THROW(VQTypeMismatchException);
ORVANE_INSTANTIATE_THROW(ApiConnectionException);
ORVANE_INSTANTIATE_THROW(ApiInternalException);
ORVANE_INSTANTIATE_THROW(ApiNotFoundException);
ORVANE_INSTANTIATE_THROW(ApiServerException);
ORVANE_INSTANTIATE_THROW(ApiTimeoutException);
#undef ORVANE_INSTANTIATE_THROW
}  // namespace detail

}  // namespace orvane

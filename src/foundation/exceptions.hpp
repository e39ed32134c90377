#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include <boost/assert/source_location.hpp>
#include <boost/exception/exception.hpp>
#include <boost/throw_exception.hpp>

#include "foundation/result_codes.hpp"

namespace orvane {

// Base of every error the system's own logic reports: a plain English message, a result code
// (VQResult_enum, "Error (general)" unless a constructor says otherwise) and, once thrown with
// ORVANE_THROW, the source location of the throw. Always throw through ORVANE_THROW so that the
// location is attached and the object can cross threads in an exception pointer.
class VQException : public std::exception, public boost::exception {
 public:
  // Message "VQException", code 0x8000.
  VQException();
  explicit VQException(std::string message);
  VQException(std::string message, std::int32_t code);

  // The message given to the constructor; the throw location is not part of it.
  const char* what() const noexcept override;

  const std::string& message() const noexcept { return message_; }
  std::int32_t code() const noexcept { return code_; }

 private:
  std::string message_;
  std::int32_t code_ = VQ_ERROR_GENERAL;
};

// Misuse of the API layer, e.g. "Accessing last data chunk on empty data.".
class VQAPIException : public VQException {
 public:
  explicit VQAPIException(std::string message) : VQException(std::move(message)) {}
  VQAPIException(std::string message, std::int32_t code) : VQException(std::move(message), code) {}
};

// Declares a subclass that only takes a message (code 0x8000).
#define ORVANE_DECLARE_MESSAGE_EXCEPTION(Name, Base)                            \
  class Name : public Base {                                                    \
   public:                                                                      \
    explicit Name(std::string message) : Base(std::move(message)) {}           \
  }

// Declares a subclass whose default message is its own class name (code 0x8000).
#define ORVANE_DECLARE_NAMED_EXCEPTION(Name, Base)                              \
  class Name : public Base {                                                    \
   public:                                                                      \
    Name() : Base(#Name) {}                                                     \
    explicit Name(std::string message) : Base(std::move(message)) {}           \
  }

ORVANE_DECLARE_MESSAGE_EXCEPTION(VQAWGCompilerException, VQException);  // sequencer compilation
ORVANE_DECLARE_MESSAGE_EXCEPTION(VQDeviceException, VQException);       // device-level failures
ORVANE_DECLARE_MESSAGE_EXCEPTION(VQIOException, VQException);           // transport input/output
ORVANE_DECLARE_MESSAGE_EXCEPTION(VQIOConnectionResetException, VQIOException);  // reset by peer
ORVANE_DECLARE_MESSAGE_EXCEPTION(VQIOInternalException, VQIOException);  // internal transport
ORVANE_DECLARE_MESSAGE_EXCEPTION(VQIllegalPathException, VQException);   // malformed node path
ORVANE_DECLARE_NAMED_EXCEPTION(VQInterruptException, VQException);       // stopped by request
ORVANE_DECLARE_NAMED_EXCEPTION(VQOutOfRangeException, VQException);      // value or index range
ORVANE_DECLARE_NAMED_EXCEPTION(VQSocketException, VQException);          // socket failures
ORVANE_DECLARE_MESSAGE_EXCEPTION(VQTimeoutException, VQException);       // asynchronous time-outs
ORVANE_DECLARE_MESSAGE_EXCEPTION(VQTypeMismatchException, VQException);  // value of the wrong type
ORVANE_DECLARE_MESSAGE_EXCEPTION(VQVersionException, VQException);       // incompatible versions

#undef ORVANE_DECLARE_MESSAGE_EXCEPTION
#undef ORVANE_DECLARE_NAMED_EXCEPTION

// Internal errors; code 0x800F.
class VQInternalException : public VQException {
 public:
  explicit VQInternalException(std::string message)
      : VQException(std::move(message), VQ_ERROR_SERVER_INTERNAL) {}
};

// An error of the client API. Its message is composed from a type name, the code (in decimal),
// the code's text from the result-code table and optional extended information:
//   "<type> with status code: <code>. <text>."                              without extension,
//   "<type> with status code: <code> - <text>. Extended information: <x>"   with extension.
class ClientException : public VQAPIException {
 public:
  ClientException(std::string_view typeName, std::int32_t code);
  ClientException(std::string_view typeName, std::int32_t code, std::string_view extended);
};

class ApiCommandException : public ClientException {
 public:
  ApiCommandException() : ClientException("VQAPICommandException", VQ_ERROR_COMMAND) {}
};

class ApiConnectionException : public ClientException {
 public:
  ApiConnectionException() : ClientException("VQAPIConnectionException", VQ_ERROR_CONNECTION) {}
  explicit ApiConnectionException(std::string_view extended)
      : ClientException("VQAPIConnectionException", VQ_ERROR_CONNECTION, extended) {}
};

class ApiInternalException : public ClientException {
 public:
  ApiInternalException() : ClientException("VQAPIInternalException", VQ_ERROR_SERVER_INTERNAL) {}
  explicit ApiInternalException(std::string_view extended)
      : ClientException("VQAPIInternalException", VQ_ERROR_SERVER_INTERNAL, extended) {}
};

// A keyword that could not be resolved; extended information "Keyword '<keyword>'.".
class ApiInvalidKeywordException : public ClientException {
 public:
  explicit ApiInvalidKeywordException(std::string_view keyword);
};

class ApiLengthException : public ClientException {
 public:
  ApiLengthException() : ClientException("VQAPILengthException", VQ_ERROR_LENGTH) {}
  explicit ApiLengthException(std::string_view extended)
      : ClientException("VQAPILengthException", VQ_ERROR_LENGTH, extended) {}
};

class ApiLevelException : public ClientException {
 public:
  ApiLevelException() : ClientException("VQAPILevelException", VQ_ERROR_CONNECTION) {}
};

// A node path that does not exist; extended information "Path '<path>'.".
class ApiNotFoundException : public ClientException {
 public:
  explicit ApiNotFoundException(std::string_view nodePath);
};

// Samples were lost; code 0x8021, which the result-code table has no text for.
class ApiSampleLossException : public ClientException {
 public:
  explicit ApiSampleLossException(std::string_view extended)
      : ClientException("VQAPISampleLossException", VQ_ERROR_SAMPLE_LOSS, extended) {}
};

// A refusal reported by the data server; carries exactly the server's code.
class ApiServerException : public ClientException {
 public:
  explicit ApiServerException(std::int32_t code) : ClientException("VQAPIServerException", code) {}
  ApiServerException(std::int32_t code, std::string_view extended)
      : ClientException("VQAPIServerException", code, extended) {}
};

class ApiTimeoutException : public ClientException {
 public:
  ApiTimeoutException() : ClientException("VQAPITimeoutException", VQ_ERROR_TIMEOUT) {}
};

// A value of the wrong type at a node; extended information "Path '<path>'.".
class ApiTypeMismatchException : public ClientException {
 public:
  explicit ApiTypeMismatchException(std::string_view nodePath);
};

// The one-line (two-line with a location) description of an exception used in logs:
// "Exception: <message>" and, for a VQException thrown with a location,
// "\nSource: <file relative to the source root>:<line>". An exception that carries a nested
// exception (boost::errinfo_nested_exception) is described by its innermost one (at most 512
// levels are followed). Never throws on account of the exception it describes.
std::string describeException(const std::exception& e);
std::string describeException(const std::exception_ptr& e);

// A throw location's file path as it is shown: absolute paths ('/', '\' or a drive letter)
// unchanged; a relative path (the build writes source paths relative to the source root) with
// leading "./" and "../" segments removed.
std::string relativeSourcePath(std::string_view path);

// Maps a 16-bit device status word of a vector transfer to a result code: 0 to 21 give 0x9000
// plus the status, 0xFFFF gives 0x9101, 0xFFFE gives 0x9102, anything else 0x800F.
std::int32_t deviceStatusToResult(std::uint16_t status);

// Runs its action exactly once, when it is destroyed, whatever way the scope is left. The action
// must not throw: a throwing action ends the program. An empty action does nothing.
class DeferredAction {
 public:
  explicit DeferredAction(std::function<void()> action) : action_(std::move(action)) {}
  ~DeferredAction() {
    if (action_) action_();
  }

  DeferredAction(const DeferredAction&) = delete;
  DeferredAction& operator=(const DeferredAction&) = delete;

 private:
  std::function<void()> action_;
};

namespace detail {

// Throws `e` wrapped by boost so that it carries `location` and can be copied into an exception
// pointer. Out of line for the classes of this header.
template <class E>
[[noreturn]] void throwWithLocation(const E& e, const boost::source_location& location) {
  boost::throw_exception(e, location);
}

#define ORVANE_EXTERN_THROW(E) \
  extern template void throwWithLocation<E>(const E&, const boost::source_location&)
ORVANE_EXTERN_THROW(VQException);
ORVANE_EXTERN_THROW(VQAPIException);
ORVANE_EXTERN_THROW(VQDeviceException);
ORVANE_EXTERN_THROW(VQIOException);
ORVANE_EXTERN_THROW(VQIllegalPathException);
ORVANE_EXTERN_THROW(VQInternalException);
ORVANE_EXTERN_THROW(VQOutOfRangeException);
ORVANE_EXTERN_THROW(VQTimeoutException);
ORVANE_EXTERN_THROW(VQTypeMismatchException);
ORVANE_EXTERN_THROW(ApiConnectionException);
ORVANE_EXTERN_THROW(ApiInternalException);
ORVANE_EXTERN_THROW(ApiNotFoundException);
ORVANE_EXTERN_THROW(ApiServerException);
ORVANE_EXTERN_THROW(ApiTimeoutException);
#undef ORVANE_EXTERN_THROW

}  // namespace detail
}  // namespace orvane

// Throws an exception object with the current source location attached:
//   ORVANE_THROW(VQException("Something went wrong."));
// The object is caught as its own class or any base, and keeps message, code and location when
// it travels through an exception pointer.
#define ORVANE_THROW(exception) ::orvane::detail::throwWithLocation((exception), BOOST_CURRENT_LOCATION)

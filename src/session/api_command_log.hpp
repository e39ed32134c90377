#pragma once

#include <boost/signals2/signal.hpp>

#include <complex>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "session/api_command_info.hpp"

namespace orvane {

// The texts of one command-log style: command words, separators and the header lines.
class LogFormatter {
 public:
  virtual ~LogFormatter() = default;
  // "# Log sequence recorded on " and the local time.
  virtual std::string header() = 0;
  virtual std::string moduleHeader(const std::string& moduleName) = 0;
  virtual std::string connectionLine(const std::string& host, std::uint16_t port,
                                     VQAPIVersion_enum apiLevel) = 0;
  virtual std::string unusedSlot4() = 0;
  virtual std::string valueSeparator() = 0;
  virtual std::string text(const std::string& text) = 0;
  virtual std::string commandWord(std::uint32_t type) = 0;
  virtual std::string moduleCommandWord(std::uint32_t type) = 0;
  virtual std::string argumentSeparator() = 0;
  virtual std::string itemBegin() = 0;
  virtual std::string itemEnd() = 0;
  virtual std::string itemIndent() = 0;
  virtual std::string unusedSlot13() = 0;
  virtual std::string lineEnd() = 0;
  virtual std::string unusedSlot15() = 0;
  virtual std::string complexText(const std::complex<double>& value) = 0;
};

// The telnet command style: "set <path> <value>", "? <path>", "ls ...", and "# ..." lines for
// commands that have no telnet word.
class LogFormatterTelnet final : public LogFormatter {
 public:
  // Throws std::runtime_error "could not convert calendar time to local time" when the local
  // time cannot be had.
  std::string header() override;
  // Also records whether the module is logged (`isLoggedModule`).
  std::string moduleHeader(const std::string& moduleName) override;
  std::string connectionLine(const std::string&, std::uint16_t, VQAPIVersion_enum) override { return {}; }
  std::string unusedSlot4() override { return {}; }
  std::string valueSeparator() override { return " "; }
  std::string text(const std::string& text) override { return text; }
  std::string commandWord(std::uint32_t type) override;
  std::string moduleCommandWord(std::uint32_t type) override;
  std::string argumentSeparator() override { return " "; }
  std::string itemBegin() override { return "["; }
  std::string itemEnd() override { return "]"; }
  std::string itemIndent() override { return std::string(9, ' '); }
  std::string unusedSlot13() override { return " "; }
  std::string lineEnd() override { return {}; }
  std::string unusedSlot15() override { return {}; }
  std::string complexText(const std::complex<double>& value) override;

  bool moduleLogging() const { return moduleLogging_; }

 private:
  bool moduleLogging_ = true;
};

// False for the modules whose commands are not logged ("awgModule", "multiDeviceSyncModule").
bool isLoggedModule(const std::string& moduleName);

// "vector_<element type name>_<count>", the stand-in of a vector write's data in the log.
std::string makeVectorDummyVar(const VectorParams& params);

// Writes command records as lines of text to a stream, filtered by a mask of command-type
// bits. What a caller must know: as constructed the mask is 0, so nothing is written; no
// operation of the system sets it (tests reach it through `ApiCommandLogTesting`). A stream
// in the bad state turns every record into a no-op.
class ApiCommandLogWriter {
 public:
  ApiCommandLogWriter(std::ostream* out, std::unique_ptr<LogFormatter> formatter);

  void writeCommand(std::uint32_t type);
  void writeNumber(std::uint32_t type, std::int64_t value);
  void writeTimed(std::uint32_t type, double value, std::int64_t integer);
  void writeText(std::uint32_t type, const std::string& text);
  template <class T>
  void writeValue(std::uint32_t type, const std::string& path, const T& value);
  template <class T>
  void writeTransactionItem(std::uint32_t type, const std::string& path, const T& value);
  void beginTransaction(std::uint32_t type);
  // Remembers the server for the header; writes nothing.
  void setConnection(const std::string& host, std::uint16_t port, VQAPIVersion_enum apiLevel);

  void writeLine(const std::string& text, bool newline);
  void writeHeaderIfPending();

  // Every text put through writeLine, as written.
  boost::signals2::signal<void(std::string)> lineWritten;

 private:
  friend class ApiCommandLogTesting;

  // The common filter of every writing operation.
  bool admits(std::uint32_t type) const;
  std::string valueText(unsigned int value);
  std::string valueText(long long value);
  std::string valueText(double value);
  std::string valueText(const std::complex<double>& value);
  std::string valueText(const std::string& value);
  std::string valueText(const VectorParams& value);

  struct Connection {
    VQAPIVersion_enum apiLevel;
    std::uint16_t port;
    std::string host;
  };

  std::ostream* out_;
  std::uint32_t mask_ = 0;
  std::unique_ptr<LogFormatter> formatter_;
  bool headerPending_ = true;
  std::uint32_t suspended_ = 0;
  bool firstTransactionItem_ = true;
  std::optional<Connection> connection_;
};

// The command-log sink: a file (not opened by the constructor) and its writer.
class ApiCommandLogFileStream final : public ApiCommandInfoSink {
 public:
  ApiCommandLogFileStream();
  void consume(const ApiCommandInfo& info) override { info.accept(writer_); }

 private:
  friend class ApiCommandLogTesting;

  std::ofstream file_;
  ApiCommandLogWriter writer_;
};

}  // namespace orvane

#include "session/api_command_log.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <bit>
#include <cstdio>
#include <sstream>

#include "foundation/text_utils.hpp"

namespace orvane {

namespace {

std::string localTimeText() {
  // Throws std::runtime_error "could not convert calendar time to local time" on failure.
  return formatTimestamp(boost::posix_time::second_clock::local_time(), false);
}

std::string printfG9(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

std::string LogFormatterTelnet::header() { return "# Log sequence recorded on " + localTimeText(); }

std::string LogFormatterTelnet::moduleHeader(const std::string& moduleName) {
  moduleLogging_ = isLoggedModule(moduleName);
  return "# Starting module " + moduleName + " on " + localTimeText();
}

std::string LogFormatterTelnet::commandWord(std::uint32_t type) {
  switch (type) {
    case kApiSetDouble: case kApiSetInt: case kApiSetByte: case kApiSetString:
    case kApiSetComplex: case kApiSetVector:
      return "set";
    case kApiSyncSetDouble: case kApiSyncSetInt: case kApiSyncSetByte: case kApiSyncSetString:
      return "syncSet";
    case kApiGetDouble: case kApiGetInt: case kApiGetByte: case kApiGetString:
    case kApiGetDemodSample: case kApiGetDioSample: case kApiGetAuxInSample: case kApiGetComplex:
    case kApiGetNodes:
      return "?";
    case kApiListNodes: return "ls";
    case kApiSubscribe: return "subs";
    case kApiUnsubscribe: return "unsubs";
    case kApiGetAsEvent: return "# getAsEvent";
    case kApiUpdateDevices: return "update";
    case kApiPollEvent: return "# pollEvent";
    case kApiPoll: return "# poll";
    case kApiConnectDevice: return "# connectDevice";
    case kApiDisconnectDevice: return "# disconnectDevice";
    case kApiSync: return "# sync";
    case kApiEchoDevice: return "# echoDevice";
    default: return "# unknown";
  }
}

std::string LogFormatterTelnet::moduleCommandWord(std::uint32_t type) {
  switch (type) {
    case 1: case 2: case 4: case 8: case 0x10000000: return "# module set";
    case 16: case 32: case 64: case 128: return "# module get";
    case 256: return "# module subscribe";
    case 512: return "# module unsubscribe";
    case 4096: return "# module execute";
    case 8192: return "# module start";
    case 0x4000: return "# module finish";
    case 0x8000: return "# module stop";
    case 0x10000: return "# module trigger";
    case 0x20000: return "# module save";
    case 0x40000: return "# module read";
    case 0x100000: return "# module finished";
    case 0x200000: return "# module stopped";
    case 0x400000: return "# module progress";
    default: return "# module unknown";
  }
}

std::string LogFormatterTelnet::complexText(const std::complex<double>& value) {
  std::ostringstream text;
  text << value.real() << " + " << value.imag() << "i";
  return text.str();
}

bool isLoggedModule(const std::string& moduleName) {
  return moduleName != "awgModule" && moduleName != "multiDeviceSyncModule";
}

std::string makeVectorDummyVar(const VectorParams& params) {
  static constexpr const char* kNames[] = {"uint8", "uint16", "uint32", "uint64", "float",
                                           "double", "asciiz", "complex_float", "complex_double"};
  const auto code = static_cast<std::uint32_t>(params.elementType);
  const char* name = code < std::size(kNames) ? kNames[code] : "unknown";
  return std::string("vector_") + name + "_" + std::to_string(params.count);
}

ApiCommandLogWriter::ApiCommandLogWriter(std::ostream* out, std::unique_ptr<LogFormatter> formatter)
    : out_(out), formatter_(std::move(formatter)) {}

bool ApiCommandLogWriter::admits(std::uint32_t type) const {
  if (suspended_ != 0 || out_ == nullptr || out_->bad()) return false;
  if (type == 0) return true;
  // The highest set bit decides, so the transaction kinds pass under their shared bit.
  return (mask_ & std::bit_floor(type)) != 0;
}

void ApiCommandLogWriter::writeCommand(std::uint32_t type) {
  if (!admits(type)) return;
  writeHeaderIfPending();
  writeLine(formatter_->commandWord(type) + formatter_->lineEnd(), true);
}

void ApiCommandLogWriter::writeNumber(std::uint32_t type, std::int64_t value) {
  if (!admits(type)) return;
  writeHeaderIfPending();
  writeLine(formatter_->commandWord(type) + formatter_->argumentSeparator() + std::to_string(value) +
                formatter_->lineEnd(),
            true);
}

void ApiCommandLogWriter::writeTimed(std::uint32_t type, double value, std::int64_t integer) {
  if (!admits(type)) return;
  writeHeaderIfPending();
  writeLine(formatter_->commandWord(type) + formatter_->argumentSeparator() +
                formatFixedWidth(value, false, "", 9).value + formatter_->valueSeparator() +
                std::to_string(integer) + formatter_->lineEnd(),
            true);
}

void ApiCommandLogWriter::writeText(std::uint32_t type, const std::string& text) {
  if (!admits(type)) return;
  writeHeaderIfPending();
  writeLine(formatter_->commandWord(type) + formatter_->argumentSeparator() + formatter_->text(text) +
                formatter_->lineEnd(),
            true);
}

template <class T>
void ApiCommandLogWriter::writeValue(std::uint32_t type, const std::string& path, const T& value) {
  if (!admits(type)) return;
  writeHeaderIfPending();
  writeLine(formatter_->commandWord(type) + formatter_->argumentSeparator() + formatter_->text(path) +
                formatter_->valueSeparator() + valueText(value) + formatter_->lineEnd(),
            true);
}

template <class T>
void ApiCommandLogWriter::writeTransactionItem(std::uint32_t type, const std::string& path,
                                               const T& value) {
  if (!admits(type)) return;
  writeHeaderIfPending();
  std::string line =
      firstTransactionItem_ ? std::string() : formatter_->valueSeparator() + "\n" + formatter_->itemIndent();
  line += formatter_->itemBegin() + formatter_->text(path) + formatter_->valueSeparator() +
          valueText(value) + formatter_->itemEnd();
  firstTransactionItem_ = false;
  writeLine(line, false);
}

void ApiCommandLogWriter::beginTransaction(std::uint32_t type) {
  if (!admits(type)) return;
  writeHeaderIfPending();
  firstTransactionItem_ = true;
  writeLine(formatter_->commandWord(type), false);
}

void ApiCommandLogWriter::setConnection(const std::string& host, std::uint16_t port,
                                        VQAPIVersion_enum apiLevel) {
  connection_ = Connection{apiLevel, port, host};
}

void ApiCommandLogWriter::writeLine(const std::string& text, bool newline) {
  lineWritten(text);
  *out_ << text;
  if (newline) *out_ << '\n' << std::flush;
}

void ApiCommandLogWriter::writeHeaderIfPending() {
  if (mask_ == 0 || !headerPending_) return;
  *out_ << formatter_->header() << '\n' << std::flush;
  if (connection_) {
    *out_ << formatter_->connectionLine(connection_->host, connection_->port, connection_->apiLevel)
          << '\n'
          << std::flush;
  }
  headerPending_ = false;
}

std::string ApiCommandLogWriter::valueText(unsigned int value) { return printfG9(value); }
std::string ApiCommandLogWriter::valueText(long long value) { return std::to_string(value); }
std::string ApiCommandLogWriter::valueText(double value) { return printfG9(value); }
std::string ApiCommandLogWriter::valueText(const std::complex<double>& value) {
  return formatter_->complexText(value);
}
std::string ApiCommandLogWriter::valueText(const std::string& value) { return formatter_->text(value); }
std::string ApiCommandLogWriter::valueText(const VectorParams& value) { return makeVectorDummyVar(value); }

template void ApiCommandLogWriter::writeValue(std::uint32_t, const std::string&, const unsigned int&);
template void ApiCommandLogWriter::writeValue(std::uint32_t, const std::string&, const long long&);
template void ApiCommandLogWriter::writeValue(std::uint32_t, const std::string&, const double&);
template void ApiCommandLogWriter::writeValue(std::uint32_t, const std::string&, const std::complex<double>&);
template void ApiCommandLogWriter::writeValue(std::uint32_t, const std::string&, const std::string&);
template void ApiCommandLogWriter::writeValue(std::uint32_t, const std::string&, const VectorParams&);
template void ApiCommandLogWriter::writeTransactionItem(std::uint32_t, const std::string&, const double&);
template void ApiCommandLogWriter::writeTransactionItem(std::uint32_t, const std::string&, const long long&);
template void ApiCommandLogWriter::writeTransactionItem(std::uint32_t, const std::string&,
                                                        const std::complex<double>&);
template void ApiCommandLogWriter::writeTransactionItem(std::uint32_t, const std::string&, const VectorParams&);

ApiCommandLogFileStream::ApiCommandLogFileStream()
    : writer_(&file_, std::make_unique<LogFormatterTelnet>()) {}

}  // namespace orvane

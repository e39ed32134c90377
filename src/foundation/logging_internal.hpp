#pragma once

// Shared by the logging sources only: the seams between the statement side (logging.cpp), the
// outputs (logging_setup.cpp) and the test capture. Includes boost.log; never include it from a
// public header.

#include <boost/log/sources/severity_logger.hpp>

#include "foundation/logging.hpp"

namespace orvane::logging::detail {

using Logger = boost::log::sources::severity_logger_mt<Severity>;

// The process-wide logger, created on first use.
Logger& vqLogger();

// Switches the console and file outputs' share of the statement gate on or off; while on,
// statements at or above the threshold open records and every statement is counted.
void setOutputsRunning(bool running);

// A capture output wants every record while it lives, whatever the threshold.
void addCaptureOutput();
void removeCaptureOutput();

// True when a record of `severity` passes the threshold of the console and file outputs.
bool passesThreshold(Severity severity);

}  // namespace orvane::logging::detail

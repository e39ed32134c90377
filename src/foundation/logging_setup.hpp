#pragma once

#include <filesystem>
#include <string>

// Starting and stopping the outputs of the logging (foundation/logging.hpp): a console output on
// the standard error stream and a rotating file output in a per-user log folder, both in the
// record format "<time> [0x<thread id>/<thread name>] [<line id>] [<severity>] <message>".

namespace orvane::logging {

// Starts logging for `programName` into the directory remembered from an earlier start (the
// default per-user folder the first time). True when console logging runs.
bool initLogging(const std::string& programName);

// Starts console logging and, with `withFile`, file logging into `requestedDirectory` (the
// default per-user folder when empty). Warnings about an unusable folder go to standard error
// and leave console logging only. Starting again adds only the outputs that are missing (and
// moves the file output when another directory is requested). True when console logging runs.
bool startLogging(const std::string& programName, const std::string& requestedDirectory,
                  bool withFile);

// Flushes and removes the outputs started here and switches logging off. Runs at exit too.
void stopLogging();

// The directory to log into for `programName`: `requestedDirectory`, or when empty the
// per-user folder below the temporary directory; creates it, falling back to a folder in the
// initial working directory. An empty path when file logging is impossible (a warning was
// written to standard error).
std::filesystem::path logDirectory(const std::string& programName,
                                   const std::string& requestedDirectory);

}  // namespace orvane::logging

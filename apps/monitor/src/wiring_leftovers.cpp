#include "wiring_leftovers.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/logging.hpp"

namespace orvane::brevixmon {
namespace {

bool isNumber(std::string_view text, long& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// The process id of a temporary file's name, or -1 when the name is no temporary's.
long writerOf(std::string_view name) {
  const auto marker = name.rfind(".tmp.");
  if (marker == std::string_view::npos || marker == 0) return -1;
  const std::string_view rest = name.substr(marker + 5);
  const auto dot = rest.find('.');
  long pid = 0;
  long counter = 0;
  if (dot == std::string_view::npos || !isNumber(rest.substr(0, dot), pid)) return -1;
  if (!isNumber(rest.substr(dot + 1), counter)) return -1;
  return pid;
}

bool isRunning(long pid) {
  // This process has written nothing yet: a file with its id is a predecessor's.
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

std::size_t removeLeftoverTemporaries(const std::filesystem::path& wiringDirectory) {
  std::size_t removed = 0;
  std::error_code error;
  std::filesystem::directory_iterator entries(wiringDirectory, error);
  if (error) {
    if (error != std::errc::no_such_file_or_directory) {
      ORVANE_LOG(warning) << "Cannot look for leftover temporary files in " << wiringDirectory.string() << ": "
                          << error.message();
    }
    return 0;
  }
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    const long writer = writerOf(name);
    if (writer < 0 || isRunning(writer) || !entry.is_regular_file(error)) continue;
    if (std::filesystem::remove(entry.path(), error)) {
      ++removed;
      ORVANE_LOG(status) << "Removed " << entry.path().string() << ", left by a save that did not finish.";
    } else if (error) {
      ORVANE_LOG(warning) << "Cannot remove " << entry.path().string() << ": " << error.message();
    }
  }
  return removed;
}

}  // namespace orvane::brevixmon

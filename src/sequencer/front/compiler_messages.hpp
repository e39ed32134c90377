#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <sstream>
#include <string>

namespace orvane::sequencer {

// The numbered message templates of the sequencer compiler, codes 0 to 256 without gaps.
// Placeholders are boost.format's `%1%` to `%4%`; a template may repeat a placeholder or name
// them out of order, and its highest number is the number of arguments it takes. The table is
// filled before main runs and never changes, so any thread may read it.
extern const std::map<std::int32_t, std::string> compilerMessageTable;

// The template of `code`. Throws std::out_of_range "invalid map<K, T> key" for a code that is
// not in the table.
const std::string& getCompilerMessage(std::int32_t code);

namespace detail {

// Each argument rendered as a default-formatted stream writes it: integers in decimal, doubles
// in general notation with six significant digits, strings unchanged.
template <class T>
std::string renderMessageArgument(const T& argument) {
  std::ostringstream out;
  out << argument;
  return out.str();
}
inline std::string renderMessageArgument(const std::string& argument) { return argument; }
inline std::string renderMessageArgument(const char* argument) { return argument; }

// Feeds the rendered arguments in order to boost.format over the template of `code`.
std::string formatRendered(std::int32_t code, std::span<const std::string> arguments);

}  // namespace detail

// The template of `code` with `%n%` replaced by the n-th argument. Fails like
// getCompilerMessage for an unknown code, and with boost.format's too-many-arguments or
// too-few-arguments error when the count differs from the template's placeholders.
template <class... Args>
std::string formatCompilerMessage(std::int32_t code, const Args&... arguments) {
  const std::array<std::string, sizeof...(Args)> rendered{detail::renderMessageArgument(arguments)...};
  return detail::formatRendered(code, rendered);
}

}  // namespace orvane::sequencer

// Device addresses typed by users: every text is parsed or refused with the address errors
// (VQAPIException) or the number conversion's bad_lexical_cast, never anything else. The
// patterns are compiled once for the run and only read; no other state outlives an input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/lexical_cast.hpp>

#include "discovery/device_address.hpp"
#include "foundation/exceptions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    orvane::parseDeviceAddress(text);
  } catch (const orvane::VQAPIException&) {
  } catch (const boost::bad_lexical_cast&) {
  }
  return 0;
}

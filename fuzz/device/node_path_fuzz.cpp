// Node-path text from callers: validation, list splitting, the text utilities, wildcard
// patterns and node-properties look-ups must refuse or answer any input without crashing.
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "device/builtin_node_props.hpp"
#include "device/device_serial.hpp"
#include "device/generic_node_props_context.hpp"
#include "device/node_path.hpp"
#include "device/node_path_utils.hpp"
#include "device/node_props.hpp"
#include "device/wildcard_regex.hpp"
#include "foundation/exceptions.hpp"

namespace {

// The rules of the instrument document, built once for the run and never asked: every input
// gets a copy with an empty answer cache, so no input meets the answers of an earlier one.
const orvane::NodeProps& instrumentRules() {
  static const orvane::NodeProps props(std::make_shared<orvane::GenericNodePropsContext>(
      "fuzz_no_such_override.xml", orvane::instrumentNodePropsDocument()));
  return props;
}

// Runs `f`, taking the refusals the functions document (VQException and its kinds); anything
// else escapes and ends the run as a finding.
template <class F>
void refusedOrAnswered(F&& f) {
  try {
    f();
  } catch (const orvane::VQException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  refusedOrAnswered([&] { orvane::NodePath path(text); });
  refusedOrAnswered([&] { orvane::NodePaths paths(text); paths.toString(); });
  refusedOrAnswered([&] {
    try {
      orvane::DeviceSerial::fromPath(text);
    } catch (const boost::bad_lexical_cast&) {
      // A serial above 32 bits, as documented.
    }
  });
  refusedOrAnswered([&] {
    try {
      orvane::extractIndexFromPathLevel(text, 2);
    } catch (const boost::bad_lexical_cast&) {
      // A number above 64 bits, as documented.
    }
  });
  orvane::stripDevicePrefix(text);
  orvane::extractDeviceId(text);
  orvane::splitCommaList(text);
  orvane::isDeviceIdList(text);
  orvane::toUpperNodePath(text);
  orvane::PathSignalPair pair(text);
  refusedOrAnswered([&] {
    const auto expression = orvane::makeWildcardRegex(text, size % 2 == 0);
    orvane::matchesPathRegex("/dev1234/demods/0/sample", expression);
    orvane::matchesPathRegex(text, expression);
  });

  const orvane::NodeProps props(instrumentRules());
  props.existingNode(text);
  props.getAttributeForDevice(text, "desc", "DAREV");
  props.getOptionsPTree(text, "TRVLI");
  props.getPreprocessor(text, "TRVQA4");
  return 0;
}

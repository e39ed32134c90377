// The node-properties override document, a file a user puts into the working directory to
// replace the built-in rules: any bytes must either become the rules or be dropped with a
// warning for the built-in ones, and every look-up must then answer without crashing.
//
// Every input is written as the override file of a context of its own, so no input meets the
// rules or cached answers of an earlier one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "device/generic_node_props_context.hpp"
#include "device/node_props.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/temp_directory.hpp"

#include "../fresh_input.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDirectory;

// The built-in document the override replaces: the smallest sound one, so that a refused
// override costs little.
constexpr std::string_view kBuiltin =
    R"(<nodeProps><defaultNodeRule match=".*"><desc lang="en">[empty]</desc></defaultNodeRule></nodeProps>)";

constexpr const char* kPaths[] = {
    "/dev1234/demods/0/rate", "/dev1234/sigouts/0/on", "/vq/about/version", "demods/0/rate",
    "common/save/fileformat", "/DEV1234/SIGOUTS/0/RANGE", "", "/",
};
constexpr const char* kDeviceTypes[] = {"DAREV", "KORAX4", "TRVQA4", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TempDirectory run("fuzz_node_props_override", TempDirectory::Place::memory);
  orvane::fuzz::forgetEarlierLogLines();
  const fs::path file = run.path() / "node_props.xml";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const orvane::NodeProps props(std::make_shared<orvane::GenericNodePropsContext>(file.string(), kBuiltin));
  for (const char* path : kPaths) {
    for (const char* type : kDeviceTypes) {
      props.existingNode(path);
      props.resolvePath(path, "/dev1234");
      props.getAttribute(path, "desc");
      props.getAttributeForDevice(path, "unit", type);
      props.hasAttribute(path, "desc");
      props.getPreprocessor(path, type);
      props.getOptionsPTree(path, type);
      props.forEachOption(
          path, type, [](const std::string&, const std::vector<std::string>&, const std::string&) { return true; },
          "/dev1234");
      try {
        props.resolveKeywordValue(path, type, "on", "/dev1234");
      } catch (const orvane::VQInternalException&) {
        // A value text that is not a decimal int, as documented.
      }
    }
  }
  return 0;
}

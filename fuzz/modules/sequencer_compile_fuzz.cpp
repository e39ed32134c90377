// Program text from users, compiled end to end through the compiler facade for the device code
// the first byte names: evaluator, built-ins, waveforms and planner, code generation, optimizer,
// assembler and the image writer must answer any program with an image or with the compiler's
// own failure, which says why.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "foundation/exceptions.hpp"
#include "modules/awg/awg_compiler.hpp"
#include "modules/awg/awg_device_props.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::int32_t kDeviceCodes[] = {1, 2, 4, 8, 16, 32};
  const std::int32_t deviceCode = kDeviceCodes[data[0] % 6];
  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);

  using namespace orvane::sequencer;
  AWGCompilerConfig config = orvane::compilerConfigFor(orvane::awgDevicePropsOfCode(deviceCode));
  // The second half of the byte: optimizer on or off, so both code paths meet every program.
  config.optimizerFlags = (data[0] & 0x80) != 0 ? 0 : 255;
  // Unrolling is what a long loop costs; a few iterations show it as well as thousands.
  config.maxUnrollIterations = 64;
  AWGCompiler compiler(config);
  try {
    compiler.compileString(source);
    std::ostringstream image;
    compiler.writeElf(image, "fuzz");
  } catch (const orvane::VQAWGCompilerException& e) {
    // A failed compilation says why.
    if (std::string_view(e.what()).empty()) __builtin_trap();
  }
  (void)compiler.messageReport();
  return 0;
}

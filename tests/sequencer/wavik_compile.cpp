// wavik-compile FILE --device CODE [--dump BITS]: compiles a Wavik program for a device code and
// prints each recorded message as "kind line: text", then the listing of the generated
// instructions, or "failed: " and the reason when the compilation fails (exit status 1). The
// dump bits select the compiler's dumps (1 program list, 2 syntax tree, 4 planner tree, 8
// scopes). A usage or file error exits 2.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/exceptions.hpp"
#include "sequencer/front/compile/compiler.hpp"

namespace {

const char* kindName(orvane::sequencer::MessageKind kind) {
  switch (kind) {
    case orvane::sequencer::MessageKind::error: return "error";
    case orvane::sequencer::MessageKind::warning: return "warning";
    case orvane::sequencer::MessageKind::info: return "info";
  }
  return "?";
}

int usage() {
  std::cerr << "usage: wavik-compile FILE --device CODE [--dump BITS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane::sequencer;
  std::string path;
  long device = -1;
  unsigned long dump = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--device" || arg == "--dump") && i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      const unsigned long number = std::strtoul(text, &end, 0);
      if (*text == '\0' || *end != '\0') return usage();
      (arg == "--device" ? device = static_cast<long>(number) : dump = number);
    } else if (path.empty() && !arg.starts_with("--")) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty() || device < 0) return usage();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "wavik-compile: cannot read " << path << "\n";
    return 2;
  }
  const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  DeviceConstants constants;
  try {
    constants = getDeviceConstants(static_cast<std::uint32_t>(device));
  } catch (const std::exception& e) {
    std::cerr << "wavik-compile: " << e.what() << "\n";
    return 2;
  }
  AWGCompilerConfig config;
  config.deviceCode = static_cast<std::int32_t>(device);
  config.dumpFlags = static_cast<std::uint32_t>(dump);
  Compiler compiler(config, constants, std::make_shared<Wavetable>(&constants, 0, 0, ""));
  int status = 0;
  std::vector<Assembler> records;
  std::string failure;
  try {
    records = compiler.compile(source);
  } catch (const std::exception& e) {
    failure = e.what();
    status = 1;
  }
  for (const auto& message : compiler.getMessages()) {
    std::cout << kindName(message.kind) << " " << message.line << ": " << message.text << "\n";
  }
  if (status != 0) {
    std::cout << "failed: " << failure << "\n";
    return status;
  }
  for (const auto& record : records) std::cout << record.toString() << "\n";
  return 0;
}

#include "sequencer/facade/wavik_compiler.hpp"

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <vector>

#include <boost/json.hpp>

#include "device/device_option.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/files.hpp"
#include "foundation/text_utils.hpp"
#include "sequencer/facade/awg_compiler.hpp"
#include "sequencer/facade/awg_device_props.hpp"

namespace orvane {

namespace fs = std::filesystem;
namespace json = boost::json;
using sequencer::AWGCompiler;
using sequencer::AWGCompilerConfig;

namespace {

[[noreturn]] void refuse(const std::string& text) { ORVANE_THROW(VQException(text, VQ_ERROR_INVALID_ARGUMENT)); }

std::int32_t sequencerType(const json::object& arguments) {
  const json::value* value = arguments.if_contains("sequencer");
  if (!value) return sequencerAuto;
  const char* const refusal = "'sequencer' must be one of 'qa', 'sg', or 'auto'.";
  if (!value->is_string()) refuse(refusal);
  const std::string type = toUpperAscii(value->get_string());
  if (type == "QA") return sequencerQa;
  if (type == "SG") return sequencerSg;
  if (type == "AUTO") return sequencerAuto;
  refuse(refusal);
}

double sampleRate(const json::object& arguments, const DeviceType& type) {
  const json::value* value = arguments.if_contains("samplerate");
  if (type.getFamily() == DeviceFamily::KORAX) {
    if (!value) refuse("'samplerate' is mandatory for KORAX.");
    // An integer literal is refused: the rate must be written as a floating-point number.
    if (!value->is_double()) refuse("'samplerate' must be a floating point value.");
    return value->get_double();
  }
  if (value && !value->is_null()) refuse("'samplerate' is relevant for KORAX only.");
  return std::numeric_limits<double>::quiet_NaN();
}

const json::string* stringMember(const json::object& arguments, const char* key, const char* refusal) {
  const json::value* value = arguments.if_contains(key);
  if (!value) return nullptr;
  if (!value->is_string()) refuse(refusal);
  return &value->get_string();
}

// The wave folder joined with each ";"-separated entry; an empty entry is the folder itself.
// Entries name files below the folder, so absolute paths and ".." are refused.
std::vector<std::string> waveformPaths(const json::object& arguments, const fs::path& waveDirectory) {
  const json::string* list = stringMember(arguments, "waveforms", "'waveforms' must be a string.");
  if (!list) return {waveDirectory.string()};
  std::vector<std::string> paths;
  for (const std::string_view piece : splitAt(std::string_view(list->data(), list->size()), ';')) {
    const fs::path entry(piece);
    for (const auto& element : entry) {
      if (element == "..") refuse("'waveforms' entries must not contain '..'.");
    }
    if (entry.has_root_path()) refuse("'waveforms' entries must be relative to the wave directory.");
    paths.push_back(entry.empty() ? waveDirectory.string() : (waveDirectory / entry).string());
  }
  return paths;
}

}  // namespace

WavikCompileResult compileWavik(const std::string& program, const std::string& deviceType,
                                const std::string& deviceOptions, std::uint64_t awgIndex,
                                const std::string& keywordArguments) {
  std::error_code ec;
  json::value parsed = json::parse(keywordArguments, ec);
  if (ec || !parsed.is_object()) refuse("Sequencer keyword arguments must be a valid JSON object.");
  const json::object& arguments = parsed.get_object();

  const std::int32_t sequencer = sequencerType(arguments);
  const std::string optionsText = toUpperAscii(deviceOptions);
  const DeviceType type = makeDeviceType(toUpperAscii(deviceType), optionsText);
  const AwgDeviceProps props = makeAwgDeviceProps(type, sequencer);

  std::string outputName = "output";
  fs::path waveDirectory;
  const double rate = sampleRate(arguments, type);
  if (const auto* name = stringMember(arguments, "filename", "'filename' must be a valid string.")) {
    outputName = std::string(*name);
  }
  if (const auto* path = stringMember(arguments, "wavepath", "'wavepath' must be a string.")) {
    waveDirectory = std::string(*path);
  } else {
    waveDirectory = makeProductPath(VqFolder::vqFolder(VqFolder::userData), "WebServer") / "awg" / "waves";
  }
  const std::vector<std::string> waves = waveformPaths(arguments, waveDirectory);

  AWGCompilerConfig config = compilerConfigFor(props);
  config.sampleRate = rate;
  config.coreCount = 1;
  config.awgIndex = awgIndex;
  config.core = 0;
  config.options = splitOptionsString(optionsText);

  AWGCompiler compiler(config);
  std::ostringstream image;
  try {
    compiler.loadWaveformFile(waves);
    compiler.compileString(program);
    compiler.writeElf(image, outputName);
  } catch (const VQAWGCompilerException& e) {
    std::string report = compiler.messageReport();
    if (report.empty()) report = e.what();
    ORVANE_THROW(VQException("Compilation failed: " + report, VQ_ERROR_GENERAL));
  }
  std::string elf = std::move(image).str();
  elf.resize((elf.size() + 3) / 4 * 4, '\0');
  json::object result;
  result["messages"] = compiler.messageReport();
  result["maxelfsize"] = props.maxElfSize;
  return {std::move(elf), json::serialize(result)};
}

}  // namespace orvane

#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// The result of one compilation from JSON options: the program image (zero-padded to a
// multiple of 4 bytes) and the JSON text {"messages": REPORT, "maxelfsize": N}.
struct WavikCompileResult {
  std::string elf;
  std::string json;
};

// Compiles `program` for AWG `awgIndex` of an instrument given as model and options texts,
// without a data server. `keywordArguments` is a JSON object with the optional members
// "sequencer" ("qa", "sg", "auto", any case), "samplerate" (floating-point number; required
// for KORAX instruments and refused for the others), "filename" (the name the image records),
// "wavepath" (the folder of the waveform files; the user's documents folder's product path
// "WebServer/awg/waves" by default) and "waveforms" (file names below the wave folder, separated
// by ";"; every file of the folder when absent). Throws VQException: code 0x801F for an option
// that is wrong, 0x8000 "Compilation failed: " + the message report for a program that fails;
// the model and options texts fail as makeDeviceType fails.
WavikCompileResult compileWavik(const std::string& program, const std::string& deviceType,
                                const std::string& deviceOptions, std::uint64_t awgIndex,
                                const std::string& keywordArguments);

}  // namespace orvane

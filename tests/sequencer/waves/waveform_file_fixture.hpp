#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/testing/temp_directory.hpp"
#include "sequencer/codegen/device_constants.hpp"
#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/waves/waveform.hpp"
#include "sequencer/waves/waveform_file.hpp"

namespace orvane::sequencer::testing {

namespace fs = std::filesystem;
using orvane::testing::TempDirectory;

// What a read gives: the samples, or the refusal's text.
struct Reading {
  std::vector<double> samples;
  std::string refusal;
};

// A scratch folder with files written by the test and a waveform reading one of them.
class WaveformFileTest : public ::testing::Test {
 protected:
  WaveformFileTest() : constants(getDeviceConstants(2)) {}

  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  Waveform read(const std::string& content, std::int32_t deviceCode = 2, const std::string& name = "w.csv",
                const CsvLayoutCheck& check = {}) {
    Waveform w = waveformAt(write(name, content).string());
    readCsvWaveform(w, deviceCode, {.size = check});
    return w;
  }

  // A text-file waveform, not read yet, whose file is at `filePath`.
  Waveform waveformAt(const std::string& filePath) {
    Waveform w("w", WaveformKind::TextFile, &constants);
    w.file = std::make_shared<Waveform::File>();
    w.file->path = filePath;
    return w;
  }

  // What reading `content` gives: its samples, or the text of the CsvException that refuses it.
  Reading reading(const std::string& content, std::int32_t deviceCode = 2, const CsvLayoutCheck& check = {}) {
    Reading result;
    try {
      result.samples = read(content, deviceCode, "w.csv", check).signal.samples;
    } catch (const CsvException& e) {
      result.refusal = e.what();
    }
    return result;
  }

  std::string path(const std::string& name = "w.csv") const { return (dir / name).string(); }

  TempDirectory scratch;
  fs::path dir = scratch.path();
  DeviceConstants constants;
};

}  // namespace orvane::sequencer::testing

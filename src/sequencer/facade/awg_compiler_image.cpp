#include <cmath>

#include "foundation/revision.hpp"
#include "sequencer/elf/elf_writer.hpp"
#include "sequencer/elf/program_sections.hpp"
#include "sequencer/facade/awg_compiler_impl.hpp"
#include "sequencer/waves/elf_waves.hpp"

namespace orvane::sequencer {

void AWGCompilerImpl::buildImage(ElfWriter& writer, const std::string& name) const {
  writer.setEntry(config->elfBaseAddress);
  if (constants.mappedWaveSegments) {
    writeWavesToElfMapped(*wavetable, config->sampleFormat, writer);
  } else {
    writeWavesToElfAbsolute(*wavetable, config->sampleFormat, writer);
  }
  writer.addTextSection(assembler->getMachineCode());

  ProgramDescription program;
  program.outputName = name;
  program.sourceFileName = sourceFileName;
  program.sourceText = sourceText;
  program.listing = listing;
  program.compressSourceSections = config->compressSourceSections;
  program.lineNumbers = compiler.getLineNumbers(0);
  program.nodes = compiler.getNodeList();
  program.channels = compiler.getChannelInfo();
  if (!std::isnan(config->sampleRate) && compiler.usesSampleRate()) {
    program.requiredSampleRate = static_cast<float>(config->sampleRate);
  }
  program.timingReport = compiler.getTimingReport();
  program.waveformsJson = wavetable->getJsonIndex();
  program.waveformPaths = waveformPaths;
  program.compilerRevision = Revision().toUInt32();
  program.deviceCode = config->deviceCode;
  program.minBitstreamRevision = constants.minBitstreamRevision;
  program.externalTriggerMode = compiler.customFunctions().externalTriggerMode();
  program.requiredOptions = compiler.customFunctions().usedOptions;
  writeProgramSections(writer, program);
}

}  // namespace orvane::sequencer

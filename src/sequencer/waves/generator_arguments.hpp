#pragma once

// What the waveform generator's functions check of the arguments they are given.

#include <cstddef>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"
#include "sequencer/waves/waveform_generator.hpp"

namespace orvane::sequencer::detail {

// Throws unless `function` was given exactly `count` arguments.
inline void expectCount(const WaveformGenerator::Arguments& a, std::size_t count, const char* function) {
  if (a.size() != count) throw WaveformGeneratorException(formatCompilerMessage(88, function, count, a.size()));
}

}  // namespace orvane::sequencer::detail

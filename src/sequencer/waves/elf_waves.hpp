#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::sequencer {

class ElfWriter;
class Wavetable;
enum class SampleFormat : std::int32_t;

// The waveform part of a program image: one read-only loadable segment per written waveform,
// holding its memory image in the section ".wf_" + name at the waveform's address. Devices that
// map waveforms one by one get every used waveform, by index, with a placeholder taking no file
// space; the others get the marked, non-empty waveforms by address, each segment starting where
// the one before ended (rounded down to the waveform's alignment) with a zero ".dd_" + name
// section over the gap. What a caller must know: the allocation must have run, and a waveform
// image must fit a 32-bit size (else std::length_error).

// The name of a waveform's section is this prefix and the waveform's name.
inline constexpr std::string_view kWaveSectionPrefix = ".wf_";

// Every used waveform by ascending index, without gaps.
void writeWavesToElfMapped(const Wavetable& table, SampleFormat format, ElfWriter& writer);
// The used waveforms marked for loading and not empty, by ascending address, from the start of
// the waveform area on.
void writeWavesToElfAbsolute(const Wavetable& table, SampleFormat format, ElfWriter& writer);

}  // namespace orvane::sequencer

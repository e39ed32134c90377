#pragma once

// The calibration binary image: the block of bytes in which the instrument takes the impedance
// compensation. Little endian throughout; the header carries the data's texts in fixed fields
// and both frequency-limit tables, then one record per trace with its condition, reference
// values and a table of 104-byte point records (frequency and the six step values).

#include <cstdint>
#include <vector>

namespace orvane {

struct CalibData;

// Writes the image of `data` into `buffer` (replacing what it held). Data without traces
// leave the buffer empty. Texts are cut to their field width (8 bytes for device and preamp,
// 32 for time, comment and last internal calibration) and padded with zero bytes; values not
// measured are written as held (NaN included). The instrument takes frequency-limit tables of
// exactly 8 entries: when either table of `data` holds another number, both default tables
// (`CalibData::setDefaultFreqLimits`) are written instead; `data` is not changed.
//
// Throws VQException, with `buffer` unchanged, when a step list of a trace holds fewer values
// than its grid ("Impedance calibration trace has fewer compensation values than frequencies.")
// and when the image would exceed 2^31 - 1 bytes, the largest size its header can state
// ("Impedance calibration data too large for its image.").
void writeCalibBinaryData(const CalibData& data, std::vector<std::uint8_t>& buffer);

}  // namespace orvane

#pragma once

// The calibration trace file: the text form of CalibData, a JSON document with a "HEADER"
// object and a "TRACES" array. The writer has a fixed layout (one member per line, numbers as
// %.8g, or with a ninth digit where a float needs it to read back); the reader is lenient about
// layout, key case and missing parts, so files of older versions load, and reads every number
// correctly rounded to its field's type.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane {

struct CalibData;
struct CalibTrace;

// Writes `data` as a calibration trace document into `buffer`, which holds exactly the text
// afterwards. Texts are JSON-escaped; NaN and infinite numbers are written as null, a negative
// zero as -0.0 (so that it reads back as one). Throws the VQException of an unknown mode or
// input number ("Unknown compensation mode.", "Invalid number for impedance input.");
// `buffer` is then unchanged.
void writeCalibTraceJSON(const CalibData& data, std::vector<std::uint8_t>& buffer);

// Reads a calibration trace document into `data`. `device` is the serial of the instrument
// the data is for, against which an internal calibration is checked.
//
// Nothing happens for empty input. Input that is no JSON is logged at error severity with the
// parser's message, and `data` stays as it was. Otherwise the header (with the CalibData
// defaults for what is missing, and the default frequency-limit tables unless both hold 8
// entries) replaces that of `data`, and the traces that pass `checkCalibTrace` replace its
// traces, with their interpolators built. Keys match in any letter case; unknown keys are
// ignored; texts are kept as written; null reads as NaN.
//
// Throws VQException, with `data` unchanged, for an internal calibration of another device
// ("Internal calibration cannot be transferred between devices."), an unknown input text
// ("Invalid input type for current input.", "... voltage input.") and a value of the wrong
// type (naming the key).
void parseCalibTraceJSON(CalibData& data, std::span<const std::uint8_t> bytes, const std::string& device);

// Completes a trace just read: a step list whose length differs from the grid's becomes a list
// of (NaN, NaN) of the grid's length. False (drop the trace) for a trace without grid points,
// or without voltage or current ranges (logged at status severity).
bool checkCalibTrace(CalibTrace& trace);

}  // namespace orvane

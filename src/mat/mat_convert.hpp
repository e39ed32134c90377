#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "mat/mat_elements.hpp"
#include "nodes/vq_data_chunk.hpp"
#include "samples/sample_forward.hpp"

// The converters of one chunk of a node into the MAT element that stands for it, and the
// element makers they share. Each converter reads only the chunk (and the node's timestamped
// flag, which only the scope-wave converter uses) and returns a new element, never nullptr.

namespace orvane {

std::shared_ptr<MATBase> makeMATUInt8(std::uint8_t value);
std::shared_ptr<MATBase> makeMATUInt32(std::uint32_t value);
std::shared_ptr<MATBase> makeMATUInt64(std::uint64_t value);
std::shared_ptr<MATBase> makeMATDouble(double value);
std::shared_ptr<MATBase> makeMATLogical(bool value);
std::shared_ptr<MATBase> makeMATString(const std::string& text);

// The 25-field structure of a chunk header; the name is decoded from XML character references.
std::shared_ptr<MATBase> chunkHeaderToMAT(const ChunkHeader& header);
// The 6-field structure of a chunk's status record; logs a warning for data loss and for an
// invalid timestamp delta.
std::shared_ptr<MATBase> continuousTimeToMAT(const ContinuousTime& status);

// Shape of a chunk's value matrices: the header's grid when rows x cols (in 64 bits) equals
// the sample count, else 1 x n (0 x 0 for no samples).
std::pair<std::size_t, std::size_t> chunkMatrixShape(std::size_t samples, const ChunkHeader& header);

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreAuxInSample>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreComplex>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreCounterSample>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreDemodSample>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreDioSample>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreDouble>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreImpedanceSample>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreInteger>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreAsyncReply>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CorePwaWave>& chunk, bool timestamped);

// Scope waves: the 5-field layout for untimestamped nodes, the 20-field layout otherwise.
// Throws `VQException` "Not supported scope sample format <byte>" for format 3 (timestamped). A
// "wave" whose header shape does not match its sample count is written 1 x count, with an
// error logged.
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreScopeWave>& chunk, bool timestamped);

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreString>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<std::string>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreTreeChange>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreTriggerSample>& chunk, bool timestamped);

// Module waves: a 1 x n structure whose signal fields are the sorted union of every wave's
// signal names; a wave without a signal gets the empty array there. No wave: the empty element.
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreAdvisorWave>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreSpectrumWave>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreSweeperWave>& chunk, bool timestamped);

std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<CoreVectorData>& chunk, bool timestamped);
std::shared_ptr<MATBase> chunkToMAT(const vqDataChunk<std::uint64_t>& chunk, bool timestamped);

// The "value" element of one vector value, typed by its element type.
std::shared_ptr<MATBase> vectorValueToMAT(const CoreVectorData& value);

}  // namespace orvane

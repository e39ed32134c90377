#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "mat/mat_elements.hpp"

// Reading MAT 5 elements back into the element classes, zlib-compressed ones included. Every
// count in the input is checked against the element that encloses it and the bytes left; input
// the reader cannot take is refused with `VQException`, never read past.

namespace orvane {

// Bounds the work that one read may do on untrusted input.
struct MATReadLimits {
  // Bytes that inflating one compressed element may produce.
  std::size_t maxInflatedBytes = std::size_t{1} << 30;
  // Arrays nested in cells and structures below a top-level element.
  std::size_t maxDepth = 64;
};

// The reader's cursor: a stream, the number of bytes consumed, and the ends of the elements
// being read, so that no read leaves the element it belongs to. A seekable stream bounds the
// outermost element by its size. Used by one thread.
class MATReadContext {
 public:
  MATReadContext(std::istream& in, const MATReadLimits& limits, std::size_t depth = 0);

  // Reads exactly `n` bytes; throws when they are not all inside the current element or the
  // stream ends first.
  void read(void* destination, std::size_t n);
  // Throws unless `n` more bytes lie inside the current element: checked before any buffer is
  // sized by a count from the input.
  void require(std::uint64_t n) const;
  // Skips `n` bytes under the same rules.
  void skip(std::size_t n);
  // Bytes left in the innermost element being read (the stream's rest at the top).
  std::uint64_t remaining() const { return ends_.back() - position_; }
  // True when the stream holds no further byte (at the top) or the element is used up.
  bool atEnd();

  // Makes the next `n` bytes the current element; `leave` skips what is left of it.
  void enter(std::uint64_t n);
  void leave();

  const MATReadLimits& limits() const { return limits_; }
  std::size_t depth() const { return depth_; }
  std::size_t& depth() { return depth_; }
  std::istream& stream() { return in_; }

 private:
  std::istream& in_;
  MATReadLimits limits_;
  std::size_t depth_;
  std::uint64_t position_ = 0;
  std::vector<std::uint64_t> ends_;
};

// Reads one data element (tag and body). A small-form tag yields an empty pointer; a
// compressed element yields the (last) element it holds.
std::shared_ptr<MATBase> readElement(MATReadContext& in);
std::shared_ptr<MATBase> readElement(std::istream& in, const MATReadLimits& limits = {});

// A new, still empty element for the array class of `flags`; "Not yet implemented." for
// object, sparse and unknown classes. Logical arrays come back as `MATArray<uint8_t>`.
std::shared_ptr<MATBase> createElement(const MATFlags& flags);
// A new, still empty `MATNumeric<T>` for the data type of `tag`; "Not yet implemented." for a
// type that is not numeric.
std::shared_ptr<MATBase> createElement(const MATTag& tag);

// Inflates the zlib stream `compressed`, appending to `out` (which grows geometrically).
// Throws `VQAPIException` "Error during zlib decompression: (<code>) <text>" on bad or
// truncated input, and `VQException` when the output would pass `maxBytes`. Returns 0.
int decompressVector(const std::vector<std::uint8_t>& compressed, std::vector<std::uint8_t>& out,
                     std::size_t maxBytes = std::size_t{1} << 30);

// A whole MAT 5 file: the header's text, then every top-level element.
struct MATFile {
  std::string description;  // the header's first 116 bytes
  std::vector<std::shared_ptr<MATBase>> elements;
};

// Reads a file written in little-endian MAT 5 form: the 128-byte header (checked), then
// elements to the end. Throws `VQException` on a bad header or a bad element.
MATFile readMATFile(std::istream& in, const MATReadLimits& limits = {});
MATFile readMATFile(const std::string& path, const MATReadLimits& limits = {});

}  // namespace orvane

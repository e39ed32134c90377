#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// The in-memory model of MATLAB level 5 MAT elements and their encoding. A tree of elements is
// built from values, named, measured once with `updateByteCounts` and then written with
// `serialize`; the reader (mat_reader.hpp) rebuilds the same classes from bytes.

namespace orvane {

class MATReadContext;

// Data types of the format.
enum MATDataType : std::uint32_t {
  miINT8 = 1, miUINT8 = 2, miINT16 = 3, miUINT16 = 4, miINT32 = 5, miUINT32 = 6, miSINGLE = 7,
  miDOUBLE = 9, miINT64 = 12, miUINT64 = 13, miMATRIX = 14, miCOMPRESSED = 15, miUTF8 = 16,
  miUTF16 = 17, miUTF32 = 18,
};

// Array classes of the format.
enum MATClass : int {
  mxCELL_CLASS = 1, mxSTRUCT_CLASS = 2, mxOBJECT_CLASS = 3, mxCHAR_CLASS = 4, mxSPARSE_CLASS = 5,
  mxDOUBLE_CLASS = 6, mxSINGLE_CLASS = 7, mxINT8_CLASS = 8, mxUINT8_CLASS = 9, mxINT16_CLASS = 10,
  mxUINT16_CLASS = 11, mxINT32_CLASS = 12, mxUINT32_CLASS = 13, mxINT64_CLASS = 14, mxUINT64_CLASS = 15,
};

inline constexpr std::uint32_t kMatComplexFlag = 0x0800;
inline constexpr std::uint32_t kMatGlobalFlag = 0x0400;
inline constexpr std::uint32_t kMatLogicalFlag = 0x0200;

// Zero bytes that close a data part of `n` bytes.
constexpr std::size_t matPadding(std::size_t n) { return (8 - n % 8) % 8; }

// The 8-byte head of a data element. A small-form tag (`compressed`) built for writing holds
// its two words as written: `type` = byte count << 16 | data type, `bytes` = `smallData` = the
// data word. A tag read from a file holds the small form decoded: plain type, count 1 to 4.
struct MATTag {
  std::uint32_t type = miUINT8;
  std::uint32_t bytes = 0;
  bool compressed = false;
  std::uint32_t smallData = 0;

  // A normal-form tag.
  static MATTag normal(std::uint32_t type, std::uint32_t bytes) { return {type, bytes, false, 0}; }
  // A small-form tag for writing: `count` data bytes (1 to 4) held in `data`.
  static MATTag small(std::uint32_t type, std::uint32_t count, std::uint32_t data) {
    return {(count << 16) | type, data, true, data};
  }

  // Width in bytes of one value of `type`; throws `VQException` "Not supported data type for
  // numeric element." for a type that is not one of the ten numeric types.
  std::size_t valueSize() const;

  // Writes the 8 bytes.
  void serialize(std::ostream& out) const;

  // Reads 8 bytes and decodes the small form; logs what it read at status severity.
  void deserialize(MATReadContext& in);
};

// The base of every element: its tag and its children, shared (one placeholder may stand in
// several slots of a cell or structure). Byte counts are valid only after `updateByteCounts`.
class MATBase {
 public:
  MATBase() = default;
  explicit MATBase(MATTag t) : tag(t) {}
  virtual ~MATBase() = default;

  // Bytes written beyond the own tag and the children.
  virtual std::size_t payloadSize() const = 0;
  // Writes the element with its tag and children; the stream's state reports failures.
  virtual void serialize(std::ostream& out) const = 0;
  // Fills the element from the reader, which has already read what precedes it.
  virtual void deserialize(MATReadContext& in) = 0;
  // Writes the element as the content of a file.
  virtual void serializeTopLevel(std::ostream& out) const { serialize(out); }
  // Gives an array element its name ('.' becomes '_'); sub-elements without a name ignore it.
  virtual void updateName(const std::string& name);

  // Bytes `serialize` writes: 8 + children + payload, rounded up to a multiple of 8.
  std::size_t encodedSize() const;
  // Sets every tag's byte count in the subtree, children first; returns the own count (the sum
  // is formed in 64 bits). Throws `VQException` when a count exceeds the format's 32 bits.
  std::uint64_t updateByteCounts();
  // Gives every element deeper than 2 the empty name.
  void clearNestedNames(std::size_t depth);

  MATTag tag;
  std::vector<std::shared_ptr<MATBase>> children;

 protected:
  void serializeChildren(std::ostream& out) const;

 private:
  mutable std::size_t encodedSize_ = 0;  // cached by updateByteCounts
  friend class MATBaseAccess;
};

// Array flags: class and flag bits, nzmax (always 0).
class MATFlags final : public MATBase {
 public:
  explicit MATFlags(std::uint32_t flagsWord = 0);
  std::size_t payloadSize() const override { return 8; }
  void serialize(std::ostream& out) const override;
  void deserialize(MATReadContext& in) override;
  int arrayClass() const { return static_cast<int>(flags & 0xFF); }

  std::uint32_t flags = 0;
  std::uint32_t nzmax = 0;
  bool complex = false;
  bool global = false;
  bool logical = false;
};

// Dimensions: always exactly two.
class MATDimension final : public MATBase {
 public:
  MATDimension(std::int32_t r = 0, std::int32_t c = 0);
  std::size_t payloadSize() const override { return 8; }
  void serialize(std::ostream& out) const override;
  void deserialize(MATReadContext& in) override;

  std::int32_t rows = 0;
  std::int32_t cols = 0;
};

// Array name, zero-padded to 8 bytes; every '.' is stored as '_'.
class MATName final : public MATBase {
 public:
  explicit MATName(std::string n = {});
  std::size_t payloadSize() const override { return name.size(); }
  void serialize(std::ostream& out) const override;
  void deserialize(MATReadContext& in) override;
  void updateName(const std::string& n) override;

  std::string name;
  std::size_t padding = 0;
};

// Field-name length of a structure: a small-form miINT32, the published type.
class MATFieldNameLength final : public MATBase {
 public:
  explicit MATFieldNameLength(std::uint32_t len = 0);
  std::size_t payloadSize() const override { return 0; }
  void serialize(std::ostream& out) const override;
  void deserialize(MATReadContext& in) override;

  std::uint32_t length = 0;
};

// Field names of a structure, each in exactly `nameLength` bytes.
class MATFieldNames final : public MATBase {
 public:
  MATFieldNames(std::size_t nameLen = 0, std::vector<std::string> n = {});
  std::size_t payloadSize() const override { return names.size() * nameLength; }
  void serialize(std::ostream& out) const override;
  void deserialize(MATReadContext& in) override;

  std::vector<std::string> names;
  std::size_t nameLength = 0;
  std::size_t padding = 0;
};

// One numeric data sub-element as the reader finds it; the writer never makes one.
template <class T>
class MATNumeric final : public MATBase {
 public:
  explicit MATNumeric(MATTag t) : MATBase(t) {}
  std::size_t payloadSize() const override { return dataBytes; }
  void serialize(std::ostream& out) const override;
  void deserialize(MATReadContext& in) override;

  std::vector<T> data;
  std::size_t dataBytes = 0;
  std::size_t padding = 0;
};

// The common part of the array elements: children flags, dimensions, name (child 2). The
// three header sub-elements of an array built from values live inside the array (one
// allocation instead of four); their child pointers do not own them, so an array is never
// copied and its sub-elements are used only while it lives.
class MATArrayBase : public MATBase {
 public:
  MATArrayBase() : MATBase(MATTag::normal(miMATRIX, 0)) {}
  MATArrayBase(const MATArrayBase&) = delete;
  MATArrayBase& operator=(const MATArrayBase&) = delete;
  void updateName(const std::string& name) override;
  // The flags, dimensions and name children (nullptr when absent or of another class).
  const MATFlags* flagsElement() const;
  const MATDimension* dimensionElement() const;
  std::string name() const;

 protected:
  void appendHeader(std::uint32_t flagsWord, std::size_t rows, std::size_t cols, const std::string& name);

 private:
  MATFlags headerFlags_;
  MATDimension headerDimensions_;
  MATName headerName_;
};

// A numeric array of element type T, real or complex.
template <class T>
class MATArray final : public MATArrayBase {
 public:
  // The empty array: class mxUINT8_CLASS, 0 x 0, no name, no data.
  MATArray();
  // A rows x cols array of class `mxClass` holding `realValues` (column-major).
  MATArray(const std::string& name, std::size_t rows, std::size_t cols, int mxClass, std::vector<T> realValues);
  // The same, complex when `imagValues` is not empty.
  MATArray(const std::string& name, std::size_t rows, std::size_t cols, int mxClass, std::vector<T> realValues,
           std::vector<T> imagValues);
  // Writes values `first` to `first + count - 1` (column-major) to `out`.
  using Generator = std::function<void(std::size_t first, std::size_t count, T* out)>;
  // A rows x cols real array whose values `generate` produces when the array is written, in
  // blocks, so that a large array is never held whole; what `generate` reads must outlive the
  // array. `real` stays empty.
  MATArray(const std::string& name, std::size_t rows, std::size_t cols, int mxClass, Generator generate);
  // A 1 x 1 scalar whose data part is written in small form (uint8_t and uint32_t only).
  MATArray(const std::string& name, T value);
  // For the reader: children = a copy of `flags`.
  explicit MATArray(const MATFlags& flags);

  // Completes an array whose `real` (and `imag`) are filled: flags, dimensions, name and data
  // tags. Throws "Not supported data type for matrix." for a class without a numeric type, and
  // rejects a class whose width differs from sizeof(T).
  void assignMatrixData(const std::string& name, std::size_t rows, std::size_t cols, int mxClass);

  std::size_t payloadSize() const override;
  void serialize(std::ostream& out) const override;
  void deserialize(MATReadContext& in) override;

  bool complex = false;
  MATTag realTag;
  MATTag imagTag;
  std::vector<T> real;
  std::vector<T> imag;
  std::size_t realBytes = 0;
  std::size_t imagBytes = 0;
  std::size_t realPadding = 0;
  std::size_t imagPadding = 0;
  Generator realGenerator;   // set: the real values are produced when written
  bool realCompact = false;  // an all-zero double part stored as miUINT8 zero bytes
  bool imagCompact = false;
};

// A logical array (class mxUINT8_CLASS with the logical bit).
class MATLogicArray final : public MATArrayBase {
 public:
  // The 1 x 1 logical scalar, data part in small form.
  MATLogicArray(const std::string& name, bool value);
  std::size_t payloadSize() const override { return dataBytes + padding + 8; }
  void serialize(std::ostream& out) const override;
  void deserialize(MATReadContext& in) override;

  MATTag dataTag;
  std::vector<std::uint8_t> data;
  std::size_t dataBytes = 0;
  std::size_t padding = 0;
};

// A character row vector of UTF-16 code units; text is decoded from UTF-8, invalid bytes
// becoming U+FFFD.
class MATString final : public MATArrayBase {
 public:
  MATString(const std::string& name, const std::string& text);
  // For the reader: children = a copy of `flags`.
  explicit MATString(const MATFlags& flags);
  std::size_t payloadSize() const override { return dataBytes + padding + 8; }
  void serialize(std::ostream& out) const override;
  void deserialize(MATReadContext& in) override;
  // The code units encoded as UTF-8.
  std::string text() const;

  MATTag dataTag;
  std::vector<std::uint16_t> data;
  std::size_t dataBytes = 0;
  std::size_t padding = 0;
};

// A cell array; entry k (column-major) is `children[firstValue + k]`.
class MATCell final : public MATArrayBase {
 public:
  MATCell(const std::string& name, std::size_t rows, std::size_t cols);
  explicit MATCell(const MATFlags& flags);
  std::size_t payloadSize() const override { return 0; }
  void serialize(std::ostream& out) const override;
  void deserialize(MATReadContext& in) override;
  // Entry k; out-of-range error beyond the cell.
  std::shared_ptr<MATBase>& entry(std::size_t k) { return children.at(firstValue + k); }

  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t firstValue = 3;
};

// A structure array; field k of element (i, j) is `children[(i*cols+j)*fieldCount+firstValue+k]`.
class MATStruct final : public MATArrayBase {
 public:
  MATStruct(const std::string& name, std::size_t rows, std::size_t cols, const std::vector<std::string>& fieldNames);
  explicit MATStruct(const MATFlags& flags);
  std::size_t payloadSize() const override { return 0; }
  void serialize(std::ostream& out) const override;
  void deserialize(MATReadContext& in) override;
  // A 1 x 1 (or empty) structure writes its values as separate elements.
  void serializeTopLevel(std::ostream& out) const override;

  // Stores `value` as field `fieldIndex` of element (i, j) and names it after the field.
  void setField(std::size_t i, std::size_t j, std::size_t fieldIndex, const std::shared_ptr<MATBase>& value);
  // Field `fieldIndex` of element (0, j).
  const std::shared_ptr<MATBase>& field(std::size_t j, std::size_t fieldIndex) const;
  // Field `name` of element (0, j); nullptr when there is no such field.
  std::shared_ptr<MATBase> field(std::size_t j, const std::string& name) const;

  std::size_t rows = 0;
  std::size_t cols = 0;
  std::size_t fieldCount = 0;
  std::size_t firstValue = 5;
  std::vector<std::string> fieldNames;
};

extern template class MATArray<std::int8_t>;
extern template class MATArray<std::uint8_t>;
extern template class MATArray<std::int16_t>;
extern template class MATArray<std::uint16_t>;
extern template class MATArray<std::int32_t>;
extern template class MATArray<std::uint32_t>;
extern template class MATArray<std::int64_t>;
extern template class MATArray<std::uint64_t>;
extern template class MATArray<float>;
extern template class MATArray<double>;

// The empty element: `MATArray<uint8_t>` of 0 x 0 with an empty name.
std::shared_ptr<MATBase> makeEmptyMATElement();

// UTF-16 code units of UTF-8 `text`; each invalid byte becomes U+FFFD.
std::vector<std::uint16_t> utf8ToUtf16(const std::string& text);

}  // namespace orvane

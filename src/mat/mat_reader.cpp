#include "mat/mat_reader.hpp"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <sstream>
#include <type_traits>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"

namespace orvane {

namespace {

[[noreturn]] void malformed(const std::string& what) {
  ORVANE_THROW(VQException("Malformed MAT data: " + what + "."));
}

const char* typeName(std::uint32_t type) {
  static const char* const names[] = {"Illegal type", "miINT8",  "miUINT8",  "miINT16",   "miUINT16",
                                      "miINT32",      "miUINT32", "miSINGLE", "Illegal type", "miDOUBLE",
                                      "Illegal type", "Illegal type", "miINT64", "miUINT64", "miMATRIX",
                                      "miCOMPRESSED", "miUTF8",   "miUTF16",  "miUTF32"};
  return type < std::size(names) ? names[type] : "Illegal type";
}

const char* className(int mxClass) {
  static const char* const names[] = {"Illegal type",   "mxCELL_CLASS",   "mxSTRUCT_CLASS", "mxOBJECT_CLASS",
                                      "mxCHAR_CLASS",   "mxSPARSE_CLASS", "mxDOUBLE_CLASS", "mxSINGLE_CLASS",
                                      "mxINT8_CLASS",   "mxUINT8_CLASS",  "mxINT16_CLASS",  "mxUINT16_CLASS",
                                      "mxINT32_CLASS",  "mxUINT32_CLASS", "mxINT64_CLASS",  "mxUINT64_CLASS"};
  return mxClass >= 0 && mxClass < 16 ? names[mxClass] : "Illegal type";
}

std::uint32_t readU32(MATReadContext& in) {
  unsigned char b[4];
  in.read(b, 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

template <class T>
constexpr std::uint32_t miTypeOf() {
  if constexpr (std::is_same_v<T, std::int8_t>) return miINT8;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return miUINT8;
  else if constexpr (std::is_same_v<T, std::int16_t>) return miINT16;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return miUINT16;
  else if constexpr (std::is_same_v<T, std::int32_t>) return miINT32;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return miUINT32;
  else if constexpr (std::is_same_v<T, float>) return miSINGLE;
  else if constexpr (std::is_same_v<T, double>) return miDOUBLE;
  else if constexpr (std::is_same_v<T, std::int64_t>) return miINT64;
  else return miUINT64;
}

// `v` as T; a floating value that an integer T cannot hold is refused rather than converted.
template <class T, class S>
T convertValue(S v) {
  if constexpr (std::is_integral_v<T> && std::is_floating_point_v<S>) {
    const S low = static_cast<S>(std::numeric_limits<T>::min());
    const S highExclusive = std::ldexp(S{1}, std::numeric_limits<T>::digits);
    if (!(v >= low && v < highExclusive)) {
      malformed("value out of range for its array class");
    }
  }
  return static_cast<T>(v);
}

// Reads the values of one data part, stored as `tag` says, converted to T; `count` values are
// expected. Returns the padding skipped.
template <class T>
std::size_t readPart(MATReadContext& in, const MATTag& tag, std::uint64_t count, std::vector<T>& values) {
  const std::size_t width = tag.valueSize();
  if (tag.bytes != count * width) {
    malformed("data part of " + std::to_string(tag.bytes) + " bytes for " + std::to_string(count) + " values");
  }
  if (!tag.compressed) in.require(count * width);
  values.resize(count);
  const auto convert = [&](const unsigned char* bytes) {
    for (std::uint64_t k = 0; k < count; ++k) {
      const unsigned char* p = bytes + k * width;
      switch (tag.type) {
#define ORVANE_MAT_CASE(TYPE, C)           \
  case TYPE: {                             \
    C v;                                   \
    std::memcpy(&v, p, sizeof v);          \
    values[k] = convertValue<T>(v);        \
    break;                                 \
  }
        ORVANE_MAT_CASE(miINT8, std::int8_t)
        ORVANE_MAT_CASE(miUINT8, std::uint8_t)
        ORVANE_MAT_CASE(miINT16, std::int16_t)
        ORVANE_MAT_CASE(miUINT16, std::uint16_t)
        ORVANE_MAT_CASE(miINT32, std::int32_t)
        ORVANE_MAT_CASE(miUINT32, std::uint32_t)
        ORVANE_MAT_CASE(miSINGLE, float)
        ORVANE_MAT_CASE(miDOUBLE, double)
        ORVANE_MAT_CASE(miINT64, std::int64_t)
        ORVANE_MAT_CASE(miUINT64, std::uint64_t)
#undef ORVANE_MAT_CASE
        default: malformed("data part of type " + std::to_string(tag.type));
      }
    }
  };
  if (tag.compressed) {
    unsigned char word[4];
    for (int i = 0; i < 4; ++i) word[i] = static_cast<unsigned char>(tag.smallData >> (8 * i));
    convert(word);
    return 0;
  }
  if (count * width > in.remaining()) malformed("data part beyond its element");
  if (tag.type == miTypeOf<T>()) {
    in.read(values.data(), tag.bytes);
  } else {
    std::vector<unsigned char> raw(tag.bytes);
    in.read(raw.data(), raw.size());
    convert(raw.data());
  }
  const std::size_t padding = matPadding(tag.bytes);
  in.skip(std::min<std::uint64_t>(padding, in.remaining()));
  return padding;
}

// Reads dimensions and name after the flags; returns rows x cols.
std::uint64_t readHeader(MATArrayBase& element, MATReadContext& in) {
  auto dims = std::make_shared<MATDimension>();
  dims->deserialize(in);
  auto name = std::make_shared<MATName>();
  name->deserialize(in);
  element.children.push_back(dims);
  element.children.push_back(name);
  return static_cast<std::uint64_t>(dims->rows) * static_cast<std::uint64_t>(dims->cols);
}

// Reads `count` values of a cell or structure; each value takes at least one tag.
void readValues(MATBase& element, MATReadContext& in, std::uint64_t count) {
  if (count > in.remaining() / 8) malformed(std::to_string(count) + " values in " + std::to_string(in.remaining()) + " bytes");
  if (++in.depth() > in.limits().maxDepth) malformed("arrays nested deeper than " + std::to_string(in.limits().maxDepth));
  element.children.reserve(element.children.size() + count);
  for (std::uint64_t k = 0; k < count; ++k) {
    auto value = readElement(in);
    element.children.push_back(value ? value : makeEmptyMATElement());
  }
  --in.depth();
}

}  // namespace

MATReadContext::MATReadContext(std::istream& in, const MATReadLimits& limits, std::size_t depth)
    : in_(in), limits_(limits), depth_(depth), ends_{std::numeric_limits<std::uint64_t>::max()} {
  const auto start = in_.tellg();
  if (start < 0) return;
  in_.seekg(0, std::ios::end);
  const auto end = in_.tellg();
  in_.seekg(start);
  if (end >= start && in_) ends_.front() = static_cast<std::uint64_t>(end - start);
  in_.clear();
}

void MATReadContext::require(std::uint64_t n) const {
  if (n > remaining()) malformed("element ends within a read of " + std::to_string(n) + " bytes");
}

void MATReadContext::read(void* destination, std::size_t n) {
  if (n > remaining()) malformed("element ends within a read of " + std::to_string(n) + " bytes");
  in_.read(static_cast<char*>(destination), static_cast<std::streamsize>(n));
  if (static_cast<std::size_t>(in_.gcount()) != n) ORVANE_THROW(VQException("Unexpected end of MAT data."));
  position_ += n;
}

void MATReadContext::skip(std::size_t n) {
  char buffer[512];
  while (n > 0) {
    const std::size_t step = std::min(n, sizeof buffer);
    read(buffer, step);
    n -= step;
  }
}

bool MATReadContext::atEnd() {
  if (remaining() == 0) return true;
  return ends_.size() == 1 && in_.peek() == std::char_traits<char>::eof();
}

void MATReadContext::enter(std::uint64_t n) {
  if (n > remaining()) malformed("element of " + std::to_string(n) + " bytes in " + std::to_string(remaining()));
  ends_.push_back(position_ + n);
}

void MATReadContext::leave() {
  skip(static_cast<std::size_t>(remaining()));
  ends_.pop_back();
}

void MATTag::deserialize(MATReadContext& in) {
  type = readU32(in);
  bytes = readU32(in);
  compressed = false;
  smallData = 0;
  if (type > 0xFFFF) {
    compressed = true;
    smallData = bytes;
    bytes = type >> 16;
    type &= 0xFFFF;
    if (bytes > 4) malformed("small data element of " + std::to_string(bytes) + " bytes");
  }
  ORVANE_LOG(status) << "Deserialized MATTag: Type: " << typeName(type) << ", bytes: " << bytes
                                   << ", compressed: " << (compressed ? 1 : 0)
                                   << ", zipped: " << (type == miCOMPRESSED ? 1 : 0) << ".";
}

void MATFlags::deserialize(MATReadContext& in) {
  tag.deserialize(in);
  if (tag.compressed || tag.bytes != 8) malformed("array flags of " + std::to_string(tag.bytes) + " bytes");
  flags = readU32(in);
  nzmax = readU32(in);
  complex = (flags & kMatComplexFlag) != 0;
  global = (flags & kMatGlobalFlag) != 0;
  logical = (flags & kMatLogicalFlag) != 0;
  ORVANE_LOG(status) << "Deserialized MATFlags: Type: " << className(arrayClass())
                                   << ", complex: " << (complex ? 1 : 0) << ", global: " << (global ? 1 : 0)
                                   << ", logical: " << (logical ? 1 : 0) << ".";
}

void MATDimension::deserialize(MATReadContext& in) {
  ORVANE_LOG(status) << "Deserializing MATDimensions.";
  tag.deserialize(in);
  if (tag.compressed || tag.bytes != 8) malformed("dimensions of " + std::to_string(tag.bytes) + " bytes (two expected)");
  rows = static_cast<std::int32_t>(readU32(in));
  cols = static_cast<std::int32_t>(readU32(in));
  if (rows < 0 || cols < 0) malformed("negative dimension");
}

void MATName::deserialize(MATReadContext& in) {
  ORVANE_LOG(status) << "Deserializing MATName.";
  tag.deserialize(in);
  if (!tag.compressed) in.require(tag.bytes);
  name.assign(tag.bytes, '\0');
  padding = 0;
  if (tag.compressed) {
    for (std::uint32_t i = 0; i < tag.bytes; ++i) name[i] = static_cast<char>(tag.smallData >> (8 * i));
    return;
  }
  in.read(name.data(), name.size());
  padding = matPadding(tag.bytes);
  in.skip(std::min<std::uint64_t>(padding, in.remaining()));
}

void MATFieldNameLength::deserialize(MATReadContext& in) {
  ORVANE_LOG(status) << "Deserializing MATNumeric.";
  tag.deserialize(in);
  if ((tag.type != miINT32 && tag.type != miUINT32) || tag.bytes != 4) malformed("field-name length sub-element");
  std::vector<std::uint32_t> value;
  readPart(in, tag, 1, value);
  length = value[0];
  if (length == 0) malformed("field-name length 0");
  ORVANE_LOG(status) << "Deserialized MATFieldNameLength: " << length << ".";
}

void MATFieldNames::deserialize(MATReadContext& in) {
  tag.deserialize(in);
  if (tag.compressed || nameLength == 0 || tag.bytes % nameLength != 0) malformed("field names sub-element");
  in.require(tag.bytes);
  std::string raw(tag.bytes, '\0');
  in.read(raw.data(), raw.size());
  names.clear();
  for (std::size_t k = 0; k < raw.size(); k += nameLength) {
    const std::string slot = raw.substr(k, nameLength);
    names.push_back(slot.substr(0, slot.find('\0')));
  }
  padding = matPadding(tag.bytes);
  in.skip(std::min<std::uint64_t>(padding, in.remaining()));
  ORVANE_LOG(status) << "Deserialized MATFieldNames.";
  for (const auto& n : names) ORVANE_LOG(status) << n;
}

template <class T>
void MATNumeric<T>::deserialize(MATReadContext& in) {
  ORVANE_LOG(status) << "Deserializing MATNumeric.";
  const std::size_t width = tag.valueSize();
  if (tag.bytes % width != 0) malformed("numeric element of " + std::to_string(tag.bytes) + " bytes");
  padding = readPart(in, tag, tag.bytes / width, data);
  dataBytes = tag.bytes;
}

template <class T>
void MATArray<T>::deserialize(MATReadContext& in) {
  ORVANE_LOG(status) << "Deserializing MATArray.";
  const std::uint64_t count = readHeader(*this, in);
  realTag.deserialize(in);
  if (realTag.type == miUINT8 || realTag.type == miINT8 || realTag.type == miINT16 || realTag.type == miUINT16 ||
      realTag.type == miINT32 || realTag.type == miUINT32 || realTag.type == miSINGLE || realTag.type == miDOUBLE ||
      realTag.type == miINT64 || realTag.type == miUINT64) {
    realPadding = readPart(in, realTag, count, real);
  } else {
    if constexpr (std::is_same_v<T, double>) ORVANE_THROW(VQAPIException("Unsupported compression method of double values."));
    malformed("array data of type " + std::to_string(realTag.type));
  }
  realBytes = count * sizeof(T);
  if (!complex) return;
  imagTag.deserialize(in);
  imagPadding = readPart(in, imagTag, count, imag);
  imagBytes = count * sizeof(T);
}

void MATLogicArray::deserialize(MATReadContext&) { ORVANE_LOG(status) << "Deserializing MATLogicArray."; }

void MATString::deserialize(MATReadContext& in) {
  ORVANE_LOG(status) << "Deserializing MATString.";
  const std::uint64_t count = readHeader(*this, in);
  dataTag.deserialize(in);
  if (dataTag.type == miUTF8) {
    if (!dataTag.compressed) in.require(dataTag.bytes);
    std::string raw(dataTag.bytes, '\0');
    if (dataTag.compressed) {
      for (std::uint32_t i = 0; i < dataTag.bytes; ++i) raw[i] = static_cast<char>(dataTag.smallData >> (8 * i));
    } else {
      in.read(raw.data(), raw.size());
      in.skip(std::min<std::uint64_t>(matPadding(raw.size()), in.remaining()));
    }
    data = utf8ToUtf16(raw);
  } else if (dataTag.type == miUINT16 || dataTag.type == miUTF16 || dataTag.type == miUINT8 || dataTag.type == miINT8) {
    MATTag asNumeric = dataTag;
    if (asNumeric.type == miUTF16) asNumeric.type = miUINT16;
    padding = readPart(in, asNumeric, count, data);
  } else {
    malformed("character data of type " + std::to_string(dataTag.type));
  }
  dataBytes = 2 * data.size();
}

void MATCell::deserialize(MATReadContext& in) {
  ORVANE_LOG(status) << "Deserializing MATCell.";
  readHeader(*this, in);
  const auto* dims = dimensionElement();
  rows = static_cast<std::size_t>(dims->rows);
  cols = static_cast<std::size_t>(dims->cols);
  firstValue = children.size();
  readValues(*this, in, static_cast<std::uint64_t>(rows) * cols);
}

void MATStruct::deserialize(MATReadContext& in) {
  ORVANE_LOG(status) << "Deserializing MATStruct.";
  readHeader(*this, in);
  auto length = std::make_shared<MATFieldNameLength>();
  length->deserialize(in);
  auto names = std::make_shared<MATFieldNames>(length->length);
  names->deserialize(in);
  children.push_back(length);
  children.push_back(names);
  const auto* dims = dimensionElement();
  rows = static_cast<std::size_t>(dims->rows);
  cols = static_cast<std::size_t>(dims->cols);
  fieldNames = names->names;
  fieldCount = fieldNames.size();
  firstValue = children.size();
  readValues(*this, in, static_cast<std::uint64_t>(rows) * cols * fieldCount);
}

std::shared_ptr<MATBase> createElement(const MATFlags& flags) {
  switch (flags.arrayClass()) {
    case mxCELL_CLASS: return std::make_shared<MATCell>(flags);
    case mxSTRUCT_CLASS: return std::make_shared<MATStruct>(flags);
    case mxCHAR_CLASS: return std::make_shared<MATString>(flags);
    case mxDOUBLE_CLASS: return std::make_shared<MATArray<double>>(flags);
    case mxSINGLE_CLASS: return std::make_shared<MATArray<float>>(flags);
    case mxINT8_CLASS: return std::make_shared<MATArray<std::int8_t>>(flags);
    case mxUINT8_CLASS: return std::make_shared<MATArray<std::uint8_t>>(flags);
    case mxINT16_CLASS: return std::make_shared<MATArray<std::int16_t>>(flags);
    case mxUINT16_CLASS: return std::make_shared<MATArray<std::uint16_t>>(flags);
    case mxINT32_CLASS: return std::make_shared<MATArray<std::int32_t>>(flags);
    case mxUINT32_CLASS: return std::make_shared<MATArray<std::uint32_t>>(flags);
    case mxINT64_CLASS: return std::make_shared<MATArray<std::int64_t>>(flags);
    case mxUINT64_CLASS: return std::make_shared<MATArray<std::uint64_t>>(flags);
    default: ORVANE_THROW(VQException("Not yet implemented."));
  }
}

std::shared_ptr<MATBase> createElement(const MATTag& tag) {
  switch (tag.type) {
    case miINT8: return std::make_shared<MATNumeric<std::int8_t>>(tag);
    case miUINT8: return std::make_shared<MATNumeric<std::uint8_t>>(tag);
    case miINT16: return std::make_shared<MATNumeric<std::int16_t>>(tag);
    case miUINT16: return std::make_shared<MATNumeric<std::uint16_t>>(tag);
    case miINT32: return std::make_shared<MATNumeric<std::int32_t>>(tag);
    case miUINT32: return std::make_shared<MATNumeric<std::uint32_t>>(tag);
    case miSINGLE: return std::make_shared<MATNumeric<float>>(tag);
    case miDOUBLE: return std::make_shared<MATNumeric<double>>(tag);
    case miINT64: return std::make_shared<MATNumeric<std::int64_t>>(tag);
    case miUINT64: return std::make_shared<MATNumeric<std::uint64_t>>(tag);
    default: ORVANE_THROW(VQException("Not yet implemented."));
  }
}

int decompressVector(const std::vector<std::uint8_t>& compressed, std::vector<std::uint8_t>& out, std::size_t maxBytes) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) ORVANE_THROW(VQAPIException("InflateInit failed while decompressing."));
  z.next_in = const_cast<Bytef*>(compressed.data());
  std::size_t inputLeft = compressed.size();
  const std::size_t start = out.size();
  std::size_t used = start;
  int result = Z_OK;
  while (result == Z_OK) {
    if (used == out.size()) {
      if (used - start >= maxBytes) {
        inflateEnd(&z);
        ORVANE_THROW(VQException("Decompressed MAT data exceeds the limit of " + std::to_string(maxBytes) + " bytes."));
      }
      // Doubling keeps the copies of a large output few; one byte past the cap detects excess.
      const std::size_t produced = used - start;
      const std::size_t target = std::max<std::size_t>(64 * 1024, produced * 2);
      out.resize(start + std::min(target, maxBytes + 1));
    }
    const auto inStep = static_cast<uInt>(std::min<std::size_t>(inputLeft, std::numeric_limits<uInt>::max()));
    const auto outStep = static_cast<uInt>(std::min<std::size_t>(out.size() - used, std::numeric_limits<uInt>::max()));
    z.avail_in = inStep;
    z.next_out = out.data() + used;
    z.avail_out = outStep;
    result = inflate(&z, Z_NO_FLUSH);
    inputLeft -= inStep - z.avail_in;
    used += outStep - z.avail_out;
    if (result == Z_OK && inStep == z.avail_in && outStep == z.avail_out) result = Z_BUF_ERROR;
  }
  if (used - start > maxBytes) {
    inflateEnd(&z);
    ORVANE_THROW(VQException("Decompressed MAT data exceeds the limit of " + std::to_string(maxBytes) + " bytes."));
  }
  out.resize(used);
  const std::string message = z.msg != nullptr ? z.msg : "";
  const int ended = inflateEnd(&z);
  if (result != Z_STREAM_END) {
    ORVANE_THROW(VQAPIException("Error during zlib decompression: (" + std::to_string(result) + ") " + message));
  }
  return ended;
}

std::shared_ptr<MATBase> readElement(MATReadContext& in) {
  MATTag tag = MATTag::normal(miDOUBLE, 0);
  tag.deserialize(in);
  if (tag.compressed) return nullptr;
  if (tag.type == miCOMPRESSED) {
    in.require(tag.bytes);
    std::vector<std::uint8_t> packed(tag.bytes);
    in.read(packed.data(), packed.size());
    in.skip(std::min<std::uint64_t>(matPadding(tag.bytes), in.remaining()));
    std::vector<std::uint8_t> unpacked;
    decompressVector(packed, unpacked, in.limits().maxInflatedBytes);
    ORVANE_LOG(status) << "Decompressed data from size " << packed.size() << " to " << unpacked.size();
    std::istringstream inner(std::string(unpacked.begin(), unpacked.end()));
    unpacked = {};
    MATReadContext innerContext(inner, in.limits(), in.depth());
    std::shared_ptr<MATBase> last;
    while (!innerContext.atEnd()) last = readElement(innerContext);
    return last;
  }
  in.enter(tag.bytes);
  std::shared_ptr<MATBase> element;
  if (tag.type == miMATRIX) {
    if (tag.bytes == 0) {
      element = makeEmptyMATElement();
    } else {
      MATFlags flags;
      flags.deserialize(in);
      element = createElement(flags);
      element->deserialize(in);
    }
  } else {
    element = createElement(tag);
    element->deserialize(in);
  }
  element->tag.bytes = tag.bytes;
  in.leave();
  return element;
}

std::shared_ptr<MATBase> readElement(std::istream& in, const MATReadLimits& limits) {
  MATReadContext context(in, limits);
  return readElement(context);
}

MATFile readMATFile(std::istream& in, const MATReadLimits& limits) {
  char header[128];
  in.read(header, sizeof header);
  if (in.gcount() != sizeof header) ORVANE_THROW(VQException("Not a MAT 5 file: shorter than its 128-byte header."));
  if (header[126] != 'I' || header[127] != 'M') ORVANE_THROW(VQException("Not a little-endian MAT 5 file."));
  if (header[124] != 0x00 || header[125] != 0x01) ORVANE_THROW(VQException("Not a MAT 5 file: unknown version."));
  MATFile file;
  file.description.assign(header, 116);
  MATReadContext context(in, limits);
  while (!context.atEnd()) {
    auto element = readElement(context);
    if (element) file.elements.push_back(std::move(element));
  }
  return file;
}

MATFile readMATFile(const std::string& path, const MATReadLimits& limits) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ORVANE_THROW(VQException("Cannot open MAT file '" + path + "'."));
  return readMATFile(in, limits);
}

template void MATNumeric<std::int8_t>::deserialize(MATReadContext&);
template void MATNumeric<std::uint8_t>::deserialize(MATReadContext&);
template void MATNumeric<std::int16_t>::deserialize(MATReadContext&);
template void MATNumeric<std::uint16_t>::deserialize(MATReadContext&);
template void MATNumeric<std::int32_t>::deserialize(MATReadContext&);
template void MATNumeric<std::uint32_t>::deserialize(MATReadContext&);
template void MATNumeric<std::int64_t>::deserialize(MATReadContext&);
template void MATNumeric<std::uint64_t>::deserialize(MATReadContext&);
template void MATNumeric<float>::deserialize(MATReadContext&);
template void MATNumeric<double>::deserialize(MATReadContext&);

template void MATArray<std::int8_t>::deserialize(MATReadContext&);
template void MATArray<std::uint8_t>::deserialize(MATReadContext&);
template void MATArray<std::int16_t>::deserialize(MATReadContext&);
template void MATArray<std::uint16_t>::deserialize(MATReadContext&);
template void MATArray<std::int32_t>::deserialize(MATReadContext&);
template void MATArray<std::uint32_t>::deserialize(MATReadContext&);
template void MATArray<std::int64_t>::deserialize(MATReadContext&);
template void MATArray<std::uint64_t>::deserialize(MATReadContext&);
template void MATArray<float>::deserialize(MATReadContext&);
template void MATArray<double>::deserialize(MATReadContext&);

}  // namespace orvane

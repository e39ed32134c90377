#include "mat/mat_elements.hpp"

#include <algorithm>
#include <limits>
#include <ostream>
#include <type_traits>

#include "foundation/exceptions.hpp"

namespace orvane {

namespace {

constexpr char kZeros[8] = {};

void putU32(std::ostream& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
  out.write(b, 4);
}

void putPadding(std::ostream& out, std::size_t n) { out.write(kZeros, static_cast<std::streamsize>(n)); }

// Writes `n` zero bytes (an all-zero double part stored compactly).
void putZeros(std::ostream& out, std::size_t n) {
  static const std::vector<char> block(64 * 1024, 0);
  while (n > 0) {
    const std::size_t step = std::min(n, block.size());
    out.write(block.data(), static_cast<std::streamsize>(step));
    n -= step;
  }
}

template <class T>
void putValues(std::ostream& out, const std::vector<T>& values) {
  if (values.empty()) return;
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

// Stored data type and width of an array class.
struct StoredType {
  std::uint32_t type;
  std::size_t width;
};

StoredType storedTypeOf(int mxClass) {
  switch (mxClass) {
    case mxCHAR_CLASS:
    case mxINT8_CLASS: return {miINT8, 1};
    case mxDOUBLE_CLASS: return {miDOUBLE, 8};
    case mxSINGLE_CLASS: return {miSINGLE, 4};
    case mxUINT8_CLASS: return {miUINT8, 1};
    case mxINT16_CLASS: return {miINT16, 2};
    case mxUINT16_CLASS: return {miUINT16, 2};
    case mxINT32_CLASS: return {miINT32, 4};
    case mxUINT32_CLASS: return {miUINT32, 4};
    case mxINT64_CLASS: return {miINT64, 8};
    case mxUINT64_CLASS: return {miUINT64, 8};
    default: ORVANE_THROW(VQException("Not supported data type for matrix."));
  }
}

std::int32_t dimensionValue(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    ORVANE_THROW(VQException("Array dimension " + std::to_string(n) + " is too large for a MAT 5 file."));
  }
  return static_cast<std::int32_t>(n);
}

// Writes one data part: its tag, the values (or zero bytes when stored compactly), padding.
template <class T>
void putPart(std::ostream& out, const MATTag& tag, const std::vector<T>& values, std::size_t bytes,
             std::size_t padding, bool compact) {
  tag.serialize(out);
  if (tag.compressed) return;
  if (compact) {
    putZeros(out, bytes);
  } else {
    putValues(out, values);
  }
  putPadding(out, padding);
}

template <class T>
constexpr int matClassOf() {
  if constexpr (std::is_same_v<T, std::int8_t>) return mxINT8_CLASS;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return mxUINT8_CLASS;
  else if constexpr (std::is_same_v<T, std::int16_t>) return mxINT16_CLASS;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return mxUINT16_CLASS;
  else if constexpr (std::is_same_v<T, std::int32_t>) return mxINT32_CLASS;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return mxUINT32_CLASS;
  else if constexpr (std::is_same_v<T, float>) return mxSINGLE_CLASS;
  else if constexpr (std::is_same_v<T, double>) return mxDOUBLE_CLASS;
  else if constexpr (std::is_same_v<T, std::int64_t>) return mxINT64_CLASS;
  else return mxUINT64_CLASS;
}

constexpr std::size_t kGeneratedBlock = 64 * 1024;

// True when every generated value equals 0.0; stops at the first that does not.
template <class G>
bool generatedAllZero(const G& generate, std::size_t count) {
  std::vector<double> block(std::min(count, kGeneratedBlock));
  for (std::size_t first = 0; first < count; first += block.size()) {
    const std::size_t n = std::min(block.size(), count - first);
    generate(first, n, block.data());
    if (!std::all_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n), [](double x) { return x == 0.0; })) return false;
  }
  return true;
}

// Writes `count` generated values block by block.
template <class T, class G>
void putGenerated(std::ostream& out, const G& generate, std::size_t count) {
  std::vector<T> block(std::min(count, kGeneratedBlock));
  for (std::size_t first = 0; first < count; first += block.size()) {
    const std::size_t n = std::min(block.size(), count - first);
    generate(first, n, block.data());
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * sizeof(T)));
  }
}

}  // namespace

std::size_t MATTag::valueSize() const {
  switch (type) {
    case miINT8:
    case miUINT8: return 1;
    case miINT16:
    case miUINT16: return 2;
    case miINT32:
    case miUINT32:
    case miSINGLE: return 4;
    case miDOUBLE:
    case miINT64:
    case miUINT64: return 8;
    default: ORVANE_THROW(VQException("Not supported data type for numeric element."));
  }
}

void MATTag::serialize(std::ostream& out) const {
  putU32(out, type);
  putU32(out, bytes);
}

void MATBase::updateName(const std::string&) {}

std::size_t MATBase::encodedSize() const {
  if (encodedSize_ != 0) return encodedSize_;
  std::size_t sum = 8 + payloadSize();
  for (const auto& c : children) sum += c->encodedSize();
  return (sum + 7) / 8 * 8;
}

std::uint64_t MATBase::updateByteCounts() {
  std::uint64_t sum = 0;
  for (const auto& c : children) {
    c->updateByteCounts();
    sum += c->encodedSize_;
  }
  sum += payloadSize();
  if (sum > std::numeric_limits<std::uint32_t>::max()) {
    ORVANE_THROW(VQException("Element of " + std::to_string(sum) +
                             " bytes is too large for a MAT 5 file (at most 4294967295)."));
  }
  if (!tag.compressed) tag.bytes = static_cast<std::uint32_t>(sum);
  encodedSize_ = static_cast<std::size_t>((8 + sum + 7) / 8 * 8);
  return sum;
}

void MATBase::clearNestedNames(std::size_t depth) {
  for (const auto& c : children) c->clearNestedNames(depth + 1);
  if (depth > 2) updateName(std::string());
}

void MATBase::serializeChildren(std::ostream& out) const {
  for (const auto& c : children) c->serialize(out);
}

MATFlags::MATFlags(std::uint32_t flagsWord)
    : MATBase(MATTag::normal(miUINT32, 0)),
      flags(flagsWord),
      complex((flagsWord & kMatComplexFlag) != 0),
      global((flagsWord & kMatGlobalFlag) != 0),
      logical((flagsWord & kMatLogicalFlag) != 0) {}

void MATFlags::serialize(std::ostream& out) const {
  tag.serialize(out);
  putU32(out, flags);
  putU32(out, nzmax);
}

MATDimension::MATDimension(std::int32_t r, std::int32_t c) : MATBase(MATTag::normal(miINT32, 0)), rows(r), cols(c) {}

void MATDimension::serialize(std::ostream& out) const {
  tag.serialize(out);
  putU32(out, static_cast<std::uint32_t>(rows));
  putU32(out, static_cast<std::uint32_t>(cols));
}

MATName::MATName(std::string n) : MATBase(MATTag::normal(miINT8, 0)) { updateName(n); }

void MATName::updateName(const std::string& n) {
  name = n;
  std::replace(name.begin(), name.end(), '.', '_');
  padding = matPadding(name.size());
}

void MATName::serialize(std::ostream& out) const {
  tag.serialize(out);
  if (name.empty()) return;
  out.write(name.data(), static_cast<std::streamsize>(name.size()));
  putPadding(out, padding);
}

MATFieldNameLength::MATFieldNameLength(std::uint32_t len) : MATBase(MATTag::small(miINT32, 4, len)), length(len) {}

void MATFieldNameLength::serialize(std::ostream& out) const { tag.serialize(out); }

MATFieldNames::MATFieldNames(std::size_t nameLen, std::vector<std::string> n)
    : MATBase(MATTag::normal(miINT8, 0)), names(std::move(n)), nameLength(nameLen) {
  padding = matPadding(names.size() * nameLength);
}

void MATFieldNames::serialize(std::ostream& out) const {
  tag.serialize(out);
  std::string slot(nameLength, '\0');
  for (const auto& n : names) {
    std::fill(slot.begin(), slot.end(), '\0');
    n.copy(slot.data(), std::min(n.size(), nameLength));
    out.write(slot.data(), static_cast<std::streamsize>(slot.size()));
  }
  putPadding(out, padding);
}

template <class T>
void MATNumeric<T>::serialize(std::ostream& out) const {
  tag.serialize(out);
  if (tag.compressed) return;
  putValues(out, data);
  putPadding(out, padding);
}

void MATArrayBase::updateName(const std::string& name) {
  auto* element = dynamic_cast<MATName*>(children.at(2).get());
  if (element == nullptr) ORVANE_THROW(VQAPIException("Element is not of type MATName."));
  element->updateName(name);
}

const MATFlags* MATArrayBase::flagsElement() const {
  return children.empty() ? nullptr : dynamic_cast<const MATFlags*>(children[0].get());
}

const MATDimension* MATArrayBase::dimensionElement() const {
  return children.size() < 2 ? nullptr : dynamic_cast<const MATDimension*>(children[1].get());
}

std::string MATArrayBase::name() const {
  const auto* n = children.size() < 3 ? nullptr : dynamic_cast<const MATName*>(children[2].get());
  return n == nullptr ? std::string() : n->name;
}

void MATArrayBase::appendHeader(std::uint32_t flagsWord, std::size_t rows, std::size_t cols, const std::string& name) {
  headerFlags_ = MATFlags(flagsWord);
  headerDimensions_ = MATDimension(dimensionValue(rows), dimensionValue(cols));
  headerName_.updateName(name);
  // Non-owning pointers (aliasing an empty owner): the sub-elements live as long as the array.
  children.push_back(std::shared_ptr<MATBase>(std::shared_ptr<MATBase>(), &headerFlags_));
  children.push_back(std::shared_ptr<MATBase>(std::shared_ptr<MATBase>(), &headerDimensions_));
  children.push_back(std::shared_ptr<MATBase>(std::shared_ptr<MATBase>(), &headerName_));
}

template <class T>
MATArray<T>::MATArray() {
  appendHeader(mxUINT8_CLASS, 0, 0, std::string());
  realTag = imagTag = MATTag::normal(miUINT8, 0);
}

template <class T>
MATArray<T>::MATArray(const std::string& name, std::size_t rows, std::size_t cols, int mxClass,
                      std::vector<T> realValues)
    : real(std::move(realValues)) {
  assignMatrixData(name, rows, cols, mxClass);
}

template <class T>
MATArray<T>::MATArray(const std::string& name, std::size_t rows, std::size_t cols, int mxClass,
                      std::vector<T> realValues, std::vector<T> imagValues)
    : real(std::move(realValues)), imag(std::move(imagValues)) {
  assignMatrixData(name, rows, cols, mxClass);
}

template <class T>
MATArray<T>::MATArray(const std::string& name, std::size_t rows, std::size_t cols, int mxClass, Generator generate)
    : realGenerator(std::move(generate)) {
  assignMatrixData(name, rows, cols, mxClass);
}

template <class T>
MATArray<T>::MATArray(const std::string& name, T value) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    appendHeader(mxUINT8_CLASS, 1, 1, name);
    realTag = MATTag::small(miUINT8, 1, value);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    appendHeader(mxUINT32_CLASS, 1, 1, name);
    realTag = MATTag::small(miUINT32, 4, value);
  } else {
    // Other element types have no small-form scalar: a plain 1 x 1 array.
    real.push_back(value);
    assignMatrixData(name, 1, 1, matClassOf<T>());
    return;
  }
  imagTag = MATTag::normal(miUINT8, 0);
}

template <class T>
MATArray<T>::MATArray(const MATFlags& flags) : complex(flags.complex) {
  children.push_back(std::make_shared<MATFlags>(flags));
  realTag = imagTag = MATTag::normal(miUINT8, 0);
}

template <class T>
void MATArray<T>::assignMatrixData(const std::string& name, std::size_t rows, std::size_t cols, int mxClass) {
  const StoredType stored = storedTypeOf(mxClass);
  if (stored.width != sizeof(T)) ORVANE_THROW(VQException("Not supported data type for matrix."));
  const std::size_t count = realGenerator ? rows * cols : real.size();
  if (rows * cols != count || (!imag.empty() && imag.size() != count)) {
    ORVANE_THROW(VQException("Array of " + std::to_string(rows) + " x " + std::to_string(cols) + " given " +
                             std::to_string(count) + " values."));
  }
  complex = !imag.empty();
  appendHeader(static_cast<std::uint32_t>(mxClass & 0xFF) | (complex ? kMatComplexFlag : 0U), rows, cols, name);
  realBytes = count * stored.width;
  imagBytes = imag.size() * stored.width;
  realTag = MATTag::normal(stored.type, 0);
  imagTag = MATTag::normal(stored.type, 0);
  if constexpr (std::is_same_v<T, double>) {
    const auto allZero = [](const std::vector<double>& v) {
      return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
    };
    if (realGenerator ? generatedAllZero(realGenerator, count) : allZero(real)) {
      realCompact = true;
      realBytes = count;
      realTag.type = miUINT8;
    }
    if (allZero(imag)) {
      imagCompact = true;
      imagBytes = imag.size();
      imagTag.type = miUINT8;
    }
  }
  if (realBytes > std::numeric_limits<std::uint32_t>::max() || imagBytes > std::numeric_limits<std::uint32_t>::max()) {
    ORVANE_THROW(VQException("Array data of " + std::to_string(std::max(realBytes, imagBytes)) +
                             " bytes is too large for a MAT 5 file (at most 4294967295)."));
  }
  realTag.bytes = static_cast<std::uint32_t>(realBytes);
  imagTag.bytes = static_cast<std::uint32_t>(imagBytes);
  realPadding = matPadding(realBytes);
  imagPadding = matPadding(imagBytes);
}

template <class T>
std::size_t MATArray<T>::payloadSize() const {
  std::size_t n = realBytes + realPadding + 8;
  if (complex) n += imagBytes + imagPadding + 8;
  return n;
}

template <class T>
void MATArray<T>::serialize(std::ostream& out) const {
  tag.serialize(out);
  serializeChildren(out);
  if (realGenerator && !realCompact) {
    realTag.serialize(out);
    putGenerated<T>(out, realGenerator, realBytes / sizeof(T));
    putPadding(out, realPadding);
  } else {
    putPart(out, realTag, real, realBytes, realPadding, realCompact);
  }
  if (complex) putPart(out, imagTag, imag, imagBytes, imagPadding, imagCompact);
}

template class MATArray<std::int8_t>;
template class MATArray<std::uint8_t>;
template class MATArray<std::int16_t>;
template class MATArray<std::uint16_t>;
template class MATArray<std::int32_t>;
template class MATArray<std::uint32_t>;
template class MATArray<std::int64_t>;
template class MATArray<std::uint64_t>;
template class MATArray<float>;
template class MATArray<double>;

template class MATNumeric<std::int8_t>;
template class MATNumeric<std::uint8_t>;
template class MATNumeric<std::int16_t>;
template class MATNumeric<std::uint16_t>;
template class MATNumeric<std::int32_t>;
template class MATNumeric<std::uint32_t>;
template class MATNumeric<std::int64_t>;
template class MATNumeric<std::uint64_t>;
template class MATNumeric<float>;
template class MATNumeric<double>;

MATLogicArray::MATLogicArray(const std::string& name, bool value) {
  appendHeader(mxUINT8_CLASS | kMatLogicalFlag, 1, 1, name);
  dataTag = MATTag::small(miUINT8, 1, value ? 1U : 0U);
}

void MATLogicArray::serialize(std::ostream& out) const {
  tag.serialize(out);
  serializeChildren(out);
  putPart(out, dataTag, data, dataBytes, padding, false);
}

std::vector<std::uint16_t> utf8ToUtf16(const std::string& text) {
  std::vector<std::uint16_t> units;
  units.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char b = *p;
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (b < 0x80) {
      units.push_back(b);
      ++p;
      continue;
    }
    if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
    bool valid = len != 0 && static_cast<std::size_t>(end - p) >= len;
    for (std::size_t i = 1; valid && i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (!valid) {
      units.push_back(0xFFFD);
      ++p;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(cp));
    }
    p += len;
  }
  return units;
}

MATString::MATString(const std::string& name, const std::string& text) : data(utf8ToUtf16(text)) {
  appendHeader(mxCHAR_CLASS, 1, data.size(), name);
  dataBytes = 2 * data.size();
  dataTag = MATTag::normal(miUINT16, static_cast<std::uint32_t>(dataBytes));
  padding = matPadding(dataBytes);
}

MATString::MATString(const MATFlags& flags) {
  children.push_back(std::make_shared<MATFlags>(flags));
  dataTag = MATTag::normal(miUINT16, 0);
}

void MATString::serialize(std::ostream& out) const {
  tag.serialize(out);
  serializeChildren(out);
  putPart(out, dataTag, data, dataBytes, padding, false);
}

std::string MATString::text() const {
  std::string s;
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::uint32_t cp = data[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < data.size() && data[i + 1] >= 0xDC00 && data[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (data[++i] - 0xDC00);
    }
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return s;
}

std::shared_ptr<MATBase> makeEmptyMATElement() { return std::make_shared<MATArray<std::uint8_t>>(); }

MATCell::MATCell(const std::string& name, std::size_t r, std::size_t c) : rows(r), cols(c) {
  appendHeader(mxCELL_CLASS, rows, cols, name);
  firstValue = children.size();
  children.resize(firstValue + rows * cols, makeEmptyMATElement());
}

MATCell::MATCell(const MATFlags& flags) : firstValue(1) { children.push_back(std::make_shared<MATFlags>(flags)); }

void MATCell::serialize(std::ostream& out) const {
  tag.serialize(out);
  serializeChildren(out);
}

MATStruct::MATStruct(const std::string& name, std::size_t r, std::size_t c, const std::vector<std::string>& names)
    : rows(r), cols(c), fieldCount(names.size()), fieldNames(names) {
  appendHeader(mxSTRUCT_CLASS, rows, cols, name);
  std::size_t longest = 0;
  for (const auto& n : fieldNames) longest = std::max(longest, n.size());
  const auto length = static_cast<std::uint32_t>(longest + 1);
  children.push_back(std::make_shared<MATFieldNameLength>(length));
  children.push_back(std::make_shared<MATFieldNames>(length, fieldNames));
  firstValue = children.size();
  children.resize(firstValue + rows * cols * fieldCount, makeEmptyMATElement());
}

MATStruct::MATStruct(const MATFlags& flags) : firstValue(1) { children.push_back(std::make_shared<MATFlags>(flags)); }

void MATStruct::serialize(std::ostream& out) const {
  tag.serialize(out);
  serializeChildren(out);
}

void MATStruct::serializeTopLevel(std::ostream& out) const {
  if (rows >= 2 || cols >= 2) {
    serialize(out);
    return;
  }
  for (std::size_t i = firstValue; i < children.size(); ++i) children[i]->serialize(out);
}

void MATStruct::setField(std::size_t i, std::size_t j, std::size_t fieldIndex, const std::shared_ptr<MATBase>& value) {
  if (fieldIndex >= fieldCount || i >= std::max<std::size_t>(rows, 1) || j >= cols) {
    throw std::out_of_range("invalid vector subscript");
  }
  children.at((i * cols + j) * fieldCount + firstValue + fieldIndex) = value;
  value->updateName(fieldNames.at(fieldIndex));
}

const std::shared_ptr<MATBase>& MATStruct::field(std::size_t j, std::size_t fieldIndex) const {
  return children.at(j * fieldCount + firstValue + fieldIndex);
}

std::shared_ptr<MATBase> MATStruct::field(std::size_t j, const std::string& name) const {
  const auto it = std::find(fieldNames.begin(), fieldNames.end(), name);
  if (it == fieldNames.end()) return nullptr;
  return field(j, static_cast<std::size_t>(it - fieldNames.begin()));
}

}  // namespace orvane

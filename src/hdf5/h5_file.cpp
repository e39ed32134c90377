#include "hdf5/h5_file.hpp"

#include <hdf5.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "hdf5/h5_handle.hpp"
#include "hdf5/rollback_driver.hpp"

namespace orvane {
namespace {

static_assert(sizeof(hid_t) == sizeof(std::int64_t), "file handles are kept as 64-bit integers");


herr_t collectError(unsigned n, const H5E_error2_t* error, void* data) {
  auto& text = *static_cast<std::string*>(data);
  if (n > 0) text += "; ";
  text += error->desc ? error->desc : "";
  if (error->func_name) text += std::string(" (") + error->func_name + ")";
  return 0;
}

std::string errorStackText() {
  std::string text;
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collectError, &text);
  H5Eclear2(H5E_DEFAULT);
  return text.empty() ? "unknown HDF5 error" : text;
}

// The file type of an element type: the little-endian standard types (what the native types
// are on this platform), variable-length UTF-8 strings for text.
H5Handle fileType(H5Element type) {
  switch (type) {
    case H5Element::float32: return H5Handle(H5Tcopy(H5T_NATIVE_FLOAT), H5Tclose);
    case H5Element::float64: return H5Handle(H5Tcopy(H5T_NATIVE_DOUBLE), H5Tclose);
    case H5Element::uint8: return H5Handle(H5Tcopy(H5T_NATIVE_UCHAR), H5Tclose);
    case H5Element::uint16: return H5Handle(H5Tcopy(H5T_NATIVE_USHORT), H5Tclose);
    case H5Element::uint32: return H5Handle(H5Tcopy(H5T_NATIVE_UINT), H5Tclose);
    case H5Element::uint64: return H5Handle(H5Tcopy(H5T_NATIVE_ULLONG), H5Tclose);
    case H5Element::int16: return H5Handle(H5Tcopy(H5T_NATIVE_SHORT), H5Tclose);
    case H5Element::int32: return H5Handle(H5Tcopy(H5T_NATIVE_INT), H5Tclose);
    case H5Element::int64: return H5Handle(H5Tcopy(H5T_NATIVE_LLONG), H5Tclose);
    case H5Element::text: break;
  }
  return variableTextType(H5T_CSET_UTF8);
}

// The values to hand to the library: text becomes an array of C string pointers.
struct Buffer {
  const void* data = nullptr;
  std::vector<const char*> pointers;
};

Buffer bufferOf(H5Element type, const void* values, std::size_t count) {
  Buffer buffer;
  if (type != H5Element::text) {
    buffer.data = values;
    return buffer;
  }
  const auto* texts = static_cast<const std::string*>(values);
  buffer.pointers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) buffer.pointers.push_back(texts[i].c_str());
  buffer.data = buffer.pointers.data();
  return buffer;
}

std::vector<hsize_t> dimensionsOf(hid_t dataset, const std::string& path) {
  H5Handle space(H5Dget_space(dataset), H5Sclose);
  if (!space) throwH5Error("Unable to get the dataspace of the dataset", path);
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) throwH5Error("Unable to get the dataspace of the dataset", path);
  std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
  if (rank > 0) H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
  return dims;
}

// The chunk sizes of the extendible datasets this writer makes: the first append's length,
// within these bounds.
constexpr hsize_t kMinAppendChunk = 100;
constexpr hsize_t kMaxAppendChunk = 100000;

// The chunk size of `dataset` when whole chunks of values of `memoryType` may be written to it
// as they are: one-dimensional chunks, no filters, and values stored in that very type (not
// text). 0 when the library must convert or filter them.
hsize_t wholeChunkSize(hid_t dataset, hid_t memoryType) {
  if (H5Tis_variable_str(memoryType) != 0) return 0;
  H5Handle properties(H5Dget_create_plist(dataset), H5Pclose);
  if (!properties || H5Pget_layout(properties.get()) != H5D_CHUNKED || H5Pget_nfilters(properties.get()) != 0)
    return 0;
  hsize_t chunk = 0;
  if (H5Pget_chunk(properties.get(), 1, &chunk) != 1) return 0;
  H5Handle stored(H5Dget_type(dataset), H5Tclose);
  if (!stored || H5Tequal(stored.get(), memoryType) <= 0) return 0;
  return chunk;
}

// Writes the `count` values at `values` to the elements from `offset` on of the extendible
// one-dimensional `dataset` (already that large). Values that fill whole chunks go to the file
// directly: written through the library's chunk cache, each chunk would first be copied into a
// buffer the library allocates and frees per chunk, and a heap that hands such buffers out as
// fresh memory makes every chunk pay page faults.
void writeAppended(hid_t dataset, hid_t memoryType, const void* values, hsize_t offset, hsize_t count,
                   const std::string& path) {
  const auto* bytes = static_cast<const std::byte*>(values);
  const std::size_t elementBytes = H5Tget_size(memoryType);
  const auto writeSelection = [&](hsize_t from, hsize_t n) {
    if (n == 0) return;
    H5Handle fileSpace(H5Dget_space(dataset), H5Sclose);
    H5Handle memorySpace(H5Screate_simple(1, &n, nullptr), H5Sclose);
    const hsize_t start = offset + from;
    if (!fileSpace || !memorySpace ||
        H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, &start, nullptr, &n, nullptr) < 0)
      throwH5Error("Unable to select hyperslab", path);
    if (H5Dwrite(dataset, memoryType, memorySpace.get(), fileSpace.get(), H5P_DEFAULT, bytes + from * elementBytes) < 0)
      throwH5Error("Error during HDF5 Write", path);
  };
  hsize_t written = 0;
  // An append shorter than the smallest chunk this writer makes (the many small appends of a
  // polled node) is left to the library without asking for the dataset's chunking.
  if (const hsize_t chunk = count >= kMinAppendChunk ? wholeChunkSize(dataset, memoryType) : 0; chunk != 0) {
    // Up to the first chunk boundary through the library, then whole chunks directly.
    written = std::min(count, (chunk - offset % chunk) % chunk);
    writeSelection(0, written);
    for (; count - written >= chunk; written += chunk) {
      const hsize_t start = offset + written;
      if (H5Dwrite_chunk(dataset, H5P_DEFAULT, 0, &start, chunk * elementBytes, bytes + written * elementBytes) < 0)
        throwH5Error("Error during HDF5 Write", path);
    }
  }
  writeSelection(written, count - written);
}

std::string dimsText(const std::vector<hsize_t>& dims) {
  std::string text = "{";
  for (std::size_t i = 0; i < dims.size(); ++i) text += (i ? ", " : "") + std::to_string(dims[i]);
  return text + "}";
}

// Selects in `space` (of dimensions `dims`, one or two) the `count` > 0 elements from
// `offset` on in row-major order: in two dimensions the tail of a first row, whole rows and
// the head of a last row. HDF5 visits a selection in row-major order, so a one-dimensional
// memory block maps onto it value by value. False when the library refuses.
bool selectRowMajorRange(hid_t space, const std::vector<hsize_t>& dims, hsize_t offset, hsize_t count) {
  H5S_seloper_t operation = H5S_SELECT_SET;
  const auto select = [&](hsize_t row, hsize_t col, hsize_t rowCount, hsize_t colCount) {
    const std::array<hsize_t, 2> start{row, col};
    const std::array<hsize_t, 2> extent{rowCount, colCount};
    const hsize_t* first = dims.size() == 1 ? &start[1] : start.data();
    const hsize_t* size = dims.size() == 1 ? &extent[1] : extent.data();
    const bool selected = H5Sselect_hyperslab(space, operation, first, nullptr, size, nullptr) >= 0;
    operation = H5S_SELECT_OR;
    return selected;
  };
  if (dims.size() == 1) return select(0, offset, 1, count);
  const hsize_t cols = dims[1];
  const hsize_t end = offset + count;
  hsize_t row = offset / cols;
  const hsize_t col = offset % cols;
  const hsize_t lastRow = end / cols;
  const hsize_t lastCol = end % cols;
  if (row == lastRow) return select(row, col, 1, lastCol - col);
  if (col > 0 && !select(row++, col, 1, cols - col)) return false;
  if (lastRow > row && !select(row, 0, lastRow - row, cols)) return false;
  return lastCol == 0 || select(lastRow, 0, 1, lastCol);
}

}  // namespace

H5Handle variableTextType(int characterSet) {
  H5Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
  if (!type || H5Tset_size(type.get(), H5T_VARIABLE) < 0 ||
      H5Tset_cset(type.get(), static_cast<H5T_cset_t>(characterSet)) < 0)
    throwH5Error("Unable to define a variable-length text type", "");
  return type;
}

void initHdf5Library() {
  static const bool initialised = [] {
    // Before any other call: the library's exit handler would otherwise close what is still
    // open at exit, and crashes on a file whose close failed. Every file here is closed
    // explicitly.
    H5dont_atexit();
    // HDF5 prints its error stack to stderr unless told not to; the text goes into exceptions.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    return true;
  }();
  (void)initialised;
}

void throwH5Error(const std::string& what, const std::string& path) {
  std::string message = what;
  if (!path.empty()) message += " \"" + path + "\"";
  message += ": " + errorStackText();
  ORVANE_THROW(VQException(message, VQ_ERROR_FILE));
}

bool isHdf5File(const std::string& path) {
  initHdf5Library();
  const htri_t answer = H5Fis_hdf5(path.c_str());
  H5Eclear2(H5E_DEFAULT);
  return answer > 0;
}

std::unique_ptr<H5File> H5File::open(const std::string& path) {
  initHdf5Library();
  h5rollback::recover(path);
  if (!isHdf5File(path)) ORVANE_THROW(VQException("Not an HDF5 file: \"" + path + "\"", VQ_ERROR_FILE));
  const H5Handle access(h5rollback::fileAccess(), H5Pclose);
  if (!access) throwH5Error("Unable to set up file access", path);
  const hid_t id = H5Fopen(path.c_str(), H5F_ACC_RDWR, access.get());
  if (id < 0) throwH5Error("Unable to open file", path);
  return std::unique_ptr<H5File>(new H5File(id, path));
}

std::unique_ptr<H5File> H5File::create(const std::string& path) {
  initHdf5Library();
  const hid_t id = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (id < 0) throwH5Error("Unable to create file", path);
  return std::unique_ptr<H5File>(new H5File(id, path));
}

H5File::~H5File() {
  if (id_ < 0) return;
  if (H5Fclose(id_) < 0) ORVANE_LOG(error) << "Closing HDF5 file " << path_ << " failed: " << errorStackText();
}

void H5File::abandon() noexcept {
  if (id_ < 0) return;
  h5rollback::abandon(id_);
  if (H5Fclose(id_) < 0) H5Eclear2(H5E_DEFAULT);
  id_ = -1;
}

void H5File::close() {
  if (id_ < 0) return;
  const hid_t id = id_;
  id_ = -1;
  if (H5Fclose(id) < 0) throwH5Error("Unable to close file", path_);
}

bool H5File::exists(const std::string& path) const {
  // H5Lexists fails rather than answering false when a group on the way is missing, so the
  // path is tested one level at a time.
  std::size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (prefix == "/") continue;
    const htri_t answer = H5Lexists(id_, prefix.c_str(), H5P_DEFAULT);
    if (answer < 0) throwH5Error("Invalid link for exist()", path);
    if (answer == 0) return false;
  }
  return true;
}

void H5File::ensureGroup(const std::string& path) {
  if (path.empty() || path == "/" || exists(path)) return;
  H5Handle linkProperties(H5Pcreate(H5P_LINK_CREATE), H5Pclose);
  if (!linkProperties || H5Pset_create_intermediate_group(linkProperties.get(), 1) < 0)
    throwH5Error("Unable to create property list", path);
  H5Handle group(H5Gcreate2(id_, path.c_str(), linkProperties.get(), H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  if (!group) throwH5Error("Unable to create the group", path);
}

void H5File::append(const std::string& path, H5Element type, const void* values, std::size_t count) {
  const Buffer buffer = bufferOf(type, values, count);
  H5Handle memoryType = fileType(type);
  const hsize_t n = count;
  if (!exists(path)) {
    const hsize_t chunk = std::clamp<hsize_t>(n, kMinAppendChunk, kMaxAppendChunk);
    const hsize_t maximum = H5S_UNLIMITED;
    H5Handle space(H5Screate_simple(1, &n, &maximum), H5Sclose);
    H5Handle properties(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    if (!space || !properties || H5Pset_chunk(properties.get(), 1, &chunk) < 0)
      throwH5Error("Error setting chunk property", path);
    H5Handle dataset(H5Dcreate2(id_, path.c_str(), memoryType.get(), space.get(), H5P_DEFAULT, properties.get(),
                                H5P_DEFAULT),
                     H5Dclose);
    if (!dataset) throwH5Error("Unable to create the dataset", path);
    writeAppended(dataset.get(), memoryType.get(), buffer.data, 0, n, path);
    return;
  }
  H5Handle dataset(H5Dopen2(id_, path.c_str(), H5P_DEFAULT), H5Dclose);
  if (!dataset) throwH5Error("Unable to open the dataset", path);
  const std::vector<hsize_t> dims = dimensionsOf(dataset.get(), path);
  if (dims.size() != 1)
    ORVANE_THROW(VQException("Cannot append to the dataset \"" + path + "\" of dimensions " + dimsText(dims) +
                                 ": a column dataset has one dimension.",
                             VQ_ERROR_FILE));
  if (n == 0) return;
  const hsize_t size = dims[0] + n;
  if (H5Dset_extent(dataset.get(), &size) < 0) throwH5Error("Could not resize dataset", path);
  writeAppended(dataset.get(), memoryType.get(), buffer.data, dims[0], n, path);
}

void H5File::writeWhole(const std::string& path, H5Element type, const void* values, std::size_t rows,
                        std::size_t cols) {
  writeWholeBlock(path, type, values, rows, cols, 0, rows == 0 ? cols : rows * cols);
}

void H5File::writeWholeBlock(const std::string& path, H5Element type, const void* values, std::size_t rows,
                             std::size_t cols, std::size_t offset, std::size_t count) {
  const std::size_t total = rows == 0 ? cols : rows * cols;
  if (offset > total || count > total - offset)
    ORVANE_THROW(VQException("Cannot write the values " + std::to_string(offset) + " to " +
                                 std::to_string(offset + count) + " of the dataset \"" + path + "\" of " +
                                 std::to_string(total) + " values.",
                             VQ_ERROR_FILE));
  const Buffer buffer = bufferOf(type, values, count);
  H5Handle memoryType = fileType(type);
  std::vector<hsize_t> dims;
  if (rows > 0) dims.push_back(rows);
  dims.push_back(cols);
  H5Handle dataset;
  if (exists(path)) {
    dataset = H5Handle(H5Dopen2(id_, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!dataset) throwH5Error("Unable to open the dataset", path);
    const std::vector<hsize_t> present = dimensionsOf(dataset.get(), path);
    if (present != dims)
      ORVANE_THROW(VQException("Inconsistent dimensions: the dataset \"" + path + "\" has dimensions " +
                                   dimsText(present) + ", the values " + dimsText(dims) + ".",
                               VQ_ERROR_FILE));
  } else {
    H5Handle space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
    if (!space) throwH5Error("Unable to create dataspace", path);
    dataset = H5Handle(
        H5Dcreate2(id_, path.c_str(), memoryType.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
        H5Dclose);
    if (!dataset) throwH5Error("Unable to create the dataset", path);
  }
  if (count == 0) return;
  if (count == total) {
    if (H5Dwrite(dataset.get(), memoryType.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data) < 0)
      throwH5Error("Error during HDF5 Write", path);
    return;
  }
  H5Handle fileSpace(H5Dget_space(dataset.get()), H5Sclose);
  const hsize_t n = count;
  H5Handle memorySpace(H5Screate_simple(1, &n, nullptr), H5Sclose);
  if (!fileSpace || !memorySpace || !selectRowMajorRange(fileSpace.get(), dims, offset, count))
    throwH5Error("Unable to select hyperslab", path);
  if (H5Dwrite(dataset.get(), memoryType.get(), memorySpace.get(), fileSpace.get(), H5P_DEFAULT, buffer.data) < 0)
    throwH5Error("Error during HDF5 Write", path);
}

bool H5File::hasAttribute(const std::string& object, const std::string& name) const {
  const htri_t answer = H5Aexists_by_name(id_, object.c_str(), name.c_str(), H5P_DEFAULT);
  if (answer < 0) throwH5Error("Unable to check for attribute in group", object);
  return answer > 0;
}

namespace {

void writeScalarAttribute(hid_t file, const std::string& object, const std::string& name, hid_t type,
                          const void* value) {
  H5Handle space(H5Screate(H5S_SCALAR), H5Sclose);
  if (!space) throwH5Error("Unable to create dataspace", object);
  H5Handle attribute(
      H5Acreate_by_name(file, object.c_str(), name.c_str(), type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
      H5Aclose);
  if (!attribute) throwH5Error("Unable to create the attribute \"" + name + "\" on", object);
  if (H5Awrite(attribute.get(), type, value) < 0) throwH5Error("Unable to write the attribute \"" + name + "\" on", object);
}

}  // namespace

void H5File::writeAttribute(const std::string& object, const std::string& name, const std::string& value) {
  H5Handle type = variableTextType(H5T_CSET_UTF8);
  const char* text = value.c_str();
  writeScalarAttribute(id_, object, name, type.get(), &text);
}

void H5File::writeAttribute(const std::string& object, const std::string& name, double value) {
  writeScalarAttribute(id_, object, name, H5T_NATIVE_DOUBLE, &value);
}

}  // namespace orvane

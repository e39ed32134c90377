#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane {

// Prepares the HDF5 library once per process (no exit handler, no printed error stacks);
// every entry into the library calls it first.
void initHdf5Library();

// The element types a column dataset is stored in. Text is variable-length UTF-8.
enum class H5Element { float32, float64, uint8, uint16, uint32, uint64, int16, int32, int64, text };

// One open HDF5 file and exactly the operations the writer needs: existence tests, groups
// with their parents, extendible datasets appended to, whole datasets written over, scalar
// attributes. Every path is absolute inside the file. Every failure throws `VQException`
// with what failed, the path and the HDF5 library's error text; HDF5 prints nothing itself.
// Closing the object closes every handle. Used by one thread at a time.
class H5File {
 public:
  // Opens the HDF5 file at `path` for reading and writing. A file that is not HDF5 is refused
  // without being touched. Everything written stays out of the file until `close` succeeds
  // (see hdf5/rollback_driver.hpp): `abandon`, a failed write or an ended process leave the
  // file as it was when opened.
  static std::unique_ptr<H5File> open(const std::string& path);

  // Creates a new HDF5 file at `path`, emptying the file that is there (callers create it
  // first, as a temporary file of their own).
  static std::unique_ptr<H5File> create(const std::string& path);

  H5File(const H5File&) = delete;
  H5File& operator=(const H5File&) = delete;
  // Closes the file when still open; a failure is logged.
  ~H5File();

  // Writes everything out and closes the file; throws when the library cannot.
  void close();

  // Closes the file dropping what was written since it was opened (a file opened with `open`;
  // a created one is closed as it is). Never throws.
  void abandon() noexcept;

  // True when a link exists at `path`; false (not an error) when it or a group on its way is
  // missing.
  bool exists(const std::string& path) const;

  // Creates the group at `path` with every missing parent; nothing when it exists.
  void ensureGroup(const std::string& path);

  // Appends `count` values to the one-dimensional extendible dataset at `path`, creating it,
  // chunked by `count` clamped to 100..100000 elements and of unlimited size, when missing.
  // `values` points to `count` elements of `type` (`std::string` for text). A dataset there
  // that is not one-dimensional or cannot grow is refused.
  void append(const std::string& path, H5Element type, const void* values, std::size_t count);

  // Writes `rows` x `cols` values as a whole, contiguous dataset at `path`: one-dimensional
  // {cols} when `rows` is 0, else {rows, cols}. A dataset present with the same dimensions is
  // written over; one with other dimensions is refused.
  void writeWhole(const std::string& path, H5Element type, const void* values, std::size_t rows, std::size_t cols);

  // Writes one block of such a whole dataset: the `count` values at `values` become its
  // elements from `offset` on, counted in row-major order. The dataset is created or checked
  // as by `writeWhole`; elements outside the block are left as they are (the fill value in a
  // new dataset). A block reaching past the dataset's end is refused.
  void writeWholeBlock(const std::string& path, H5Element type, const void* values, std::size_t rows,
                       std::size_t cols, std::size_t offset, std::size_t count);

  // True when the object at `object` has an attribute `name`. Throws "Unable to check for
  // attribute in group" when the library cannot tell.
  bool hasAttribute(const std::string& object, const std::string& name) const;

  // Scalar attributes on the object at `object`: variable-length UTF-8 text, or double.
  void writeAttribute(const std::string& object, const std::string& name, const std::string& value);
  void writeAttribute(const std::string& object, const std::string& name, double value);

  // The library's handle of the file, for the compound writers.
  std::int64_t id() const { return id_; }
  const std::string& path() const { return path_; }

 private:
  H5File(std::int64_t id, std::string path) : id_(id), path_(std::move(path)) {}

  std::int64_t id_;
  std::string path_;
};

// True when the file at `path` is an HDF5 file.
bool isHdf5File(const std::string& path);

// Throws `VQException` "<what> \"<path>\": <HDF5 error text>", the error text taken from the
// library's error stack of the calling thread (then cleared).
[[noreturn]] void throwH5Error(const std::string& what, const std::string& path);

}  // namespace orvane

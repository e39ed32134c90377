#include "hdf5/column_map.hpp"

#include <concepts>

#include "foundation/logging.hpp"
#include "hdf5/h5_file.hpp"
#include "hdf5/hdf5_file_creator.hpp"

namespace orvane {
namespace {

template <class E>
constexpr H5Element elementOf() {
  if constexpr (std::same_as<E, float>) return H5Element::float32;
  if constexpr (std::same_as<E, double>) return H5Element::float64;
  if constexpr (std::same_as<E, std::uint8_t>) return H5Element::uint8;
  if constexpr (std::same_as<E, std::uint16_t>) return H5Element::uint16;
  if constexpr (std::same_as<E, std::uint32_t>) return H5Element::uint32;
  if constexpr (std::same_as<E, std::uint64_t>) return H5Element::uint64;
  if constexpr (std::same_as<E, std::int16_t>) return H5Element::int16;
  if constexpr (std::same_as<E, std::int32_t>) return H5Element::int32;
  if constexpr (std::same_as<E, std::int64_t>) return H5Element::int64;
  if constexpr (std::same_as<E, std::string>) return H5Element::text;
}

// Writes `values` as those from `offset` on of the whole dataset `path` of `total` values,
// in the shape `rowCount` gives them.
template <class E>
void writeWholeColumn(H5File& file, const std::string& path, const std::vector<E>& values, std::uint64_t rowCount,
                      std::size_t offset, std::size_t total) {
  const auto write = [&](std::size_t rows, std::size_t cols) {
    file.writeWholeBlock(path, elementOf<E>(), values.data(), rows, cols, offset, values.size());
  };
  if (rowCount <= 1) return write(0, total);
  if (total < rowCount || total % rowCount != 0) {
    if (offset == 0)
      ORVANE_LOG(error) << "The " << total << " values of " << path << " do not fill " << rowCount
                        << " rows; they are written as one row.";
    return write(0, total);
  }
  write(rowCount, total / rowCount);
}

}  // namespace

template <class E>
void writeColumnMap(HDF5FileCreator& creator, const std::string& groupPath, const ColumnMap<E>& columns,
                    std::uint64_t rowCount) {
  H5File& file = creator.h5();
  file.ensureGroup(groupPath);
  for (const auto& [name, values] : columns) {
    const std::string path = groupPath + "/" + name;
    if (creator.appendMode)
      file.append(path, elementOf<E>(), values.data(), values.size());
    else
      writeWholeColumn(file, path, values, rowCount, 0, values.size());
  }
}

template <class E>
void writeColumnBlock(HDF5FileCreator& creator, const std::string& groupPath, const ColumnMap<E>& columns,
                      std::uint64_t rowCount, std::size_t offset, std::size_t total) {
  H5File& file = creator.h5();
  file.ensureGroup(groupPath);
  for (const auto& [name, values] : columns) writeWholeColumn(file, groupPath + "/" + name, values, rowCount, offset, total);
}

template void writeColumnMap(HDF5FileCreator&, const std::string&, const ColumnMap<float>&, std::uint64_t);
template void writeColumnMap(HDF5FileCreator&, const std::string&, const ColumnMap<double>&, std::uint64_t);
template void writeColumnMap(HDF5FileCreator&, const std::string&, const ColumnMap<std::uint8_t>&, std::uint64_t);
template void writeColumnMap(HDF5FileCreator&, const std::string&, const ColumnMap<std::uint16_t>&, std::uint64_t);
template void writeColumnMap(HDF5FileCreator&, const std::string&, const ColumnMap<std::uint32_t>&, std::uint64_t);
template void writeColumnMap(HDF5FileCreator&, const std::string&, const ColumnMap<std::uint64_t>&, std::uint64_t);
template void writeColumnMap(HDF5FileCreator&, const std::string&, const ColumnMap<std::int16_t>&, std::uint64_t);
template void writeColumnMap(HDF5FileCreator&, const std::string&, const ColumnMap<std::int32_t>&, std::uint64_t);
template void writeColumnMap(HDF5FileCreator&, const std::string&, const ColumnMap<std::int64_t>&, std::uint64_t);
template void writeColumnMap(HDF5FileCreator&, const std::string&, const ColumnMap<std::string>&, std::uint64_t);

template void writeColumnBlock(HDF5FileCreator&, const std::string&, const ColumnMap<float>&, std::uint64_t,
                               std::size_t, std::size_t);
template void writeColumnBlock(HDF5FileCreator&, const std::string&, const ColumnMap<double>&, std::uint64_t,
                               std::size_t, std::size_t);
template void writeColumnBlock(HDF5FileCreator&, const std::string&, const ColumnMap<std::uint8_t>&, std::uint64_t,
                               std::size_t, std::size_t);
template void writeColumnBlock(HDF5FileCreator&, const std::string&, const ColumnMap<std::uint16_t>&, std::uint64_t,
                               std::size_t, std::size_t);
template void writeColumnBlock(HDF5FileCreator&, const std::string&, const ColumnMap<std::uint32_t>&, std::uint64_t,
                               std::size_t, std::size_t);
template void writeColumnBlock(HDF5FileCreator&, const std::string&, const ColumnMap<std::uint64_t>&, std::uint64_t,
                               std::size_t, std::size_t);
template void writeColumnBlock(HDF5FileCreator&, const std::string&, const ColumnMap<std::int16_t>&, std::uint64_t,
                               std::size_t, std::size_t);
template void writeColumnBlock(HDF5FileCreator&, const std::string&, const ColumnMap<std::int32_t>&, std::uint64_t,
                               std::size_t, std::size_t);
template void writeColumnBlock(HDF5FileCreator&, const std::string&, const ColumnMap<std::int64_t>&, std::uint64_t,
                               std::size_t, std::size_t);
template void writeColumnBlock(HDF5FileCreator&, const std::string&, const ColumnMap<std::string>&, std::uint64_t,
                               std::size_t, std::size_t);

}  // namespace orvane

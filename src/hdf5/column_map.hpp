#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvane {

class HDF5FileCreator;

// The unit in which columns travel to the file: column name to the column's values, in byte
// order of the names. Element types: float, double, uint8, uint16, uint32, uint64, int32,
// int64 and text, and int16 for the samples of 16-bit scope waves.
template <class E>
using ColumnMap = std::map<std::string, std::vector<E>>;

// Writes every column of `columns`, in name order, as the dataset `groupPath`/<name>, after
// creating the group with its missing parents (an empty map only ensures the group).
// With the creator's `appendMode` set, a column is appended to its extendible dataset, which
// the first write creates. Without it, a column becomes a whole dataset: one-dimensional when
// `rowCount` is 1 or less, else `rowCount` rows of values/rows; values that are no multiple of
// the row count, or fewer than one row, are written one-dimensional and the mismatch logged.
// A whole dataset present with the same shape is written over, one with another is refused.
// Needs the creator's file open; errors of the file throw `VQException`.
template <class E>
void writeColumnMap(HDF5FileCreator& creator, const std::string& groupPath, const ColumnMap<E>& columns,
                    std::uint64_t rowCount);

// Writes one block of whole datasets, column by column: each column of `columns` holds the
// values from `offset` on of a column of `total` values, stored as `writeColumnMap` stores
// `total` values without `appendMode` (the shape's mismatch logged with the first block only).
// The blocks of a column may come in any order; together they write each dataset once, so
// no column of all `total` values is ever held in memory.
template <class E>
void writeColumnBlock(HDF5FileCreator& creator, const std::string& groupPath, const ColumnMap<E>& columns,
                      std::uint64_t rowCount, std::size_t offset, std::size_t total);

}  // namespace orvane

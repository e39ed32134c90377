#include "hdf5/header_types.hpp"

#include <hdf5.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "hdf5/h5_file.hpp"
#include "hdf5/hdf5_file_creator.hpp"
#include "nodes/chunk_header.hpp"
#include "nodes/continuous_time.hpp"
#include "samples/module_waves.hpp"

namespace orvane {
namespace {

struct Member {
  const char* name;
  std::size_t offset;
  hid_t type;  // 0 for the name text
};

constexpr std::size_t kChunkHeaderSize = 200;
constexpr std::size_t kNameOffset = 152;

// The members of "chunkheader" in name order; their offsets are part of the file format.
const Member* chunkHeaderMembers(std::size_t& count) {
  static const Member members[] = {
      {"activerow", 0, H5T_NATIVE_UINT},        {"bandwidth", 8, H5T_NATIVE_DOUBLE},
      {"center", 24, H5T_NATIVE_DOUBLE},        {"changedtimestamp", 32, H5T_NATIVE_ULLONG},
      {"chunksizebytes", 40, H5T_NATIVE_ULLONG}, {"color", 48, H5T_NATIVE_UINT},
      {"createdtimestamp", 56, H5T_NATIVE_ULLONG}, {"dataloss", 64, H5T_NATIVE_UCHAR},
      {"flags", 68, H5T_NATIVE_UINT},           {"gridcoldelta", 72, H5T_NATIVE_DOUBLE},
      {"gridcoloffset", 80, H5T_NATIVE_DOUBLE}, {"gridcols", 88, H5T_NATIVE_UINT},
      {"griddirection", 92, H5T_NATIVE_UINT},   {"gridmode", 96, H5T_NATIVE_UINT},
      {"gridoperation", 100, H5T_NATIVE_UINT},  {"gridrepetitions", 104, H5T_NATIVE_UINT},
      {"gridrowdelta", 112, H5T_NATIVE_DOUBLE}, {"gridrowoffset", 120, H5T_NATIVE_DOUBLE},
      {"gridrows", 128, H5T_NATIVE_UINT},       {"groupindex", 132, H5T_NATIVE_UINT},
      {"mindelta", 136, H5T_NATIVE_ULLONG},     {"moduleflags", 144, H5T_NATIVE_UINT},
      {"name", kNameOffset, 0},                 {"nenbw", 160, H5T_NATIVE_DOUBLE},
      {"ratechange", 168, H5T_NATIVE_UCHAR},    {"status", 172, H5T_NATIVE_UINT},
      {"systemtime", 176, H5T_NATIVE_ULLONG},   {"trigger", 184, H5T_NATIVE_ULLONG},
      {"triggernumber", 192, H5T_NATIVE_ULLONG},
  };
  count = sizeof members / sizeof members[0];
  return members;
}

template <class V>
void put(unsigned char* record, std::size_t offset, V value) {
  std::memcpy(record + offset, &value, sizeof value);
}

// Writes one record of `type` as the one-element dataset `path`, unless a link is there.
void writeOneRecord(H5File& file, const std::string& path, hid_t type, const void* record) {
  if (file.exists(path)) return;
  const hsize_t one = 1;
  H5Handle space(H5Screate_simple(1, &one, &one), H5Sclose);
  if (!space) throwH5Error("Unable to create dataspace", path);
  H5Handle dataset(H5Dcreate2(file.id(), path.c_str(), type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                   H5Dclose);
  if (!dataset) throwH5Error("Unable to create the dataset", path);
  if (H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, record) < 0)
    throwH5Error("Error during HDF5 Write", path);
}

}  // namespace

H5Handle makeChunkHeaderType() {
  H5Handle type(H5Tcreate(H5T_COMPOUND, kChunkHeaderSize), H5Tclose);
  if (!type) throwH5Error("Unable to create the chunk header type", "");
  H5Handle text = variableTextType(H5T_CSET_ASCII);
  std::size_t count = 0;
  const Member* members = chunkHeaderMembers(count);
  for (std::size_t i = 0; i < count; ++i) {
    const hid_t memberType = members[i].type != 0 ? members[i].type : text.get();
    if (H5Tinsert(type.get(), members[i].name, members[i].offset, memberType) < 0)
      throwH5Error(std::string("Unable to add the member ") + members[i].name + " to the chunk header type", "");
  }
  return type;
}

H5Handle makeSweeperHeaderType() {
  H5Handle type(H5Tcreate(H5T_COMPOUND, 16), H5Tclose);
  if (!type || H5Tinsert(type.get(), "samplecount", 0, H5T_NATIVE_ULLONG) < 0 ||
      H5Tinsert(type.get(), "flags", 8, H5T_NATIVE_UCHAR) < 0 ||
      H5Tinsert(type.get(), "sampleformat", 9, H5T_NATIVE_UCHAR) < 0 ||
      H5Tinsert(type.get(), "sweepmode", 10, H5T_NATIVE_UCHAR) < 0 ||
      H5Tinsert(type.get(), "bandwidthmode", 11, H5T_NATIVE_UCHAR) < 0)
    throwH5Error("Unable to create the sweeper header type", "");
  return type;
}

void HDF5FileCreator::writeChunkHeader(const std::shared_ptr<ChunkHeader>& header, const ContinuousTime& status,
                                       const std::string& groupPath) {
  H5File& file = h5();
  const std::string path = groupPath + "/chunkheader";
  if (file.exists(path)) return;
  const ChunkHeader fields = header ? *header : ChunkHeader{};
  unsigned char record[kChunkHeaderSize] = {};
  put(record, 0, fields.activeRow);
  put(record, 8, fields.bandwidth);
  put(record, 24, fields.center);
  put(record, 32, fields.changedTimestamp);
  put(record, 40, fields.chunkSizeBytes);
  put(record, 48, fields.color);
  put(record, 56, fields.createdTimestamp);
  put<std::uint8_t>(record, 64, status.dataLoss ? 1 : 0);
  put(record, 68, fields.flags);
  put(record, 72, fields.gridColDelta);
  put(record, 80, fields.gridColOffset);
  put(record, 88, fields.gridCols);
  put(record, 92, fields.gridDirection);
  put(record, 96, fields.gridMode);
  put(record, 100, fields.gridOperation);
  put(record, 104, fields.gridRepetitions);
  put(record, 112, fields.gridRowDelta);
  put(record, 120, fields.gridRowOffset);
  put(record, 128, fields.gridRows);
  put(record, 132, fields.groupIndex);
  put(record, 136, status.minDelta);
  put(record, 144, fields.moduleFlags);
  put(record, kNameOffset, fields.name.c_str());
  put(record, 160, fields.nenbw);
  put<std::uint8_t>(record, 168, status.rateChange ? 1 : 0);
  put(record, 172, fields.status);
  put(record, 176, fields.systemTime);
  // The status record keeps no trigger bits of its own; its reference timestamp is what a
  // trigger set for the chunk.
  put(record, 184, status.timestamp);
  put(record, 192, fields.triggerNumber);
  H5Handle type = makeChunkHeaderType();
  writeOneRecord(file, path, type.get(), record);
}

void writeSweeperHeader(H5File& file, const CoreSweeperWave& wave, const std::string& groupPath) {
  const std::string path = groupPath + "/sweeperheader";
  if (file.exists(path)) return;
  unsigned char record[16] = {};
  put(record, 0, wave.sampleCount);
  put(record, 8, wave.options);
  put(record, 9, wave.type);
  put(record, 10, wave.sweepMode);
  put(record, 11, wave.bandwidthMode);
  H5Handle type = makeSweeperHeaderType();
  writeOneRecord(file, path, type.get(), record);
}

}  // namespace orvane

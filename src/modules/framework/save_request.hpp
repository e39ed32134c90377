#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// The file formats a module saves in, by their save/fileformat numbers.
enum SaveFileFormat : std::int32_t {
  SAVE_FILE_FORMAT_MAT = 0,
  SAVE_FILE_FORMAT_CSV = 1,
  SAVE_FILE_FORMAT_ZVIEW = 2,
  SAVE_FILE_FORMAT_SXM = 3,
  SAVE_FILE_FORMAT_HDF5 = 4,
};

// How a save takes the chunks of its tree.
enum SaveMode : std::int32_t {
  SAVE_MODE_PLAIN = 0,                // every chunk, into a new numbered folder
  SAVE_MODE_PLAIN_SELECTED = 1,       // the same, copying only the chunks selected for copying
  SAVE_MODE_CONTINUOUS_AUTOSAVE = 2,  // only new chunks, into the current autosave folder
  SAVE_MODE_AUTOSAVE_START = 3,       // every chunk, into a new autosave folder
};

// What one save asks for: made by a module's saving support for a whole save, or by the
// caller of a module's saveNodes for a chunk save.
struct SaveRequest {
  std::int32_t fileFormat = SAVE_FILE_FORMAT_MAT;  // a SaveFileFormat; others fail when written
  std::string csvSeparator = ";";                  // handed to the CSV writer
  std::string csvLocale = "C";                     // handed to the CSV writer's write
  std::string directory;                           // the save directory
  std::int32_t mode = SAVE_MODE_PLAIN;             // a SaveMode
  std::int32_t extra = 0;                          // handed to the HDF5 writer unchanged
};

}  // namespace orvane

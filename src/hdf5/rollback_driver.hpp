#pragma once

#include <cstdint>
#include <string>

// An HDF5 file driver that makes appending to an existing file all or nothing.

namespace orvane::h5rollback {

// A file access property list (an HDF5 `hid_t`, owned by the caller, closed with H5Pclose)
// whose files keep their former content until closed successfully.
//
// The library rewrites parts of a file in place when it appends (superblock, object headers,
// B-trees, the last chunk of a dataset); a write that fails part-way, or a process that dies,
// would leave a file that no reader opens. Through this driver every write below the length
// the file had when opened is held in memory, reads see it, and new bytes go to the end of
// the file. A successful close first records the former bytes of every region it is about to
// overwrite in a journal beside the file (".<name>.journal"), then writes the held regions and
// removes the journal. A close after a failed write, or after `abandon`, drops the held
// regions and cuts the file back to its former length. So until the close, readers and a
// killed process find the former file; a process killed during the close leaves the journal,
// which the next open through this driver (or `recover`) plays back. The journal is not
// synced: the guarantee is against failed writes and ended processes, not against power loss.
std::int64_t fileAccess();

// Marks the open file `file` (an HDF5 file id opened through `fileAccess`) so that its close
// drops everything written since it was opened. Nothing for a file of another driver.
void abandon(std::int64_t file) noexcept;

// Plays back the journal a killed process left beside `path`, if any: the file gets its former
// content back and the journal is removed. Throws VQException when the journal is there but
// cannot be played back.
void recover(const std::string& path);

// The journal's path for the file at `path`.
std::string journalPath(const std::string& path);

}  // namespace orvane::h5rollback

#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "files/output_file.hpp"

// The common base of the measurement files: how saved data is named (a numbered directory
// per save, numbered files in it), one output stream with its byte counts, the save templates
// that the text writers fill, and the texts of a chunk header's grid settings.

namespace orvane {

// `name` decoded (numeric character references become characters) and escaped for XML, then
// "_" and `number` with at least five digits, "." and `extension`: ("dev8_demods_0_sample", 3,
// "csv") gives "dev8_demods_0_sample_00003.csv". A name that, decoded, holds "/", "\", NUL or
// another control character, or is "." or "..", is refused with `VQException` naming it: a
// saved name never leaves the directory it is meant for.
std::string makeNumberedFileName(std::string name, std::uint64_t number, std::string_view extension);

// `name` decoded and escaped as above, "_" and `number` with at least three digits:
// ("sweep_autosave", 12) gives "sweep_autosave_012". Refuses the names `makeNumberedFileName`
// refuses.
std::string makeNumberedDirectoryName(std::string name, std::uint64_t number);

// `name` without leading and trailing slashes, then every "/" and "." turned into "_":
// "/dev8/imps/0/sample" gives "dev8_imps_0_sample".
std::string flattenPathName(std::string_view name);

// A text template of the text writers, holding placeholders "${name}": `header` is every line
// but the last, each ending in a line feed (empty for a one-line template), `line` the last
// line with a line feed. A carriage return before a line feed stays part of its line.
struct SaveTemplate {
  std::string header;
  std::string line;
};

// The template of the text read from `in`, split at line feeds; no text gives two empty texts.
SaveTemplate readSaveTemplate(std::istream& in);

// `readSaveTemplate` over `text`.
SaveTemplate parseSaveTemplate(std::string_view text);

// The template of the file at `path`. When there is none, logs at status severity "Creating
// default save template in <path>" and creates it with `defaultText` first. A file that cannot
// be read gives two empty texts. `binary` is the open mode of a created file (the same on this
// platform). Throws as `createDefaultSaveTemplate`.
SaveTemplate loadSaveTemplate(std::string_view defaultText, const std::string& path, bool binary);

// Writes `text` as the file at `path`, making its folder when missing; the file appears whole
// or not at all. Throws `VQException` "Could not create default save template <path>: <reason>"
// when it cannot be written, or `makeDirectories`' error for the folder.
void createDefaultSaveTemplate(std::string_view text, const std::string& path, bool binary);

// The per-user folder of the web server's files: the user settings folder (below
// $XDG_CONFIG_HOME) / "Orvane" / "Arvenic" / "WebServer"; not created here. Errors of the
// folder look-up propagate.
std::string webServerFolder();

// Texts of the grid codes of a chunk header.
std::string gridDirectionText(std::uint32_t direction);  // 1 reverse, 2 bidirectional, else forward
std::string gridModeText(std::uint32_t mode);            // 0 off, 2 linear, 3 lanczos, 4 exact, else nearest
std::string gridOperationText(std::uint32_t operation);  // 1 average, 2 stdev, else replace

// Replaces every "${name}" in `text` by `value`.
void fillPlaceholder(std::string& text, std::string_view name, std::string_view value);

// One output file of a writer for one node path: the series of numbered files
// `baseDirectory`/`numberedDirectory`/<flattened path>_NNNNN.<extension> and the byte counts a
// save reports. The stream is open only while a writer writes; every failure to make the
// directory or to open, write or close a file throws `VQException` with the path and the
// system's reason. Used by one thread at a time.
class SaveFileBase {
 public:
  // Computes `numberedDirectory` for directory number 0; makes no directory, opens no file.
  SaveFileBase(std::string fileName, std::string baseDirectory, std::string directoryName, std::string extension);
  virtual ~SaveFileBase() = default;
  SaveFileBase(const SaveFileBase&) = delete;
  SaveFileBase& operator=(const SaveFileBase&) = delete;

  // Clears a derived writer's per-save state; nothing here.
  virtual void clearFileState() {}

  // Makes `baseDirectory`/`numberedDirectory` with its parents, once per directory number.
  void ensureDirectory();

  // Makes the directory and, unless the stream is open, opens the current numbered file:
  // replaced when `overwrite` is set and this object has not yet written that file, else
  // appended to. Returns true when this is the first opening of that file by this object.
  // `binary` makes no difference on this platform.
  bool openFile(bool binary);

  // Closes the stream (when open) and moves to the next numbered file: the file's size joins
  // `closedBytes`; `currentBytes`, `lineCount` and `headerWritten` start again.
  void closeFile();

  // Closes the stream (when open) keeping every counter: the next `openFile` continues the
  // same file.
  void closeStream();

  // Closes the stream without throwing after another error: see `OutputFile::abandon`.
  void abandonStream() noexcept;

  // Takes the stream's size into `currentBytes` (no system call).
  void updateCurrentBytes();

  std::uint64_t totalBytes() const { return closedBytes + currentBytes; }
  void resetByteCounts();

  // Moves to another numbered directory: nothing when `number` is the current one, else the
  // stream is closed and the file number, byte counts, `lineCount` and `headerWritten` start
  // again in the new directory.
  void setDirectoryNumber(std::uint64_t number);

  // `makeNumberedFileName` of the flattened `fileName` with `suffix`, `fileNumber` and
  // `extension`.
  std::string makeFileName(std::string_view suffix) const;

  // `baseDirectory`/`numberedDirectory`/`makeFileName(suffix)`.
  std::string makeFilePath(std::string_view suffix) const;

  std::uint64_t directoryNumber = 0;
  std::uint64_t fileNumber = 0;
  std::string baseDirectory;
  std::string directoryName;
  std::string numberedDirectory;
  std::uint64_t closedBytes = 0;
  std::uint64_t currentBytes = 0;  // size of the open file when last taken
  bool directoryCreated = false;
  bool headerWritten = false;
  std::string extension;
  bool overwrite = true;  // replace files (true) or append to them (false)
  std::string fileName;   // the node path the file names are made from
  OutputFile stream;
  std::uint64_t lineCount = 0;  // lines in the open file; 0 while its header is due

 protected:
  // Called by `setDirectoryNumber` after a move to another directory.
  virtual void directoryChanged() {}

 private:
  bool fileStarted_ = false;  // this object has opened the current numbered file
};

}  // namespace orvane

#pragma once

#include <filesystem>
#include <string>

// Where the system keeps its files (the user's data and settings folders, the program's
// folder, the product's subfolders below them) and the checked creation of directories.

namespace orvane {

// The well-known base folders.
class VqFolder {
 public:
  enum DirectoryType {
    // The user's documents folder: $XDG_DOCUMENTS_DIR when absolute, else the last valid
    // XDG_DOCUMENTS_DIR entry of user-dirs.dirs in $XDG_CONFIG_HOME (else ~/.config), an
    // absolute path or one below "$HOME/", else ~/Documents.
    userData = 0,
    userSettings = 1,  // $XDG_CONFIG_HOME, else ~/.config
    programFolder = 2,     // the folder of the running executable
    executableFolder = 3,  // the same folder as programFolder
  };

  // The folder of `type` as UTF-8 text; user folders are created (mode 0700) when missing.
  // Throws VQException when a user folder cannot be found or created, and a standard
  // exception "Unknown directory type." for any other value.
  static std::string vqFolder(int type);
};

// base / "Orvane" / "Arvenic" / first [/ second]; the "Orvane" level is left out when `base` is
// exactly "/data" or "/settings".
std::filesystem::path makeProductPath(const std::string& base, const std::filesystem::path& first,
                                      const std::filesystem::path& second = {});

// Creates `directory` with all missing parents and checks that files can be created in it.
// Throws VQException with code 0x8011: "Could not create directory '"<dir>"'. <reason>" or
// "Could not access directory '"<dir>"'.". The check never touches an existing file.
void makeDirectories(const std::filesystem::path& directory);

// The folder that contains the running executable, as UTF-8 text.
std::string programDirectory();

// Makes UTF-8 the narrow encoding of boost.filesystem paths; only the first call acts.
void initUtf8PathLocale();

// Whether the product manifest is installed; never on this platform.
bool isManifestPresent();

// A path as the messages write it: in double quotes, '&' escaping a double quote or '&'.
std::string quotedPath(const std::filesystem::path& path);

// True when a new file can be created in `directory`. Probes with a new, uniquely named file and
// removes only that, so no existing file is ever truncated or deleted.
bool canCreateFileIn(const std::filesystem::path& directory);

}  // namespace orvane

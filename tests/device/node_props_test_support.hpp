#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "device/builtin_node_props.hpp"
#include "device/generic_node_props_context.hpp"
#include "device/node_props.hpp"
#include "foundation/testing/temp_directory.hpp"

namespace orvane::testing {

// A fresh folder that is the working directory while the object lives, so that override files
// written by a test affect that test alone.
class ScratchWorkingDirectory {
 public:
  ScratchWorkingDirectory() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder_.path());
  }
  // The working directory is restored before the folder goes.
  ~ScratchWorkingDirectory() { std::filesystem::current_path(previous_); }
  ScratchWorkingDirectory(const ScratchWorkingDirectory&) = delete;
  ScratchWorkingDirectory& operator=(const ScratchWorkingDirectory&) = delete;

  // Writes `text` to the file `name` of the folder.
  void write(const std::string& name, const std::string& text) const { std::ofstream(folder_.path() / name) << text; }

 private:
  TempDirectory folder_{"orvane-device"};
  std::filesystem::path previous_;
};

// A NodeProps over `document` as built-in text, read through the generic context under the
// file name `fileName` (looked for in the working directory).
inline NodeProps makeNodeProps(std::string_view document, const std::string& fileName = "node_props.xml",
                               GenericNodePropsContext::CustomElementFilter filter = {}) {
  return NodeProps(std::make_shared<GenericNodePropsContext>(fileName, document,
                                                             GenericNodePropsContext::PathMapper{},
                                                             std::move(filter)));
}

}  // namespace orvane::testing

#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../files/files_test_support.hpp"
#include "mat/mat_elements.hpp"
#include "mat/mat_reader.hpp"

namespace orvane::testing {

// The bytes `serialize` writes for `element`, measured first.
inline std::string encode(MATBase& element) {
  element.updateByteCounts();
  std::ostringstream out;
  element.serialize(out);
  return out.str();
}

// The element read back from `bytes`.
inline std::shared_ptr<MATBase> decode(const std::string& bytes) {
  std::istringstream in(bytes);
  return readElement(in);
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

inline std::uint32_t u32At(const std::string& bytes, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + i));
  return v;
}

// Output (with errors) and exit status of a shell command.
inline CommandResult runCommand(const std::string& command) { return run(command + " 2>&1"); }

// Keeps an inspected element alive for the program's life, so that a test may hold a
// reference into the element a converter just returned.
inline const MATBase& keep(const std::shared_ptr<MATBase>& element) {
  static std::vector<std::shared_ptr<MATBase>> kept;
  kept.push_back(element);
  return *element;
}

template <class T>
const MATArray<T>& asArray(const std::shared_ptr<MATBase>& element) {
  return dynamic_cast<const MATArray<T>&>(keep(element));
}

inline const MATStruct& asStruct(const std::shared_ptr<MATBase>& element) {
  return dynamic_cast<const MATStruct&>(keep(element));
}

inline std::pair<std::int32_t, std::int32_t> dimsOf(const std::shared_ptr<MATBase>& element) {
  const auto& d = dynamic_cast<const MATDimension&>(*element->children.at(1));
  return {d.rows, d.cols};
}

inline std::string nameOf(const std::shared_ptr<MATBase>& element) {
  return dynamic_cast<const MATName&>(*element->children.at(2)).name;
}

}  // namespace orvane::testing

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvane::sequencer {

// How a node's value travels to the instrument, and how many 32-bit words it takes.
enum class NodeValueKind : std::int32_t { Integer = 0, Long = 1, Float = 2, Double = 3, Frequency = 4, Phase = 5 };

// 2 for Long, Double and Frequency; 1 for the others.
std::uint32_t nodeValueWords(NodeValueKind kind) noexcept;

// A node a program may write: its instrument address, its encoding, and whether the sequencer
// stores the value straight into a local register (`direct`, at `localAddress`) instead of
// sending a node-write command. A default entry is all zero.
struct NodeTableEntry {
  std::uint32_t address = 0;
  NodeValueKind kind = NodeValueKind::Integer;
  bool direct = false;
  std::uint32_t localAddress = 0;
};

// One generated row of a device table.
struct NodeTableRow {
  const char* path;
  std::uint32_t address;
  NodeValueKind kind;
  bool direct;
  std::uint32_t localAddress;
};

// The rows of table 1, 2, 4, 8 or 16; empty for any other number.
std::span<const NodeTableRow> nodeTableRows(std::int32_t table);

// The table a device code uses: 16 for the codes 16 and 32, the code itself for 1, 2, 4 and 8,
// 0 (none) for any other code.
std::int32_t nodeTableForDevice(std::int32_t deviceCode) noexcept;

// The writable nodes of one device type keyed by their relative path (exact bytes: no leading
// slash, lower case, decimal indices). Built once per compilation, on its first look-up.
class NodeTable {
 public:
  explicit NodeTable(std::span<const NodeTableRow> rows);
  // The entry of exactly `path`; nullptr when the table has no such path.
  const NodeTableEntry* find(std::string_view path) const;
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, NodeTableEntry, Hash, std::equal_to<>> entries_;
};

}  // namespace orvane::sequencer

#include "sequencer/builtins/node_tables.hpp"

namespace orvane::sequencer {

std::uint32_t nodeValueWords(NodeValueKind kind) noexcept {
  switch (kind) {
    case NodeValueKind::Long:
    case NodeValueKind::Double:
    case NodeValueKind::Frequency: return 2;
    default: return 1;
  }
}

std::int32_t nodeTableForDevice(std::int32_t deviceCode) noexcept {
  switch (deviceCode) {
    case 1:
    case 2:
    case 4:
    case 8: return deviceCode;
    case 16:
    case 32: return 16;
    default: return 0;
  }
}

NodeTable::NodeTable(std::span<const NodeTableRow> rows) {
  entries_.reserve(rows.size());
  for (const auto& r : rows) entries_.emplace(r.path, NodeTableEntry{r.address, r.kind, r.direct, r.localAddress});
}

const NodeTableEntry* NodeTable::find(std::string_view path) const {
  const auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace orvane::sequencer

#include "simserver/simulation.hpp"

namespace orvane::sim {

void Simulation::advanceVectors(const std::string& path, SimNode& node) {
  const VectorStream& stream = *node.vectors;
  for (const VectorStream::Due& due : node.vectors->advance(now_ - node.origin)) {
    node.value = VectorStream::vector(due.index, stream.settings().length, stream.settings().resultLogger);
    node.timestamp = stampAt(node, node.origin + due.at);
    publish(path, node);
  }
}

}  // namespace orvane::sim

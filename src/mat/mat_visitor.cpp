#include "mat/mat_visitor.hpp"

#include "foundation/logging.hpp"
#include "mat/mat_convert.hpp"
#include "nodes/sample_traits.hpp"
#include "nodes/vq_data.hpp"
#include "samples/module_waves.hpp"
#include "samples/sample_records.hpp"
#include "samples/scope_wave.hpp"
#include "samples/vector_data.hpp"

namespace orvane {

template <class T>
std::shared_ptr<MATBase> nodeToMAT(const vqData<T>& node, bool useLastValue) {
  const auto& chunks = node.chunks();
  if (chunks.empty()) return makeEmptyMATElement();
  if (node.moduleNode()) {
    if (chunks.size() == 1 && chunks.front()->data.empty()) return std::make_shared<MATCell>(std::string(), 0, 0);
    auto cell = std::make_shared<MATCell>(std::string(), 1, chunks.size());
    std::size_t i = 0;
    for (const auto& chunk : chunks) cell->entry(i++) = chunkToMAT(*chunk, node.timestamped());
    return cell;
  }
  // Any other node is written from its newest chunk; what older chunks hold is not, and is
  // reported rather than lost in silence.
  std::size_t dropped = 0;
  std::size_t droppedChunks = 0;
  for (auto chunk = chunks.begin(); std::next(chunk) != chunks.end(); ++chunk) {
    if ((*chunk)->data.empty()) continue;
    dropped += (*chunk)->data.size();
    ++droppedChunks;
  }
  if (dropped != 0)
    ORVANE_LOG(error) << "MAT save: node '" << node.name() << "' holds " << chunks.size()
                      << " chunks; only the last is written, " << dropped << " sample(s) of " << droppedChunks
                      << " earlier chunk(s) are not.";
  const auto& last = *chunks.back();
  if (last.data.empty() && useLastValue) {
    vqDataChunk<T> temporary;
    temporary.data.push_back(node.lastValue());
    return chunkToMAT(temporary, node.timestamped());
  }
  return chunkToMAT(last, node.timestamped());
}

// The TRV vectors have no MAT form: the field holds the empty array. The plain values stand in
// their node's last value for an empty last chunk.
template <class T>
void MATVisitor::visitNode(const vqData<T>& node) {
  if constexpr (detail::kTrvVectorSample<T>) {
    result = makeEmptyMATElement();
  } else {
    result = nodeToMAT(node, detail::kLastValueSample<T>);
  }
}

void MATVisitor::visitNode(const VqNodeNone&) { result = makeEmptyMATElement(); }

template class CoreNodeVisitorFor<MATVisitor>;

}  // namespace orvane

namespace orvane {
template std::shared_ptr<MATBase> nodeToMAT(const vqData<CoreDouble>&, bool);
template std::shared_ptr<MATBase> nodeToMAT(const vqData<CoreDemodSample>&, bool);
template std::shared_ptr<MATBase> nodeToMAT(const vqData<CoreInteger>&, bool);
}  // namespace orvane

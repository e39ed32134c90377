#include "modules/framework/result_copy.hpp"

#include <memory>
#include <string>

#include "nodes/chunk_header.hpp"
#include "nodes/core_node_visitor.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {

namespace {

// Copies one node into the destination, reusing the chunks of the spare node of its path.
class ReusingCopy final : public CoreNodeVisitor {
 public:
  ReusingCopy(const std::string& path, CoreNodeTree& destination, CoreNodeTree& spare)
      : path_(path), destination_(destination), spare_(spare) {}

#define ORVANE_REUSING_COPY(T) \
  void visit(const vqData<T>& node) override { copy(node); }
  ORVANE_REUSING_COPY(TrvDemodulatorVectorData)
  ORVANE_REUSING_COPY(TrvScopeVectorData)
  ORVANE_REUSING_COPY(TrvResultLoggerVectorData)
  ORVANE_REUSING_COPY(TrvWaveformVectorData)
  ORVANE_REUSING_COPY(CoreTriggerSample)
  ORVANE_REUSING_COPY(CoreCounterSample)
  ORVANE_REUSING_COPY(CoreImpedanceSample)
  ORVANE_REUSING_COPY(CoreVectorData)
  ORVANE_REUSING_COPY(CoreAsyncReply)
  ORVANE_REUSING_COPY(CoreAdvisorWave)
  ORVANE_REUSING_COPY(CoreSpectrumWave)
  ORVANE_REUSING_COPY(CoreSweeperWave)
  ORVANE_REUSING_COPY(CoreTreeChange)
  ORVANE_REUSING_COPY(CoreScopeWave)
  ORVANE_REUSING_COPY(CorePwaWave)
  ORVANE_REUSING_COPY(CoreComplex)
  ORVANE_REUSING_COPY(CoreDouble)
  ORVANE_REUSING_COPY(CoreDioSample)
  ORVANE_REUSING_COPY(CoreAuxInSample)
  ORVANE_REUSING_COPY(CoreDemodSample)
  ORVANE_REUSING_COPY(CoreInteger)
  ORVANE_REUSING_COPY(std::string)
  ORVANE_REUSING_COPY(CoreString)
#undef ORVANE_REUSING_COPY

  // The node model makes no nodes of this type; should one come, it is copied plainly.
  void visit(const vqData<uint64_t>& node) override { copyPlainly(node); }
  void visit(const VqNodeNone& node) override { copyPlainly(node); }

 private:
  template <class T>
  void copy(const vqData<T>& node) {
    using Chunk = vqDataChunk<T>;
    auto target = std::static_pointer_cast<vqData<T>>(node.cloneEmpty());
    target->setModuleNode(node.moduleNode());
    target->setEquisampled(node.equisampled());
    typename vqData<T>::ChunkList* reusable = nullptr;
    if (const auto found = spare_.find(path_); found != spare_.end()) {
      if (auto* old = dynamic_cast<vqData<T>*>(found->second.get())) reusable = &old->chunks();
    }
    for (const auto& chunk : node.chunks()) {
      std::shared_ptr<Chunk> made = takeUnshared(reusable);
      if (made) {
        made->continuousTime = chunk->continuousTime;
        made->data = chunk->data;  // into the storage the chunk already has
        made->header = chunk->header ? std::make_shared<ChunkHeader>(*chunk->header) : std::make_shared<ChunkHeader>();
      } else {
        made = std::make_shared<Chunk>(*chunk);
      }
      target->chunks().push_back(std::move(made));
    }
    destination_[path_] = std::move(target);
  }

  void copyPlainly(const VqNode& node) {
    std::shared_ptr<VqNode> target = node.cloneEmpty();
    node.copyTo(target, node.chunkCount());
    destination_[path_] = std::move(target);
  }

  // The first chunk of `chunks` that nothing else holds, taken out; null when there is none.
  template <class ChunkList>
  static typename ChunkList::value_type takeUnshared(ChunkList* chunks) {
    while (chunks != nullptr && !chunks->empty()) {
      typename ChunkList::value_type chunk = std::move(chunks->front());
      chunks->pop_front();
      if (chunk.use_count() == 1) return chunk;
    }
    return nullptr;
  }

  const std::string& path_;
  CoreNodeTree& destination_;
  CoreNodeTree& spare_;
};

}  // namespace

void copyNodeTreeReusing(const CoreNodeTree& source, CoreNodeTree& destination, CoreNodeTree& spare) {
  for (const auto& [path, node] : source) {
    ReusingCopy copy(path, destination, spare);
    node->accept(copy);
  }
}

}  // namespace orvane

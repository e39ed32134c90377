#include "node_value.hpp"

#include <nlohmann/json.hpp>

#include "foundation/vector_element_type.hpp"
#include "nodes/vq_data.hpp"

namespace orvane::brevixmon {

bool differs(const NodeValue& a, const NodeValue& b) {
  if (a.index() != b.index()) return true;
  return std::visit(
      [&b](const auto& held) -> bool {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;
        } else {
          return held != std::get<T>(b);
        }
      },
      a);
}

namespace {

// The newest sample of a series: the last one of the last chunk, else the stored last value.
template <class T>
const T& newestSample(const vqData<T>& node) {
  const auto& chunks = node.chunks();
  if (!chunks.empty() && !chunks.back()->data.empty()) return chunks.back()->data.back();
  return node.lastValue();
}

NodeValue vectorText(const CoreVectorData& vector) {
  if (vector.elementType != VQ_VECTOR_ELEMENT_TYPE_ASCIIZ || !vector.data) return {};
  std::string text(vector.data->begin(), vector.data->end());
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Reads the last value of the node classes that carry one; the others leave the result empty.
class LastValueReader final : public CoreNodeVisitor {
 public:
  NodeValue result;

  void visit(const vqData<TrvDemodulatorVectorData>&) override {}
  void visit(const vqData<TrvScopeVectorData>&) override {}
  void visit(const vqData<TrvResultLoggerVectorData>&) override {}
  void visit(const vqData<TrvWaveformVectorData>&) override {}
  void visit(const vqData<CoreTriggerSample>&) override {}
  void visit(const vqData<CoreCounterSample>&) override {}
  void visit(const vqData<CoreImpedanceSample>&) override {}
  void visit(const vqData<CoreVectorData>& node) override { result = vectorText(newestSample(node)); }
  void visit(const vqData<CoreAsyncReply>&) override {}
  void visit(const vqData<CoreAdvisorWave>&) override {}
  void visit(const vqData<CoreSpectrumWave>&) override {}
  void visit(const vqData<CoreSweeperWave>&) override {}
  void visit(const vqData<CoreTreeChange>&) override {}
  void visit(const vqData<CoreScopeWave>&) override {}
  void visit(const vqData<CorePwaWave>&) override {}
  void visit(const vqData<CoreComplex>&) override {}
  void visit(const vqData<CoreDouble>& node) override { result = newestSample(node).value; }
  void visit(const vqData<CoreDioSample>&) override {}
  void visit(const vqData<CoreAuxInSample>&) override {}
  void visit(const vqData<CoreDemodSample>&) override {}
  void visit(const vqData<uint64_t>&) override {}
  void visit(const vqData<CoreInteger>& node) override { result = newestSample(node).value; }
  void visit(const vqData<std::string>& node) override { result = newestSample(node); }
  void visit(const vqData<CoreString>& node) override { result = newestSample(node).value; }
  void visit(const VqNodeNone&) override {}
};

}  // namespace

NodeValue getLastValue(const VqNode& node) {
  LastValueReader reader;
  node.accept(reader);
  return std::move(reader.result);
}

nlohmann::ordered_json nodeValueToJson(const NodeValue& value) {
  return std::visit(
      [](const auto& held) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else {
          return held;
        }
      },
      value);
}

}  // namespace orvane::brevixmon

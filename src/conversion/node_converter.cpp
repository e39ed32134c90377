#include "conversion/node_converter.hpp"

#include <cctype>
#include <iterator>
#include <string>
#include <typeinfo>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "nodes/node_errors.hpp"
#include "nodes/node_factory.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {

namespace {

// Case-insensitive prefix match that advances `text` past `literal`.
bool consume(std::string_view& text, std::string_view literal) {
  if (text.size() < literal.size()) return false;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (toLowerAscii(text[i]) != literal[i]) return false;
  }
  text.remove_prefix(literal.size());
  return true;
}

// One or more decimal digits.
bool consumeDigits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
  text.remove_prefix(n);
  return n > 0;
}

template <class T>
vqData<T>& nodeOfClass(VqNode& node) {
  auto* typed = dynamic_cast<vqData<T>*>(&node);
  if (!typed) {
    ORVANE_THROW(VQTypeMismatchException("Converted data cannot be appended to node '" + node.name() +
                                         "' of another type."));
  }
  return *typed;
}

}  // namespace

bool isEquisampledPath(std::string_view path) {
  if (!consume(path, "/dev") || !consumeDigits(path)) return false;
  if (consume(path, "/boxcars/")) return consumeDigits(path) && consume(path, "/sample") && path.empty();
  if (!consume(path, "/pids/") || !consumeDigits(path) || !consume(path, "/stream/")) return false;
  for (std::string_view leaf : {"error", "shift", "value"}) {
    std::string_view rest = path;
    if (consume(rest, leaf) && rest.empty()) return true;
  }
  return false;
}

namespace detail {

ConverterToVqNodeHelper::ConverterToVqNodeHelper(ConversionSession& session, uint32_t pollFlags,
                                                 VQAPIVersion_enum apiLevel, const ContinuousTime& continuousTime)
    : session_(session), pollFlags_(pollFlags), apiLevel_(apiLevel), continuousTime_(continuousTime) {}

void ConverterToVqNodeHelper::reset() {
  makeNode_ = nullptr;
  append_ = nullptr;
  appendNamesNode_ = false;
}

template <class T>
void ConverterToVqNodeHelper::takeValues(std::vector<T>& values) {
  makeNode_ = [] {
    std::shared_ptr<VqNode> node = std::make_shared<vqData<T>>(true);
    node->setChunkCount(1);
    return node;
  };
  append_ = [values = std::move(values), status = continuousTime_](VqNode& node) mutable {
    vqData<T>& typed = nodeOfClass<T>(node);
    if (typed.chunks().empty()) throwLastDataChunkNotFound();
    auto& chunk = *typed.chunks().back();
    if (values.empty()) {
      ORVANE_LOG(error) << "Received empty data for path " << typed.name();
    } else {
      chunk.data.insert(chunk.data.end(), std::make_move_iterator(values.begin()),
                        std::make_move_iterator(values.end()));
      typed.lastValue() = chunk.data.back();
    }
    chunk.continuousTime = status;
  };
}

void ConverterToVqNodeHelper::visit(const VQEvent& event) {
  makeNode_ = [this, &event] { return makeSharedNodeWithChunk(event.valueType, apiLevel_); };
  append_ = [&event](VqNode& node) { node.appendData(event); };
  appendNamesNode_ = true;
}

std::shared_ptr<VqNode> ConverterToVqNodeHelper::convert(NodeData& data) {
  reset();
  data.accept(*this);
  if (!makeNode_) ORVANE_THROW(VQAPIException("No node can be made for the data of path " + data.path + "."));
  std::shared_ptr<VqNode> node = makeNode_();
  if (isEquisampledPath(data.path)) node->setEquisampled(true);
  // An event names its new node itself while appending (its path folded is the data's path);
  // naming it first would only add a comparison of the two. A node that took no name from
  // the event gets the data's path after all.
  if (!appendNamesNode_) node->setName(data.path);
  node->setTimeBase(session_.getTimeBase(data.path));
  node->setFillHoles((pollFlags_ & kPollFillHoles) != 0);
  node->setDetectSampleLoss((pollFlags_ & kPollDetectSampleLoss) != 0);
  node->setThrowOnSampleLoss((pollFlags_ & kPollThrowOnSampleLoss) != 0);
  append_(*node);
  if (node->name().empty()) node->setName(data.path);
  return node;
}

void ConverterToVqNodeHelper::convertInto(NodeData& data, VqNode& node) {
  reset();
  data.accept(*this);
  if (!append_) ORVANE_THROW(VQAPIException("No node data can be appended for path " + data.path + "."));
  append_(node);
}

}  // namespace detail

}  // namespace orvane

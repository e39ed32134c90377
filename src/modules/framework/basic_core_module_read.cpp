#include "device/wildcard_regex.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "modules/framework/basic_core_module.hpp"
#include "modules/framework/core_node_type_visitor.hpp"
#include "nodes/vq_data.hpp"

namespace orvane {

namespace {

// The newest value of a node: the last sample of its last chunk, else its last value.
template <class T>
const T& newestValue(const vqData<T>& node) {
  if (!node.chunks().empty() && !node.chunks().back()->data.empty()) return node.chunks().back()->data.back();
  return node.lastValue();
}

[[noreturn]] void throwIllegalDataType() {
  ORVANE_THROW(VQAPIException("Illegal data type during processsing of get command."));
}

template <class T>
const vqData<T>* as(const std::shared_ptr<VqNode>& node) {
  return dynamic_cast<const vqData<T>*>(node.get());
}

}  // namespace

CoreNodeTree BasicCoreModule::doGet(const std::string& path) {
  CoreNodeTree tree;
  flushSetQueue();
  collectFinishedSets();
  const std::string key = paramKeyFromPath(name(), path);
  std::lock_guard lock(paramMutex);
  if (key.find('*') != std::string::npos) {
    const boost::regex expression = makeWildcardRegex(key, true);
    for (const auto& [paramKey, param] : params) {
      if (matchesPathRegex(paramKey, expression)) tree[paramKey] = param->makeNode();
    }
  } else if (const auto found = params.find(key); found != params.end()) {
    tree[key] = found->second->makeNode();
  }
  return tree;
}

namespace {

// The node of the parameter `path` from a get; ApiNotFoundException when there is none.
std::shared_ptr<VqNode> gotNode(const CoreNodeTree& tree, const std::string& key, const std::string& path) {
  const auto found = tree.find(key);
  if (found == tree.end()) ORVANE_THROW(ApiNotFoundException(path));
  return found->second;
}

}  // namespace

std::int64_t BasicCoreModule::doGetInt(const std::string& path) {
  const std::shared_ptr<VqNode> node = gotNode(get(path), paramKeyFromPath(name(), path), path);
  if (const auto* integer = as<CoreInteger>(node)) return newestValue(*integer).value;
  if (const auto* real = as<CoreDouble>(node)) return saturatingToInt64(newestValue(*real).value);
  throwIllegalDataType();
}

double BasicCoreModule::doGetDouble(const std::string& path) {
  const std::shared_ptr<VqNode> node = gotNode(get(path), paramKeyFromPath(name(), path), path);
  if (const auto* real = as<CoreDouble>(node)) return newestValue(*real).value;
  if (const auto* integer = as<CoreInteger>(node)) return static_cast<double>(newestValue(*integer).value);
  throwIllegalDataType();
}

std::complex<double> BasicCoreModule::doGetComplex(const std::string& path) {
  const std::shared_ptr<VqNode> node = gotNode(get(path), paramKeyFromPath(name(), path), path);
  if (const auto* complex = as<CoreComplex>(node)) {
    const CoreComplex& value = newestValue(*complex);
    return {value.real, value.imag};
  }
  throwIllegalDataType();
}

std::string BasicCoreModule::doGetString(const std::string& path) {
  const std::shared_ptr<VqNode> node = gotNode(get(path), paramKeyFromPath(name(), path), path);
  if (const auto* text = as<std::string>(node)) return newestValue(*text);
  if (const auto* text = as<CoreString>(node)) return newestValue(*text).value;
  throwIllegalDataType();
}

CoreVectorData BasicCoreModule::doGetVector(const std::string& path) {
  const std::shared_ptr<VqNode> node = gotNode(get(path), paramKeyFromPath(name(), path), path);
  if (const auto* vector = as<CoreVectorData>(node)) return newestValue(*vector);
  throwIllegalDataType();
}

void BasicCoreModule::doReadTree(CoreNodeTree& tree) {
  throwIfStopped();
  flushSetQueue();
  collectFinishedSets();
  readSpecifics(tree);
  std::lock_guard lock(paramMutex);
  for (const auto& [key, param] : params) param->readIntoTree(tree);
}

void BasicCoreModule::doRead(const std::string& path) {
  if (!path.empty()) {
    resultTree = get(path);
  } else {
    read(resultTree);
  }
  cursorState = 1;
}

void BasicCoreModule::doSelectNextNode(std::string& path, std::uint32_t& valueType, std::uint64_t& chunkCount) {
  if (cursorState == 1) {
    cursorState = 2;
    cursor = resultTree.begin();
  } else if (cursorState == 2 && cursor != resultTree.end()) {
    ++cursor;
  } else {
    ORVANE_THROW(ApiNotFoundException(path));
  }
  if (cursor == resultTree.end()) ORVANE_THROW(ApiNotFoundException(path));
  path = cursor->first;
  CoreNodeTypeVisitor visitor;
  cursor->second->accept(visitor);
  valueType = visitor.valueType();
  chunkCount = cursor->second->chunkCount();
}

const CoreNodeTree::value_type& BasicCoreModule::doCurrentNode() {
  if (cursorState != 2 || cursor == resultTree.end()) ORVANE_THROW(ApiNotFoundException("currentNode"));
  return *cursor;
}

bool BasicCoreModule::hasNewData(std::uint64_t& lastSeen, std::uint64_t current) {
  if (current > lastSeen) {
    lastSeen = current;
    if (finishedFlag) ORVANE_LOG(debug) << "Measurement finished. Timestamp change.";
    return true;
  }
  bool changed = false;
  for (const auto& [key, param] : params) {
    if (param->isSubscribed() && param->hasChanged()) {
      changed = true;
      break;
    }
  }
  lastSeen = current;
  return changed;
}

}  // namespace orvane

// The module operations of an API session: creating modules by type name, finding them by
// handle and driving them.

#include <cstring>
#include <vector>

#include "capi/api_session.hpp"
#include "capi/api_session_state.hpp"
#include "capi/module_event.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/naming_mode.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "modules/framework/core_module.hpp"
#include "modules/framework/pointer_repository.hpp"
#include "nodes/vq_node.hpp"
#include "samples/vector_data.hpp"

namespace orvane {
namespace {

// Bytes per element of each vector element type code, and the element type its value carries.
struct ElementRow {
  std::size_t bytes;
  std::uint32_t carriedAs;
};

ElementRow elementRow(std::uint32_t code) {
  static constexpr ElementRow rows[] = {
      {1, 0}, {2, 1}, {4, 2}, {8, 3}, {4, 4}, {8, 5}, {1, 0} /* text bytes travel as uint8 */, {8, 7}, {16, 8},
  };
  if (code >= std::size(rows)) {
    ORVANE_THROW(VQTypeMismatchException("Unknown vector element type " + std::to_string(code)));
  }
  return rows[code];
}

CoreVectorData vectorValue(const void* data, std::uint32_t elementType, std::uint32_t count) {
  const ElementRow row = elementRow(elementType);
  CoreVectorData value;
  value.elementType = row.carriedAs;
  const std::size_t bytes = row.bytes * count;
  if (bytes > 0) {
    const auto* first = static_cast<const std::uint8_t*>(data);
    value.data->assign(first, first + bytes);
  }
  return value;
}

}  // namespace

ModuleType getModuleType(const std::string& typeName) {
  try {
    return moduleTypeFromName(typeName, namingMode.load());
  } catch (const VQException&) {
    ORVANE_THROW(ApiNotFoundException(typeName));
  }
}

ModuleRegistry& ApiSession::modules() {
  client();  // refuses an API session that never connected
  return *state_->modules;
}

namespace {

// The entry of a handle, after rethrowing (and so removing) the oldest exception its module's
// threads left.
ModuleRegistry::Entry& entryOf(ModuleRegistry& registry, std::uint64_t handle) {
  ModuleRegistry::Entry* entry = registry.find(handle);
  if (entry == nullptr) ORVANE_THROW(VQException("No module found for the handle specified."));
  entry->carrier->rethrow();
  return *entry;
}

}  // namespace

CoreModule& ApiSession::getModuleByHandle(std::uint64_t handle) {
  ModuleRegistry::Entry& entry = entryOf(modules(), handle);
  // Whatever the caller does next may change the module's result tree.
  entry.cursor.reset();
  return *entry.module;
}

std::uint64_t ApiSession::createModule(const std::string& typeName) {
  const ModuleType type = getModuleType(typeName);
  return modules().addModule(type);
}

void ApiSession::clearModule(std::uint64_t handle) {
  getModuleByHandle(handle).requestStop();
  modules().removeModule(handle);
}

void ApiSession::executeModule(std::uint64_t handle) {
  CoreModule& module = getModuleByHandle(handle);
  if (module.isStopped()) module.start();
  module.execute();
}

void ApiSession::triggerModule(std::uint64_t handle) { getModuleByHandle(handle).trigger(); }
void ApiSession::finishModule(std::uint64_t handle) { getModuleByHandle(handle).finish(); }
bool ApiSession::isModuleFinished(std::uint64_t handle) { return getModuleByHandle(handle).finished(); }
double ApiSession::getModuleProgress(std::uint64_t handle) { return getModuleByHandle(handle).progress(); }

void ApiSession::readModule(std::uint64_t handle, const std::string& path) { getModuleByHandle(handle).read(path); }

void ApiSession::saveModule(std::uint64_t handle, const std::string& fileName) {
  getModuleByHandle(handle).save(fileName);
}

void ApiSession::subscribeModule(std::uint64_t handle, const std::string& path) {
  getModuleByHandle(handle).subscribe(path);
}

void ApiSession::unsubscribeModule(std::uint64_t handle, const std::string& path) {
  getModuleByHandle(handle).unsubscribe(path);
}

namespace {

// The module a set goes to. What the module's threads left is rethrown before the value is
// queued, so an earlier failure is not blamed on a set that was carried out.
CoreModule& moduleForSet(ModuleRegistry& registry, std::uint64_t handle, const std::string& path) {
  ModuleRegistry::Entry* entry = registry.find(handle);
  if (entry == nullptr) {
    ORVANE_THROW(VQException("Illegal module handle encountered in attempt to set parameter '" + path + "'."));
  }
  entry->carrier->rethrow();
  entry->cursor.reset();
  return *entry->module;
}

}  // namespace

void ApiSession::setModuleParameter(std::uint64_t handle, const std::string& path, const std::string& value) {
  moduleForSet(modules(), handle, path).set(path, value);
}

void ApiSession::setModuleParameter(std::uint64_t handle, const std::string& path, double value) {
  moduleForSet(modules(), handle, path).set(path, value);
}

void ApiSession::setModuleParameter(std::uint64_t handle, const std::string& path, std::int64_t value) {
  moduleForSet(modules(), handle, path).set(path, value);
}

void ApiSession::setModuleParameter(std::uint64_t handle, const std::string& path, const void* data,
                                    std::uint32_t elementType, std::uint32_t count) {
  const CoreVectorData value = vectorValue(data, elementType, count);
  moduleForSet(modules(), handle, path).set(path, value);
}

double ApiSession::getModuleDouble(std::uint64_t handle, const std::string& path) {
  return getModuleByHandle(handle).getDouble(path);
}

std::int64_t ApiSession::getModuleInt(std::uint64_t handle, const std::string& path) {
  return getModuleByHandle(handle).getInt(path);
}

std::string ApiSession::getModuleString(std::uint64_t handle, const std::string& path) {
  return getModuleByHandle(handle).getString(path);
}

void ApiSession::getVector(std::uint64_t handle, const std::string& path, void* buffer, std::uint32_t& byteSize,
                           std::uint32_t& elementType, std::uint32_t& count) {
  const CoreVectorData value = getModuleByHandle(handle).getVector(path);
  elementType = value.elementType;
  const std::size_t size = value.data ? value.data->size() : 0;
  if (size > byteSize) {
    byteSize = static_cast<std::uint32_t>(size);
    count = 0;
    ORVANE_THROW(ApiLengthException());
  }
  count = static_cast<std::uint32_t>(value.elementCount());
  if (size > 0) std::memcpy(buffer, value.data->data(), size);
}

std::vector<std::string> ApiSession::listModuleNodes(std::uint64_t handle, const std::string& path,
                                                     std::uint32_t flags) {
  return getModuleByHandle(handle).listNodes(path, flags);
}

std::string ApiSession::listModuleNodesJson(std::uint64_t handle, const std::string& path, std::uint32_t flags) {
  return getModuleByHandle(handle).listNodesJSON(path, flags);
}

void ApiSession::nextModuleNode(std::uint64_t handle, std::string& path, std::uint32_t& valueType,
                                std::uint64_t& chunkCount) {
  getModuleByHandle(handle).selectNextNode(path, valueType, chunkCount);
}

void ApiSession::getModuleChunk(std::uint64_t handle, std::uint64_t chunkIndex, VQModuleEvent*& event) {
  ModuleRegistry::Entry& entry = entryOf(modules(), handle);
  PointerRepository& repository = entry.module->pointerRepository();
  const CoreNodeTree::value_type& node = entry.module->currentNode();
  CoreNodeToVQModuleEventVisitor visitor(node, chunkIndex, event, repository, entry.cursor);
  node.second->accept(visitor);
}

void ApiSession::deallocateModuleEvent(std::uint64_t handle, VQModuleEvent* event) {
  PointerRepository& repository = getModuleByHandle(handle).pointerRepository();
  if (!repository.release(event)) ORVANE_THROW(VQException("Attempt to free untracked memory."));
}

}  // namespace orvane

#include "nodes/vq_node.hpp"

#include <limits>

#include "foundation/exceptions.hpp"
#include "foundation/text_utils.hpp"
#include "nodes/chunk_header.hpp"

namespace orvane {

namespace {

[[noreturn]] void throwNoChunks() { ORVANE_THROW(VQException("vqNodeNone does not contain data chunks.")); }

}  // namespace

void VqNode::push_back(double) { ORVANE_THROW(VQException("Illegal mixing of types.")); }
void VqNode::push_back(int64_t) { ORVANE_THROW(VQException("Illegal mixing of types.")); }
void VqNode::push_back(const std::string&) { ORVANE_THROW(VQException("Illegal mixing of types.")); }
void VqNode::push_back(const std::complex<double>&) { ORVANE_THROW(VQException("Illegal mixing of types.")); }

void VqNode::appendData(const VQEvent&) { ORVANE_THROW(VQException("Cannot assign data to VqNode.")); }

double VqNode::lastValueAsDouble() const { return std::numeric_limits<double>::quiet_NaN(); }

void VqNode::checkAppendOrigin(std::string_view origin) const {
  if (name_.empty() || equalsIgnoringAsciiCase(name_, origin)) return;
  if (origin.empty()) {
    ORVANE_THROW(VQException("Attempting to append data to node '" + name_ + "' from unspecified origin."));
  }
  ORVANE_THROW(VQException("Attempting to append data from node `" + std::string(origin) + "' to node '" + name_ +
                           "'."));
}

void VqNode::adoptAppendOrigin(std::string_view origin) {
  checkAppendOrigin(origin);
  // A named node that accepted the origin already holds it in lower case.
  if (name_.empty()) setName(origin);
}

void VqNode::setName(std::string_view name) {
  // Folded in place: a node named once per poll costs one copy of the path, no temporary.
  name_.assign(name);
  for (char& c : name_) c = toLowerAscii(c);
}

void VqNode::copySettingsFrom(const VqNode& source) {
  timeBase_ = source.timeBase_;
  moduleNode_ = source.moduleNode_;
  equisampled_ = source.equisampled_;
}

void VqNodeNone::accept(CoreNodeVisitor& visitor) const { visitor.visit(*this); }

std::shared_ptr<VqNode> VqNodeNone::cloneEmpty() const {
  auto clone = std::make_shared<VqNodeNone>(timestamped());
  clone->copySettingsFrom(*this);
  return clone;
}

std::shared_ptr<VqNode> VqNodeNone::cloneWithLastChunk() const { return cloneEmpty(); }

// A node without chunks has no newer chunks: the answer is an empty node, as for every other
// node class, so that callers never meet an empty pointer.
std::shared_ptr<VqNode> VqNodeNone::cloneChunksNewerThan(uint64_t) const { return nullptr; }

void VqNodeNone::growBy(size_t) { ORVANE_THROW(VQException("vqNodeNone cannot grow.")); }

std::shared_ptr<ChunkHeader> VqNodeNone::getChunkHeader(size_t) const { return std::make_shared<ChunkHeader>(); }
std::shared_ptr<ChunkHeader> VqNodeNone::getLastChunkHeader() const { return std::make_shared<ChunkHeader>(); }

void VqNodeNone::setLastChunkHeader(const std::shared_ptr<ChunkHeader>&) { throwNoChunks(); }
void VqNodeNone::setLastContinuousTime(const ContinuousTime&) { throwNoChunks(); }
void VqNodeNone::shiftBuffer() { throwNoChunks(); }
void VqNodeNone::clearLastBuffer() { throwNoChunks(); }
void VqNodeNone::split(std::vector<std::shared_ptr<VqNode>>&, const std::vector<SplitMark>&,
                       const std::string&) const {
  throwNoChunks();
}
void VqNodeNone::copyTo(std::shared_ptr<VqNode>, size_t) const { throwNoChunks(); }
void VqNodeNone::copySelectedTo(std::shared_ptr<VqNode>, size_t) const { throwNoChunks(); }
void VqNodeNone::transfer(std::shared_ptr<VqNode>, size_t) { throwNoChunks(); }
void VqNodeNone::transferRecycle(std::shared_ptr<VqNode>, size_t) { throwNoChunks(); }
void VqNodeNone::transferAndClear(std::shared_ptr<VqNode>, size_t) { throwNoChunks(); }
void VqNodeNone::moveFirstChunkData(std::shared_ptr<VqNode>) { throwNoChunks(); }
void VqNodeNone::removeEmptyChunks() { throwNoChunks(); }
void VqNodeNone::removeUnfinishedChunks() { throwNoChunks(); }
bool VqNodeNone::removeChunk(uint64_t) { throwNoChunks(); }
bool VqNodeNone::makeDataChunk(const VqNode&, uint64_t, uint64_t, uint64_t, bool) { throwNoChunks(); }
bool VqNodeNone::makeDataChunkResampled(const VqNode&, GridFillState&, uint64_t, uint64_t, uint64_t, uint64_t,
                                        int32_t, int32_t, bool, uint64_t, uint64_t, int32_t) {
  throwNoChunks();
}
bool VqNodeNone::appendToDataChunk(const VqNode&, uint64_t, uint64_t, uint64_t, bool) { throwNoChunks(); }

}  // namespace orvane

#pragma once

#include <string>
#include <utility>
#include <vector>

#include "samples/sample_records.hpp"
#include "samples/vector_data.hpp"
#include "samples/vq_event.hpp"

namespace orvane {

class NodeDataVisitor;

// One value received for one node path, on its way from the event processors to the node
// tree: the raw event, or values already decoded from it. A caller must know: `accept` may
// hand the held values over to the visitor, so a `NodeData` is converted once.
class NodeData {
 public:
  explicit NodeData(std::string path) : path(std::move(path)) {}
  virtual ~NodeData() = default;
  NodeData(const NodeData&) = delete;
  NodeData& operator=(const NodeData&) = delete;

  // Calls the visitor's `visit` for the kind of value held.
  virtual void accept(NodeDataVisitor& visitor) = 0;

  // The node path, in lower case.
  std::string path;
};

// Receives the value of a `NodeData` by its kind. A visitor that has no use for a kind leaves
// that operation empty. The vectors are passed mutable so that the visitor may move the
// values out. Visitors are never deleted through this base.
class NodeDataVisitor {
 public:
  virtual void visit(std::vector<TrvDemodulatorVectorData>& values) = 0;
  virtual void visit(std::vector<TrvScopeVectorData>& values) = 0;
  virtual void visit(std::vector<TrvResultLoggerVectorData>& values) = 0;
  virtual void visit(std::vector<TrvWaveformVectorData>& values) = 0;
  virtual void visit(std::vector<CoreVectorData>& values) = 0;
  virtual void visit(std::vector<CoreDemodSample>& values) = 0;
  virtual void visit(const VQEvent& event) = 0;

 protected:
  ~NodeDataVisitor() = default;
};

namespace detail {

// Decoded values of type T for one path; the holder owns them until a visitor takes them.
template <class T>
class NodeDataHolder final : public NodeData {
 public:
  NodeDataHolder(std::string path, std::vector<T> values) : NodeData(std::move(path)), values(std::move(values)) {}

  void accept(NodeDataVisitor& visitor) override { visitor.visit(values); }

  std::vector<T> values;
};

// A raw event, referenced, not copied: the event must outlive the holder (the poll converts
// the holder before it polls the next event into the same buffer). The path is the event's,
// in lower case.
class VqEventHolder final : public NodeData {
 public:
  explicit VqEventHolder(const VQEvent& event) : NodeData(getEventPathLowerCase(event)), event_(&event) {}
  // For a caller that knows the event's lower-case path already.
  VqEventHolder(const VQEvent& event, std::string lowerCasePath) : NodeData(std::move(lowerCasePath)), event_(&event) {}

  void accept(NodeDataVisitor& visitor) override { visitor.visit(*event_); }

  const VQEvent& event() const { return *event_; }

 private:
  const VQEvent* event_;
};

}  // namespace detail

}  // namespace orvane

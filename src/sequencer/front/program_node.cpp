#include "sequencer/front/program_node.hpp"

#include <algorithm>
#include <utility>

namespace orvane::sequencer {

std::string nodeTypeToString(NodeType type) {
  switch (type) {
    case NodeType::load: return "load";
    case NodeType::play: return "play";
    case NodeType::branch: return "branch";
    case NodeType::loop: return "loop";
    case NodeType::setvar: return "setvar";
    case NodeType::rate: return "rate";
    case NodeType::lock: return "lock";
    case NodeType::unlock: return "unlock";
    case NodeType::sync_ostrand: return "sync_ostrand";
    case NodeType::table: return "table";
    case NodeType::wtrig: return "wtrig";
    case NodeType::dummyplay: return "dummyplay";
    case NodeType::setprecomp: return "setprecomp";
    case NodeType::sync_pelmar: return "sync_pelmar";
    case NodeType::plainload: return "plainload";
    case NodeType::awg_ready: return "awg_ready";
  }
  return "unknown";
}

std::shared_ptr<Node> Node::create(NodeType type, std::int32_t asmId) {
  return std::shared_ptr<Node>(new Node(type, asmId));
}

std::shared_ptr<Node> Node::getLast(const std::shared_ptr<Node>& node) {
  std::shared_ptr<Node> last = node;
  while (last && last->next) last = last->next;
  return last;
}

void Node::appendToBody(const std::shared_ptr<Node>& loop, const std::shared_ptr<Node>& node) {
  if (!loop || !node) return;
  if (!loop->body) {
    node->asmId = loop->asmId;
  } else {
    node->asmId = getLast(loop->body)->asmId;
  }
  appendToBodyKeepId(loop, node);
}

void Node::appendToBodyKeepId(const std::shared_ptr<Node>& loop, const std::shared_ptr<Node>& node) {
  if (!loop || !node) return;
  if (!loop->body) {
    loop->body = node;
    node->parent = loop;
    return;
  }
  const auto last = getLast(loop->body);
  last->next = node;
  node->parent = last;
}

void Node::replaceChild(const std::shared_ptr<Node>& old, std::shared_ptr<Node> replacement) {
  if (replacement) replacement->parent = weak_from_this();
  if (next == old) {
    next = std::move(replacement);
  } else if (type == NodeType::branch) {
    const auto at = std::find(branches.begin(), branches.end(), old);
    if (at == branches.end()) return;
    if (replacement) {
      *at = std::move(replacement);
    } else {
      branches.erase(at);
    }
  } else if (body == old) {
    body = std::move(replacement);
  }
}

Node::~Node() {
  // A program of many statements is one long next chain: release it from a work list so that
  // no node's destructor recurses into the node after it.
  std::vector<std::shared_ptr<Node>> pending;
  auto adopt = [&pending](Node& node) {
    if (node.next) pending.push_back(std::move(node.next));
    if (node.body) pending.push_back(std::move(node.body));
    for (auto& branch : node.branches) {
      if (branch) pending.push_back(std::move(branch));
    }
    node.branches.clear();
  };
  adopt(*this);
  while (!pending.empty()) {
    std::shared_ptr<Node> node = std::move(pending.back());
    pending.pop_back();
    if (node.use_count() == 1) adopt(*node);
  }
}

}  // namespace orvane::sequencer

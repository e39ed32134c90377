#include "sequencer/front/expression.hpp"

#include <array>
#include <iostream>
#include <sstream>
#include <utility>

namespace orvane::sequencer {

namespace {

// The work list of the outermost destructor running on this thread. A left-nested chain
// (a + b + c ..., x++++, f()()) may be millions of nodes deep: instead of letting each node's
// destructor recurse into its children, the destructor of the first node to go collects the
// children, and those of every node freed while it drains them, in one list.
thread_local std::vector<std::shared_ptr<Expression>>* tDraining = nullptr;

}  // namespace

Expression::~Expression() {
  if (children.empty()) return;
  if (tDraining != nullptr) {
    for (auto& child : children) {
      if (child) tDraining->push_back(std::move(child));
    }
    return;
  }
  std::vector<std::shared_ptr<Expression>> pending;
  tDraining = &pending;
  for (auto& child : children) {
    if (child) pending.push_back(std::move(child));
  }
  while (!pending.empty()) {
    // Freeing the last reference runs the child's destructor, which appends its own children.
    std::shared_ptr<Expression> node = std::move(pending.back());
    pending.pop_back();
  }
  tDraining = nullptr;
}

std::string expressionTypeToString(ExpressionType type) {
  static constexpr std::array<const char*, 13> kNames = {
      "eCOMMAND", "eFUNCTION", "eFUNCTIONCALL", "eVARIABLE", "eOPERATOR", "eARRAY",     "eARGLIST",
      "eDECLLIST", "ePARAMLIST", "eSTMTLIST",   "eLABEL",    "eVARIABLETYPE", "eVALUE"};
  const auto index = static_cast<std::uint32_t>(type);
  return index < kNames.size() ? kNames[index] : "";
}

std::string commandTypeToString(CommandType command) {
  static constexpr std::array<const char*, 17> kNames = {
      "eIF",       "eIFELSE", "eSWITCH", "eCASE",   "eFOR", "eWHILE", "eDOWHILE", "eREPEAT", "eCONDEXPR",
      "eCONTINUE", "eBREAK",  "eRETURN", "eNEG",    "ePOS", "eINV",   "eNOT",     "eNOCMD"};
  const auto index = static_cast<std::uint32_t>(command);
  return index < kNames.size() ? kNames[index] : "";
}

std::string operatorToString(OperatorType op) {
  static constexpr std::array<const char*, 21> kSymbols = {
      "+", "-", "*", "/", "%", ">>", "<<", ">", "<", "<=", ">=", "==", "!=", "++", "--", "&", "|", "^", "&&", "||", "="};
  const auto index = static_cast<std::uint32_t>(op);
  return index < kSymbols.size() ? kSymbols[index] : "";
}

std::shared_ptr<Expression> cloneExpression(const std::shared_ptr<Expression>& node) {
  if (!node) return nullptr;
  auto copyFields = [](const Expression& source) {
    auto copy = std::make_shared<Expression>();
    copy->type = source.type;
    copy->valueKind = source.valueKind;
    copy->line = source.line;
    copy->value = source.value;
    copy->name = source.name;
    copy->op = source.op;
    copy->command = source.command;
    copy->varType = source.varType;
    copy->accessMode = source.accessMode;
    return copy;
  };
  auto root = copyFields(*node);
  // Iterative, like the destructor: the source may be deeper than the call stack allows.
  std::vector<std::pair<const Expression*, Expression*>> pending{{node.get(), root.get()}};
  while (!pending.empty()) {
    const auto [source, copy] = pending.back();
    pending.pop_back();
    copy->children.reserve(source->children.size());
    for (const auto& child : source->children) {
      if (!child) {
        copy->children.emplace_back();
        continue;
      }
      copy->children.push_back(copyFields(*child));
      pending.emplace_back(child.get(), copy->children.back().get());
    }
  }
  return root;
}

namespace {

// The node's own line: its kind, the leaf detail, and its source line.
std::string describe(const Expression& node) {
  std::ostringstream text;
  text << expressionTypeToString(node.type);
  if (node.type == ExpressionType::eOPERATOR) text << " (" << operatorToString(node.op) << ")";
  if (node.type == ExpressionType::eCOMMAND) text << " (" << commandTypeToString(node.command) << ")";
  if (node.children.empty()) {
    switch (node.type) {
      case ExpressionType::eVALUE:
        if (node.varType == VarType::string) {
          text << " = " << node.name << " (STRING)";
        } else {
          text << " = " << node.value << " (VALUE)";
        }
        break;
      case ExpressionType::eVARIABLE:
        text << " = " << node.name;
        if (node.varType != VarType::notype) text << " (" << varTypeToString(node.varType) << ")";
        text << (node.accessMode == 0 ? " [IN]" : node.accessMode == 1 ? " [OUT]" : " [INOUT]");
        break;
      case ExpressionType::eVARIABLETYPE: text << " = " << varTypeToString(node.varType); break;
      default: text << "????"; break;
    }
  }
  text << "  (line: " << node.line << ")\n";
  return std::move(text).str();
}

}  // namespace

void dumpExpression(const std::shared_ptr<Expression>& node, const std::string& prefix) {
  dumpExpression(node, prefix, std::cout);
}

void dumpExpression(const std::shared_ptr<Expression>& node, const std::string& prefix, std::ostream& out) {
  struct Pending {
    const Expression* node;
    std::string lead;    // printed before the node: the parent's prefix and the connector
    std::string prefix;  // the prefix of the node's own children
  };
  std::vector<Pending> pending{{node.get(), "", prefix}};
  while (!pending.empty()) {
    Pending item = std::move(pending.back());
    pending.pop_back();
    out << item.lead;
    if (item.node == nullptr) {
      out << "NULL\n";
      continue;
    }
    out << describe(*item.node);
    const auto& children = item.node->children;
    for (std::size_t i = children.size(); i-- > 0;) {
      const bool last = i + 1 == children.size();
      pending.push_back({children[i].get(), item.prefix + (last ? "`-" : "|-"), item.prefix + (last ? "  " : "| ")});
    }
  }
}

}  // namespace orvane::sequencer

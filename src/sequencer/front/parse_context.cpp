#include "sequencer/front/parse_context.hpp"

#include <algorithm>
#include <utility>

#include "foundation/logging.hpp"

namespace orvane::sequencer {

void ParseContext::reset() {
  skipping_ = false;
  inLineComment_ = false;
  inBlockComment_ = false;
  errorFlag_ = false;
  line_ = 1;
}

void ParseContext::beginBlockComment() noexcept {
  if (inLineComment_) return;
  skipping_ = true;
  inBlockComment_ = true;
}

void ParseContext::beginLineComment() noexcept {
  if (inBlockComment_) return;
  skipping_ = true;
  inLineComment_ = true;
}

void ParseContext::endBlockComment() noexcept {
  if (inLineComment_) return;
  skipping_ = false;
  inBlockComment_ = false;
}

void ParseContext::endLine() noexcept {
  if (inBlockComment_) return;
  skipping_ = false;
  inLineComment_ = false;
}

void ParseContext::reportMessage(const std::string& text) {
  if (messageCallback_) {
    messageCallback_(line_, text);
    return;
  }
  ORVANE_LOG(warning) << "Line " << line_ << ": Warning not tracked: " << text;
}

void ParseContext::openArena() {
  arena_ = NodeArena::create(blockPool_);
  listAllocator_ = ExpressionList::allocator_type(*arena_);
}

std::shared_ptr<Expression> ParseContext::newNode(ExpressionType type) {
  return std::allocate_shared<Expression>(nodeAllocator(), type, line_, listAllocator_);
}

std::shared_ptr<Expression> ParseContext::newNode(ExpressionType type, std::string_view name) {
  return std::allocate_shared<Expression>(nodeAllocator(), type, line_, name, listAllocator_);
}

std::shared_ptr<Expression> ParseContext::makeValue(double number) {
  auto node = newNode(ExpressionType::eVALUE);
  node->value = number;
  node->valueKind = 2;
  return node;
}

std::shared_ptr<Expression> ParseContext::makeStringValue(std::string_view tokenText) {
  auto node = newNode(ExpressionType::eVALUE, tokenText);
  node->varType = VarType::string;
  node->valueKind = 2;
  return node;
}

std::shared_ptr<Expression> ParseContext::makeVariable(std::string_view identifier) {
  return newNode(ExpressionType::eVARIABLE, identifier);
}

std::shared_ptr<Expression> ParseContext::makeVariableType(VarType type) {
  return makeVariableType(typeKeyword(type));
}

std::shared_ptr<Expression> ParseContext::makeVariableType(TypeKeyword keyword) {
  auto node = newNode(ExpressionType::eVARIABLETYPE);
  node->varType = keyword.type;
  node->line = keyword.line;
  return node;
}

std::shared_ptr<Expression> ParseContext::makeOperator(std::shared_ptr<Expression> left,
                                                       std::shared_ptr<Expression> right, OperatorType op) {
  auto node = makeNode(ExpressionType::eOPERATOR, std::move(left), std::move(right));
  node->op = op;
  return node;
}

std::shared_ptr<Expression> ParseContext::makeCompoundAssignment(std::shared_ptr<Expression> left,
                                                                 std::shared_ptr<Expression> right,
                                                                 OperatorType op) {
  // A copy of a parsed node keeps its children in the same arena.
  auto target = left ? std::allocate_shared<Expression>(nodeAllocator(), *left) : nullptr;
  auto inner = makeOperator(std::move(left), std::move(right), op);
  return makeOperator(std::move(target), std::move(inner), OperatorType::assign);
}

std::shared_ptr<Expression> ParseContext::makeCommand(CommandType command) {
  auto node = newNode(ExpressionType::eCOMMAND);
  node->command = command;
  return node;
}

std::shared_ptr<Expression> ParseContext::makeCommand(CommandType command, std::shared_ptr<Expression> operand) {
  auto node = makeCommand(command);
  node->children.push_back(std::move(operand));
  return node;
}

namespace {

template <class... Children>
std::shared_ptr<Expression> withChildren(std::shared_ptr<Expression> node, Children&&... children) {
  node->children.reserve(sizeof...(Children));
  (node->children.push_back(std::forward<Children>(children)), ...);
  return node;
}

}  // namespace

std::shared_ptr<Expression> ParseContext::makeIf(std::shared_ptr<Expression> condition,
                                                 std::shared_ptr<Expression> then) {
  return withChildren(makeCommand(CommandType::eIF), std::move(condition), std::move(then));
}

std::shared_ptr<Expression> ParseContext::makeIfElse(std::shared_ptr<Expression> condition,
                                                     std::shared_ptr<Expression> then,
                                                     std::shared_ptr<Expression> otherwise) {
  return withChildren(makeCommand(CommandType::eIFELSE), std::move(condition), std::move(then), std::move(otherwise));
}

std::shared_ptr<Expression> ParseContext::makeSwitch(std::shared_ptr<Expression> selector,
                                                     std::shared_ptr<Expression> body) {
  return withChildren(makeCommand(CommandType::eSWITCH), std::move(selector), std::move(body));
}

std::shared_ptr<Expression> ParseContext::makeWhile(std::shared_ptr<Expression> condition,
                                                    std::shared_ptr<Expression> body) {
  return withChildren(makeCommand(CommandType::eWHILE), std::move(condition), std::move(body));
}

std::shared_ptr<Expression> ParseContext::makeRepeat(std::shared_ptr<Expression> count,
                                                     std::shared_ptr<Expression> body) {
  return withChildren(makeCommand(CommandType::eREPEAT), std::move(count), std::move(body));
}

std::shared_ptr<Expression> ParseContext::makeConditional(std::shared_ptr<Expression> condition,
                                                          std::shared_ptr<Expression> a,
                                                          std::shared_ptr<Expression> b) {
  return withChildren(makeCommand(CommandType::eCONDEXPR), std::move(condition), std::move(a), std::move(b));
}

std::shared_ptr<Expression> ParseContext::makeFor(std::shared_ptr<Expression> init,
                                                  std::shared_ptr<Expression> condition,
                                                  std::shared_ptr<Expression> step,
                                                  std::shared_ptr<Expression> body) {
  return withChildren(makeCommand(CommandType::eFOR), std::move(init), std::move(condition), std::move(step),
                      std::move(body));
}

std::shared_ptr<Expression> ParseContext::makeDoWhile(std::shared_ptr<Expression> condition,
                                                      std::shared_ptr<Expression> body) {
  return withChildren(makeCommand(CommandType::eDOWHILE), std::move(body), std::move(condition));
}

std::shared_ptr<Expression> ParseContext::makeCase(std::shared_ptr<Expression> value,
                                                   std::shared_ptr<Expression> statement) {
  const bool hasStatement = statement != nullptr;
  auto node = withChildren(makeCommand(CommandType::eCASE), std::move(value), std::move(statement));
  if (hasStatement) node->line = line_ - 1;
  return node;
}

std::shared_ptr<Expression> ParseContext::makeCall(std::shared_ptr<Expression> callee,
                                                   std::shared_ptr<Expression> arguments) {
  auto node = makeNode(ExpressionType::eFUNCTIONCALL, std::move(callee), std::move(arguments));
  node->valueKind = 2;
  return node;
}

std::shared_ptr<Expression> ParseContext::makeArray(std::shared_ptr<Expression> base,
                                                    std::shared_ptr<Expression> index) {
  return makeNode(ExpressionType::eARRAY, std::move(base), std::move(index));
}

std::shared_ptr<Expression> ParseContext::makeNode(ExpressionType type, std::shared_ptr<Expression> a,
                                                   std::shared_ptr<Expression> b) {
  return withChildren(newNode(type), std::move(a), std::move(b));
}

std::shared_ptr<Expression> ParseContext::appendToList(ExpressionType type, std::shared_ptr<Expression> list,
                                                       std::shared_ptr<Expression> item) {
  if (list && list->type == type) {
    list->children.push_back(std::move(item));
    return list;
  }
  return makeNode(type, std::move(list), std::move(item));
}

std::shared_ptr<Expression> ParseContext::applyDeclaredType(std::shared_ptr<Expression> item, VarType type) {
  if (!item) return item;
  if (item->type == ExpressionType::eDECLLIST) {
    for (auto& child : item->children) applyDeclaredType(child, type);
    return item;
  }
  item->varType = type;
  item->line = line_;
  return item;
}

std::shared_ptr<Expression> ParseContext::makeFunction(std::shared_ptr<Expression> declarator,
                                                       std::shared_ptr<Expression> body,
                                                       std::shared_ptr<Expression> returnType) {
  auto node = newNode(ExpressionType::eFUNCTION);
  node->children.push_back(declarator);
  if (declarator && declarator->children.size() > 1) {
    auto& moved = declarator->children;
    for (auto it = moved.begin() + 1; it != moved.end(); ++it) node->children.push_back(std::move(*it));
    moved.resize(1);
  }
  node->children.push_back(std::move(body));
  node->children.push_back(std::move(returnType));
  return node;
}

ParseContext::NodeHandle ParseContext::fileInNewSlot(std::shared_ptr<Expression> node) {
  if (slots_.size() == slots_.capacity()) {
    // Room for every slot to come back as well, so that `take` never allocates.
    const std::size_t room = std::max<std::size_t>(64, 2 * slots_.capacity());
    slots_.reserve(room);
    freeSlots_.reserve(room);
  }
  slots_.push_back(std::move(node));
  return slots_.size();
}

void ParseContext::releaseNodes() noexcept {
  slots_.clear();
  freeSlots_.clear();
  listAllocator_ = {};
  arena_.reset();
}

void ParseContext::rethrowFailure() {
  if (!failure_) return;
  std::exception_ptr failure = std::exchange(failure_, nullptr);
  std::rethrow_exception(failure);
}

}  // namespace orvane::sequencer

#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sequencer/front/expression.hpp"
#include "sequencer/front/node_arena.hpp"

namespace orvane::sequencer {

// The state that the lexer, the parser and the syntax-tree builders of one compilation share:
// comment flags, the error flag, the source line counter and where messages go. It also owns
// every node built during a parse until the parse hands out its root, so a parse that stops
// early frees what it built. One context serves one parse at a time, on one thread. The nodes
// it builds lie in a `NodeArena`, one per parse (see `releaseNodes`).
class ParseContext {
 public:
  // Receives each lexical and syntax error with the line it was found on.
  using MessageCallback = std::function<void(std::int32_t line, const std::string& text)>;

  ParseContext() = default;
  explicit ParseContext(MessageCallback callback) : messageCallback_(std::move(callback)) {}
  ParseContext(const ParseContext&) = delete;
  ParseContext& operator=(const ParseContext&) = delete;

  void setMessageCallback(MessageCallback callback) { messageCallback_ = std::move(callback); }

  // Clears the four flags and sets the line counter to 1.
  void reset();

  std::int32_t line() const noexcept { return line_; }
  bool isSkipping() const noexcept { return skipping_; }
  bool hasError() const noexcept { return errorFlag_; }
  void setError() noexcept { errorFlag_ = true; }
  void incrementLine() noexcept { ++line_; }

  // Unless inside a line comment: skipping, inside a block comment.
  void beginBlockComment() noexcept;
  // Unless inside a block comment: skipping, inside a line comment.
  void beginLineComment() noexcept;
  // Unless inside a line comment: the block comment and the skipping end.
  void endBlockComment() noexcept;
  // Unless inside a block comment: the line comment and the skipping end.
  void endLine() noexcept;

  // Hands (line, text) to the message callback; without one, logs the text at warning severity.
  // Does not set the error flag: the callback decides.
  void reportMessage(const std::string& text);

  // Syntax-tree builders. Each makes a node, sets the fields its construct needs and the line
  // from the current line counter.
  std::shared_ptr<Expression> makeValue(double number);
  std::shared_ptr<Expression> makeStringValue(std::string_view tokenText);
  std::shared_ptr<Expression> makeVariable(std::string_view identifier);
  std::shared_ptr<Expression> makeVariableType(VarType type);
  // A type keyword as the parser holds it until its declaration is complete: the type and the
  // line the keyword was read on. Most keywords only lend their type to the declared names, so
  // no node is made for them (trivial, to fit the parser's stack entries).
  struct TypeKeyword {
    VarType type;
    std::int32_t line;
  };
  TypeKeyword typeKeyword(VarType type) const noexcept { return {type, line_}; }
  // The node of a keyword that stands in the tree (a parameter without a name, the return
  // type of a function), with the keyword's line.
  std::shared_ptr<Expression> makeVariableType(TypeKeyword keyword);
  std::shared_ptr<Expression> makeOperator(std::shared_ptr<Expression> left, std::shared_ptr<Expression> right,
                                           OperatorType op);
  // `left op= right` as `copy-of-left = (left op right)`; the copy shares left's children.
  std::shared_ptr<Expression> makeCompoundAssignment(std::shared_ptr<Expression> left,
                                                     std::shared_ptr<Expression> right, OperatorType op);
  // A command without operand (continue, break, a bare return) or with one.
  std::shared_ptr<Expression> makeCommand(CommandType command);
  std::shared_ptr<Expression> makeCommand(CommandType command, std::shared_ptr<Expression> operand);
  std::shared_ptr<Expression> makeIf(std::shared_ptr<Expression> condition, std::shared_ptr<Expression> then);
  std::shared_ptr<Expression> makeIfElse(std::shared_ptr<Expression> condition, std::shared_ptr<Expression> then,
                                         std::shared_ptr<Expression> otherwise);
  std::shared_ptr<Expression> makeSwitch(std::shared_ptr<Expression> selector, std::shared_ptr<Expression> body);
  std::shared_ptr<Expression> makeWhile(std::shared_ptr<Expression> condition, std::shared_ptr<Expression> body);
  std::shared_ptr<Expression> makeRepeat(std::shared_ptr<Expression> count, std::shared_ptr<Expression> body);
  std::shared_ptr<Expression> makeConditional(std::shared_ptr<Expression> condition, std::shared_ptr<Expression> a,
                                              std::shared_ptr<Expression> b);
  std::shared_ptr<Expression> makeFor(std::shared_ptr<Expression> init, std::shared_ptr<Expression> condition,
                                      std::shared_ptr<Expression> step, std::shared_ptr<Expression> body);
  // eDOWHILE with the body first: [body, condition].
  std::shared_ptr<Expression> makeDoWhile(std::shared_ptr<Expression> condition, std::shared_ptr<Expression> body);
  // A label with a statement records the line before the counter (the statement's token has
  // been read), one without records the counter.
  std::shared_ptr<Expression> makeCase(std::shared_ptr<Expression> value, std::shared_ptr<Expression> statement);
  std::shared_ptr<Expression> makeCall(std::shared_ptr<Expression> callee, std::shared_ptr<Expression> arguments);
  std::shared_ptr<Expression> makeArray(std::shared_ptr<Expression> base, std::shared_ptr<Expression> index);
  std::shared_ptr<Expression> makeNode(ExpressionType type, std::shared_ptr<Expression> a,
                                       std::shared_ptr<Expression> b);
  // Appends `item` (null included) to `list` when that is a node of `type`; else makes a new
  // `type` node [list, item]. Lists thus begin at the second item.
  std::shared_ptr<Expression> appendToList(ExpressionType type, std::shared_ptr<Expression> list,
                                           std::shared_ptr<Expression> item);
  // Writes `type` and the current line into `item`, or into each child of an eDECLLIST.
  std::shared_ptr<Expression> applyDeclaredType(std::shared_ptr<Expression> item, VarType type);
  // eFUNCTION [name call, parameters, body, return type] from the declarator call node, whose
  // parameters move over to the new node.
  std::shared_ptr<Expression> makeFunction(std::shared_ptr<Expression> declarator, std::shared_ptr<Expression> body,
                                           std::shared_ptr<Expression> returnType);

  // The parser's side of node ownership. The parser's stacks hold plain handles: `keep` files a
  // node in the context and returns its handle (kNoNode for a null node), `take` moves the node
  // out when a parent adopts it, `share` gives the node and leaves it in place, and
  // `releaseNodes` frees what is still filed: the nodes that no parent adopted, such as those of
  // a parse that stopped early. A handle is valid until it is taken or `releaseNodes` runs.
  // Slots of taken nodes are reused, so the context files about as many nodes as the parser's
  // stack holds. `releaseNodes` also closes the parse's arena: later nodes go to a new one.
  using NodeHandle = std::size_t;
  static constexpr NodeHandle kNoNode = 0;
  NodeHandle keep(std::shared_ptr<Expression> node) {
    if (!node) return kNoNode;
    if (freeSlots_.empty()) return fileInNewSlot(std::move(node));
    const NodeHandle handle = freeSlots_.back();
    freeSlots_.pop_back();
    slots_[handle - 1] = std::move(node);
    return handle;
  }
  std::shared_ptr<Expression> take(NodeHandle handle) noexcept {
    if (!handle) return nullptr;
    freeSlots_.push_back(handle);  // never allocates: see fileInNewSlot
    return std::move(slots_[handle - 1]);
  }
  std::shared_ptr<Expression> share(NodeHandle handle) const { return handle ? slots_[handle - 1] : nullptr; }
  void releaseNodes() noexcept;

  // Runs `step` and reports whether it completed; an exception is kept for `rethrowFailure`
  // instead of leaving through code that cannot carry it (the generated parser and lexer).
  template <class F>
  bool shielded(F&& step) noexcept {
    try {
      step();
      return true;
    } catch (...) {
      if (!failure_) failure_ = std::current_exception();
      return false;
    }
  }
  bool failed() const noexcept { return static_cast<bool>(failure_); }
  // Throws the kept exception, if any, and forgets it.
  void rethrowFailure();

 private:
  NodeHandle fileInNewSlot(std::shared_ptr<Expression> node);
  // Places nodes in the arena of the current parse, opening one when none is open.
  NodeAllocator<Expression> nodeAllocator() {
    if (!arena_) openArena();
    return NodeAllocator<Expression>(*arena_);
  }
  void openArena();
  std::shared_ptr<Expression> newNode(ExpressionType type);
  std::shared_ptr<Expression> newNode(ExpressionType type, std::string_view name);

  bool skipping_ = false;
  bool inLineComment_ = false;
  bool inBlockComment_ = false;
  bool errorFlag_ = false;
  std::int32_t line_ = 1;
  MessageCallback messageCallback_;

  // The blocks of this context's arenas, kept for its next parse once a tree is freed.
  std::shared_ptr<NodeBlockPool> blockPool_ = std::make_shared<NodeBlockPool>();
  NodeArena::Handle arena_;
  // Places the children of the nodes in `arena_`; one reference to it for all of them.
  ExpressionList::allocator_type listAllocator_;
  std::vector<std::shared_ptr<Expression>> slots_;
  std::vector<NodeHandle> freeSlots_;
  std::exception_ptr failure_;
};

}  // namespace orvane::sequencer

#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sequencer/front/node_arena.hpp"
#include "sequencer/front/var_type.hpp"

namespace orvane::sequencer {

// What a syntax-tree node stands for.
enum class ExpressionType : std::int32_t {
  eCOMMAND = 0,       // statement, unary operator, conditional expression, jump (see CommandType)
  eFUNCTION = 1,      // function definition: [declarator call, parameters, body, return type]
  eFUNCTIONCALL = 2,  // call: [callee, arguments]
  eVARIABLE = 3,      // identifier
  eOPERATOR = 4,      // binary, assignment, increment or decrement operator (see OperatorType)
  eARRAY = 5,         // [base, index]
  eARGLIST = 6,       // two or more call arguments
  eDECLLIST = 7,      // two or more declarators of one declaration
  ePARAMLIST = 8,     // two or more parameters
  eSTMTLIST = 9,      // two or more statements or declarations
  eLABEL = 10,        // never built by the parser
  eVARIABLETYPE = 11, // a type keyword
  eVALUE = 12,        // numeric, string or character literal
};

// The statement or unary operator of an eCOMMAND node; the comment lists its children.
enum class CommandType : std::int32_t {
  eIF = 0,         // condition, then
  eIFELSE = 1,     // condition, then, else
  eSWITCH = 2,     // selector, body
  eCASE = 3,       // value (null for default), statement (null when none)
  eFOR = 4,        // initialisation, condition, step, body
  eWHILE = 5,      // condition, body
  eDOWHILE = 6,    // body, condition
  eREPEAT = 7,     // count, body
  eCONDEXPR = 8,   // condition, value if true, value if false
  eCONTINUE = 9,   // none
  eBREAK = 10,     // none
  eRETURN = 11,    // none, or the returned expression
  eNEG = 12,       // operand
  ePOS = 13,       // operand
  eINV = 14,       // operand
  eNOT = 15,       // operand
  eNOCMD = 16,     // not a command
};

// The operator of an eOPERATOR node. Binary operators have [left, right]; x++ has [x, null]
// and ++x [null, x].
enum class OperatorType : std::int32_t {
  add = 0,
  subtract = 1,
  multiply = 2,
  divide = 3,
  modulo = 4,
  shiftRight = 5,
  shiftLeft = 6,
  greater = 7,
  less = 8,
  lessEqual = 9,
  greaterEqual = 10,
  equal = 11,
  notEqual = 12,
  increment = 13,
  decrement = 14,
  bitAnd = 15,
  bitOr = 16,
  bitXor = 17,
  logicalAnd = 18,
  logicalOr = 19,
  assign = 20,
  none = 21,
};

struct Expression;

// The children of a node. Those of a parsed node lie in the parse's arena, beside the node;
// those of a node made elsewhere on the general heap.
using ExpressionList = std::vector<std::shared_ptr<Expression>, NodeListAllocator<std::shared_ptr<Expression>>>;

// One node of a program's syntax tree. A node owns its children through shared pointers and
// has no parent link; a child may be null where a construct leaves a part out. Copying a node
// shares its children (a shallow copy); cloneExpression makes a tree that shares nothing.
// Destroying a tree of any depth uses constant stack.
struct Expression {
  ExpressionType type = ExpressionType::eCOMMAND;
  // 0 ordinary, 1 the left operand of an assignment, 2 a literal or a call.
  std::int32_t valueKind = 0;
  // The source line (1-based) the parser had reached when it built the node.
  std::int32_t line = 0;
  OperatorType op = OperatorType::none;
  // The number of a numeric literal.
  double value = 0.0;
  // The identifier of a variable, or the whole token text of a string or character literal.
  std::string name;
  ExpressionList children;
  CommandType command = CommandType::eNOCMD;
  VarType varType = VarType::notype;
  // 0 on the left operand of an assignment, 2 otherwise.
  std::int32_t accessMode = 2;

  Expression() = default;
  // A node of `nodeType` and `sourceLine` (and `nodeName`) whose children `childAllocator`
  // places.
  Expression(ExpressionType nodeType, std::int32_t sourceLine, const ExpressionList::allocator_type& childAllocator)
      : type(nodeType), line(sourceLine), children(childAllocator) {}
  Expression(ExpressionType nodeType, std::int32_t sourceLine, std::string_view nodeName,
             const ExpressionList::allocator_type& childAllocator)
      : type(nodeType), line(sourceLine), name(nodeName), children(childAllocator) {}
  Expression(const Expression&) = default;
  Expression& operator=(const Expression&) = default;
  ~Expression();
};

// "eCOMMAND" ... "eVALUE"; the empty text for a value outside the enumeration.
std::string expressionTypeToString(ExpressionType type);
// "eIF" ... "eNOCMD"; the empty text for a value outside the enumeration.
std::string commandTypeToString(CommandType command);
// "+", "-", ... "="; the empty text for none and any value outside the enumeration.
std::string operatorToString(OperatorType op);

// A deep copy that shares no node with `node`; null gives null.
std::shared_ptr<Expression> cloneExpression(const std::shared_ptr<Expression>& node);

// Prints the subtree under `node`, one line per node, children indented under `prefix` with
// "|-" and "`-" connectors. Writes to `out`, standard output unless the caller names another.
void dumpExpression(const std::shared_ptr<Expression>& node, const std::string& prefix);
void dumpExpression(const std::shared_ptr<Expression>& node, const std::string& prefix, std::ostream& out);

}  // namespace orvane::sequencer

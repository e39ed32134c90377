#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sequencer/front/eval_results.hpp"
#include "sequencer/front/expression.hpp"
#include "sequencer/front/value.hpp"
#include "sequencer/front/var_type.hpp"

namespace orvane::sequencer {

class StaticResources;

// One name of a scope.
struct Variable {
  VarType type = VarType::notype;
  OperandKind kind = OperandKind::none;
  // A const, cvar or string's value; a wave's waveform name; an unread int 0 for a var.
  Value value;
  // The register of a var; -1 while none is assigned.
  std::int32_t reg = -1;
  std::string name;
  bool initialised = false;
  // Whether the declaring scope, or one between it and the asking scope, is in trial mode;
  // recomputed by every look-up.
  bool reachedInTrial = false;
};

// How a scope is entered: 0 none, 1 Loop, 2 Branch, 3 LoopedBranch.
enum class ScopeKind : std::int32_t { none = 0, loop = 1, branch = 2, loopedBranch = 3 };

// A symbol scope of one compilation: its variables, the user functions defined in it, its
// child scopes and a weak link to its parent. Every look-up ends in the static scope of the
// predefined constants. Scopes exist only in shared ownership (make them with `create`), and
// every failure is a ResourcesException carrying a formatted compiler message. A pointer to a
// Variable stays valid for the life of its scope.
class Resources : public std::enable_shared_from_this<Resources> {
 public:
  class Function;

  static std::shared_ptr<Resources> create(std::string name, std::weak_ptr<Resources> parent);
  virtual ~Resources();
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  // The variable named `name`, searched here, then up the parent chain, then in the static
  // scope; null when none. Sets the found variable's reachedInTrial.
  virtual Variable* findVariable(const std::string& name);
  // The type of a visible variable; 173 for an unknown name.
  VarType getVarType(const std::string& name);
  // The register of a visible variable, assigning a fresh one on first use; 172 when unknown.
  std::int32_t getRegister(const std::string& name);
  // 172 when unknown or uninitialised, 170 for a string.
  void checkVarReadable(const std::string& name);
  // Whether the name is visible; marks nothing, warns about nothing.
  bool hasVariable(const std::string& name) const;
  // Whether a declaration of `name` here would collide: own names and the predefined ones.
  bool isNameTaken(const std::string& name) const;
  // Whether an assignment to `name` from here crosses (or starts in) a scope with a kind.
  bool isInConditionalScope(const std::string& name) const;

  // Declarations; each fails with 167 when the name is taken. Kind arg marks a parameter,
  // which counts as initialised.
  void declareVar(const std::string& name, OperandKind kind);
  void declareConst(const std::string& name, OperandKind kind);
  void declareConst(const std::string& name, double value, OperandKind kind);
  void declareCvar(const std::string& name, OperandKind kind);
  void declareString(const std::string& name, OperandKind kind);
  void declareWave(const std::string& name, const std::string& waveName);
  void declareWave(const std::string& name, OperandKind kind);

  // Reads of compile-time variables: 172 when unknown (or uninitialised with
  // `requireInitialised`), 171 (const, cvar) or 170 (string, wave) for another type.
  EvalResultValue readConst(const std::string& name, bool requireInitialised);
  EvalResultValue readCvar(const std::string& name, bool requireInitialised);
  EvalResultValue readString(const std::string& name, bool requireInitialised);
  EvalResultValue readWave(const std::string& name, bool requireInitialised);

  // Assignments: 172 unknown, 171 wrong type, 222 across a conditional scope, 32 a second
  // write of a const without `allowReassign`. A variable reached through a scope in trial mode
  // keeps its value but becomes initialised.
  void assignConst(const std::string& name, double value, OperandKind kind, bool allowReassign);
  void assignCvar(const std::string& name, double value, OperandKind kind);
  void assignString(const std::string& name, const std::string& text, OperandKind kind);
  void assignWave(const std::string& name, const std::string& waveName, OperandKind kind);
  void assignVar(const std::string& name);

  // A new child named name + ":" + suffix, kept for the life of this scope.
  std::shared_ptr<Resources> createChild(const std::string& suffix);
  void setParent(std::weak_ptr<Resources> newParent) { parent_ = std::move(newParent); }
  // A second marking of any kind makes the scope a LoopedBranch.
  void setScopeKind(ScopeKind kind);
  ScopeKind scopeKind() const noexcept { return scopeKind_; }

  // Return information of the nearest function scope; 169 outside a function.
  VarType getReturnType() const;
  std::int32_t getReturnRegister() const;
  void setReturnRegister(std::int32_t reg);
  Value getReturnValue() const;
  // Does nothing in trial mode.
  void setReturnValue(const Value& value);

  // A new function of this scope; 167 when one of this scope with that name matches.
  std::shared_ptr<Function> declareFunction(const std::string& name, const std::string& signature,
                                            VarType returnType);
  // The first matching function here, else up the parent chain; null when none.
  std::shared_ptr<Function> findFunction(const std::string& name, const std::string& signature) const;
  // With an empty signature: whether any function of that name is visible.
  bool hasFunction(const std::string& name, const std::string& signature) const;
  // name + signature of every visible function of that name, innermost scope first.
  std::vector<std::string> listFunctionSignatures(const std::string& name) const;
  bool hasMain() const;

  // One scope's dump text; `print` writes it and every descendant's, depth first.
  std::string toString() const;
  void print(std::ostream& out) const;

  const std::string& name() const noexcept { return name_; }
  std::shared_ptr<Resources> parent() const { return parent_.lock(); }
  const std::shared_ptr<StaticResources>& staticScope() const noexcept { return staticScope_; }
  const std::deque<Variable>& variables() const noexcept { return variables_; }
  const std::vector<std::shared_ptr<Resources>>& children() const noexcept { return children_; }

  // Set while code whose output is discarded is evaluated.
  bool trialMode = false;
  // Used while the case of a switch with a constant selector is selected.
  bool caseMatched = false;
  // The function's return type in a function scope; notype elsewhere.
  VarType returnType = VarType::notype;

 protected:
  Resources(std::string name, std::weak_ptr<Resources> parent);
  Variable* findOwn(const std::string& name);
  const Variable* findOwn(const std::string& name) const;
  void append(Variable variable);

  std::shared_ptr<StaticResources> staticScope_;

 private:
  friend class Function;
  // The scope whose returnType is set, here or up the chain; 169 without one.
  const Resources& functionScope() const;
  Variable& lookUpOrThrow(const std::string& name, std::int32_t code);
  Variable& assignable(const std::string& name, VarType type);

  std::string name_;
  std::weak_ptr<Resources> parent_;
  ScopeKind scopeKind_ = ScopeKind::none;
  Value returnValue_{std::int32_t{0}};
  std::int32_t returnRegister_ = 0;
  // A deque keeps variables in place as more are declared.
  std::deque<Variable> variables_;
  std::unordered_map<std::string_view, std::size_t> variableIndex_;
  std::vector<std::shared_ptr<Function>> functions_;
  std::unordered_map<std::string, std::vector<std::size_t>> functionIndex_;
  std::vector<std::shared_ptr<Resources>> children_;
};

// A user function: its signature ("(const, var)"), return type, parameters, own scope and body.
class Resources::Function : public std::enable_shared_from_this<Resources::Function> {
 public:
  Function(std::string name, std::string signature, VarType returnType, std::weak_ptr<Resources> parent);

  // Declares each parameter of a parameter node (one parameter or a parameter list).
  void declareParameters(const std::shared_ptr<Expression>& parameterList);
  // 166 for a var parameter of a function returning neither void nor var; 67 for a type that
  // is none of var, string, const, cvar, wave.
  void declareParameter(const std::string& parameterName, VarType type);
  // A fresh scope for one call, holding the parameters and the current return information.
  void resetScope();
  // var, const and cvar parameters are interchangeable; string and wave must agree.
  bool matches(const std::string& otherSignature) const;

  std::string name;
  std::string signature;
  VarType returnType;
  std::vector<Variable> parameters;
  std::shared_ptr<Resources> scope;
  std::shared_ptr<Expression> body;
};

// The root of a program's scopes. Creating it restarts the calling thread's register and label
// counters and reseeds its random engine.
class GlobalResources : public Resources {
 public:
  static std::shared_ptr<GlobalResources> create(std::shared_ptr<StaticResources> staticScope);

 private:
  explicit GlobalResources(std::shared_ptr<StaticResources> staticScope);
};

// The scope of the predefined constants, consulted last by every look-up. It notes a look-up
// of DEVICE_SAMPLE_RATE and warns (message 50) on each look-up of a deprecated constant.
class StaticResources : public Resources {
 public:
  using WarningCallback = std::function<void(const std::string& text)>;

  static std::shared_ptr<StaticResources> create(WarningCallback warning);

  Variable* findVariable(const std::string& name) override;

  // Declares the predefined constants of `deviceCode` (1, 2, 4, 8, 16 or 32). `sampleRate` is
  // the configured rate (NaN when none), `sampleClock` and `tsyncDataShift` the device's.
  void fillPredefined(std::int32_t deviceCode, double sampleRate, double sampleClock, std::int32_t tsyncDataShift);

  bool sampleRateUsed = false;

 private:
  explicit StaticResources(WarningCallback warning);
  WarningCallback warningCallback_;
};

// The calling thread's next fresh register (1 after a global scope is created).
std::int32_t newRegister();
// `prefix` ("label" when empty) followed by the calling thread's label counter, which advances.
std::string makeUniqueLabel(const std::string& prefix);
// The calling thread's compile-time random engine; reseeded with 5489 by each global scope.
std::mt19937_64& waveformRandomEngine();

}  // namespace orvane::sequencer

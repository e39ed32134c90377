#include "sequencer/front/resources.hpp"

#include <boost/algorithm/string/replace.hpp>

#include <ostream>
#include <sstream>
#include <utility>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/compiler_messages.hpp"

namespace orvane::sequencer {

namespace {

thread_local std::int32_t registerCounter = 1;
thread_local std::uint32_t labelCounter = 0;

template <class... Args>
[[noreturn]] void fail(std::int32_t code, const Args&... arguments) {
  throw ResourcesException(formatCompilerMessage(code, arguments...));
}

}  // namespace

std::int32_t newRegister() { return registerCounter++; }

std::string makeUniqueLabel(const std::string& prefix) {
  return (prefix.empty() ? std::string("label") : prefix) + std::to_string(labelCounter++);
}

// Weak: the waveform library defines the same engine for its random waveforms, and when it is
// linked its definition is the one every caller, this file included, uses. There is one engine
// per thread either way, and each global scope reseeds it.
__attribute__((weak)) std::mt19937_64& waveformRandomEngine() {
  thread_local std::mt19937_64 engine(std::mt19937_64::default_seed);
  return engine;
}

Resources::Resources(std::string name, std::weak_ptr<Resources> parent)
    : name_(std::move(name)), parent_(std::move(parent)) {
  if (auto p = parent_.lock()) staticScope_ = p->staticScope_;
}

Resources::~Resources() = default;

std::shared_ptr<Resources> Resources::create(std::string name, std::weak_ptr<Resources> parent) {
  return std::shared_ptr<Resources>(new Resources(std::move(name), std::move(parent)));
}

Variable* Resources::findOwn(const std::string& name) {
  const auto it = variableIndex_.find(name);
  return it == variableIndex_.end() ? nullptr : &variables_[it->second];
}

const Variable* Resources::findOwn(const std::string& name) const {
  const auto it = variableIndex_.find(name);
  return it == variableIndex_.end() ? nullptr : &variables_[it->second];
}

void Resources::append(Variable variable) {
  variables_.push_back(std::move(variable));
  variableIndex_.emplace(variables_.back().name, variables_.size() - 1);
}

Variable* Resources::findVariable(const std::string& name) {
  if (Variable* own = findOwn(name)) {
    own->reachedInTrial = trialMode;
    return own;
  }
  if (auto p = parent_.lock()) {
    Variable* found = p->findVariable(name);
    if (found) found->reachedInTrial = found->reachedInTrial || trialMode;
    return found;
  }
  if (staticScope_) return staticScope_->findVariable(name);
  return nullptr;
}

Variable& Resources::lookUpOrThrow(const std::string& name, std::int32_t code) {
  Variable* variable = findVariable(name);
  if (!variable) fail(code, name);
  return *variable;
}

VarType Resources::getVarType(const std::string& name) { return lookUpOrThrow(name, 173).type; }

std::int32_t Resources::getRegister(const std::string& name) {
  Variable& variable = lookUpOrThrow(name, 172);
  if (variable.reg < 1) variable.reg = newRegister();
  return variable.reg;
}

void Resources::checkVarReadable(const std::string& name) {
  Variable* variable = findVariable(name);
  if (!variable || !variable->initialised) fail(172, name);
  if (variable->type == VarType::string) fail(170, "string", "var");
}

bool Resources::hasVariable(const std::string& name) const {
  for (const Resources* scope = this; scope;) {
    if (scope->findOwn(name)) return true;
    const auto p = scope->parent_.lock();
    if (!p) return scope->staticScope_ && scope->staticScope_->findOwn(name);
    scope = p.get();
  }
  return false;
}

bool Resources::isNameTaken(const std::string& name) const {
  if (findOwn(name)) return true;
  return staticScope_ && staticScope_->hasVariable(name);
}

bool Resources::isInConditionalScope(const std::string& name) const {
  if (findOwn(name)) return scopeKind_ != ScopeKind::none;
  if (auto p = parent_.lock()) return p->isInConditionalScope(name) || scopeKind_ != ScopeKind::none;
  return false;
}

void Resources::declareVar(const std::string& name, OperandKind kind) {
  if (isNameTaken(name)) fail(167, name);
  append({VarType::var, OperandKind::none, Value(std::int32_t{0}), newRegister(), name, kind == OperandKind::arg, false});
}

void Resources::declareConst(const std::string& name, OperandKind kind) {
  if (isNameTaken(name)) fail(167, name);
  append({VarType::const_, kind, Value(std::int32_t{0}), -1, name, kind == OperandKind::arg, false});
}

void Resources::declareConst(const std::string& name, double value, OperandKind kind) {
  if (isNameTaken(name)) fail(167, name);
  append({VarType::const_, kind, Value(value), -1, name, true, false});
}

void Resources::declareCvar(const std::string& name, OperandKind kind) {
  if (isNameTaken(name)) fail(167, name);
  append({VarType::cvar, kind, Value(std::int32_t{0}), -1, name, kind == OperandKind::arg, false});
}

void Resources::declareString(const std::string& name, OperandKind kind) {
  if (isNameTaken(name)) fail(167, name);
  append({VarType::string, kind, Value(std::string()), -1, name, kind == OperandKind::arg, false});
}

void Resources::declareWave(const std::string& name, const std::string& waveName) {
  if (isNameTaken(name)) fail(167, name);
  append({VarType::wave, OperandKind::none, Value(waveName), -1, name, true, false});
}

void Resources::declareWave(const std::string& name, OperandKind kind) {
  if (isNameTaken(name)) fail(167, name);
  append({VarType::wave, kind, Value(std::string()), -1, name, true, false});
}

namespace {

EvalResultValue readAs(Resources& scope, const std::string& name, bool requireInitialised, VarType wanted) {
  Variable* variable = scope.findVariable(name);
  if (!variable || (!variable->initialised && requireInitialised)) fail(172, name);
  if (variable->type != wanted) {
    if (wanted == VarType::const_ || wanted == VarType::cvar) {
      fail(171, varTypeToString(wanted), varTypeToString(variable->type));
    }
    fail(170, varTypeToString(variable->type), varTypeToString(wanted));
  }
  if (wanted == VarType::const_ || wanted == VarType::cvar) {
    return EvalResultValue{wanted, variable->kind, variable->value, -1};
  }
  return EvalResultValue{wanted, variable->kind, Value(variable->value.toString()), -1};
}

}  // namespace

EvalResultValue Resources::readConst(const std::string& name, bool requireInitialised) {
  return readAs(*this, name, requireInitialised, VarType::const_);
}
EvalResultValue Resources::readCvar(const std::string& name, bool requireInitialised) {
  return readAs(*this, name, requireInitialised, VarType::cvar);
}
EvalResultValue Resources::readString(const std::string& name, bool requireInitialised) {
  return readAs(*this, name, requireInitialised, VarType::string);
}
EvalResultValue Resources::readWave(const std::string& name, bool requireInitialised) {
  return readAs(*this, name, requireInitialised, VarType::wave);
}

Variable& Resources::assignable(const std::string& name, VarType type) {
  Variable& variable = lookUpOrThrow(name, 172);
  if (variable.type != type) fail(171, varTypeToString(type), varTypeToString(variable.type));
  if (type != VarType::var && isInConditionalScope(name)) fail(222, varTypeToString(type));
  return variable;
}

void Resources::assignConst(const std::string& name, double value, OperandKind kind, bool allowReassign) {
  Variable& variable = assignable(name, VarType::const_);
  if (variable.initialised && !allowReassign) fail(32);
  if (!variable.reachedInTrial) {
    variable.value = Value(value);
    variable.kind = kind;
  }
  variable.initialised = true;
}

void Resources::assignCvar(const std::string& name, double value, OperandKind kind) {
  Variable& variable = assignable(name, VarType::cvar);
  if (!variable.reachedInTrial) {
    variable.value = Value(value);
    variable.kind = kind;
  }
  variable.initialised = true;
}

void Resources::assignString(const std::string& name, const std::string& text, OperandKind kind) {
  Variable& variable = assignable(name, VarType::string);
  if (!variable.reachedInTrial) {
    variable.value = Value(text);
    variable.kind = kind;
  }
  variable.initialised = true;
}

void Resources::assignWave(const std::string& name, const std::string& waveName, OperandKind kind) {
  Variable& variable = assignable(name, VarType::wave);
  if (!variable.reachedInTrial) {
    variable.value = Value(waveName);
    variable.kind = kind;
  }
  variable.initialised = true;
}

void Resources::assignVar(const std::string& name) { assignable(name, VarType::var).initialised = true; }

std::shared_ptr<Resources> Resources::createChild(const std::string& suffix) {
  auto child = create(name_ + ":" + suffix, weak_from_this());
  if (!child->staticScope_) child->staticScope_ = staticScope_;
  children_.push_back(child);
  return child;
}

void Resources::setScopeKind(ScopeKind kind) {
  scopeKind_ = scopeKind_ != ScopeKind::none ? ScopeKind::loopedBranch : kind;
}

const Resources& Resources::functionScope() const {
  for (const Resources* scope = this; scope;) {
    if (scope->returnType != VarType::notype) return *scope;
    const auto p = scope->parent_.lock();
    if (!p) break;
    scope = p.get();
  }
  fail(169);
}

VarType Resources::getReturnType() const { return functionScope().returnType; }
std::int32_t Resources::getReturnRegister() const { return functionScope().returnRegister_; }
Value Resources::getReturnValue() const { return functionScope().returnValue_; }

void Resources::setReturnRegister(std::int32_t reg) {
  if (returnType == VarType::notype) {
    const auto p = parent_.lock();
    if (!p) fail(169);
    p->setReturnRegister(reg);
  }
  returnRegister_ = reg;
}

void Resources::setReturnValue(const Value& value) {
  if (trialMode) return;
  if (returnType == VarType::notype) {
    const auto p = parent_.lock();
    if (!p) fail(169);
    p->setReturnValue(value);
  }
  returnValue_ = value;
}

std::shared_ptr<Resources::Function> Resources::declareFunction(const std::string& name, const std::string& signature,
                                                                VarType type) {
  if (const auto it = functionIndex_.find(name); it != functionIndex_.end()) {
    for (const std::size_t index : it->second) {
      if (functions_[index]->matches(signature)) fail(167, name);
    }
  }
  auto function = std::make_shared<Function>(name, signature, type, weak_from_this());
  functionIndex_[name].push_back(functions_.size());
  functions_.push_back(function);
  return function;
}

std::shared_ptr<Resources::Function> Resources::findFunction(const std::string& name,
                                                             const std::string& signature) const {
  for (const Resources* scope = this; scope;) {
    if (const auto it = scope->functionIndex_.find(name); it != scope->functionIndex_.end()) {
      for (const std::size_t index : it->second) {
        if (scope->functions_[index]->matches(signature)) return scope->functions_[index];
      }
    }
    const auto p = scope->parent_.lock();
    if (!p) break;
    scope = p.get();
  }
  return nullptr;
}

bool Resources::hasFunction(const std::string& name, const std::string& signature) const {
  if (!signature.empty()) return findFunction(name, signature) != nullptr;
  for (const Resources* scope = this; scope;) {
    if (scope->functionIndex_.count(name)) return true;
    const auto p = scope->parent_.lock();
    if (!p) break;
    scope = p.get();
  }
  return false;
}

std::vector<std::string> Resources::listFunctionSignatures(const std::string& name) const {
  std::vector<std::string> list;
  for (const Resources* scope = this; scope;) {
    if (const auto it = scope->functionIndex_.find(name); it != scope->functionIndex_.end()) {
      for (const std::size_t index : it->second) list.push_back(name + scope->functions_[index]->signature);
    }
    const auto p = scope->parent_.lock();
    if (!p) break;
    scope = p.get();
  }
  return list;
}

bool Resources::hasMain() const { return functionIndex_.count("main") != 0; }

std::string Resources::toString() const {
  std::ostringstream out;
  out << "scope " << name_ << " (" << static_cast<const void*>(this) << ", ";
  switch (scopeKind_) {
    case ScopeKind::loop: out << "Loop"; break;
    case ScopeKind::branch: out << "Branch"; break;
    case ScopeKind::loopedBranch: out << "LoopedBranch"; break;
    case ScopeKind::none: break;
  }
  if (trialMode) out << " L";
  out << ")\n" << std::string(36, '-') << "\n";
  for (const auto& v : variables_) {
    switch (v.type) {
      case VarType::var: out << "v: " << v.name << "(Reg: " << v.reg << ")\n"; break;
      case VarType::const_: out << "c: " << v.name << " -> " << v.value.toDouble() << "\n"; break;
      case VarType::cvar: out << "cv:" << v.name << " -> " << v.value.toDouble() << "\n"; break;
      case VarType::string: out << "s: " << v.name << " -> " << v.value.toString() << "\n"; break;
      case VarType::wave: out << "w: " << v.name << " -> " << v.value.toString() << "\n"; break;
      default: out << "?: " << v.name << "\n"; break;
    }
  }
  for (const auto& f : functions_) out << "f: " << f->name << f->signature << "\n";
  out << "\n";
  return out.str();
}

void Resources::print(std::ostream& out) const {
  // Depth first in creation order, without recursion: unrolled loops can nest scopes deeply.
  std::vector<const Resources*> pending{this};
  while (!pending.empty()) {
    const Resources* scope = pending.back();
    pending.pop_back();
    out << scope->toString();
    for (auto it = scope->children_.rbegin(); it != scope->children_.rend(); ++it) pending.push_back(it->get());
  }
}

Resources::Function::Function(std::string functionName, std::string functionSignature, VarType type,
                              std::weak_ptr<Resources> parent)
    : name(std::move(functionName)), signature(std::move(functionSignature)), returnType(type) {
  scope = Resources::create(name, std::move(parent));
  scope->returnType = returnType;
}

void Resources::Function::declareParameters(const std::shared_ptr<Expression>& parameterList) {
  if (!parameterList) return;
  if (parameterList->type != ExpressionType::ePARAMLIST) {
    declareParameter(parameterList->name, parameterList->varType);
    return;
  }
  for (const auto& child : parameterList->children) {
    if (child) declareParameter(child->name, child->varType);
  }
}

void Resources::Function::declareParameter(const std::string& parameterName, VarType type) {
  switch (type) {
    case VarType::var:
      if (returnType != VarType::void_ && returnType != VarType::var) fail(166, name, varTypeToString(returnType));
      scope->declareVar(parameterName, OperandKind::arg);
      break;
    case VarType::string: scope->declareString(parameterName, OperandKind::arg); break;
    case VarType::const_: scope->declareConst(parameterName, OperandKind::arg); break;
    case VarType::cvar: scope->declareCvar(parameterName, OperandKind::arg); break;
    case VarType::wave: scope->declareWave(parameterName, OperandKind::arg); break;
    default:
      fail(67, varTypeToString(type), name, parameterName, "const, cvar, string, wave or var");
  }
  parameters.push_back(Variable{type, OperandKind::none, Value(), -1, parameterName, true, false});
}

void Resources::Function::resetScope() {
  const VarType keptType = scope->returnType;
  const Value keptValue = scope->returnValue_;
  const std::int32_t keptRegister = scope->returnRegister_;
  auto fresh = Resources::create(name + signature, scope->parent_);
  for (const auto& parameter : parameters) fresh->append(parameter);
  fresh->returnType = keptType;
  fresh->returnValue_ = keptValue;
  fresh->returnRegister_ = keptRegister;
  scope = std::move(fresh);
}

bool Resources::Function::matches(const std::string& other) const {
  if (signature.size() <= 2 && other.size() <= 2) return true;
  auto normalise = [](std::string text) {
    boost::algorithm::replace_all(text, "cvar", "const");
    boost::algorithm::replace_all(text, "const", "var");
    return text;
  };
  return normalise(signature) == normalise(other);
}

GlobalResources::GlobalResources(std::shared_ptr<StaticResources> staticScope) : Resources("global", {}) {
  staticScope_ = std::move(staticScope);
  registerCounter = 1;
  labelCounter = 0;
  waveformRandomEngine().seed(std::mt19937_64::default_seed);
}

std::shared_ptr<GlobalResources> GlobalResources::create(std::shared_ptr<StaticResources> staticScope) {
  return std::shared_ptr<GlobalResources>(new GlobalResources(std::move(staticScope)));
}

StaticResources::StaticResources(WarningCallback warning)
    : Resources("static", {}), warningCallback_(std::move(warning)) {}

std::shared_ptr<StaticResources> StaticResources::create(WarningCallback warning) {
  return std::shared_ptr<StaticResources>(new StaticResources(std::move(warning)));
}

Variable* StaticResources::findVariable(const std::string& name) {
  if (name == "DEVICE_SAMPLE_RATE") sampleRateUsed = true;
  Variable* found = Resources::findVariable(name);
  if (found && (name == "AWG_INTEGRATION_ARM" || name == "AWG_INTEGRATION_TRIGGER" || name == "AWG_MONITOR_TRIGGER")) {
    warningCallback_(formatCompilerMessage(50, name, "'startQA' function"));
  }
  return found;
}

}  // namespace orvane::sequencer

#pragma once

// Declaring module parameters: one expression a parameter, which names its key, the member
// that mirrors it, its reaction to a change, its range and its flags once.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "modules/framework/module_param.hpp"

namespace orvane {

class BasicCoreModule;

// The parameter map of a module: key ("/" + path below the module root) to parameter. It finds
// a key given as a view (`ParamKey`) without a string made of it.
using ModuleParamMap = std::map<std::string, std::shared_ptr<ModuleParam>, std::less<>>;

// Everything a declaration gathered for a parameter of values V, ready to be made.
template <class V>
struct ModuleParamDeclaration {
  V value{};
  std::unique_ptr<ModuleValueRefBase<V>> binding;
  std::function<void()> onChange;
  // Numbers have a range; texts, vectors and waves none.
  std::conditional_t<std::is_arithmetic_v<V>, ModuleParamRange<V>, std::monostate> range{};
  std::int32_t flags = ModuleParam::kSettable;
  bool acceptsNaN = false;
};

// Where a module's declarations go: its parameter map, its parameter lock and the module
// itself, whose member functions a change reaction may name. A small value, passed by value.
//
// A caller must know: declarations belong in module constructors, before the worker thread
// starts, so registration takes no lock. A second declaration of the same name replaces the
// first in the map. The factory owns neither the map, the lock nor the module.
class ModuleParamFactory {
 public:
  // Without a module, change reactions are given as callables only.
  ModuleParamFactory(ModuleParamMap& params, std::mutex& lock, BasicCoreModule* module = nullptr)
      : params_(&params), lock_(&lock), module_(module) {}

  BasicCoreModule* module() const { return module_; }

  // Makes the parameter of a finished declaration and registers it: the last step of `declare`.
  std::shared_ptr<ModuleParamDouble> install(std::string name, ModuleParamDeclaration<double> declaration);
  std::shared_ptr<ModuleParamInt> install(std::string name, ModuleParamDeclaration<std::int64_t> declaration);
  std::shared_ptr<ModuleParamString> install(std::string name, ModuleParamDeclaration<std::string> declaration);
  std::shared_ptr<ModuleParamVector<double>> install(std::string name,
                                                     ModuleParamDeclaration<std::vector<double>> declaration);
  std::shared_ptr<ModuleParamCoreAdvisorWave> install(std::string name,
                                                      ModuleParamDeclaration<CoreAdvisorWave> declaration);

 private:
  // Subscribes the parameter, then map[its key] = it.
  void registerParam(std::shared_ptr<ModuleParam> param);

  ModuleParamMap* params_;
  std::mutex* lock_;
  BasicCoreModule* module_;
};

namespace detail {

// The parameter class of each value type a module declares.
template <class T>
struct ParamClass;
template <>
struct ParamClass<double> {
  using type = ModuleParamDouble;
};
template <>
struct ParamClass<std::int64_t> {
  using type = ModuleParamInt;
};
template <>
struct ParamClass<std::string> {
  using type = ModuleParamString;
};
template <>
struct ParamClass<std::vector<double>> {
  using type = ModuleParamVector<double>;
};
template <>
struct ParamClass<CoreAdvisorWave> {
  using type = ModuleParamCoreAdvisorWave;
};

template <class M>
struct BindTo {
  M* member;
};
template <class V>
struct ByDefault {
  V value;
};
template <class F>
struct OnChangeCall {
  F call;
};
template <class C>
struct OnChangeMember {
  void (C::*function)();
};
struct ReadOnly {};
struct Deprecated {};
struct NamesFile {};
struct AcceptNaN {};

template <class X, template <class> class Kind>
inline constexpr bool isKind = false;
template <class A, template <class> class Kind>
inline constexpr bool isKind<Kind<A>, Kind> = true;

template <class X>
inline constexpr bool isReaction = isKind<X, OnChangeCall> || isKind<X, OnChangeMember>;
template <class X>
inline constexpr bool isFlag = std::is_same_v<X, ReadOnly> || std::is_same_v<X, Deprecated> ||
                               std::is_same_v<X, NamesFile> || std::is_same_v<X, AcceptNaN>;
template <class X>
inline constexpr bool isModifier =
    isKind<X, BindTo> || isKind<X, ByDefault> || isReaction<X> || isKind<X, ModuleParamRange> || isFlag<X>;

template <class T, class M>
std::unique_ptr<ModuleValueRefBase<T>> bindingTo(M& member) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    static_assert(std::is_integral_v<M>, "an integer parameter binds to an integer or bool member");
    return std::make_unique<ModuleValueIntRef<M>>(member);
  } else {
    static_assert(std::is_same_v<T, M>, "a double, text or vector parameter binds to a member of its own type");
    return std::make_unique<ModuleValueRef<T>>(member);
  }
}

// The change reaction that runs `function` on the factory's module.
template <class C>
std::function<void()> onModule(const ModuleParamFactory& factory, void (C::*function)()) {
  static_assert(std::is_base_of_v<BasicCoreModule, C>,
                "onChange(&Class::function) names a function of the declaring module; give any other "
                "reaction as a callable");
  if (factory.module() == nullptr) {
    throw std::logic_error("A change reaction names a module function, but the parameters belong to no module.");
  }
  C& module = dynamic_cast<C&>(*factory.module());
  return [&module, function] { (module.*function)(); };
}

// One modifier applied to the declaration; `given` takes the default of `byDefault`.
template <class T, class M>
void applyModifier(const ModuleParamFactory&, ModuleParamDeclaration<T>& declaration, std::optional<T>&,
                   BindTo<M> bind) {
  declaration.value = static_cast<T>(*bind.member);
  declaration.binding = bindingTo<T>(*bind.member);
}
template <class T, class V>
void applyModifier(const ModuleParamFactory&, ModuleParamDeclaration<T>&, std::optional<T>& given,
                   ByDefault<V> value) {
  if constexpr (std::is_arithmetic_v<T>) {
    given = static_cast<T>(value.value);
  } else {
    given = T(std::move(value.value));
  }
}
template <class T, class F>
void applyModifier(const ModuleParamFactory&, ModuleParamDeclaration<T>& declaration, std::optional<T>&,
                   OnChangeCall<F> reaction) {
  declaration.onChange = std::move(reaction.call);
}
template <class T, class C>
void applyModifier(const ModuleParamFactory& factory, ModuleParamDeclaration<T>& declaration, std::optional<T>&,
                   OnChangeMember<C> reaction) {
  declaration.onChange = onModule(factory, reaction.function);
}
template <class T, class A>
void applyModifier(const ModuleParamFactory&, ModuleParamDeclaration<T>& declaration, std::optional<T>&,
                   const ModuleParamRange<A>& range) {
  static_assert(std::is_arithmetic_v<T>, "only numbers have a range");
  static_assert(std::is_floating_point_v<T> || std::is_integral_v<A>, "an integer parameter takes an integer range");
  declaration.range = ModuleParamRange<T>(static_cast<T>(range.min), static_cast<T>(range.max), range.belowMessage,
                                          range.aboveMessage);
}
template <class T>
void applyModifier(const ModuleParamFactory&, ModuleParamDeclaration<T>& declaration, std::optional<T>&, ReadOnly) {
  declaration.flags = (declaration.flags & ~ModuleParam::kSettable) | ModuleParam::kReadOnly;
}
template <class T>
void applyModifier(const ModuleParamFactory&, ModuleParamDeclaration<T>& declaration, std::optional<T>&, Deprecated) {
  declaration.flags |= ModuleParam::kDeprecated;
}
template <class T>
void applyModifier(const ModuleParamFactory&, ModuleParamDeclaration<T>& declaration, std::optional<T>&, NamesFile) {
  static_assert(std::is_same_v<T, std::string>, "only a text names a file or folder");
  declaration.flags |= ModuleParam::kNamesFile;
}
template <class T>
void applyModifier(const ModuleParamFactory&, ModuleParamDeclaration<T>& declaration, std::optional<T>&, AcceptNaN) {
  static_assert(std::is_same_v<T, double>, "only a double parameter can hold a NaN");
  declaration.acceptsNaN = true;
}

}  // namespace detail

// ---- Modifiers of a declaration

// The member that mirrors the value; the parameter starts with the member's value. An integer
// parameter binds to an int64_t, int, unsigned int, uint64_t or bool member (and clamps a value
// the member cannot hold), any other parameter to a member of its own type.
template <class M>
detail::BindTo<M> bindTo(M& member) {
  return {&member};
}

// The value the parameter starts with. Alone: the parameter holds its own value (without it,
// and without `bindTo`, the type's zero). With `bindTo`: the parameter starts at this value
// while the member keeps its own until the first set, for the few settings whose listed
// default is not the module's working value.
template <class V>
detail::ByDefault<std::decay_t<V>> byDefault(V&& value) {
  return {std::forward<V>(value)};
}

// What a change runs: a member function of the declaring module without arguments
// (`onChange(&Sweeper::restartIfRunning)`) or any callable without arguments. A caller's set is
// queued, so its reaction runs on the module's worker thread when the worker applies the set
// (see `BasicCoreModule`); a set by module code through the parameter runs it on that code's
// thread. A reaction refuses a value by throwing (see `ModuleParam`).
template <class C>
detail::OnChangeMember<C> onChange(void (C::*function)()) {
  return {function};
}
template <class F>
  requires std::is_invocable_v<std::decay_t<F>&>
detail::OnChangeCall<std::decay_t<F>> onChange(F&& call) {
  return {std::forward<F>(call)};
}

// The inclusive clamping range of a number (integers give an integer range, a floating-point
// bound a double one), with the warning formats of its two sides (see `ModuleParamRange`).
// Without it a number takes every value of its type.
template <class A, class B>
auto range(A minimum, B maximum, const char* below = nullptr, const char* above = nullptr) {
  static_assert(std::is_arithmetic_v<A> && std::is_arithmetic_v<B>, "a range has numbers for bounds");
  if constexpr (std::is_integral_v<A> && std::is_integral_v<B>) {
    return ModuleParamRange<std::int64_t>(static_cast<std::int64_t>(minimum), static_cast<std::int64_t>(maximum),
                                          below, above);
  } else {
    return ModuleParamRange<double>(static_cast<double>(minimum), static_cast<double>(maximum), below, above);
  }
}

// A result or status value: callers may read it but not set it (the module writes it through
// the parameter). Without it a parameter is settable.
inline constexpr detail::ReadOnly readOnly{};
// Every set logs the deprecation warning.
inline constexpr detail::Deprecated deprecated{};
// A text that names a file or folder: a set holding a NUL byte is refused.
inline constexpr detail::NamesFile namesFile{};
// A double whose NaN stands for something: a set through the module's interface may bring one.
inline constexpr detail::AcceptNaN acceptNaN{};

// Declares the parameter `name` (the path below the module root, such as "save/fileformat";
// its key is "/" + name) of the module behind `factory`, holding values of T: double,
// std::int64_t, std::string, std::vector<double>, or CoreAdvisorWave for a result wave, which
// takes flags only. Makes the parameter, subscribes it, registers it in the module's map and
// returns it; for example
//
//   declare<double>(f, "settling/tc", bindTo(s.settlingTc), onChange(&Sweeper::restartIfRunning), range(0.0, 1e9));
//
// Each modifier kind may be given once, in any order. The start value is stored as it is: not
// clamped into the range, not written into the member, and no reaction runs.
template <class T, class... Modifiers>
std::shared_ptr<typename detail::ParamClass<T>::type> declare(ModuleParamFactory factory, std::string name,
                                                              Modifiers&&... modifiers) {
  using namespace detail;
  static_assert((isModifier<std::decay_t<Modifiers>> && ...), "not a modifier of a parameter declaration");
  static_assert((0 + ... + isKind<std::decay_t<Modifiers>, BindTo>) <= 1, "a parameter binds to one member");
  static_assert((0 + ... + isKind<std::decay_t<Modifiers>, ByDefault>) <= 1, "a parameter has one default");
  static_assert((0 + ... + isReaction<std::decay_t<Modifiers>>) <= 1, "a parameter has one change reaction");
  static_assert((0 + ... + isKind<std::decay_t<Modifiers>, ModuleParamRange>) <= 1, "a parameter has one range");
  if constexpr (std::is_same_v<T, CoreAdvisorWave>) {
    static_assert((isFlag<std::decay_t<Modifiers>> && ...), "a result wave takes flags only");
  }

  ModuleParamDeclaration<T> declaration;
  std::optional<T> given;
  (applyModifier(factory, declaration, given, std::forward<Modifiers>(modifiers)), ...);
  if (given) declaration.value = std::move(*given);
  if constexpr (!std::is_same_v<T, CoreAdvisorWave>) {
    if (!declaration.binding) declaration.binding = std::make_unique<ModuleValueRefVoid<T>>();
  }
  return factory.install(std::move(name), std::move(declaration));
}

}  // namespace orvane

#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/threading/task_queue.hpp"
#include "modules/framework/module_param_visitor.hpp"
#include "samples/vector_data.hpp"

namespace orvane {

// One queued parameter set: the parameter and a value of kind T (double, signed 64-bit
// integer, string, complex double or vector). Executed once on the module's worker thread, it
// applies the value through the parameter's class by double dispatch, and counts it as one of
// the caller's sets of the parameter once it was taken (or refused by the change callback but kept
// in force):
//
// | value     | Double        | Int                | String     | vector classes       | other      |
// |-----------|---------------|--------------------|------------|----------------------|------------|
// | double    | set(double)   | set(double), toward zero, saturated | mismatch | mismatch | set(double) |
// | integer   | set(int64_t)  | set(int64_t)       | mismatch   | mismatch             | set(int64_t) |
// | string    | mismatch      | mismatch           | set(text)  | mismatch             | mismatch   |
// | complex   | mismatch      | mismatch           | mismatch   | mismatch             | mismatch   |
// | vector    | mismatch      | mismatch           | mismatch   | elements converted, then set | mismatch |
//
// The advisor-wave class refuses every value. A mismatch throws VQTypeMismatchException
// "Cannot set a <kind> to a <type name> module parameter for the node <key>." with the kinds
// "Double", "Integer", "String", "Complex" and "Vector". A vector of complex elements is such a
// mismatch too; other element types are converted as `vectorToDouble` and its siblings say
// (an unknown element type gives an empty vector).
//
// A caller must know: the parameter must outlive the task (a module's parameters outlive its
// set queue, which holds the tasks), and a vector value shares its element buffer with the
// caller's value. An exception leaves `execute` unchanged and reaches a later caller through
// the queue.
template <class T>
class ModuleParamSetter final : public threading::Task, public detail::ModuleParamVisitor {
 public:
  ModuleParamSetter(ModuleParam& param, T value) : param_(&param), value_(std::move(value)) {}

  void execute() override;

  void visit(ModuleParamVector<double>& param) override;
  void visit(ModuleParamVector<float>& param) override;
  void visit(ModuleParamVector<std::uint64_t>& param) override;
  void visit(ModuleParamVector<std::uint32_t>& param) override;
  void visit(ModuleParamVector<std::uint16_t>& param) override;
  void visit(ModuleParamVector<std::uint8_t>& param) override;
  void visit(ModuleParamCoreAdvisorWave& param) override;
  void visit(ModuleParamString& param) override;
  void visit(ModuleParamInt& param) override;
  void visit(ModuleParamDouble& param) override;
  void visit(ModuleParam& param) override;

 private:
  template <class E>
  void setVector(ModuleParamVector<E>& param);
  [[noreturn]] void mismatch(const ModuleParam& param) const;

  ModuleParam* param_;
  T value_;
};

extern template class ModuleParamSetter<double>;
extern template class ModuleParamSetter<std::int64_t>;
extern template class ModuleParamSetter<std::string>;
extern template class ModuleParamSetter<std::complex<double>>;
extern template class ModuleParamSetter<CoreVectorData>;

// The set task of `value` for `param`, ready for `TaskQueue::addTask`.
std::unique_ptr<threading::Task> makeModuleParamSetter(ModuleParam& param, double value);
std::unique_ptr<threading::Task> makeModuleParamSetter(ModuleParam& param, std::int64_t value);
std::unique_ptr<threading::Task> makeModuleParamSetter(ModuleParam& param, std::string value);
std::unique_ptr<threading::Task> makeModuleParamSetter(ModuleParam& param, std::complex<double> value);
std::unique_ptr<threading::Task> makeModuleParamSetter(ModuleParam& param, CoreVectorData value);

}  // namespace orvane

#pragma once

#include <cstdint>

namespace orvane {

class ModuleParam;
class ModuleParamCoreAdvisorWave;
class ModuleParamDouble;
class ModuleParamInt;
class ModuleParamString;
template <class T>
class ModuleParamVector;

namespace detail {

// Double dispatch over the parameter classes: `ModuleParam::accept` calls the operation of the
// parameter's own class; a class without its own accept lands in the last one.
class ModuleParamVisitor {
 public:
  virtual ~ModuleParamVisitor() = default;
  virtual void visit(ModuleParamVector<double>& param) = 0;
  virtual void visit(ModuleParamVector<float>& param) = 0;
  virtual void visit(ModuleParamVector<std::uint64_t>& param) = 0;
  virtual void visit(ModuleParamVector<std::uint32_t>& param) = 0;
  virtual void visit(ModuleParamVector<std::uint16_t>& param) = 0;
  virtual void visit(ModuleParamVector<std::uint8_t>& param) = 0;
  virtual void visit(ModuleParamCoreAdvisorWave& param) = 0;
  virtual void visit(ModuleParamString& param) = 0;
  virtual void visit(ModuleParamInt& param) = 0;
  virtual void visit(ModuleParamDouble& param) = 0;
  virtual void visit(ModuleParam& param) = 0;
};

}  // namespace detail
}  // namespace orvane

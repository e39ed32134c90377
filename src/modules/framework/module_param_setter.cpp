#include "modules/framework/module_param_setter.hpp"

#include <type_traits>

#include "foundation/exceptions.hpp"
#include "foundation/vector_element_type.hpp"
#include "modules/framework/module_param.hpp"
#include "modules/framework/numeric_conversions.hpp"

namespace orvane {

namespace {

template <class T>
constexpr const char* kindName() {
  if constexpr (std::is_same_v<T, double>) return "Double";
  if constexpr (std::is_same_v<T, std::int64_t>) return "Integer";
  if constexpr (std::is_same_v<T, std::string>) return "String";
  if constexpr (std::is_same_v<T, std::complex<double>>) return "Complex";
  if constexpr (std::is_same_v<T, CoreVectorData>) return "Vector";
}

bool isComplexElementType(std::uint32_t elementType) {
  return elementType == VQ_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT || elementType == VQ_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE;
}

template <class E>
std::vector<E> convertElements(const CoreVectorData& vector) {
  if constexpr (std::is_same_v<E, double>) return vectorToDouble(vector.elementType, vector);
  if constexpr (std::is_same_v<E, float>) return vectorToFloat(vector.elementType, vector);
  if constexpr (std::is_same_v<E, std::uint64_t>) return vectorToUint64(vector.elementType, vector);
  if constexpr (std::is_same_v<E, std::uint32_t>) return vectorToUint32(vector.elementType, vector);
  if constexpr (std::is_same_v<E, std::uint16_t>) return vectorToUint16(vector.elementType, vector);
  if constexpr (std::is_same_v<E, std::uint8_t>) return vectorToUint8(vector.elementType, vector);
}

}  // namespace

template <class T>
void ModuleParamSetter<T>::execute() {
  const std::uint64_t kept = param_->keptValues();
  try {
    param_->accept(*this);
  } catch (...) {
    // A value the change callback refused but kept in force is the caller's all the same.
    if (param_->keptValues() != kept) param_->countCallerSet();
    throw;
  }
  param_->countCallerSet();
}

template <class T>
void ModuleParamSetter<T>::mismatch(const ModuleParam& param) const {
  ORVANE_THROW(VQTypeMismatchException(std::string("Cannot set a ") + kindName<T>() + " to a " + param.typeName() +
                                       " module parameter for the node " + param.name() + "."));
}

template <class T>
template <class E>
void ModuleParamSetter<T>::setVector(ModuleParamVector<E>& param) {
  if constexpr (std::is_same_v<T, CoreVectorData>) {
    // Complex elements have no real value to keep; taking them as an empty vector would
    // silently wipe the parameter.
    if (isComplexElementType(value_.elementType)) mismatch(param);
    param.set(convertElements<E>(value_));
  } else {
    mismatch(param);
  }
}

template <class T>
void ModuleParamSetter<T>::visit(ModuleParamVector<double>& param) {
  setVector(param);
}
template <class T>
void ModuleParamSetter<T>::visit(ModuleParamVector<float>& param) {
  setVector(param);
}
template <class T>
void ModuleParamSetter<T>::visit(ModuleParamVector<std::uint64_t>& param) {
  setVector(param);
}
template <class T>
void ModuleParamSetter<T>::visit(ModuleParamVector<std::uint32_t>& param) {
  setVector(param);
}
template <class T>
void ModuleParamSetter<T>::visit(ModuleParamVector<std::uint16_t>& param) {
  setVector(param);
}
template <class T>
void ModuleParamSetter<T>::visit(ModuleParamVector<std::uint8_t>& param) {
  setVector(param);
}

template <class T>
void ModuleParamSetter<T>::visit(ModuleParamCoreAdvisorWave& param) {
  mismatch(param);
}

template <class T>
void ModuleParamSetter<T>::visit(ModuleParamString& param) {
  if constexpr (std::is_same_v<T, std::string>) {
    param.setString(std::move(value_), false);
  } else {
    mismatch(param);
  }
}

template <class T>
void ModuleParamSetter<T>::visit(ModuleParamInt& param) {
  visit(static_cast<ModuleParam&>(param));
}

template <class T>
void ModuleParamSetter<T>::visit(ModuleParamDouble& param) {
  visit(static_cast<ModuleParam&>(param));
}

template <class T>
void ModuleParamSetter<T>::visit(ModuleParam& param) {
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::int64_t>) {
    param.set(value_);
  } else {
    mismatch(param);
  }
}

template class ModuleParamSetter<double>;
template class ModuleParamSetter<std::int64_t>;
template class ModuleParamSetter<std::string>;
template class ModuleParamSetter<std::complex<double>>;
template class ModuleParamSetter<CoreVectorData>;

// The set of a number fits in a record of the module's set queue, so that queuing it allocates
// nothing.
static_assert(sizeof(ModuleParamSetter<double>) <= threading::TaskQueue::recordBytes &&
              sizeof(ModuleParamSetter<std::int64_t>) <= threading::TaskQueue::recordBytes &&
              sizeof(ModuleParamSetter<std::complex<double>>) <= threading::TaskQueue::recordBytes);

std::unique_ptr<threading::Task> makeModuleParamSetter(ModuleParam& param, double value) {
  return std::make_unique<ModuleParamSetter<double>>(param, value);
}
std::unique_ptr<threading::Task> makeModuleParamSetter(ModuleParam& param, std::int64_t value) {
  return std::make_unique<ModuleParamSetter<std::int64_t>>(param, value);
}
std::unique_ptr<threading::Task> makeModuleParamSetter(ModuleParam& param, std::string value) {
  return std::make_unique<ModuleParamSetter<std::string>>(param, std::move(value));
}
std::unique_ptr<threading::Task> makeModuleParamSetter(ModuleParam& param, std::complex<double> value) {
  return std::make_unique<ModuleParamSetter<std::complex<double>>>(param, value);
}
std::unique_ptr<threading::Task> makeModuleParamSetter(ModuleParam& param, CoreVectorData value) {
  return std::make_unique<ModuleParamSetter<CoreVectorData>>(param, std::move(value));
}

}  // namespace orvane

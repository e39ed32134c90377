#include "session/api_command_info.hpp"

#include "session/api_command_log.hpp"

namespace orvane {

namespace {

template <class T>
constexpr std::uint32_t directSetType();
template <>
constexpr std::uint32_t directSetType<double>() { return kApiSetDouble; }
template <>
constexpr std::uint32_t directSetType<long long>() { return kApiSetInt; }
template <>
constexpr std::uint32_t directSetType<std::complex<double>>() { return kApiSetComplex; }
template <>
constexpr std::uint32_t directSetType<VectorParams>() { return kApiSetVector; }

}  // namespace

void BasicApiCommandInfo::accept(ApiCommandLogWriter& writer) const {
  struct Dispatch {
    ApiCommandLogWriter& writer;
    void operator()(const Plain& p) const { writer.writeCommand(p.type); }
    void operator()(const Number& n) const { writer.writeNumber(n.type, n.value); }
    void operator()(const Timed& t) const { writer.writeTimed(t.type, t.value, t.integer); }
    void operator()(const Text& t) const { writer.writeText(t.type, t.text); }
  };
  std::visit(Dispatch{writer}, payload_);
}

template <class T>
void GenericApiCommandInfo<T>::accept(ApiCommandLogWriter& writer) const {
  writer.writeValue(type, path, value);
}

template <class T>
void NodeValListItem<T>::accept(ApiCommandLogWriter& writer) const {
  writer.writeTransactionItem(type, path, value);
}

template <class T>
std::unique_ptr<ApiCommandInfo> NodeValListItem<T>::toDirectSet() const {
  return std::make_unique<GenericApiCommandInfo<T>>(directSetType<T>(), path, value);
}

void BeginTransactionInfo::accept(ApiCommandLogWriter& writer) const { writer.beginTransaction(type); }

void ConnectServerInfo::accept(ApiCommandLogWriter& writer) const {
  writer.setConnection(host, port, apiLevel);
}

template class GenericApiCommandInfo<unsigned int>;
template class GenericApiCommandInfo<long long>;
template class GenericApiCommandInfo<double>;
template class GenericApiCommandInfo<std::complex<double>>;
template class GenericApiCommandInfo<std::string>;
template class GenericApiCommandInfo<VectorParams>;
template class NodeValListItem<double>;
template class NodeValListItem<long long>;
template class NodeValListItem<std::complex<double>>;
template class NodeValListItem<VectorParams>;

}  // namespace orvane

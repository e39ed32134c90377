#include "sequencer/waves/generated_index.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace orvane::sequencer {

namespace {

constexpr double kStepsPerUnit = 4503599627370496.0;  // 2^52
constexpr std::size_t kMaxEnumerated = 5;             // 3^5 keys at most

template <class T>
void appendBytes(std::string& key, const T& value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  key.append(bytes, sizeof(T));
}

bool isSmallDouble(const Value& v) {
  if (v.type() != ValueType::double_) return false;
  const double x = std::get<double>(v.payload());
  return std::isfinite(x) && std::fabs(x) < 2.0;
}

std::int64_t quantised(const Value& v) { return std::llround(std::get<double>(v.payload()) * kStepsPerUnit); }

// Appends one argument; a small double is appended as its quantised step plus `offset`.
void appendArgument(std::string& key, const Value& v, std::int64_t offset) {
  key.push_back(static_cast<char>(v.type()));
  switch (v.type()) {
    case ValueType::int_: appendBytes(key, std::get<std::int32_t>(v.payload())); break;
    case ValueType::unsigned_: appendBytes(key, std::get<std::uint32_t>(v.payload())); break;
    case ValueType::bool_: key.push_back(std::get<bool>(v.payload()) ? 1 : 0); break;
    case ValueType::string: {
      const auto& text = std::get<std::string>(v.payload());
      appendBytes(key, text.size());
      key += text;
      break;
    }
    case ValueType::double_:
      if (isSmallDouble(v)) {
        key.push_back('q');
        appendBytes(key, quantised(v) + offset);
      } else {
        key.push_back('b');
        appendBytes(key, std::get<double>(v.payload()));
      }
      break;
    case ValueType::none: break;
  }
}

}  // namespace

std::string functionKey(const std::string& functionName, std::size_t count) {
  std::string key = functionName;
  key.push_back('\0');
  appendBytes(key, count);
  return key;
}

std::string generatedKey(const std::string& functionName, const std::vector<Value>& arguments) {
  std::string key = functionKey(functionName, arguments.size());
  for (const Value& v : arguments) appendArgument(key, v, 0);
  return key;
}

bool forEachNeighbourKey(const std::string& functionName, const std::vector<Value>& arguments,
                         const std::function<void(const std::string&)>& f) {
  std::vector<std::size_t> small;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (isSmallDouble(arguments[i])) small.push_back(i);
  }
  if (small.size() > kMaxEnumerated) return false;
  std::size_t combinations = 1;
  for (std::size_t i = 0; i < small.size(); ++i) combinations *= 3;
  std::vector<std::int64_t> offsets(arguments.size(), 0);
  for (std::size_t combination = 0; combination < combinations; ++combination) {
    std::size_t digits = combination;
    for (std::size_t index : small) {
      offsets[index] = static_cast<std::int64_t>(digits % 3) - 1;
      digits /= 3;
    }
    std::string key = functionKey(functionName, arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) appendArgument(key, arguments[i], offsets[i]);
    f(key);
  }
  return true;
}

bool sameArgument(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  if (a.type() == ValueType::none) return true;
  return a == b;
}

}  // namespace orvane::sequencer

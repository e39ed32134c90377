#include "mat/mattree.hpp"

#include <algorithm>

#include "foundation/exceptions.hpp"
#include "foundation/logging.hpp"
#include "foundation/text_utils.hpp"
#include "mat/mat_visitor.hpp"
#include "nodes/core_node_tree.hpp"
#include "nodes/vq_node.hpp"

namespace orvane {

namespace {

constexpr std::size_t kMaxIndex = 65535;

bool allDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Branch pathToBranch(const std::string& path, bool numericIndices, bool dotsToUnderscores) {
  Branch branch;
  std::size_t pendingIndex = 0;
  bool lastWasNumber = false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string level = path.substr(start, end - start);
    start = end + 1;
    if (level.empty()) continue;
    if (numericIndices && allDigits(level)) {
      const std::size_t significant = level.find_first_not_of('0');
      const std::string digits = significant == std::string::npos ? "0" : level.substr(significant);
      if (digits.size() <= 5 && std::stoul(digits) <= kMaxIndex) {
        pendingIndex = std::stoul(digits);
        lastWasNumber = true;
        continue;
      }
      ORVANE_LOG(warning) << "Path level " << level << " of '" << path
                                        << "' is too large for an array index; written as field n" << level << ".";
      level = "n" + level;
    }
    if (dotsToUnderscores) std::replace(level.begin(), level.end(), '.', '_');
    branch.emplace_back(level, pendingIndex);
    pendingIndex = 0;
    lastWasNumber = false;
  }
  if (lastWasNumber) branch.emplace_back("value", pendingIndex);
  return branch;
}

bool Mattree::NaturalLess::operator()(const std::string& a, const std::string& b) const {
  return alphanumCompare(a, b) < 0;
}

Mattree& Mattree::operator()(const std::string& field, std::size_t index) {
  const auto it = fields.find(field);
  if (it != fields.end() && it->first != field) {
    ORVANE_LOG(warning) << "MAT save: field names " << it->first << " and " << field
                                      << " are equal in natural order and are written as one field " << it->first << ".";
  }
  const std::size_t count = it == fields.end() ? 0 : it->second.size();
  if (count == 0) {
    createField(field, index + 1);
  } else if (count < index + 1) {
    growField(field, index + 1);
  } else {
    return *it->second[index];
  }
  Mattree& element = *fields.find(field)->second[index];
  element.pending = true;
  return element;
}

Mattree& Mattree::operator()(const Branch& branch) {
  Mattree* node = this;
  for (const auto& [field, index] : branch) node = &(*node)(field, index);
  return *node;
}

void Mattree::unmark() {
  for (Mattree* node = this; node != nullptr && node->pending; node = node->parent) node->pending = false;
}

void Mattree::createField(const std::string& field, std::size_t count) {
  unmark();
  auto& elements = fields[field];
  if (!elements.empty()) {
    ORVANE_LOG(warning) << "MATTree: Field " << field
                                      << " did already exist and was replaced by the new structure.";
    elements.clear();
  }
  growField(field, count);
}

void Mattree::growField(const std::string& field, std::size_t count) {
  auto& elements = fields[field];
  while (elements.size() < count) {
    auto child = std::make_unique<Mattree>();
    child->name = field;
    child->parent = this;
    elements.push_back(std::move(child));
  }
}

std::vector<std::pair<std::string, std::size_t>> Mattree::children() const {
  if (pending) ORVANE_THROW(VQException("Field does not exist. Access to a non-existent branch of the tree."));
  std::vector<std::pair<std::string, std::size_t>> result;
  for (const auto& [field, elements] : fields) result.emplace_back(field, elements.size());
  return result;
}

std::shared_ptr<MATBase> get_value(const Mattree& node) {
  const auto fieldList = node.children();
  if (fieldList.empty()) {
    if (!node.value || node.value->hasNoChunks()) return makeEmptyMATElement();
    MATVisitor visitor;
    node.value->accept(visitor);
    return visitor.result ? visitor.result : makeEmptyMATElement();
  }
  std::size_t columns = 1;
  std::vector<std::string> names;
  for (const auto& [field, count] : fieldList) {
    columns = std::max(columns, count);
    names.push_back(field);
  }
  auto result = std::make_shared<MATStruct>(std::string(), 1, columns, names);
  std::size_t k = 0;
  for (const auto& [field, elements] : node.fields) {
    for (std::size_t j = 0; j < elements.size(); ++j) result->setField(0, j, k, get_value(*elements[j]));
    ++k;
  }
  return result;
}

std::shared_ptr<MATBase> nodeTreeToMAT(const CoreNodeTree& tree) {
  Mattree root;
  // Where each tree node got its data from, to name both paths when data would be lost.
  std::map<const Mattree*, std::string> assigned;
  for (const auto& [path, node] : tree) {
    Mattree& target = root(pathToBranch(path, true, true));
    target.unmark();
    if (const auto it = assigned.find(&target); it != assigned.end()) {
      ORVANE_LOG(warning) << "MAT save: paths '" << it->second << "' and '" << path
                                        << "' name the same field; only the data of '" << path << "' is written.";
    }
    target.value = node;
    assigned[&target] = path;
  }
  for (const auto& [target, path] : assigned) {
    if (!target->fields.empty()) {
      ORVANE_LOG(warning) << "MAT save: the data of '" << path
                                        << "' is not written: other saved paths extend it.";
    }
  }
  return get_value(root);
}

}  // namespace orvane

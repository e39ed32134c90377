#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "device/node_props_context.hpp"

namespace orvane {

class ValuePreprocessor;

namespace detail {
class NodeRule;
}

// The answer of a node-properties document for one (mapped) path.
//
// A caller must know: items are immutable and shared; holding one keeps its rule's option
// table alive.
class NodePropsItem {
 public:
  NodePropsItem(std::string path, std::vector<std::string> captures,
                std::shared_ptr<const NodeAttributes> attributes,
                std::shared_ptr<NodePropsItemExtrasBase> extras);

  const std::string& path() const noexcept { return path_; }
  // The groups of the whole-path match ([0] the whole match); empty when the path matched no
  // rule's whole expression.
  const std::vector<std::string>& captures() const noexcept { return captures_; }
  // Custom attributes (expanded) and the rule's generic attributes.
  const NodeAttributes& attributes() const noexcept { return *attributes_; }
  // The text under exactly `key`, "" when absent.
  std::string attribute(const std::string& key) const;
  // Null for an item of the placeholder rule (no document rule applies).
  const std::shared_ptr<NodePropsItemExtrasBase>& extras() const noexcept { return extras_; }

 private:
  std::string path_;
  std::vector<std::string> captures_;
  std::shared_ptr<const NodeAttributes> attributes_;
  std::shared_ptr<NodePropsItemExtrasBase> extras_;
};

// The node-properties rules engine: answers, for any node path, whether a document describes
// it, its description and unit for a device, its options and their keywords, and the value
// preprocessor that vectors written to it pass through.
//
// A caller must know: one instance may be shared by several threads; every public operation
// takes the instance's own lock. Paths are looked up byte for byte (no case change, no added
// '/') except by resolvePath, hasAttribute and getPreprocessor. Answers are cached per path;
// the cache is bounded, so look-ups of ever new paths cannot make it grow without end.
class NodeProps {
 public:
  using OptionCallback = std::function<bool(const std::string& valueText,
                                            const std::vector<std::string>& keywords,
                                            const std::string& description)>;

  // Loads the document through `context` and builds its rules. A document that replaced the
  // built-in one and cannot be used is dropped with a warning for the built-in one; a built-in
  // document whose rules cannot be built keeps the rules built so far, with a warning. Throws
  // when the built-in text is not well-formed XML.
  explicit NodeProps(std::shared_ptr<NodePropsContextBase> context);

  // A copy shares the context, the rules and the cached answers; it has its own lock.
  NodeProps(const NodeProps& other);
  NodeProps& operator=(const NodeProps& other) = delete;
  ~NodeProps();

  // True unless the path's unrestricted description is "[empty]" (the default rule's). Never
  // reports the path as missing.
  bool existingNode(const std::string& path) const;

  // The path under which the document describes `path`: the path with a leading '/', else
  // prefix + that, else "common" + that, whichever exists first; `path` unchanged when none does.
  std::string resolvePath(const std::string& path, const std::string& prefix) const;

  // The attribute of the path's item under exactly `key`; "" when absent.
  std::string getAttribute(const std::string& path, const std::string& key) const;

  // The attribute `name` chosen for a device: the text for the exact device type, else for its
  // family, else the unrestricted one; "" when none is set or all are empty.
  std::string getAttributeForDevice(const std::string& path, const std::string& name,
                                    const std::string& deviceType) const;

  // True when some attribute key of the (lower-cased) path's item begins with `name`.
  bool hasAttribute(const std::string& path, const std::string& name) const;

  // The preprocessor for vectors written to the (lower-cased) path on a device: the pass-through
  // one when the document names none, the registered one of that name, or null when the
  // document names one that is not registered.
  ValuePreprocessor* getPreprocessor(const std::string& path, const std::string& deviceType) const;

  // Adds a preprocessor (not owned; it must outlive every use of this NodeProps).
  void registerPreprocessor(ValuePreprocessor* preprocessor);

  // Calls `callback` for each option of the resolved path that has a text for the device, in
  // ascending value order, with the value in decimal, the keywords that name that value on the
  // device, and the description; stops when the callback returns false.
  void forEachOption(const std::string& path, const std::string& deviceType,
                     const OptionCallback& callback, const std::string& prefix) const;

  // One child per option: key the value text, data the option text (keywords and description).
  boost::property_tree::ptree getOptionsPTree(const std::string& path,
                                              const std::string& deviceType) const;

  // The value that `keyword` names on the device for the resolved path; nothing when no option
  // carries it there. Throws VQInternalException "Keyword value could not be cast to int." for
  // a value text that is not a decimal int.
  std::optional<int> resolveKeywordValue(const std::string& path, const std::string& deviceType,
                                         const std::string& keyword,
                                         const std::string& prefix) const;

  // The (cached) item of the mapped path.
  std::shared_ptr<const NodePropsItem> getItem(const std::string& path) const;

  // The number of answers cached at most; the cache starts afresh when it is full.
  static constexpr std::size_t kMaxCachedItems = 32768;
  // Paths longer than this are answered but not cached.
  static constexpr std::size_t kMaxCachedPathLength = 1024;

 private:
  struct Rules;

  std::shared_ptr<const NodePropsItem> itemLocked(const std::string& path, bool reportMissing) const;
  std::shared_ptr<const NodePropsItem> buildItem(const std::string& mappedPath,
                                                 bool reportMissing) const;
  bool existingNodeLocked(const std::string& path) const;
  std::string resolvePathLocked(const std::string& path, const std::string& prefix) const;
  std::string attributeForDeviceLocked(const std::string& path, const std::string& name,
                                       const std::string& deviceType) const;
  void forEachOptionLocked(const std::string& path, const std::string& deviceType,
                           const OptionCallback& callback, const std::string& prefix) const;

  std::shared_ptr<NodePropsContextBase> context_;
  std::shared_ptr<const Rules> rules_;
  std::vector<ValuePreprocessor*> preprocessors_;
  mutable std::unordered_map<std::string, std::shared_ptr<const NodePropsItem>> cache_;
  mutable std::mutex mutex_;
};

}  // namespace orvane

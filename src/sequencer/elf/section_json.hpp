#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::sequencer {

// Writes the JSON text of a program image's sections in the one form their readers know:
// compact, every value a string, a list without elements written as the empty string, each
// string escaped as the property-tree JSON writer escapes it ('/' as "\/", bytes below 0x20 as
// "\u00XX" unless they have a short form), and one line break at the end. What a caller must
// know: members are written in call order and nothing checks that keys are unique.
class SectionJson {
 public:
  // Opens the root object.
  SectionJson();

  // "key":"value".
  void member(std::string_view key, std::string_view value);
  // "key":["a","b"], or "key":"" for no items.
  void stringList(std::string_view key, const std::vector<std::string>& items);
  // "key":[ ... ] of objects: beginObject and endObject write each element.
  void beginObjectList(std::string_view key);
  void beginObject();
  void endObject();
  void endObjectList();

  // Closes the root object and returns the text.
  std::string finish();

 private:
  // A comma unless this is the first entry of the innermost object or list.
  void separate();
  void key(std::string_view key);

  std::string text_;
  std::vector<bool> first_;
};

}  // namespace orvane::sequencer

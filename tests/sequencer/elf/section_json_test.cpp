// The section JSON writer must give the text a property-tree JSON writer gives for the same
// tree: the image's readers were written against that form.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

#include "sequencer/elf/section_json.hpp"

namespace {

namespace pt = boost::property_tree;
using orvane::sequencer::SectionJson;

std::string propertyTreeJson(const pt::ptree& tree) {
  std::ostringstream out;
  pt::write_json(out, tree, false);
  return out.str();
}

TEST(SectionJson, EscapesEveryByteAsThePropertyTreeWriterDoes) {
  std::string everyByte;
  for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
  const std::vector<std::string> values = {"",           "plain",          "C:\\out/prog.elf", "quote \" here",
                                           "tab\tline\n", "\x01\x1f\x7f", "caf\xc3\xa9",       everyByte};
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    pt::ptree tree;
    tree.push_back({"key/\"", pt::ptree(value)});
    SectionJson json;
    json.member("key/\"", value);
    EXPECT_EQ(json.finish(), propertyTreeJson(tree));
  }
}

TEST(SectionJson, ListsAndObjectListsMatchThePropertyTreeForm) {
  pt::ptree tree;
  tree.push_back({"a", pt::ptree("1")});
  pt::ptree strings;
  for (const char* s : {"x", "y/z"}) strings.push_back({"", pt::ptree(s)});
  tree.push_back({"list", strings});
  pt::ptree objects;
  for (const char* name : {"w1", "w2"}) {
    pt::ptree entry;
    entry.push_back({"name", pt::ptree(name)});
    entry.push_back({"length", pt::ptree("64")});
    objects.push_back({"", entry});
  }
  tree.push_back({"waveforms", objects});
  tree.push_back({"empty", pt::ptree()});

  SectionJson json;
  json.member("a", "1");
  json.stringList("list", {"x", "y/z"});
  json.beginObjectList("waveforms");
  for (const char* name : {"w1", "w2"}) {
    json.beginObject();
    json.member("name", name);
    json.member("length", "64");
    json.endObject();
  }
  json.endObjectList();
  json.stringList("empty", {});
  EXPECT_EQ(json.finish(), propertyTreeJson(tree));
}

}  // namespace

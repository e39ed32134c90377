#include "error_list.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/exceptions.hpp"
#include "select_value.hpp"

namespace orvane::brevixmon {
namespace {

using Json = nlohmann::ordered_json;

TEST(ErrorList, Severities) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<int32_t> severities;
    bool severe;
  };
  const Case cases[] = {
      {"empty text", "", {}, false},
      {"no messages", R"({"messages":[]})", {}, false},
      {"in array order", R"({"messages":[{"severity":1,"code":"A"},{"severity":0},{"severity":2}]})", {1, 0, 2}, true},
      {"a fraction is truncated", R"({"messages":[{"severity":1.9}]})", {1}, false},
      {"a negative fraction toward zero", R"({"messages":[{"severity":-2.5}]})", {-2}, false},
      {"a huge number is held in range", R"({"messages":[{"severity":1e300}]})", {2147483647}, true},
      {"so is a huge integer", R"({"messages":[{"severity":4294967296}]})", {2147483647}, true},
      {"and a huge unsigned one", R"({"messages":[{"severity":18446744073709551615}]})", {2147483647}, true},
      {"and a very negative one", R"({"messages":[{"severity":-4294967298}]})", {-2147483647 - 1}, false},
      {"other members are ignored", R"({"other":1,"messages":[{"severity":3}]})", {3}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto severities = parseErrorSeverities(c.text);
    EXPECT_EQ(severities, c.severities);
    EXPECT_EQ(hasSevereError(severities), c.severe);
  }
}

TEST(ErrorList, MalformedTextsRaiseTheLibrarysErrors) {
  struct Case {
    const char* name;
    const char* text;
    int id;
    const char* message;
  };
  const Case cases[] = {
      {"not JSON", "{", 101, "parse_error"},
      {"text after the value", R"({"messages":[]} x)", 101, "parse_error"},
      {"a comment", R"(/* c */ {"messages":[]})", 101, "parse_error"},
      {"no messages", R"({"errors":[]})", 403, "key 'messages' not found"},
      {"not an object", "[1]", 304, "cannot use at() with array"},
      {"messages not an array", R"({"messages":{}})", 302, "type must be array, but is object"},
      {"element not an object", R"({"messages":[2]})", 304, "cannot use at() with number"},
      {"no severity", R"({"messages":[{"code":1}]})", 403, "key 'severity' not found"},
      {"boolean severity", R"({"messages":[{"severity":true}]})", 302, "type must be number, but is boolean"},
      {"text severity", R"({"messages":[{"severity":"2"}]})", 302, "type must be number, but is string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parseErrorSeverities(c.text);
      ADD_FAILURE() << "nothing thrown";
    } catch (const Json::exception& e) {
      EXPECT_EQ(e.id, c.id);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(SelectValue, HighestPriorityFirst) {
  EXPECT_EQ(selectValueWithHighestPriority({1, 2}, {2, 1, 0}), 2);
  EXPECT_EQ(selectValueWithHighestPriority({0, 1}, {2, 1, 0}), 1);
  EXPECT_EQ(selectValueWithHighestPriority({0, 0}, {2, 1, 0}), 0);
  EXPECT_EQ(selectValueWithHighestPriority({7, 0}, {2, 1, 0}), 0);
  try {
    selectValueWithHighestPriority({3, 7}, {2, 1, 0});
    ADD_FAILURE() << "nothing thrown";
  } catch (const VQException& e) {
    EXPECT_STREQ(e.what(), "Given value not covered by available values sorted by priority.");
    EXPECT_EQ(e.code(), 0x8000);
  }
}

}  // namespace
}  // namespace orvane::brevixmon

#include "device/node_path.hpp"

#include <gtest/gtest.h>

#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "device/node_path_utils.hpp"
#include "foundation/exceptions.hpp"
#include "foundation/testing/global_locale.hpp"
#include "foundation/testing/log_capture.hpp"

namespace orvane {
namespace {

using testing::LogCapture;

struct NormalisedCase {
  std::string input;
  std::string expected;
  bool leadingRecord;
  bool trailingRecord;
};

TEST(NodePathTest, NormalisesAndLogsWhatItMends) {
  const std::vector<NormalisedCase> cases = {
      {"/DEV123/Demods/0/Sample", "/dev123/demods/0/sample", false, false},
      {"dev123/demods/0", "/dev123/demods/0", true, false},
      {"/dev123/demods/", "/dev123/demods", false, true},
      {"dev1/x/", "/dev1/x", true, true},
      {"", "/", true, false},
      {"/", "/", false, false},
      {"*", "*", false, false},
      {"*/demods", "/*/demods", true, false},
      {"/dev1/demods/0/sample.x.avg", "/dev1/demods/0/sample.x.avg", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    LogCapture capture;
    const NodePath path(c.input);
    EXPECT_EQ(path.str(), c.expected);
    EXPECT_EQ(capture.count(logging::debug, "Paths should start with leading '/': "),
              c.leadingRecord ? 1u : 0u);
    EXPECT_EQ(capture.count(logging::debug, "Paths should not end with a trailing '/': "),
              c.trailingRecord ? 1u : 0u);
  }
}

using testing::GlobalLocale;

// Turkish folds I to a dotless i (or leaves it, in UTF-8, where that is no single byte):
// node paths fold the same under every locale.
TEST(NodePathTest, CaseFoldingIgnoresTheGlobalLocale) {
  const char* const locales[] = {"tr_TR.UTF-8", "tr_TR.ISO-8859-9"};
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"/DEV1/DEMODS/0/SAMPLE", "/dev1/demods/0/sample"},
      {"/DEV1/SIGINS/0/IMP50", "/dev1/sigins/0/imp50"},
  };
  for (const char* name : locales) {
    SCOPED_TRACE(name);
    const auto locale = GlobalLocale::find(name);
    if (!locale) {
      GTEST_SKIP() << "locale " << name << " is not available; scripts/install-deps generates it";
    }
    const GlobalLocale scope(*locale);
    for (const auto& [upper, lower] : pairs) {
      SCOPED_TRACE(upper);
      EXPECT_EQ(NodePath(upper).str(), lower);
      EXPECT_EQ(NodePath(lower).str(), lower);
      EXPECT_EQ(normalizeNodePath(upper), lower);
      EXPECT_EQ(toUpperNodePath(lower), upper);
    }
  }
}

TEST(NodePathTest, RefusesIllegalTextNamingTheDisallowedPart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev1//demods", "Path: '/dev1//demods' is an illegal node path. '//' is disallowed."},
      {"/dev1/demods/0 ", "Path: '/dev1/demods/0 ' is an illegal node path. ' ' is disallowed."},
      {"/DEV-1", "Path: '/dev-1' is an illegal node path. '-' is disallowed."},
      {"/dev1/demods.0/sample",
       "Path: '/dev1/demods.0/sample' is an illegal node path: Dots are only allowed in leaf nodes"},
      {"dev1.x/y/", "Path: '/dev1.x/y' is an illegal node path: Dots are only allowed in leaf nodes"},
      {"/dev1/(a+)+$", "Path: '/dev1/(a+)+$' is an illegal node path. '(' is disallowed."},
      {std::string("/dev1/\xc3\xa9"), "Path: '/dev1/\xc3\xa9' is an illegal node path. '\xc3' is disallowed."},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    try {
      const NodePath path(input);
      ADD_FAILURE() << "accepted as " << path.str();
    } catch (const VQIllegalPathException& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(NodePathTest, HandlesVeryDeepPathsInLinearTime) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "/a";
  EXPECT_EQ(NodePath(deep).str(), deep);
  EXPECT_THROW(NodePath(deep + "//"), VQIllegalPathException);
}

TEST(NodePathsTest, SplitsAtCommasAndJoinsOnce) {
  const NodePaths two("/a,/B");
  ASSERT_EQ(two.paths().size(), 2u);
  EXPECT_EQ(two.paths()[1].str(), "/b");
  const std::string& joined = two.toString();
  EXPECT_EQ(joined, "/a,/b");
  EXPECT_EQ(&two.toString(), &joined);  // cached, not rebuilt

  const NodePaths empty("");
  ASSERT_EQ(empty.paths().size(), 1u);
  EXPECT_EQ(empty.toString(), "/");

  const NodePaths single(NodePath("dev1/x"));
  EXPECT_EQ(single.toString(), "/dev1/x");
}

TEST(NodePathsTest, RefusesBadItemsAndEmptyItemsInALists) {
  for (const std::string text : {"/a, /b", "/a,,/b", ",/a", "/a,", ","}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(NodePaths{text}, VQIllegalPathException);
  }
}

TEST(NodePathsTest, HandlesHugeCommaLists) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += (i ? ",/dev" : "/dev") + std::to_string(i);
  const NodePaths paths(text);
  EXPECT_EQ(paths.paths().size(), 20000u);
  EXPECT_EQ(paths.toString(), text);
}

}  // namespace
}  // namespace orvane

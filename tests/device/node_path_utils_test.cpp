#include "device/node_path_utils.hpp"

#include <boost/lexical_cast.hpp>
#include <cctype>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/wildcard_regex.hpp"
#include "foundation/exceptions.hpp"

namespace orvane {
namespace {

TEST(NodePathUtilsTest, PrefixesAndLevels) {
  struct Case {
    std::string text;
    std::string stripped;
    bool prefixed;
    std::string firstLevel;
  };
  const std::vector<Case> cases = {
      {"/DEV12/demods/0", "demods/0", true, "DEV12"},
      {"/vq/about", "about", true, "vq"},
      {"/VQ/about", "about", true, "VQ"},
      {"/dev/x", "/dev/x", false, "dev"},
      {"demods/0", "demods/0", false, "emods"},
      {"/dev12", "/dev12", false, "dev12"},
      {"dev12/x", "dev12/x", false, "ev12"},
      {"", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stripDevicePrefix(c.text), c.stripped);
    EXPECT_EQ(hasDevicePrefix(c.text), c.prefixed);
    EXPECT_EQ(firstPathLevel(c.text), c.firstLevel);
  }
  EXPECT_TRUE(startsWithDeviceLevel("/Dev3/x"));
  EXPECT_FALSE(startsWithDeviceLevel("/vq/x"));
}

TEST(NodePathUtilsTest, PathLevelsSkipEmptyLevels) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"/dev1/demods/0", {"dev1", "demods", "0"}},
      {"//a///b/", {"a", "b"}},
      {"a", {"a"}},
      {"///", {}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    std::vector<std::string> levels;
    for (std::string_view level : pathLevelRegex(text)) levels.emplace_back(level);
    EXPECT_EQ(levels, expected);
  }
}

TEST(NodePathUtilsTest, JoinAndUpperCase) {
  EXPECT_EQ(joinPath("dev12", "/features/devtype"), "/dev12/features/devtype");
  EXPECT_EQ(joinPath("dev12", "features"), "/dev12/features");
  EXPECT_EQ(joinPath("dev12", ""), "/dev12/");

  const std::vector<std::pair<std::string, std::string>> upper = {
      {"  dev1/demods/ ", "/DEV1/DEMODS"}, {"///", ""}, {"", ""}, {"/a", "/A"}, {"/", ""}};
  for (const auto& [text, expected] : upper) EXPECT_EQ(toUpperNodePath(text), expected) << text;

  const std::vector<std::pair<std::string, std::string>> lower = {
      {"DEV1/Demods/", "/dev1/demods"}, {"///", ""}, {"", ""}, {"/A//", "/a/"}, {" /a", "/ /a"}};
  for (const auto& [text, expected] : lower) EXPECT_EQ(normalizeNodePath(text), expected) << text;

  EXPECT_TRUE(containsDemodsLevel("/dev1/DEMODS/0"));
  EXPECT_FALSE(containsDemodsLevel("/dev1/demods"));
}

TEST(NodePathUtilsTest, DeviceIdentifiers) {
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"/vq/DEV123/demods", "dev123"}, {"/dev/x", ""}, {"/devx1", ""},
      {"/devices/dev8", "dev8"},        {"/dev12ab/x", "dev12ab"}, {"", ""}};
  for (const auto& [path, expected] : ids) EXPECT_EQ(extractDeviceId(path), expected) << path;
  // The same level as written, without folding.
  const std::vector<std::pair<std::string, std::string>> levels = {
      {"/vq/DEV123/demods", "DEV123"}, {"/dev/x", ""}, {"/Dev8/demods/0/sample", "Dev8"}, {"dev9", "dev9"}, {"", ""}};
  for (const auto& [path, expected] : levels) EXPECT_EQ(deviceIdLevel(path), expected) << path;

  EXPECT_TRUE(isDeviceId("DEV12"));
  EXPECT_FALSE(isDeviceId("dev"));
  EXPECT_FALSE(isDeviceId(" dev1"));
  EXPECT_TRUE(allDeviceIds({}));
  EXPECT_TRUE(allDeviceIds({" dev1 ", "Dev2"}));

  const std::vector<std::pair<std::string, bool>> lists = {
      {"dev1, DEV2", true}, {"dev1,x", false}, {"dev1,,dev2", false}, {"", true}, {"dev1,", false}};
  for (const auto& [text, expected] : lists) EXPECT_EQ(isDeviceIdList(text), expected) << text;
}

TEST(NodePathUtilsTest, Wildcards) {
  const std::vector<std::pair<std::string, bool>> wildcardPaths = {
      {"/*", true}, {"*", true}, {"/dev*/demods", true}, {"/dev1/demods/*", false},
      {"/a*b*/c", false}, {"dev*/x", false}};
  for (const auto& [path, expected] : wildcardPaths) EXPECT_EQ(isWildcardPath(path), expected) << path;

  EXPECT_TRUE(containsWildcard("/a/*"));
  EXPECT_TRUE(isMatchAllPath("/*"));
  EXPECT_FALSE(isMatchAllPath("/**"));
  EXPECT_TRUE(isPathExpression("  /dev1/Demods/*_x "));
  EXPECT_TRUE(isPathExpression("   "));
  EXPECT_FALSE(isPathExpression("/dev1/demods.x"));
  EXPECT_FALSE(isPathExpression("/dev1/(a)"));
}

TEST(NodePathUtilsTest, ValidPathExpressions) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"   ", true},
      {" \tdataAcquisitionModule/grid/* ", true},
      {"/Save_2/*/x9", true},
      {"*", true},
      {"grid/cols?", false},
      {"grid.cols", false},
      {"grid/*.x", false},
      {"grid cols", false},
      {"grid-cols", false},
      {"\xc3\xa4", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(isValidPathExpression(text), expected) << text;
}

TEST(NodePathUtilsTest, WildcardRegexMatchesWholeLevels) {
  struct Case {
    std::string pattern;
    bool matchBelow;
    std::string text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"/dev1/demods/*/sample", false, "/DEV1/Demods/0/sample", true},
      {"/dev1/demods/*/sample", false, "/dev1/demods/0/x/sample", false},
      {"/dev1/demods/*", true, "/dev1/demods/0/sample", true},
      {"/dev1/demods", true, "/dev1/demods/0", true},
      {"/dev1/demods/*", false, "/dev1/demods/", false},
      // Pattern text is literal: expression syntax in it matches only itself.
      {"/dev1/(a+)+/x", false, "/dev1/aaaa/x", false},
      {"/dev1/(a+)+/x", false, "/dev1/(a+)+/x", true},
      {"/dev1/a.c", false, "/dev1/abc", false},
      {"/dev1/[ab]", false, "/dev1/a", false},
      {"/dev1/\\d", false, "/dev1/\\d", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.text);
    EXPECT_EQ(matchesPathRegex(c.text, makeWildcardRegex(c.pattern, c.matchBelow)), c.matches);
  }
}

// The plain reading of a wildcard pattern, by exhaustive search: '*' is one or more characters
// other than '/', letters match in any case, and with matchBelow a trailing '*' (or the end of
// the pattern) matches everything below.
bool referenceMatch(std::string_view pattern, std::string_view text, bool matchBelow) {
  if (pattern.empty()) return text.empty();
  if (pattern == "*" && matchBelow) return true;
  if (pattern.front() == '*') {
    for (std::size_t n = 1; n <= text.size() && text[n - 1] != '/'; ++n) {
      if (referenceMatch(pattern.substr(1), text.substr(n), matchBelow)) return true;
    }
    return false;
  }
  if (text.empty() || std::tolower(pattern.front()) != std::tolower(text.front())) return false;
  return referenceMatch(pattern.substr(1), text.substr(1), matchBelow);
}

bool referenceWildcardMatch(const std::string& pattern, const std::string& text, bool matchBelow) {
  if (!matchBelow || (!pattern.empty() && pattern.back() == '*')) {
    return referenceMatch(pattern, text, matchBelow);
  }
  for (std::size_t n = 0; n <= text.size(); ++n) {  // the pattern, then anything
    if (referenceMatch(pattern, text.substr(0, n), false)) return true;
  }
  return false;
}

TEST(NodePathUtilsTest, WildcardRegexAgreesWithThePlainReading) {
  const std::vector<std::string> patterns = {
      "/a*", "/a*b", "/*a*a", "/*ab*b*", "/a**b", "*", "/*/x*", "/d*v*/*", "/a*b/c*d", "**",
      "/*a/*b", "/x"};
  const std::vector<std::string> texts = {
      "/ab", "/aab", "/abab", "/aXbYb", "/a/b", "/axab", "/abb", "/AB", "/aa", "/dev1/x",
      "/dev1/xy/z", "/ab/cd", "/aab/cxd", "/x", "/x/y", "", "/", "/ba/ab", "ab", "/aabbb"};
  for (const std::string& pattern : patterns) {
    for (const bool matchBelow : {false, true}) {
      const auto expression = makeWildcardRegex(pattern, matchBelow);
      for (const std::string& text : texts) {
        EXPECT_EQ(matchesPathRegex(text, expression), referenceWildcardMatch(pattern, text, matchBelow))
            << pattern << (matchBelow ? " (below) ~ " : " ~ ") << text;
      }
    }
  }
}

TEST(NodePathUtilsTest, WildcardRegexStaysFastOnManyWildcardsInOneLevel) {
  std::string pattern = "/";
  for (int i = 0; i < 30; ++i) pattern += "*a";
  const auto expression = makeWildcardRegex(pattern, false);
  const std::string tooFewLetters = "/" + std::string(5000, 'b') + std::string(40, 'a');
  EXPECT_FALSE(matchesPathRegex(tooFewLetters, expression));
  EXPECT_FALSE(matchesPathRegex(tooFewLetters + "/x", makeWildcardRegex(pattern, true)));
  EXPECT_FALSE(matchesPathRegex("/" + std::string(5000, 'a') + "b", expression));
  EXPECT_TRUE(matchesPathRegex("/" + std::string(5000, 'a'), expression));
  EXPECT_TRUE(matchesPathRegex("/" + std::string(5000, 'a') + "/a", makeWildcardRegex(pattern, true)));
}

TEST(NodePathUtilsTest, CommaLists) {
  EXPECT_EQ(splitCommaList("dev1, ,dev2\n"), (std::vector<std::string>{"dev1", "dev2"}));
  EXPECT_EQ(splitCommaList(" a\nb ,c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(splitCommaList("").empty());
  EXPECT_TRUE(containsComma("a,b"));
  EXPECT_FALSE(containsComma("ab"));
}

TEST(NodePathUtilsTest, IndexFromPathLevel) {
  EXPECT_EQ(extractIndexFromPathLevel("/dev1/demods/3/sample", 2), 3u);
  EXPECT_EQ(extractIndexFromPathLevel("//dev1//demods/18446744073709551615", 2),
            18446744073709551615ull);

  const std::vector<std::pair<std::size_t, std::string>> failures = {
      {4, "Index not found at level 4 in path /dev1/demods/3/sample"},
      {0, "Invalid index string at level 0 in path /dev1/demods/3/sample"},
  };
  for (const auto& [level, message] : failures) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    try {
      extractIndexFromPathLevel("/dev1/demods/3/sample", level);
      ADD_FAILURE() << "level " << level;
    } catch (const VQAPIException& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  EXPECT_THROW(extractIndexFromPathLevel("/dev1/demods/" + std::string(25, '9'), 2),
               boost::bad_lexical_cast);
}

TEST(NodePathUtilsTest, SignalPaths) {
  struct Case {
    std::string text;
    std::string path;
    std::string signalName;
    std::string signal;
    std::vector<std::string> operations;
  };
  const std::vector<Case> cases = {
      {"/dev1/demods/0/sample.x.avg", "/dev1/demods/0/sample", "x", "x.avg", {"avg"}},
      {"/dev1/demods/0/sample.avg", "/dev1/demods/0/sample", "", "avg", {"avg"}},
      {"/dev1/demods/0/sample", "/dev1/demods/0/sample", "", "", {}},
      {"/dev1/demods/0/sample.xiy.fft.abs.avg", "/dev1/demods/0/sample", "xiy", "xiy.fft.abs.avg",
       {"fft", "abs", "avg"}},
      {"/LOCAL/a.avg.std", "/LOCAL/a", "avg", "avg.std", {"std"}},
      {"/dev1/x..avg", "/dev1/x", "", "avg", {"avg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const PathSignalPair pair(c.text);
    EXPECT_EQ(pair.path, c.path);
    EXPECT_EQ(pair.signalName, c.signalName);
    EXPECT_EQ(pair.signal, c.signal);
    EXPECT_EQ(std::vector<std::string>(pair.operations.begin(), pair.operations.end()), c.operations);
    EXPECT_EQ(pair.toString(), c.signal.empty() ? c.path : c.path + "." + c.signal);
  }

  PathSignalPair pair;
  pair.path = "/dev1/demods/0/sample";
  parseSignalPath(pair, "r.avg", false);
  EXPECT_EQ(pair.toString(), "/dev1/demods/0/sample.r.avg");
}

}  // namespace
}  // namespace orvane

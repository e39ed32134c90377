#include "foundation/xml_document.hpp"

#include <fstream>
#include <optional>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "foundation/exceptions.hpp"
#include "foundation/testing/temp_directory.hpp"

using orvane::testing::TempDirectory;

namespace orvane {
namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// `levels` elements, each inside the one before.
std::string nested(std::size_t levels, const std::string& open = "<a>", const std::string& close = "</a>") {
  return repeated(open, levels) + repeated(close, levels);
}

const std::string kDeep = "elements nested deeper than 256 levels";
const std::string kNul = "the document holds a NUL byte";

TEST(XmlDocument, RefusesNulBytesAndNestingBeyondTheBoundBeforeParsing) {
  const std::string bound = std::to_string(kMaxXmlNesting);
  ASSERT_EQ(bound, "256");
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> refusal;  // none: the document reads
    unsigned long line = 0;
  };
  const Case cases[] = {
      {"as deep as allowed", nested(256), std::nullopt},
      {"one level deeper", nested(257), kDeep, 1},
      {"30000 levels", nested(30000), kDeep, 1},
      {"a million levels", nested(1000000), kDeep, 1},
      {"the deep element's line", "<a>\n" + nested(256, "<b>\n", "</b>"), kDeep, 257},
      {"with attributes", nested(300, "<a x='1' y = \"2\">", "</a >"), kDeep, 1},
      {"siblings do not add up", "<r>" + repeated("<a><b/></a>", 1000) + "</r>", std::nullopt},
      {"markup in comments, sections and values is text",
       "<r><!-- " + repeated("<a>", 300) + " --><![CDATA[" + repeated("<a>", 300) + "]]><x v='" +
           repeated("<a>", 300) + "'/><?pi " + repeated("<a>", 300) + "?></r>",
       std::nullopt},
      {"a document type with an internal subset",
       "<!DOCTYPE r [<!ELEMENT r ANY><!ENTITY e '>'>]>" + nested(256), std::nullopt},
      {"a NUL first", std::string(1, '\0') + "<settings/>", kNul, 1},
      {"a NUL after the root", "<settings/>\n" + std::string(1, '\0') + "<lost/>", kNul, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const pt::ptree tree = readXmlText(c.text, pt::xml_parser::trim_whitespace, "doc.xml");
      EXPECT_FALSE(c.refusal) << "read, expected " << *c.refusal;
      EXPECT_FALSE(tree.empty());
    } catch (const pt::xml_parser_error& e) {
      ASSERT_TRUE(c.refusal) << e.what();
      EXPECT_EQ(e.message(), *c.refusal);
      EXPECT_EQ(e.filename(), "doc.xml");
      EXPECT_EQ(e.line(), c.line);
    }
  }
}

TEST(XmlDocument, ParseErrorsNameTheDocument) {
  try {
    readXmlText("<root>\n<open></root>", 0, "broken.xml");
    ADD_FAILURE();
  } catch (const pt::xml_parser_error& e) {
    EXPECT_EQ(e.filename(), "broken.xml");
    EXPECT_EQ(e.line(), 2u);
  }
}

TEST(XmlDocument, ReadsFiles) {
  TempDirectory temp;
  const fs::path good = temp.path() / "s.xml";
  std::ofstream(good) << "<root>\n  <value>  42 </value>\n</root>\n";
  const auto tree = readXml(good, pt::xml_parser::trim_whitespace);
  EXPECT_EQ(tree.get<std::string>("root.value"), "42");

  const fs::path missing = temp.path() / "missing.xml";
  try {
    readXml(missing, 0);
    ADD_FAILURE();
  } catch (const VQException& e) {
    EXPECT_EQ(e.message(), "Failed to open file '" + missing.string() + "' for reading.");
  }
  const fs::path broken = temp.path() / "broken.xml";
  std::ofstream(broken) << "<root><open></root>";
  EXPECT_THROW(readXml(broken, 0), pt::xml_parser_error);

  // The whole file is read: what follows a NUL is not lost unseen.
  const fs::path nul = temp.path() / "nul.xml";
  std::ofstream(nul) << std::string("<root/>\0<more/>", 15);
  try {
    readXml(nul, 0);
    ADD_FAILURE();
  } catch (const pt::xml_parser_error& e) {
    EXPECT_EQ(e.message(), kNul);
    EXPECT_EQ(e.filename(), nul.string());
  }
}

}  // namespace
}  // namespace orvane

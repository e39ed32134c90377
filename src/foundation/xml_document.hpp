#pragma once

// The one reader of XML documents (settings files, node-properties documents): boost's
// property-tree reader behind the checks that keep it safe on any input.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/property_tree/ptree_fwd.hpp>

namespace orvane {

// The deepest element nesting a document may have. The parser, its conversion into a property
// tree and the tree itself recurse once per level, on whatever thread reads the document; real
// documents nest about ten levels deep.
inline constexpr std::size_t kMaxXmlNesting = 256;

// Reads XML text into a property tree with boost.property_tree `flags` (callers pass the
// trim-whitespace flag). Before parsing, refuses a text that holds a NUL byte (the parser would
// take it for the end of the document and drop the rest unseen) or that nests elements deeper
// than `kMaxXmlNesting`; both, and every parse error, are
// boost::property_tree::xml_parser_error naming `documentName` and the line.
boost::property_tree::ptree readXmlText(std::string_view text, int flags, const std::string& documentName = {});

// Reads an XML file as `readXmlText` reads its bytes. Throws VQException "Failed to open file
// '<file>' for reading." when the file cannot be opened; a read error propagates as the stream
// raises it.
boost::property_tree::ptree readXml(const std::filesystem::path& file, int flags);

}  // namespace orvane

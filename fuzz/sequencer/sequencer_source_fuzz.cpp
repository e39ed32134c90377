// Program text from users: the lexer and the parser must answer any bytes with a tree or with
// the compiler's own failure, and the tree must clone, dump and free whatever its shape.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/lexer.hpp"
#include "sequencer/front/parse_context.hpp"
#include "sequencer/front/parser.hpp"

namespace {

// Swallows the dump; the dump is run for its walk over the tree, not for the text.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::sequencer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::size_t messages = 0;
  ParseContext context([&](std::int32_t line, const std::string& message) {
    if (line < 1 || message.empty()) __builtin_trap();
    ++messages;
  });
  countTokens(context, text);

  try {
    const auto tree = parseProgram(context, text);
    if (messages != 0) __builtin_trap();  // a reported error must fail the parse
    const auto copy = cloneExpression(tree);
    NullBuffer buffer;
    std::ostream out(&buffer);
    dumpExpression(copy, "", out);
  } catch (const CompilerException&) {
    if (messages == 0) __builtin_trap();  // a failed parse says why
  }
  return 0;
}

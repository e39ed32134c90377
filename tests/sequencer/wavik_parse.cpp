// wavik-parse FILE [--dump]: parses a Wavik program and prints each reported message as
// "line: text"; with --dump, the syntax tree of a program that parses. A failed parse ends
// with the compiler's reason ("failed: ...") and exit status 1; a usage or file error exits 2.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/parser.hpp"

int main(int argc, char** argv) {
  using namespace orvane::sequencer;
  const bool dump = argc == 3 && std::string_view(argv[2]) == "--dump";
  if (argc != 2 && !dump) {
    std::cerr << "usage: wavik-parse FILE [--dump]\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "wavik-parse: cannot read " << argv[1] << "\n";
    return 2;
  }
  const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  ParseContext context([](std::int32_t line, const std::string& text) { std::cout << line << ": " << text << "\n"; });
  try {
    const auto tree = parseProgram(context, source);
    if (dump) dumpExpression(tree, "", std::cout);
    return 0;
  } catch (const CompilerException& e) {
    std::cout << "failed: " << e.what() << "\n";
    return 1;
  }
}

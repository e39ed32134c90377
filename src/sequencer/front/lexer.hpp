#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/parse_context.hpp"

// The parser's value of a token (the generated parser defines it).
union WAVIK_STYPE;

namespace orvane::sequencer {

// A fault of the scanner itself (out of memory, a broken buffer), not of the program text.
class LexerFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the tokens of one program text for the parser. The text is copied up to its first zero
// byte. Lexical errors ("Unexpected character", "unexpected token '*/'", a literal out of range)
// go to the context's reportMessage and set its error flag; scanning goes on after them.
class Lexer {
 public:
  // The code of the end of the text.
  static constexpr int kEnd = 0;
  // The code returned once the scanner has failed; the failure is kept in the context.
  static constexpr int kFailed = 256;

  struct Token {
    // The parser's token code: a character for one-character tokens, else a named token.
    int code = kEnd;
    // The number of a CONSTANT.
    double number = 0.0;
    // The text of an IDENTIFIER or STRING_LITERAL, valid until the next call of `next`.
    std::string_view text;
  };

  // Throws CompilerException "Lexer error while parsing sequence" when the scanner cannot be
  // made. Does not reset the context.
  Lexer(ParseContext& context, std::string_view source);
  ~Lexer();
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // The next token into `token`; returns its code (kEnd at the end, kFailed after a fault).
  int next(Token& token);
  // As `next`, for the parser: the value of a CONSTANT, IDENTIFIER or STRING_LITERAL goes to
  // `value` as the parser keeps it (the number, or the span of the text).
  int scan(WAVIK_STYPE& value);

  // Where a token's text lies in the lexer's copy of the source, as `scan` gives it: unlike a
  // `Token`'s text it stays valid while the lexer lives, and it fits the parser's stack entries
  // of 8 bytes (trivial, so that it may be a member of their union).
  struct TextSpan {
    std::uint32_t offset;
    std::uint32_t size;
  };
  std::string_view text(TextSpan span) const noexcept { return {base_ + span.offset, span.size}; }

 private:
  ParseContext& context_;
  void* scanner_ = nullptr;
  void* buffer_ = nullptr;
  // The start of the scanner's copy of the source.
  const char* base_ = nullptr;
};

// The number of tokens of `source` (lexing alone, the context reset first). Rethrows a fault
// of the scanner.
std::size_t countTokens(ParseContext& context, std::string_view source);

// The name of a parser token code as syntax errors print it: "IDENTIFIER", "';'", "$end".
std::string tokenName(int code);

}  // namespace orvane::sequencer

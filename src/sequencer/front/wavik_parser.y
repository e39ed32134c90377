/* The grammar of the Wavik language. Symbols and rules stand in a fixed order: the order of the
   terminals is the order in which a syntax error lists the expected tokens, and the default
   reductions that decide those lists come from exactly these rules. Three ambiguities are left
   to bison's shift preference (66 shift/reduce conflicts in four states): an else belongs to the
   nearest if, a statement right after a case label is that label's statement, and consecutive
   top-level statements form one statement list. */

%define api.pure full
%define api.prefix {wavik_}
%define parse.error custom
%expect 66

%code requires {
#include "sequencer/front/lexer.hpp"
#include "sequencer/front/parse_context.hpp"
}

%code {
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sequencer/front/compiler_exceptions.hpp"
#include "sequencer/front/lexer.hpp"
#include "sequencer/front/parser.hpp"

using orvane::sequencer::CommandType;
using orvane::sequencer::ExpressionType;
using orvane::sequencer::Lexer;
using orvane::sequencer::OperatorType;
using orvane::sequencer::ParseContext;
using orvane::sequencer::VarType;

static_assert(sizeof(WAVIK_STYPE) == 8, "the actions write a stack entry whole");

namespace {

int wavik_lex(WAVIK_STYPE* value, Lexer& lexer) { return lexer.scan(*value); }

void wavik_error(ParseContext& ctx, Lexer&, ParseContext::NodeHandle*, const char* message) {
  ctx.shielded([&] { ctx.reportMessage(message); });
  ctx.setError();
}

// The left operand of an assignment is written, not read: the left child of `assignment`, or
// for a compound assignment the left operand of its inner operator (the copy that stands as
// the target keeps the operand's former marks).
void markAssigned(ParseContext& ctx, ParseContext::NodeHandle assignment, bool compound) {
  std::shared_ptr<orvane::sequencer::Expression> node = ctx.share(assignment);
  if (!node) return;
  if (compound) node = node->children[1];
  const auto& left = node->children[0];
  if (!left) return;
  left->accessMode = 0;
  left->valueKind = 1;
}

}  // namespace

// Builds a node into `target`; a failure (out of memory) stops the parse and is rethrown after
// it, so no exception passes through the generated parser.
#define BUILD(target, build) \
  do { if (!ctx.shielded([&] { target = ctx.keep(build); })) YYABORT; } while (0)
#define N(handle) ctx.take(handle)
}

%parse-param {orvane::sequencer::ParseContext& ctx}
%parse-param {orvane::sequencer::Lexer& lexer}
%parse-param {orvane::sequencer::ParseContext::NodeHandle* root}
%lex-param {orvane::sequencer::Lexer& lexer}

/* Every member is 8 bytes: an action that writes $$ writes the whole stack entry, which the
   parser copies on at once (a wider entry, written in part and read whole, stalls the processor
   on every reduction). */
%union {
  double number;
  orvane::sequencer::Lexer::TextSpan text;
  orvane::sequencer::ParseContext::NodeHandle node;
  orvane::sequencer::ParseContext::TypeKeyword keyword;
}

%token <number> CONSTANT
%token <text> IDENTIFIER STRING_LITERAL
%token INC_OP DEC_OP LSH_OP RSH_OP LE_OP GE_OP EQ_OP NE_OP AND_OP OR_OP
%token MUL_ASSIGN DIV_ASSIGN MOD_ASSIGN ADD_ASSIGN SUB_ASSIGN LSH_ASSIGN RSH_ASSIGN AND_ASSIGN XOR_ASSIGN OR_ASSIGN
%token KW_CONST KW_CVAR KW_STRING KW_VAR KW_VOID KW_WAVE
%token KW_CASE KW_DEFAULT KW_IF KW_ELSE KW_SWITCH KW_WHILE KW_DO KW_FOR KW_CONTINUE KW_BREAK KW_RETURN KW_REPEAT
%token '(' ')' '[' ']' ',' '-' '+' '~' '!' '*' '/' '%' '<' '>' '&' '^' '|' '?' ':' '=' ';' '{' '}'

%type <node> primary_expression postfix_expression argument_expression_list unary_expression
%type <node> multiplicative_expression additive_expression shift_expression relational_expression
%type <node> equality_expression and_expression exclusive_or_expression inclusive_or_expression
%type <node> logical_and_expression logical_or_expression conditional_expression assignment_expression
%type <node> expression constant_expression declaration init_declarator_list init_declarator
%type <keyword> type_specifier
%type <node> declarator function_declarator parameter_list parameter_declaration
%type <node> identifier initializer statement unlabeled_statement labeled_statement compound_statement
%type <node> compound_body statement_list expression_statement selection_statement iteration_statement
%type <node> jump_statement translation_unit external_declaration_list external_declaration
%type <node> function_definition

%start translation_unit

%%

primary_expression
  : identifier              { $$ = $1; }
  | CONSTANT                { BUILD($$, ctx.makeValue($1)); }
  | STRING_LITERAL          { BUILD($$, ctx.makeStringValue(lexer.text($1))); }
  | '(' expression ')'      { $$ = $2; }
  ;

postfix_expression
  : primary_expression                                  { $$ = $1; }
  | postfix_expression '[' expression ']'               { BUILD($$, ctx.makeArray(N($1), N($3))); }
  | postfix_expression '(' ')'                          { BUILD($$, ctx.makeCall(N($1), nullptr)); }
  | postfix_expression '(' argument_expression_list ')' { BUILD($$, ctx.makeCall(N($1), N($3))); }
  | postfix_expression INC_OP                           { BUILD($$, ctx.makeOperator(N($1), nullptr, OperatorType::increment)); }
  | postfix_expression DEC_OP                           { BUILD($$, ctx.makeOperator(N($1), nullptr, OperatorType::decrement)); }
  ;

argument_expression_list
  : assignment_expression                               { $$ = $1; }
  | argument_expression_list ',' assignment_expression  { BUILD($$, ctx.appendToList(ExpressionType::eARGLIST, N($1), N($3))); }
  ;

unary_expression
  : postfix_expression          { $$ = $1; }
  | INC_OP unary_expression     { BUILD($$, ctx.makeOperator(nullptr, N($2), OperatorType::increment)); }
  | DEC_OP unary_expression     { BUILD($$, ctx.makeOperator(nullptr, N($2), OperatorType::decrement)); }
  | '-' unary_expression        { BUILD($$, ctx.makeCommand(CommandType::eNEG, N($2))); }
  | '+' unary_expression        { BUILD($$, ctx.makeCommand(CommandType::ePOS, N($2))); }
  | '~' unary_expression        { BUILD($$, ctx.makeCommand(CommandType::eINV, N($2))); }
  | '!' unary_expression        { BUILD($$, ctx.makeCommand(CommandType::eNOT, N($2))); }
  ;

multiplicative_expression
  : unary_expression                                { $$ = $1; }
  | multiplicative_expression '*' unary_expression  { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::multiply)); }
  | multiplicative_expression '/' unary_expression  { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::divide)); }
  | multiplicative_expression '%' unary_expression  { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::modulo)); }
  ;

additive_expression
  : multiplicative_expression                           { $$ = $1; }
  | additive_expression '+' multiplicative_expression   { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::add)); }
  | additive_expression '-' multiplicative_expression   { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::subtract)); }
  ;

shift_expression
  : additive_expression                         { $$ = $1; }
  | shift_expression LSH_OP additive_expression { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::shiftLeft)); }
  | shift_expression RSH_OP additive_expression { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::shiftRight)); }
  ;

relational_expression
  : shift_expression                                { $$ = $1; }
  | relational_expression '<' shift_expression      { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::less)); }
  | relational_expression '>' shift_expression      { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::greater)); }
  | relational_expression LE_OP shift_expression    { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::lessEqual)); }
  | relational_expression GE_OP shift_expression    { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::greaterEqual)); }
  ;

equality_expression
  : relational_expression                           { $$ = $1; }
  | equality_expression EQ_OP relational_expression { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::equal)); }
  | equality_expression NE_OP relational_expression { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::notEqual)); }
  ;

and_expression
  : equality_expression                     { $$ = $1; }
  | and_expression '&' equality_expression  { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::bitAnd)); }
  ;

exclusive_or_expression
  : and_expression                              { $$ = $1; }
  | exclusive_or_expression '^' and_expression  { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::bitXor)); }
  ;

inclusive_or_expression
  : exclusive_or_expression                             { $$ = $1; }
  | inclusive_or_expression '|' exclusive_or_expression { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::bitOr)); }
  ;

logical_and_expression
  : inclusive_or_expression                                 { $$ = $1; }
  | logical_and_expression AND_OP inclusive_or_expression   { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::logicalAnd)); }
  ;

logical_or_expression
  : logical_and_expression                              { $$ = $1; }
  | logical_or_expression OR_OP logical_and_expression  { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::logicalOr)); }
  ;

conditional_expression
  : logical_or_expression                                           { $$ = $1; }
  | logical_or_expression '?' expression ':' conditional_expression { BUILD($$, ctx.makeConditional(N($1), N($3), N($5))); }
  ;

assignment_expression
  : conditional_expression                              { $$ = $1; }
  | unary_expression '=' assignment_expression          { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::assign)); markAssigned(ctx, $$, false); }
  | unary_expression ADD_ASSIGN assignment_expression   { BUILD($$, ctx.makeCompoundAssignment(N($1), N($3), OperatorType::add)); markAssigned(ctx, $$, true); }
  | unary_expression SUB_ASSIGN assignment_expression   { BUILD($$, ctx.makeCompoundAssignment(N($1), N($3), OperatorType::subtract)); markAssigned(ctx, $$, true); }
  | unary_expression MUL_ASSIGN assignment_expression   { BUILD($$, ctx.makeCompoundAssignment(N($1), N($3), OperatorType::multiply)); markAssigned(ctx, $$, true); }
  | unary_expression DIV_ASSIGN assignment_expression   { BUILD($$, ctx.makeCompoundAssignment(N($1), N($3), OperatorType::divide)); markAssigned(ctx, $$, true); }
  | unary_expression MOD_ASSIGN assignment_expression   { BUILD($$, ctx.makeCompoundAssignment(N($1), N($3), OperatorType::modulo)); markAssigned(ctx, $$, true); }
  | unary_expression AND_ASSIGN assignment_expression   { BUILD($$, ctx.makeCompoundAssignment(N($1), N($3), OperatorType::bitAnd)); markAssigned(ctx, $$, true); }
  | unary_expression XOR_ASSIGN assignment_expression   { BUILD($$, ctx.makeCompoundAssignment(N($1), N($3), OperatorType::bitXor)); markAssigned(ctx, $$, true); }
  | unary_expression OR_ASSIGN assignment_expression    { BUILD($$, ctx.makeCompoundAssignment(N($1), N($3), OperatorType::bitOr)); markAssigned(ctx, $$, true); }
  | unary_expression LSH_ASSIGN assignment_expression   { BUILD($$, ctx.makeCompoundAssignment(N($1), N($3), OperatorType::shiftLeft)); markAssigned(ctx, $$, true); }
  | unary_expression RSH_ASSIGN assignment_expression   { BUILD($$, ctx.makeCompoundAssignment(N($1), N($3), OperatorType::shiftRight)); markAssigned(ctx, $$, true); }
  ;

expression
  : assignment_expression   { $$ = $1; }
  ;

constant_expression
  : conditional_expression  { $$ = $1; }
  ;

declaration
  : type_specifier init_declarator_list ';' { BUILD($$, ctx.applyDeclaredType(N($2), $1.type)); }
  ;

init_declarator_list
  : init_declarator                           { $$ = $1; }
  | init_declarator_list ',' init_declarator  { BUILD($$, ctx.appendToList(ExpressionType::eDECLLIST, N($1), N($3))); }
  ;

init_declarator
  : declarator                  { $$ = $1; }
  | declarator '=' initializer  { BUILD($$, ctx.makeOperator(N($1), N($3), OperatorType::assign)); markAssigned(ctx, $$, false); }
  ;

type_specifier
  : KW_VOID     { $$ = ctx.typeKeyword(VarType::void_); }
  | KW_VAR      { $$ = ctx.typeKeyword(VarType::var); }
  | KW_STRING   { $$ = ctx.typeKeyword(VarType::string); }
  | KW_CONST    { $$ = ctx.typeKeyword(VarType::const_); }
  | KW_CVAR     { $$ = ctx.typeKeyword(VarType::cvar); }
  | KW_WAVE     { $$ = ctx.typeKeyword(VarType::wave); }
  ;

declarator
  : identifier                              { $$ = $1; }
  | declarator '[' constant_expression ']'  { BUILD($$, ctx.makeArray(N($1), N($3))); }
  | declarator '[' ']'                      { BUILD($$, ctx.makeArray(N($1), nullptr)); }
  ;

function_declarator
  : declarator '(' parameter_list ')'   { BUILD($$, ctx.makeCall(N($1), N($3))); }
  | declarator '(' ')'                  { BUILD($$, ctx.makeCall(N($1), nullptr)); }
  ;

parameter_list
  : parameter_declaration                     { $$ = $1; }
  | parameter_list ',' parameter_declaration  { BUILD($$, ctx.appendToList(ExpressionType::ePARAMLIST, N($1), N($3))); }
  ;

parameter_declaration
  : type_specifier declarator   { BUILD($$, ctx.applyDeclaredType(N($2), $1.type)); }
  | type_specifier              { BUILD($$, ctx.makeVariableType($1)); }
  ;

identifier
  : IDENTIFIER  { BUILD($$, ctx.makeVariable(lexer.text($1))); }
  ;

initializer
  : assignment_expression   { $$ = $1; }
  ;

statement
  : labeled_statement   { $$ = $1; }
  | unlabeled_statement { $$ = $1; }
  ;

unlabeled_statement
  : compound_statement      { $$ = $1; }
  | expression_statement    { $$ = $1; }
  | selection_statement     { $$ = $1; }
  | iteration_statement     { $$ = $1; }
  | jump_statement          { $$ = $1; }
  ;

labeled_statement
  : KW_CASE constant_expression ':' unlabeled_statement { BUILD($$, ctx.makeCase(N($2), N($4))); }
  | KW_DEFAULT ':' unlabeled_statement                  { BUILD($$, ctx.makeCase(nullptr, N($3))); }
  | KW_CASE constant_expression ':'                     { BUILD($$, ctx.makeCase(N($2), nullptr)); }
  | KW_DEFAULT ':'                                      { BUILD($$, ctx.makeCase(nullptr, nullptr)); }
  ;

compound_statement
  : '{' '}'                 { $$ = ParseContext::kNoNode; }
  | '{' compound_body '}'   { $$ = $2; }
  ;

compound_body
  : declaration                 { $$ = $1; }
  | statement                   { $$ = $1; }
  | compound_body declaration   { BUILD($$, ctx.appendToList(ExpressionType::eSTMTLIST, N($1), N($2))); }
  | compound_body statement     { BUILD($$, ctx.appendToList(ExpressionType::eSTMTLIST, N($1), N($2))); }
  ;

statement_list
  : statement                   { $$ = $1; }
  | statement_list statement    { BUILD($$, ctx.appendToList(ExpressionType::eSTMTLIST, N($1), N($2))); }
  ;

expression_statement
  : ';'             { $$ = ParseContext::kNoNode; }
  | expression ';'  { $$ = $1; }
  ;

selection_statement
  : KW_IF '(' expression ')' statement                      { BUILD($$, ctx.makeIf(N($3), N($5))); }
  | KW_IF '(' expression ')' statement KW_ELSE statement    { BUILD($$, ctx.makeIfElse(N($3), N($5), N($7))); }
  | KW_SWITCH '(' expression ')' compound_statement         { BUILD($$, ctx.makeSwitch(N($3), N($5))); }
  ;

iteration_statement
  : KW_WHILE '(' expression ')' statement                                           { BUILD($$, ctx.makeWhile(N($3), N($5))); }
  | KW_DO statement KW_WHILE '(' expression ')' ';'                                 { BUILD($$, ctx.makeDoWhile(N($5), N($2))); }
  | KW_FOR '(' declaration expression_statement ')' statement                       { BUILD($$, ctx.makeFor(N($3), N($4), nullptr, N($6))); }
  | KW_FOR '(' expression_statement expression_statement ')' statement              { BUILD($$, ctx.makeFor(N($3), N($4), nullptr, N($6))); }
  | KW_FOR '(' declaration expression_statement expression ')' statement            { BUILD($$, ctx.makeFor(N($3), N($4), N($5), N($7))); }
  | KW_FOR '(' expression_statement expression_statement expression ')' statement   { BUILD($$, ctx.makeFor(N($3), N($4), N($5), N($7))); }
  | KW_REPEAT '(' expression ')' statement                                          { BUILD($$, ctx.makeRepeat(N($3), N($5))); }
  ;

jump_statement
  : KW_CONTINUE ';'             { BUILD($$, ctx.makeCommand(CommandType::eCONTINUE)); }
  | KW_BREAK ';'                { BUILD($$, ctx.makeCommand(CommandType::eBREAK)); }
  | KW_RETURN ';'               { BUILD($$, ctx.makeCommand(CommandType::eRETURN)); }
  | KW_RETURN expression ';'    { BUILD($$, ctx.makeCommand(CommandType::eRETURN, N($2))); }
  ;

translation_unit
  : %empty                      { $$ = ParseContext::kNoNode; }
  | external_declaration_list   { $$ = $1; *root = $1; }
  ;

external_declaration_list
  : external_declaration                            { $$ = $1; }
  | external_declaration_list external_declaration  { BUILD($$, ctx.appendToList(ExpressionType::eSTMTLIST, N($1), N($2))); }
  ;

external_declaration
  : function_definition { $$ = $1; }
  | declaration         { $$ = $1; }
  | statement_list      { $$ = $1; }
  ;

function_definition
  : type_specifier function_declarator compound_statement   { BUILD($$, ctx.makeFunction(N($2), N($3), ctx.makeVariableType($1))); }
  ;

%%

namespace {

const char* symbolName(yysymbol_kind_t symbol) {
  if (symbol == YYSYMBOL_YYEOF) return "$end";
  if (symbol == YYSYMBOL_YYUNDEF) return "$undefined";
  return yysymbol_name(symbol);
}

}  // namespace

// The first syntax error of a program, with the tokens the parser would have taken there in
// the order of the terminal numbers.
static int yyreport_syntax_error(const yypcontext_t* context, ParseContext& ctx, Lexer&,
                                 ParseContext::NodeHandle*) {
  std::string message;
  const yysymbol_kind_t unexpected = yypcontext_token(context);
  if (unexpected == YYSYMBOL_YYEMPTY) {
    message = orvane::sequencer::syntaxErrorMessage(std::nullopt, {});
  } else {
    yysymbol_kind_t expected[YYNTOKENS];
    const int count = yypcontext_expected_tokens(context, expected, YYNTOKENS);
    std::vector<std::string_view> names;
    for (int i = 0; i < count; ++i) names.emplace_back(symbolName(expected[i]));
    message = orvane::sequencer::syntaxErrorMessage(symbolName(unexpected), names);
  }
  ctx.shielded([&] { ctx.reportMessage(message); });
  ctx.setError();
  return 0;
}

namespace orvane::sequencer {

std::string tokenName(int code) {
  if (code < 0) return symbolName(YYSYMBOL_YYUNDEF);
  return symbolName(YYTRANSLATE(code));
}

std::shared_ptr<Expression> parseProgram(ParseContext& context, std::string_view source) {
  context.reset();
  ParseContext::NodeHandle root = ParseContext::kNoNode;
  std::shared_ptr<Expression> tree;
  {
    Lexer lexer(context, source);
    wavik_parse(context, lexer, &root);
    tree = context.share(root);
    context.releaseNodes();
  }
  try {
    context.rethrowFailure();
  } catch (const LexerFailure&) {
    throw CompilerException("Lexer error while parsing sequence");
  }
  if (context.hasError()) throw CompilerException("Syntax error while parsing sequence");
  return tree;
}

std::vector<std::string> splitSourceLines(std::string_view source) {
  std::vector<std::string> lines;
  while (!source.empty()) {
    const auto end = source.find('\n');
    lines.emplace_back(source.substr(0, end));
    if (end == std::string_view::npos) break;
    source.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace orvane::sequencer

// Syntax errors: the language's message texts with the line and column they are reported at.
#include <gtest/gtest.h>

#include "compile_helpers.h"

namespace {

// One refused source with the single error expected for it. Many rows have a near twin among the
// accepted sources further down, and the two together fix where a rule ends: `1e5` is refused but
// `1.0e5` is taken, `018` is refused but `08` is taken. When one side changes, look for the other.
struct ErrorCase {
  // Becomes a std::string at the call, so the text ends at its first zero byte. Other control
  // characters can be embedded, as the row with \x01 does.
  const char* source;
  // Compared in full, with its spelling and any detail filled in, such as the name in "invalid
  // constant [E2.B]". Rewording a message in the compiler breaks its rows here.
  const char* message;
  int line;
  int column;
};

// Columns count the characters consumed on the line when the error is raised: the scanner
// has read the token after the offending one. After a newline counting restarts at 1.
const ErrorCase kErrorCases[] = {
    // scanner
    {"local s = \"\\q\";", "unrecognised escaper char", 1, 12},
    {"local s = \"abc", "unfinished string", 1, 14},
    {"local s = \"ab\ncd\";", "newline in a constant", 1, 13},
    {"local c = '';", "empty constant", 1, 12},
    {"local c = 'ab';", "constant too long", 1, 14},
    {"local s = \"\\x\";", "hexadecimal number expected", 1, 13},
    {"local s = @abc;", "string expected", 1, 11},
    {"local f = @(x) x + 1;", "string expected", 1, 11},
    {"local x = 1e5;", "invalid numeric format", 1, 11},
    {"local x = 1.5e;", "exponent expected", 1, 14},
    {"local x = 018;", "invalid octal number", 1, 12},
    {"local x = 0x123456789;", "too many digits for an Hex number", 1, 21},
    {"/* never closed", "missing \"*/\" in comment", 1, 15},
    {"local x = 1 .. 2;", "invalid token '..'", 1, 14},
    {"local x = 1;\nx = \x01;", "unexpected character(control)", 2, 5},
    // parser
    {"return 1 +;", "expression expected", 1, 11},
    {"local = 5;", "expected 'IDENTIFIER'", 1, 7},
    {"if (x) {", "expression expected", 1, 8},
    {"x = = 2;", "expression expected", 1, 5},
    {"function(a,) {}", "expected 'IDENTIFIER'", 1, 9},
    {"foo(1,);", "expression expected, found ')'", 1, 7},
    {"class { }", "invalid class name", 1, 9},
    {"local x = [1, 2;", "expression expected", 1, 16},
    {"# comment\nlocal x = 1;", "expression expected", 1, 1},
    {"local x = 1 <=> 2;", "expression expected", 1, 15},
    {"local x = 1; x |= 2;", "expression expected", 1, 17},
    {"local x = .5;", "expression expected", 1, 11},
    {"1 = 2;", "can't assign expression", 1, 3},
    {"local l = 1; l <- 2;", "can't 'create' a local slot", 1, 20},
    {"local l = {}\ndelete l;", "cannot delete a local", 2, 10},
    {"delete 5;", "can't delete an expression", 1, 9},
    {"break;", "'break' has to be in a loop block", 1, 5},
    {"continue;", "'continue' has to be in a loop block", 1, 8},
    {"function f(a = 1, b) {}", "expected '='", 1, 20},
    {"function f(a = 1, ...) {}", "function with default parameters cannot have variable number of parameters", 1, 21},
    {"function f(a b) {}", "expected ')' or ','", 1, 14},
    {"function f(...) : (a b) {}", "expected ')' or ','", 1, 22},
    {"local a = 1; local f = function() : (a) { a = 2; }", "free variables cannot be modified", 1, 48},
    {"local t1 = {}; t1.x <- 1;", "end of statement expected (; or lf)", 1, 17},
    {"if (1) {}; local y = 1;", "end of statement expected (; or lf)", 1, 16},
    {"if (1) {} else {}; local y = 1;", "end of statement expected (; or lf)", 1, 24},
    {"if (1) x = 1 local y = 1;", "end of statement expected (; or lf)", 1, 18},
    {"if (1) {} else x = 1 local y = 1;", "end of statement expected (; or lf)", 1, 26},
    {"local x = 1; if (x) x = 2; x = 3;", "end of statement expected (; or lf)", 1, 28},
    {"const K1 = 1; local y = K1;", "end of statement expected (; or lf)", 1, 19},
    {"local a2 = [1]\n[0]", "cannot brake deref/or comma needed after [exp]=exp slot declaration", 2, 2},
    {"local function f() {}", "expected 'IDENTIFIER'", 1, 14},
    {"local t = {};\nt.x.parent = 1;", "parent cannot be set", 2, 13},
    {"local c = 1;\nclass c {}", "cannot create a class in a local with the syntax(class <local>)", 2, 10},
    {"try {} catch {}", "expected '('", 1, 14},
    {"try {}\nfoo();", "expected 'catch'", 2, 4},
    {"foreach (a, b c) {}", "expected 'in'", 1, 15},
    {"do {} until (1);", "expected 'while'", 1, 11},
    {"local x = a b;", "end of statement expected (; or lf)", 1, 13},
    // a postfix ++/-- only follows a variable or a field; after anything else it is left over
    {"1++;", "end of statement expected (; or lf)", 1, 3},
    {"local x = foo()--;", "end of statement expected (; or lf)", 1, 17},
    {"local a = 1;\n(a)++;", "end of statement expected (; or lf)", 2, 6},
    {"local x = vargv[0]++;", "end of statement expected (; or lf)", 1, 20},
    {"return \"s\"++;", "end of statement expected (; or lf)", 1, 12},
    {"delete 1++;", "can't delete an expression", 1, 10},
    {"foo(1++);", "expression expected", 1, 8},
    {"local a = [null++];", "expression expected", 1, 18},
    {"if (true++) {}", "expected ')'", 1, 10},
    // constants
    {"const K = 1;\nK = 2;", "free variables cannot be modified", 2, 7},
    {"const NEG = -1;", "scalar expected : integer,float or string", 1, 13},
    {"const E = 1 + 1;", "end of statement expected (; or lf)", 1, 13},
    {"enum E2 { A }\nlocal x = E2.B;", "invalid constant [E2.B]", 2, 16},
    {"enum E3 { A }\nlocal x = E3;", "expected '.'", 2, 14},
    {"enum E4 { A = -1 }", "scalar expected : integer,float or string", 1, 15},
};

// The checks are all EXPECT, so a wrong row does not hide the ones after it, and the source
// printed with a failure identifies the row.
TEST(CompilerErrors, MessagesLinesAndColumns) {
  for (const ErrorCase& c : kErrorCases) {
    // No constant table is passed, so a `const` or `enum` in one row cannot reach another, and the
    // order of the rows does not matter.
    sqctest::Compiled r = sqctest::CompileText(c.source);
    // If a source compiles after all, the comparisons below will most likely fail as well; this
    // failure is the one to read first.
    EXPECT_FALSE(r.ok) << c.source;
    EXPECT_EQ(r.error.message, c.message) << c.source;
    EXPECT_EQ(r.error.line, c.line) << c.source;
    EXPECT_EQ(r.error.column, c.column) << c.source;
    EXPECT_EQ(r.error.source, "test.nut");
  }
}

// The other side of the error table: sources close to a refused form that have to compile.
// Separators need the most care. At the top level `local t1 = {}; t1.x <- 1;` is refused on one
// line, yet it compiles with a line break after the semicolon or inside braces, and two `local`
// statements with number values may share a line.
TEST(CompilerErrors, AcceptsTheLanguageAsWritten) {
  // The short entries count too: the empty string and a run of bare semicolons are both complete
  // programs. A new entry should differ from a refused source in as little as possible, so that a
  // failure points to one rule.
  const char* const sources[] = {
      "local t1 = {};\nt1.x <- 1;",
      "{ local t1 = {}; t1.x <- 1; }",
      "function f() { local t = {}; t.x <- 1; }",
      "local x = 1.0e5; local y = 2.E5; local z = 1.;",
      "local x = 08;",
      "enum E5 { A, B, }\nreturn E5.B;",
      "local x = 'a' + '\\x41' + 0x7fffffff + 017;",
      "local s = @\"a \"\"quoted\"\" \\ word\nnext line\";",
      "local t = { a = 1 b = 2, [3] = 4, function f() {} };\nlocal arr = [1 2, 3];",
      "class A </ x = 1 /> { </ y = 2 /> static s = 1; constructor() {} function f() {} };",
      "local a = 1\n++a",
      "local t = {x = 1}, i = 0;\nt.x\n++i\nt.x\n--i",
      ";;;",
      "",
      // a statement that ends in '}' needs no separator before the next one on its line
      "local a = 0; if (a) { a = 1; } a = 2;",
      "local a = 0; if (a) { a = 1; } else { a = 2; } a = 3;",
      "local a = 0; if (a) a = 1; else { a = 2; } a = 3;",
      "local a = 0; if (a) { a = 1; } else if (a) { a = 2; } a = 3;",
      "local a = 0; if (a) a = {} a = 2;",
      "function f() { if (1) { return 1; } return 2; }",
      "function f() { local a = 0; if (a) { a = 1; } else { a = 2; } return a; } f();",
      "local a = 0; while (a < 3) { a++; } a = 1;",
      "function f() { return 1; } f();",
      // nor after a nested if that took its own ';' (at the top level a ';' then a statement
      // on the same line stays refused, see above)
      "function f(a) { if (a) print(1); else if (a) print(2); print(3); }",
      "function f(a) { if (a) if (a) print(1); else print(2); print(3); }",
      "function f(a) { if (a) if (a) print(1); print(3); }",
      "function f(a) { if (a) if (a) print(1);; print(3); }",
  };
  for (const char* s : sources) {
    // Only acceptance is checked, not the generated code. For `t.x` followed by `++i` on the next
    // line, this shows that the text parses but not which operand the increment was applied to.
    sqctest::Compiled r = sqctest::CompileText(s);
    // The position printed on failure follows the counting of the error table, so on later lines
    // the column is one more than the characters consumed.
    EXPECT_TRUE(r.ok) << s << ": " << r.error.message << " at " << r.error.line << ":" << r.error.column;
  }
}

}  // namespace

// The regular expression engine on its own: the matching rules scripts rely on (no
// backtracking into repeats, committed alternation, captures) and the compile errors.
#include <gtest/gtest.h>

#include <string>

#include "squirrel/stdlib/sqstdstring.h"

namespace {

struct Rex {
  explicit Rex(const char* pattern) { rex = sqstd_rex_compile(pattern, &error); }
  ~Rex() {
    if (rex) sqstd_rex_free(rex);
  }
  std::string Search(const char* text) {
    const char* b;
    const char* e;
    if (!sqstd_rex_search(rex, text, &b, &e)) return "null";
    return std::to_string(b - text) + "-" + std::to_string(e - text);
  }
  // Captures as the string library reports them: empty ones read 0-0.
  std::string Captures(const char* text) {
    const char* b;
    const char* e;
    if (!sqstd_rex_search(rex, text, &b, &e)) return "null";
    std::string out;
    for (SQInteger i = 0; i < sqstd_rex_getsubexpcount(rex); ++i) {
      SQRexMatch m;
      sqstd_rex_getsubexp(rex, i, &m);
      long begin = m.len > 0 ? long(m.begin - text) : 0, end = m.len > 0 ? begin + long(m.len) : 0;
      out += "(" + std::to_string(begin) + "," + std::to_string(end) + ")";
    }
    return out;
  }
  SQRex* rex = nullptr;
  const char* error = nullptr;
};

TEST(Rex, MatchesAsTheOriginalEngine) {
  struct Case { const char* pattern; const char* text; bool match; const char* search; const char* captures; } cases[] = {
      {"abc", "xabcx", false, "1-4", "(1,4)"},
      {"^ab", "cab", false, "null", "null"},
      {"ab$", "xab", false, "1-3", "(1,3)"},
      {"\\d{2,3}", "1234", false, "0-3", "(0,3)"},
      {"x\\d{0,2}y", "x123y", false, "null", "null"},
      {"[a-cx-z]+", "abxyz", true, "0-5", "(0,5)"},
      {"[^0-9]+", "abc1", false, "0-3", "(0,3)"},
      {"(cat|dog)s?", "dogs", true, "0-4", "(0,4)(0,3)"},
      {"(ab)+", "ababab", true, "0-6", "(0,6)(0,2)"},
      {"(a)(b)?(c)", "ac", true, "0-2", "(0,2)(0,1)(0,0)(1,2)"},
      {"\\s*\\S+\\s*", "  word  ", true, "0-8", "(0,8)"},
      {"\\a+\\A", "abc1", true, "0-4", "(0,4)"},
      // No backtracking: a repeat stops where its successor matches; alternation commits.
      {"a*a", "aaa", false, "0-2", "(0,2)"},
      {"a*ab", "aaab", false, "1-4", "(1,4)"},
      {"(a|ab)c", "abc", false, "null", "null"},
      {"(ab|a)c", "abc", true, "0-3", "(0,3)(0,2)"},
      {"x*", "xyz", false, "0-1", "(0,1)"},
      // Edge cases: empty text, end anchors, bytes >= 0x80 belong to no class.
      {"x*", "", true, "0-0", "(0,0)"},
      {"a", "", false, "null", "null"},
      {"\\W\\D", "\x82\xA0", true, "0-2", "(0,2)"},
      {"(a*)*b", "b", true, "0-1", "(0,1)(0,0)"},
      // Word boundaries as the engine finds them: at a start or end next to a non-space, and
      // inside the text where the byte at the position and the next one differ in being spaces
      // (one byte before the change).
      {"\\bab", "x ab", false, "null", "null"},
      {"\\bb", "a b", false, "null", "null"},
      {"\\b\\s\\w", " ab", false, "0-2", "(0,2)"},
      {"\\b\\w", " ab", false, "null", "null"},
      {"\\w+\\b", "ab cd", false, "0-1", "(0,1)"},
      {"a\\b", "xa b", false, "1-2", "(1,2)"},
      {"\\b", "", true, "0-0", "(0,0)"},
      {"b\\b", "ab", false, "1-2", "(1,2)"},
      {"a\\B", "ab a", false, "null", "null"},
      {"a\\B", "aab", false, "0-1", "(0,1)"},
      // A '-' after a class member always starts a range; escapes end ranges as plain letters.
      {"[a-]x]+", "b]xx", false, "2-4", "(2,4)"},
      {"[a-\\d]", "c", true, "0-1", "(0,1)"},
      {"[-a]+", "a-b", false, "0-2", "(0,2)"},
      {"[a-b-]+", "ab-]", false, "0-3", "(0,3)"},
  };
  for (const auto& c : cases) {
    Rex r(c.pattern);
    ASSERT_NE(r.rex, nullptr) << c.pattern << ": " << r.error;
    EXPECT_EQ(bool(sqstd_rex_match(r.rex, c.text)), c.match) << c.pattern << " ~ " << c.text;
    EXPECT_EQ(r.Search(c.text), c.search) << c.pattern << " ~ " << c.text;
    EXPECT_EQ(r.Captures(c.text), c.captures) << c.pattern << " ~ " << c.text;
  }
}

TEST(Rex, CompileErrors) {
  struct Case { const char* pattern; const char* error; } cases[] = {
      {"(abc", "expected paren"}, {"[]", "empty class"}, {"a{x}", "number expected"},
      {"a{2", ", or } expected"}, {"abc)", "unexpected character"}, {"(?x)", "expected paren"},
      {"a\\", "letter expected"}, {"a|", "letter expected"}, {"[a-", "invalid range"},
      {"[\\d-z]", "cannot use character classes in ranges"}, {"a{70000}", "overflow in numeric constant"},
      {"[abc", "expected paren"}, {"[a-]", "expected paren"}, {"[\\d-]", "cannot use character classes in ranges"},
      {"a\tb", "letter expected"}, {"[a\n]", "letter expected"}, {"[a-\x1F]", "letter expected"},
  };
  for (const auto& c : cases) {
    Rex r(c.pattern);
    EXPECT_EQ(r.rex, nullptr) << c.pattern;
    if (!r.rex) {
      EXPECT_STREQ(r.error, c.error) << c.pattern;
    }
  }
  // A capture from an earlier text never shows in the next one.
  Rex alt("c|(a)x|ab");
  ASSERT_NE(alt.rex, nullptr);
  EXPECT_EQ(alt.Captures("ab"), "(0,2)(0,1)");  // left by the failed first branch, as always
  EXPECT_EQ(alt.Captures("c"), "(0,1)(0,0)");

  // Deep nesting is refused rather than exhausting the stack; long chains match or fail.
  std::string deep(5000, '(');
  deep += "a" + std::string(5000, ')');
  Rex nested(deep.c_str());
  EXPECT_EQ(nested.rex, nullptr);
  std::string chain;
  for (int i = 0; i < 20000; ++i) chain += "a?";
  Rex repeats(chain.c_str());
  ASSERT_NE(repeats.rex, nullptr);
  repeats.Search("aaaa");
  std::string plus;
  for (int i = 0; i < 6000; ++i) plus += "a+";
  Rex chained(plus.c_str());
  ASSERT_NE(chained.rex, nullptr);
  EXPECT_NE(chained.Search(std::string(7000, 'a').c_str()), "");  // returns, whatever it finds
  // Bytes outside ASCII are literals.
  Rex japanese("\x93\xfa\x8c\xea+");
  ASSERT_NE(japanese.rex, nullptr) << japanese.error;
  EXPECT_EQ(japanese.Search("x\x93\xfa\x8c\xea\xea"), "1-6");

  // The range check compares the start's node number with the end byte.
  Rex lateRange((std::string(47, 'x') + "[a-0]").c_str());
  EXPECT_EQ(lateRange.rex, nullptr);
  if (!lateRange.rex) {
    EXPECT_STREQ(lateRange.error, "invalid range");
  }
  Rex earlyRange((std::string(46, 'x') + "[a-0]").c_str());
  EXPECT_NE(earlyRange.rex, nullptr);

  Rex reversed("[z-a]");
  ASSERT_NE(reversed.rex, nullptr);
  EXPECT_EQ(reversed.Search("abz"), "null");
}

}  // namespace

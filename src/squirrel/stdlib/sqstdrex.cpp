// The string library's regular expressions: a small matcher that never backtracks. A greedy
// repeat takes its element as often as it matches but stops as soon as the element after it
// would match (once its minimum count is reached); an alternation commits to the first
// branch that matches; each start position is tried in turn. Scripts written against the
// original engine depend on exactly these results, so the matcher keeps its node structure.
#include <cctype>
#include <string>
#include <vector>

#include "squirrel/stdlib/sqstdstring.h"

namespace {

enum NodeType {
  kChar,      // left = the byte (as a signed char)
  kAny,       // .
  kClass,     // [...]: left = first member, members linked by next
  kNotClass,  // [^...]
  kCharClass, // \d and friends: left = the class letter
  kRange,     // class member a-z: left, right
  kBol,       // ^
  kEol,       // $
  kGroup,     // (...): left = first node of the list, right = capture index
  kNoCapture, // (?:...)
  kOr,        // left | right
  kGreedy,    // left = element, right = min << 16 | max (0xFFFF = no limit)
  kWordBoundary,  // \b or \B: left = 'b' or 'B'
};

constexpr int kUnbounded = 0xFFFF;
constexpr int kMaxNesting = 1000;
constexpr int kMaxDepth = 10000;

struct Node {
  NodeType type;
  int left = -1;
  int right = -1;
  int next = -1;
};

struct RexError {
  const char* message;
};

bool IsSpace(int c) { return c >= 0 && c < 0x80 && std::isspace(c); }

// The C-locale character classes; bytes >= 0x80 belong to none of them.
bool MatchCharClass(int cls, unsigned char c) {
  bool ascii = c < 0x80;
  switch (cls) {
    case 'a': return ascii && std::isalpha(c);
    case 'A': return !(ascii && std::isalpha(c));
    case 'w': return (ascii && std::isalnum(c)) || c == '_';
    case 'W': return !((ascii && std::isalnum(c)) || c == '_');
    case 's': return ascii && std::isspace(c);
    case 'S': return !(ascii && std::isspace(c));
    case 'd': return ascii && std::isdigit(c);
    case 'D': return !(ascii && std::isdigit(c));
    case 'x': return ascii && std::isxdigit(c);
    case 'X': return !(ascii && std::isxdigit(c));
    case 'c': return ascii && std::iscntrl(c);
    case 'C': return !(ascii && std::iscntrl(c));
    case 'p': return ascii && std::ispunct(c);
    case 'P': return !(ascii && std::ispunct(c));
    case 'l': return ascii && std::islower(c);
    case 'u': return ascii && std::isupper(c);
    default: return false;
  }
}

}  // namespace

struct SQRex {
  std::vector<Node> nodes;
  std::vector<SQRexMatch> matches;
  int subexpCount = 0;
  // Matching state.
  const char* bol = nullptr;
  const char* eol = nullptr;
  int currentSubexp = 0;
  // Parsing state.
  const char* p = nullptr;
  int nesting = 0;
  // Depth of MatchNode calls: nested groups and chains of repeats recurse. A match that would
  // go deeper fails instead of exhausting the stack.
  int depth = 0;

  // Captures left by one start position stay visible to the next, as the engine always kept
  // them; a new text starts clean, so no capture points into a text that is gone.
  void ResetCaptures() { matches.assign(subexpCount, SQRexMatch{nullptr, 0}); }

  int NewNode(NodeType type) {
    Node n;
    n.type = type;
    if (type == kGroup) n.right = subexpCount++;
    nodes.push_back(n);
    return int(nodes.size()) - 1;
  }

  void Expect(char c) {
    if (*p != c) throw RexError{"expected paren"};
    ++p;
  }

  // A literal, an escape, or (outside classes) a word boundary.
  int ParseChar(bool inClass) {
    if (*p == '\\') {
      ++p;
      char c = *p;
      switch (c) {
        case 'n': ++p; return CharNode('\n');
        case 't': ++p; return CharNode('\t');
        case 'r': ++p; return CharNode('\r');
        case 'f': ++p; return CharNode('\f');
        case 'v': ++p; return CharNode('\v');
        case 'a': case 'A': case 'w': case 'W': case 's': case 'S': case 'd': case 'D':
        case 'x': case 'X': case 'c': case 'C': case 'p': case 'P': case 'l': case 'u': {
          ++p;
          int n = NewNode(kCharClass);
          nodes[n].left = c;
          return n;
        }
        case 'b': case 'B':
          if (!inClass) {
            ++p;
            int n = NewNode(kWordBoundary);
            nodes[n].left = c;
            return n;
          }
          ++p;
          return CharNode(c);
        case '\0': throw RexError{"letter expected"};
        default: ++p; return CharNode(c);
      }
    }
    return CharNode(Literal());
  }

  // An unescaped byte of the pattern: control characters and the end are not letters. Bytes
  // >= 0x80 (code page 932 lead and trail bytes) are literals.
  char Literal() {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) throw RexError{"letter expected"};
    ++p;
    return static_cast<char>(c);
  }

  // The end of a range: one byte, escapes read as the letter they name.
  int RangeEnd() {
    if (*p == '\\') {
      ++p;
      switch (*p) {
        case 'v': ++p; return '\v';
        case 'n': ++p; return '\n';
        case 't': ++p; return '\t';
        case 'r': ++p; return '\r';
        case 'f': ++p; return '\f';
        case '\0': throw RexError{"letter expected"};
        default: return static_cast<signed char>(*p++);
      }
    }
    return static_cast<signed char>(Literal());
  }

  int CharNode(char c) {
    int n = NewNode(kChar);
    nodes[n].left = static_cast<signed char>(c);
    return n;
  }

  // Members are read one ahead: a '-' after a member makes it the start of a range, whatever
  // follows ("[a-]" is the range a to ']'). The range check compares the start's node number
  // with the end byte, as the engine always did: a reversed range is accepted (and matches
  // nothing), but a pattern whose range starts at a node numbered above the end byte, or a
  // range with no end, is "invalid range".
  int ParseClass() {
    int cls = NewNode(kClass);
    if (*p == '^') {
      nodes[cls].type = kNotClass;
      ++p;
    }
    if (*p == ']') throw RexError{"empty class"};
    int last = -1;
    int first = -1;
    auto append = [&](int n) {
      if (last == -1) nodes[cls].left = n; else nodes[last].next = n;
      last = n;
    };
    while (*p != ']' && *p != '\0') {
      if (*p == '-' && first != -1) {
        ++p;
        int range = NewNode(kRange);
        if (first > static_cast<signed char>(*p)) throw RexError{"invalid range"};
        if (nodes[first].type == kCharClass) throw RexError{"cannot use character classes in ranges"};
        nodes[range].left = nodes[first].left;
        nodes[range].right = RangeEnd();
        append(range);
        first = -1;
      } else {
        if (first != -1) append(first);
        first = ParseChar(true);
      }
    }
    if (first != -1) append(first);
    return cls;
  }

  int ParseNumber() {
    int value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      value = value * 10 + (*p++ - '0');
      if (value > 0xFFFF) throw RexError{"overflow in numeric constant"};
    }
    return value;
  }

  int ParseElement() {
    int ret;
    switch (*p) {
      case '(': {
        ++p;
        if (*p == '?') {
          ++p;
          Expect(':');
          ret = NewNode(kNoCapture);
        } else {
          ret = NewNode(kGroup);
        }
        int list = ParseList();
        nodes[ret].left = list;
        Expect(')');
        break;
      }
      case '[':
        ++p;
        ret = ParseClass();
        Expect(']');
        break;
      case '$': ++p; ret = NewNode(kEol); break;
      case '.': ++p; ret = NewNode(kAny); break;
      default: ret = ParseChar(false); break;
    }
    int min = 0, max = 0;
    bool greedy = true;
    switch (*p) {
      case '*': min = 0; max = kUnbounded; ++p; break;
      case '+': min = 1; max = kUnbounded; ++p; break;
      case '?': min = 0; max = 1; ++p; break;
      case '{':
        ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) throw RexError{"number expected"};
        min = ParseNumber();
        if (*p == '}') {
          max = min;
          ++p;
        } else if (*p == ',') {
          ++p;
          max = kUnbounded;
          if (std::isdigit(static_cast<unsigned char>(*p))) max = ParseNumber();
          Expect('}');
        } else {
          throw RexError{", or } expected"};
        }
        break;
      default: greedy = false; break;
    }
    if (greedy) {
      int g = NewNode(kGreedy);
      nodes[g].left = ret;
      nodes[g].right = min << 16 | max;
      ret = g;
    }
    return ret;
  }

  // Elements up to the end of the alternative, linked by next.
  int ParseSequence() {
    int first = ParseElement();
    int last = first;
    while (*p != '|' && *p != ')' && *p != '*' && *p != '+' && *p != '\0') {
      int e = ParseElement();
      nodes[last].next = e;
      last = e;
    }
    return first;
  }

  int ParseList() {
    // Groups nest by recursion; a pattern may not nest them deep enough to exhaust the stack.
    if (++nesting > kMaxNesting) throw RexError{"expected paren"};
    int ret = -1;
    if (*p == '^') {
      ++p;
      ret = NewNode(kBol);
    }
    int e = ParseSequence();
    if (ret != -1) nodes[ret].next = e; else ret = e;
    if (*p == '|') {
      ++p;
      int alt = NewNode(kOr);
      nodes[alt].left = ret;
      int right = ParseList();
      nodes[alt].right = right;
      ret = alt;
    }
    --nesting;
    return ret;
  }

  bool InClass(int member, char ch) {
    int c = static_cast<signed char>(ch);
    for (; member != -1; member = nodes[member].next) {
      const Node& n = nodes[member];
      switch (n.type) {
        case kRange: if (c >= n.left && c <= n.right) return true; break;
        case kCharClass: if (MatchCharClass(n.left, static_cast<unsigned char>(ch))) return true; break;
        default: if (c == n.left) return true; break;
      }
    }
    return false;
  }

  const Node* NodeOrNull(int i) { return i != -1 ? &nodes[i] : nullptr; }

  // Matches one node at str; `next` is what follows it, used by greedy repeats to stop.
  const char* MatchNode(const Node* node, const char* str, const Node* next) {
    if (depth >= kMaxDepth) return nullptr;
    ++depth;
    const char* r = MatchOne(node, str, next);
    --depth;
    return r;
  }

  const char* MatchOne(const Node* node, const char* str, const Node* next) {
    switch (node->type) {
      case kGreedy: {
        int min = node->right >> 16, max = node->right & 0xFFFF, count = 0;
        const Node* stop = node->next != -1 ? &nodes[node->next] : next;
        const char* s = str;
        const char* good = str;
        while (max == kUnbounded || count < max) {
          const char* r = MatchNode(&nodes[node->left], s, stop);
          if (!r) break;
          ++count;
          bool advanced = r != s;
          s = good = r;
          if (stop && (stop->type != kGreedy || (stop->right >> 16) != 0)) {
            // A following repeat that may match nothing cannot stop this one.
            const Node* afterStop = stop->next != -1 ? &nodes[stop->next]
                                    : (next && next->next != -1 ? &nodes[next->next] : nullptr);
            if (MatchNode(stop, s, afterStop) && count >= min) break;
          }
          if (s >= eol) break;
          if (!advanced) {
            // An element matching nothing would match nothing forever.
            if (count < min) count = min;
            break;
          }
        }
        if (count >= min && (max == kUnbounded || count <= max)) return good;
        return nullptr;
      }
      case kOr: {
        for (int branch : {node->left, node->right}) {
          const char* s = str;
          int t = branch;
          while ((s = MatchNode(&nodes[t], s, nullptr))) {
            if (nodes[t].next == -1) return s;
            t = nodes[t].next;
          }
        }
        return nullptr;
      }
      case kGroup:
      case kNoCapture: {
        int n = node->left;
        const char* cur = str;
        int capture = -1;
        if (node->type == kGroup && node->right == currentSubexp) {
          capture = currentSubexp++;
          matches[capture].begin = cur;
        }
        for (;;) {
          const Node* subNext = nodes[n].next != -1 ? &nodes[nodes[n].next] : next;
          cur = MatchNode(&nodes[n], cur, subNext);
          if (!cur) {
            if (capture != -1) matches[capture] = SQRexMatch{nullptr, 0};
            return nullptr;
          }
          if (nodes[n].next == -1) break;
          n = nodes[n].next;
        }
        if (capture != -1) matches[capture].len = cur - matches[capture].begin;
        return cur;
      }
      case kWordBoundary: {
        // "Words" are runs of non-spaces. The engine finds a boundary at the start of a text
        // that begins with a word, at the end of one that ends with a word, and wherever the
        // byte at the position and the byte after it differ in being spaces: inside the text
        // it reports a boundary one byte before the change. Bytes past the end read as NUL.
        auto space = [&](const char* c) { return c < eol && IsSpace(static_cast<unsigned char>(*c)); };
        bool boundary = (str == bol && !space(str)) || (str == eol && str > bol && !space(str - 1)) ||
                        space(str) != space(str + 1);
        return (node->left == 'b') == boundary ? str : nullptr;
      }
      case kBol: return str == bol ? str : nullptr;
      case kEol: return str == eol ? str : nullptr;
      case kAny: return str < eol ? str + 1 : nullptr;
      case kClass:
      case kNotClass:
        if (str >= eol) return nullptr;
        return InClass(node->left, *str) == (node->type == kClass) ? str + 1 : nullptr;
      case kCharClass:
        if (str >= eol) return nullptr;
        return MatchCharClass(node->left, static_cast<unsigned char>(*str)) ? str + 1 : nullptr;
      case kChar:
        if (str >= eol || static_cast<signed char>(*str) != node->left) return nullptr;
        return str + 1;
      case kRange: return nullptr;
    }
    return nullptr;
  }
};

SQRex* sqstd_rex_compile(const SQChar* pattern, const SQChar** error) {
  auto* exp = new SQRex;
  exp->p = pattern ? pattern : "";
  try {
    int whole = exp->NewNode(kGroup);
    int list = exp->ParseList();
    exp->nodes[whole].left = list;
    if (*exp->p != '\0') throw RexError{"unexpected character"};
    exp->ResetCaptures();
  } catch (const RexError& e) {
    if (error) *error = e.message;
    delete exp;
    return nullptr;
  } catch (...) {  // out of memory: the caller's error
    delete exp;
    throw;
  }
  exp->p = nullptr;
  return exp;
}

void sqstd_rex_free(SQRex* exp) { delete exp; }

SQBool sqstd_rex_match(SQRex* exp, const SQChar* text) {
  exp->ResetCaptures();
  exp->bol = text;
  exp->eol = text + std::char_traits<char>::length(text);
  exp->currentSubexp = 0;
  const char* res = exp->MatchNode(&exp->nodes[0], text, nullptr);
  return res && res == exp->eol ? SQTrue : SQFalse;
}

SQBool sqstd_rex_searchrange(SQRex* exp, const SQChar* text_begin, const SQChar* text_end,
                             const SQChar** out_begin, const SQChar** out_end) {
  exp->ResetCaptures();
  exp->bol = text_begin;
  exp->eol = text_end;
  const char* start = text_begin;
  const char* cur = nullptr;
  // Every start position before the end; an empty text is tried once.
  do {
    exp->currentSubexp = 0;
    cur = exp->MatchNode(&exp->nodes[0], start, nullptr);
    if (cur) break;
    ++start;
  } while (start < text_end);
  if (!cur) return SQFalse;
  if (out_begin) *out_begin = start;
  if (out_end) *out_end = cur;
  return SQTrue;
}

SQBool sqstd_rex_search(SQRex* exp, const SQChar* text, const SQChar** out_begin, const SQChar** out_end) {
  return sqstd_rex_searchrange(exp, text, text + std::char_traits<char>::length(text), out_begin, out_end);
}

SQInteger sqstd_rex_getsubexpcount(SQRex* exp) { return exp->subexpCount; }

SQBool sqstd_rex_getsubexp(SQRex* exp, SQInteger n, SQRexMatch* subexp) {
  if (n < 0 || n >= exp->subexpCount) return SQFalse;
  *subexp = exp->matches[n];
  return SQTrue;
}

/*
 * Turns Squirrel source text into tokens, one per call to Lex, looking a single byte ahead. Lex
 * switches on the current byte and handles punctuation itself, while block comments, strings,
 * numbers and words go to the Read helpers, which leave the scanner on the first byte after what
 * they consumed. The text or value of a token lands in sValue, nValue or fValue and stays there
 * until a later token overwrites it, so a caller has to pick it up before scanning on. Malformed
 * input leaves by a thrown SyntaxError instead of a token.
 */
#include "squirrel/compiler/sqlexer.h"

#include <charconv>
#include <cstdlib>

namespace sqcompiler {
namespace {

// Character classes of the "C" locale on 8-bit chars; bytes >= 0x80 have no class.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctDigit(char c) { return c >= '0' && c <= '7'; }
bool IsXDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
bool IsControl(char c) { return (c >= 0 && c < 0x20) || c == 0x7F; }
int XDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

struct Keyword {
  const char* text;
  int32_t token;
};
// Searched from both sides: ReadId goes from spelling to token and TokenToString from token to
// spelling. The spellings are distinct, so the order of entries does not matter.
const Keyword kKeywords[] = {
    {"while", TK_WHILE},       {"do", TK_DO},           {"if", TK_IF},
    {"else", TK_ELSE},         {"break", TK_BREAK},     {"continue", TK_CONTINUE},
    {"return", TK_RETURN},     {"null", TK_NULL},       {"function", TK_FUNCTION},
    {"local", TK_LOCAL},       {"for", TK_FOR},         {"foreach", TK_FOREACH},
    {"in", TK_IN},             {"typeof", TK_TYPEOF},   {"delegate", TK_DELEGATE},
    {"delete", TK_DELETE},     {"try", TK_TRY},         {"catch", TK_CATCH},
    {"throw", TK_THROW},       {"clone", TK_CLONE},     {"yield", TK_YIELD},
    {"resume", TK_RESUME},     {"switch", TK_SWITCH},   {"case", TK_CASE},
    {"default", TK_DEFAULT},   {"this", TK_THIS},       {"parent", TK_PARENT},
    {"class", TK_CLASS},       {"extends", TK_EXTENDS}, {"constructor", TK_CONSTRUCTOR},
    {"instanceof", TK_INSTANCEOF}, {"vargc", TK_VARGC}, {"vargv", TK_VARGV},
    {"true", TK_TRUE},         {"false", TK_FALSE},     {"static", TK_STATIC},
    {"enum", TK_ENUM},         {"const", TK_CONST},
};

}  // namespace

// Loads the first byte so that Cur() is valid before the first Lex call. The text is kept by
// pointer, so the buffer must outlive the lexer.
CLexer::CLexer(const char* text, size_t size) : text_(text), size_(size) { Next(); }

void CLexer::Next() {
  // A NUL byte ends the source, as the end of the buffer does.
  cur_ = pos_ < size_ ? text_[pos_++] : 0;
  // Moving pos_ to the end makes the end of input stick: later calls yield 0 again even if bytes
  // follow the NUL.
  if (cur_ == 0) pos_ = size_;
}

const char* CLexer::TokenToString(int32_t token) {
  for (const Keyword& k : kKeywords)
    if (k.token == token) return k.text;
  return nullptr;
}

void CLexer::Error(const std::string& message) const {
  throw SyntaxError{message, currentLine, currentColumn};
}

// Lex ends here for real tokens, which shifts the old curToken into prevToken. At end of input it
// returns 0 directly, and both fields keep their values.
int32_t CLexer::Return(int32_t token) {
  prevToken = curToken;
  curToken = token;
  return token;
}

#define KN_NEXT() \
  do {            \
    Next();       \
    ++currentColumn; \
  } while (0)

int32_t CLexer::Lex() {
  // Taken before blanks are skipped, so after the call it holds the line on which the previous
  // scan stopped, not the line of the new token.
  lastTokenLine = currentLine;
  while (Cur() != 0) {
    switch (Cur()) {
      case '\t': case '\r': case ' ':
        KN_NEXT();
        continue;
      case '\n':
        ++currentLine;
        // A newline is recorded as if it were a token but is not returned. With a, newline, b,
        // curToken becomes '\n' here and Return then moves it to prevToken when b is scanned.
        prevToken = curToken;
        curToken = '\n';
        KN_NEXT();
        currentColumn = 1;
        continue;
      case '/':
        KN_NEXT();
        switch (Cur()) {
          case '*': KN_NEXT(); ReadBlockComment(); continue;
          case '/':
            // Stops on the newline without consuming it, so the '\n' case above still counts the
            // line and records the break.
            do { KN_NEXT(); } while (Cur() != '\n' && Cur() != 0);
            continue;
          case '=': KN_NEXT(); return Return(TK_DIVEQ);
          case '>': KN_NEXT(); return Return(TK_ATTR_CLOSE);
          default: return Return('/');
        }
      case '=':
        KN_NEXT();
        if (Cur() != '=') return Return('=');
        KN_NEXT();
        return Return(TK_EQ);
      case '<':
        KN_NEXT();
        if (Cur() == '=') { KN_NEXT(); return Return(TK_LE); }
        // The longest operator wins, whatever was meant: a<-1 scans as a, TK_NEWSLOT, 1 rather
        // than as a comparison with minus one.
        if (Cur() == '-') { KN_NEXT(); return Return(TK_NEWSLOT); }
        if (Cur() == '<') { KN_NEXT(); return Return(TK_SHIFTL); }
        if (Cur() == '/') { KN_NEXT(); return Return(TK_ATTR_OPEN); }
        return Return('<');
      case '>':
        KN_NEXT();
        if (Cur() == '=') { KN_NEXT(); return Return(TK_GE); }
        if (Cur() == '>') {
          KN_NEXT();
          if (Cur() == '>') { KN_NEXT(); return Return(TK_USHIFTR); }
          return Return(TK_SHIFTR);
        }
        return Return('>');
      case '!':
        KN_NEXT();
        if (Cur() != '=') return Return('!');
        KN_NEXT();
        return Return(TK_NE);
      case '@': {
        KN_NEXT();
        if (Cur() != '"') Error("string expected");
        int32_t t = ReadString('"', true);
        if (t != -1) return Return(t);
        Error("error parsing the string");
      }
      case '"': case '\'': {
        int32_t t = ReadString(Cur(), false);
        if (t != -1) return Return(t);
        Error("error parsing the string");
      }
      case '{': case '}': case '(': case ')': case '[': case ']': case ';': case ',':
      case '?': case '^': case '~': {
        int32_t t = Cur();
        KN_NEXT();
        return Return(t);
      }
      case '.':
        KN_NEXT();
        if (Cur() != '.') return Return('.');
        KN_NEXT();
        if (Cur() != '.') Error("invalid token '..'");
        KN_NEXT();
        return Return(TK_VARPARAMS);
      case '&':
        KN_NEXT();
        if (Cur() != '&') return Return('&');
        KN_NEXT();
        return Return(TK_AND);
      case '|':
        KN_NEXT();
        if (Cur() != '|') return Return('|');
        KN_NEXT();
        return Return(TK_OR);
      case ':':
        KN_NEXT();
        if (Cur() != ':') return Return(':');
        KN_NEXT();
        return Return(TK_DOUBLE_COLON);
      case '*':
        KN_NEXT();
        if (Cur() == '=') { KN_NEXT(); return Return(TK_MULEQ); }
        return Return('*');
      case '%':
        KN_NEXT();
        if (Cur() == '=') { KN_NEXT(); return Return(TK_MODEQ); }
        return Return('%');
      case '-':
        KN_NEXT();
        if (Cur() == '=') { KN_NEXT(); return Return(TK_MINUSEQ); }
        if (Cur() == '-') { KN_NEXT(); return Return(TK_MINUSMINUS); }
        return Return('-');
      case '+':
        KN_NEXT();
        if (Cur() == '=') { KN_NEXT(); return Return(TK_PLUSEQ); }
        if (Cur() == '+') { KN_NEXT(); return Return(TK_PLUSPLUS); }
        return Return('+');
      default: {
        if (IsDigit(Cur())) return Return(ReadNumber());
        if (IsAlpha(Cur()) || Cur() == '_') return Return(ReadId());
        if (IsControl(Cur())) Error("unexpected character(control)");
        // Any other byte is a token of its own; the parser rejects it. Bytes >= 0x80 are
        // kept positive so that they cannot read as the end of input.
        int32_t t = static_cast<unsigned char>(Cur());
        KN_NEXT();
        return Return(t);
      }
    }
  }
  return 0;
}

void CLexer::ReadBlockComment() {
  for (;;) {
    switch (Cur()) {
      case '*':
        KN_NEXT();
        if (Cur() == '/') {
          KN_NEXT();
          return;
        }
        continue;
      case '\n':
        // Only the line count moves; curToken is left alone, so a newline inside a block comment
        // does not show up in prevToken.
        ++currentLine;
        KN_NEXT();
        continue;
      case 0:
        Error("missing \"*/\" in comment");
      default:
        KN_NEXT();
    }
  }
}

// Decodes into sValue and returns the token, with Cur() on the opening delimiter at entry. The
// outer loop goes round again only for a doubled quote in a verbatim string: @"a""b" reads a,
// closes, sees a second quote, appends one and carries on with b.
int32_t CLexer::ReadString(char delimiter, bool verbatim) {
  sValue.clear();
  KN_NEXT();
  if (Cur() == 0) return -1;
  for (;;) {
    while (Cur() != delimiter) {
      switch (Cur()) {
        case 0:
          Error("unfinished string");
        case '\n':
          if (!verbatim) Error("newline in a constant");
          sValue += Cur();
          KN_NEXT();
          ++currentLine;
          break;
        case '\\':
          if (verbatim) {
            sValue += '\\';
            KN_NEXT();
            break;
          }
          KN_NEXT();
          switch (Cur()) {
            case 'x': {
              KN_NEXT();
              if (!IsXDigit(Cur())) Error("hexadecimal number expected");
              uint32_t v = 0;
              // Takes up to four hex digits greedily and keeps the low eight bits: \x41 gives
              // 0x41, while \x1234 gives 0x34.
              for (int n = 0; n < 4 && IsXDigit(Cur()); ++n) {
                v = v * 16 + XDigitValue(Cur());
                KN_NEXT();
              }
              sValue += static_cast<char>(v);
              break;
            }
            case 't': sValue += '\t'; KN_NEXT(); break;
            case 'a': sValue += '\a'; KN_NEXT(); break;
            case 'b': sValue += '\b'; KN_NEXT(); break;
            case 'n': sValue += '\n'; KN_NEXT(); break;
            case 'r': sValue += '\r'; KN_NEXT(); break;
            case 'v': sValue += '\v'; KN_NEXT(); break;
            case 'f': sValue += '\f'; KN_NEXT(); break;
            case '0': sValue += '\0'; KN_NEXT(); break;
            case '\\': sValue += '\\'; KN_NEXT(); break;
            case '"': sValue += '"'; KN_NEXT(); break;
            case '\'': sValue += '\''; KN_NEXT(); break;
            default: Error("unrecognised escaper char");
          }
          break;
        default:
          sValue += Cur();
          KN_NEXT();
      }
    }
    KN_NEXT();
    if (verbatim && Cur() == '"') {  // "" inside a verbatim string is one quote
      sValue += '"';
      KN_NEXT();
    } else {
      break;
    }
  }
  // A single-quoted literal is one byte after escapes are decoded and becomes an integer. Sign
  // extension makes '\xFF' come out as -1.
  if (delimiter == '\'') {
    if (sValue.empty()) Error("empty constant");
    if (sValue.size() > 1) Error("constant too long");
    nValue = static_cast<signed char>(sValue[0]);  // char is signed
    return TK_INTEGER;
  }
  return TK_STRING_LITERAL;
}

int32_t CLexer::ReadNumber() {
  enum { kInt, kFloat, kHex, kScientific, kOctal } type = kInt;
  std::string digits;
  char first = Cur();
  KN_NEXT();
  // A leading 0 means octal only if an octal digit follows: 017 is 15, while 08 takes the decimal
  // branch and is 8, and 0.5 remains a float.
  if (first == '0' && (Cur() == 'x' || Cur() == 'X' || IsOctDigit(Cur()))) {
    if (IsOctDigit(Cur())) {
      type = kOctal;
      while (IsOctDigit(Cur())) {
        digits += Cur();
        KN_NEXT();
      }
      if (IsDigit(Cur())) Error("invalid octal number");
    } else {
      KN_NEXT();
      type = kHex;
      while (IsXDigit(Cur())) {
        digits += Cur();
        KN_NEXT();
      }
      if (digits.size() > 8) Error("too many digits for an Hex number");
    }
  } else {
    digits += first;
    while (Cur() == '.' || IsDigit(Cur()) || Cur() == 'e' || Cur() == 'E') {
      if (Cur() == '.') type = kFloat;
      if (Cur() == 'e' || Cur() == 'E') {
        // An exponent needs a decimal point before it: 1.0e3 is accepted, 1e3 is refused.
        if (type != kFloat) Error("invalid numeric format");
        type = kScientific;
        digits += Cur();
        KN_NEXT();
        if (Cur() == '+' || Cur() == '-') {
          digits += Cur();
          KN_NEXT();
        }
        if (!IsDigit(Cur())) Error("exponent expected");
      }
      digits += Cur();
      KN_NEXT();
    }
  }
  uint32_t v = 0;  // integers wrap modulo 2^32
  switch (type) {
    case kFloat:
    case kScientific:
    {  // strtod's rules without its locale: the text in double, then rounded to float.
      double d = 0.0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
      // from_chars leaves d unchanged when the value is out of range, so strtod supplies the
      // overflow or underflow result; 1.0e999 becomes infinity.
      if (r.ec == std::errc::result_out_of_range) d = std::strtod(digits.c_str(), nullptr);
      fValue = static_cast<float>(d);
      return TK_FLOAT;
    }
    case kInt:
      for (char c : digits) v = v * 10 + static_cast<uint32_t>(c - '0');
      break;
    case kHex:
      for (char c : digits) v = v * 16 + static_cast<uint32_t>(XDigitValue(c));
      break;
    case kOctal:
      for (char c : digits) v = v * 8 + static_cast<uint32_t>(c - '0');
      break;
  }
  // Values above 0x7FFFFFFF turn negative in the conversion: 0xFFFFFFFF is -1, and decimal
  // 4294967295 gives the same.
  nValue = static_cast<int32_t>(v);
  return TK_INTEGER;
}

int32_t CLexer::ReadId() {
  sValue.clear();
  do {
    sValue += Cur();
    KN_NEXT();
  } while (IsAlnum(Cur()) || Cur() == '_');
  // Compared only once the whole word is read, so format is an identifier and not for plus mat.
  // Matching is case-sensitive, and sValue holds the word even when a keyword is returned.
  for (const Keyword& k : kKeywords)
    if (sValue == k.text) return k.token;
  return TK_IDENTIFIER;
}

#undef KN_NEXT

}  // namespace sqcompiler

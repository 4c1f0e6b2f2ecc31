#pragma once
// The scanner of the 2.2 language: bytes in, tokens out, with the line and column the
// compiler reports errors at. Scanning is byte-wise, as the engine's ANSI scripts are.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sqcompiler {

// Tokens above 255; single-character tokens are their own byte value, 0 is end of input.
enum Token : int32_t {
  TK_EOB = 0,
  TK_IDENTIFIER = 258, TK_STRING_LITERAL, TK_INTEGER, TK_FLOAT, TK_DELEGATE, TK_DELETE, TK_EQ,
  TK_NE, TK_LE, TK_GE, TK_SWITCH, TK_AND, TK_OR, TK_IF, TK_ELSE, TK_WHILE, TK_BREAK,
  TK_FOR, TK_DO, TK_NULL, TK_FOREACH, TK_IN, TK_NEWSLOT, TK_LOCAL, TK_CLONE,
  TK_FUNCTION, TK_RETURN, TK_TYPEOF, TK_PLUSEQ, TK_MINUSEQ, TK_CONTINUE, TK_YIELD,
  TK_TRY, TK_CATCH, TK_THROW, TK_SHIFTL, TK_SHIFTR, TK_RESUME, TK_DOUBLE_COLON, TK_CASE,
  TK_DEFAULT, TK_THIS, TK_PLUSPLUS, TK_MINUSMINUS, TK_PARENT, TK_USHIFTR, TK_CLASS, TK_EXTENDS,
  TK_CONSTRUCTOR, TK_INSTANCEOF, TK_VARPARAMS, TK_VARGC, TK_VARGV, TK_TRUE, TK_FALSE, TK_MULEQ,
  TK_DIVEQ, TK_MODEQ, TK_ATTR_OPEN, TK_ATTR_CLOSE, TK_STATIC, TK_ENUM, TK_CONST
};

// Thrown by the scanner and the parser; the compiler turns it into a CompileError.
struct SyntaxError {
  std::string message;
  int line;
  int column;
};

class CLexer {
 public:
  CLexer(const char* text, size_t size);

  int32_t Lex();
  // The keyword spelling of a token, or nullptr.
  static const char* TokenToString(int32_t token);
  [[noreturn]] void Error(const std::string& message) const;

  int32_t prevToken = -1;  // '\n' when a newline came between the last two tokens
  int32_t curToken = -1;
  int currentLine = 1;
  int currentColumn = 0;
  int lastTokenLine = 1;
  std::string sValue;      // identifier or string literal bytes (may hold NULs)
  int32_t nValue = 0;
  float fValue = 0.0f;

 private:
  void Next();
  char Cur() const { return cur_; }
  int32_t Return(int32_t token);
  void ReadBlockComment();
  int32_t ReadString(char delimiter, bool verbatim);
  int32_t ReadNumber();
  int32_t ReadId();

  const char* text_;
  size_t size_;
  size_t pos_ = 0;
  char cur_ = 0;
};

}  // namespace sqcompiler

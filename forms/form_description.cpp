#include "forms/form_description.h"

#include <charconv>
#include <limits>

namespace platform {

void ThrowReadError(int Line, int Column, const std::string& What) {
  throw EReadError("line " + std::to_string(Line) + ", column " + std::to_string(Column) + ": " +
                   What);
}

const TFormProperty* TFormObject::Find(std::string_view PropertyName) const {
  for (const TFormProperty& P : Properties)
    if (P.Name == PropertyName) return &P;
  return nullptr;
}

namespace {

bool IsIdentStart(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_';
}
bool IsIdentChar(char C) { return IsIdentStart(C) || (C >= '0' && C <= '9'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }

bool SameKeyword(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = static_cast<char>(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z') Y = static_cast<char>(Y - 'A' + 'a');
    if (X != Y) return false;
  }
  return true;
}

class TReader {
 public:
  explicit TReader(std::string_view Text) : FText(Text) {}

  TFormObject ReadRoot() {
    SkipBlanks();
    if (AtEnd()) Fail("the description is empty; expected 'object'");
    TFormObject Root = ReadObject();
    SkipBlanks();
    if (!AtEnd()) Fail("unexpected text after the final 'end'");
    return Root;
  }

 private:
  std::string_view FText;
  std::size_t FPos = 0;
  int FLine = 1;
  int FColumn = 1;

  bool AtEnd() const { return FPos >= FText.size(); }
  char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }

  void Advance() {
    if (FText[FPos] == '\n') {
      ++FLine;
      FColumn = 1;
    } else {
      ++FColumn;
    }
    ++FPos;
  }

  [[noreturn]] void Fail(const std::string& What) const { ThrowReadError(FLine, FColumn, What); }

  std::string Describe() const {
    if (AtEnd()) return "the end of the text";
    char C = Peek();
    if (C == '\n' || C == '\r') return "the end of the line";
    if (static_cast<unsigned char>(C) < 32) return "character code " + std::to_string(int(C));
    return std::string("'") + C + "'";
  }

  void SkipBlanks() {
    while (!AtEnd()) {
      char C = Peek();
      if (C == ' ' || C == '\t' || C == '\r' || C == '\n') {
        Advance();
      } else if (C == '/' && FPos + 1 < FText.size() && FText[FPos + 1] == '/') {
        while (!AtEnd() && Peek() != '\n') Advance();
      } else {
        break;
      }
    }
  }

  // An identifier at the current position (after blanks), or empty.
  std::string PeekIdent() {
    SkipBlanks();
    std::size_t End = FPos;
    if (End < FText.size() && IsIdentStart(FText[End]))
      while (End < FText.size() && IsIdentChar(FText[End])) ++End;
    return std::string(FText.substr(FPos, End - FPos));
  }

  std::string ReadIdent(const char* What) {
    std::string Ident = PeekIdent();
    if (Ident.empty()) Fail(std::string("expected ") + What + ", found " + Describe());
    for (std::size_t I = 0; I < Ident.size(); ++I) Advance();
    return Ident;
  }

  // An identifier that is not a keyword.
  std::string ReadName(const char* What) {
    std::string Ident = PeekIdent();
    if (SameKeyword(Ident, "end") || SameKeyword(Ident, "object"))
      Fail(std::string("expected ") + What + ", found '" + Ident + "'");
    return ReadIdent(What);
  }

  void Expect(char C, const std::string& Context) {
    SkipBlanks();
    if (Peek() != C) Fail(std::string("expected '") + C + "' " + Context + ", found " + Describe());
    Advance();
  }

  TFormObject ReadObject() {
    TFormObject Object;
    Object.Line = FLine;
    Object.Column = FColumn;
    std::string Keyword = ReadIdent("'object'");
    if (!SameKeyword(Keyword, "object"))
      ThrowReadError(Object.Line, Object.Column, "expected 'object', found '" + Keyword + "'");
    Object.Name = ReadName("the object's name");
    Expect(':', "after the object's name");
    Object.ClassName = ReadName("the object's class name");
    for (;;) {
      int Line = (SkipBlanks(), FLine), Column = FColumn;
      if (AtEnd()) Fail("missing 'end' of object '" + Object.Name + "' (begun at line " +
                        std::to_string(Object.Line) + ")");
      std::string Ident = PeekIdent();
      if (SameKeyword(Ident, "end")) {
        ReadIdent("'end'");
        return Object;
      }
      if (SameKeyword(Ident, "object")) {
        Object.Children.push_back(ReadObject());
        continue;
      }
      if (Ident.empty()) Fail("expected a property name, 'object' or 'end', found " + Describe());
      if (!Object.Children.empty())
        Fail("property '" + Ident + "' after a child object; properties come first");
      TFormProperty Property;
      Property.Line = Line;
      Property.Column = Column;
      Property.Name = ReadIdent("a property name");
      while (Peek() == '.') {
        Advance();
        if (!IsIdentStart(Peek())) Fail("expected a name after '.', found " + Describe());
        Property.Name += '.';
        Property.Name += ReadIdent("a name after '.'");
      }
      if (Object.Find(Property.Name))
        ThrowReadError(Line, Column, "property '" + Property.Name + "' is given twice");
      Expect('=', "after '" + Property.Name + "'");
      Property.Value = ReadValue();
      Object.Properties.push_back(std::move(Property));
    }
  }

  TFormValue ReadValue() {
    SkipBlanks();
    TFormValue Value;
    char C = Peek();
    if (C == '-' || IsDigit(C)) {
      Value.kind = TFormValue::Kind::Integer;
      Value.Integer = ReadInteger();
    } else if (C == '\'' || C == '#') {
      Value.kind = TFormValue::Kind::String;
      Value.Text = ReadString();
    } else if (IsIdentStart(C)) {
      std::string Ident = PeekIdent();
      if (SameKeyword(Ident, "end") || SameKeyword(Ident, "object"))
        Fail("expected a value, found '" + Ident + "'");
      Value.kind = TFormValue::Kind::Identifier;
      Value.Text = ReadIdent("a value");
    } else if (C == '[') {
      Advance();
      Value.kind = TFormValue::Kind::Set;
      SkipBlanks();
      if (Peek() == ']') {
        Advance();
        return Value;
      }
      for (;;) {
        Value.Items.push_back(ReadIdent("a set element"));
        SkipBlanks();
        if (Peek() == ']') {
          Advance();
          return Value;
        }
        if (Peek() != ',') Fail("expected ',' or ']' in a set, found " + Describe());
        Advance();
      }
    } else if (C == '(') {
      Advance();
      Value.kind = TFormValue::Kind::StringList;
      for (;;) {
        SkipBlanks();
        if (Peek() == ')') {
          Advance();
          return Value;
        }
        if (Peek() != '\'' && Peek() != '#')
          Fail("expected a string or ')' in a list, found " + Describe());
        Value.Items.push_back(ReadString());
      }
    } else {
      Fail("expected a value, found " + Describe());
    }
    return Value;
  }

  std::int64_t ReadInteger() {
    std::size_t Start = FPos;
    int Column = FColumn;
    if (Peek() == '-') Advance();
    if (!IsDigit(Peek())) Fail("expected a digit, found " + Describe());
    while (IsDigit(Peek())) Advance();
    if (IsIdentChar(Peek())) Fail("unexpected " + Describe() + " in a number");
    std::int64_t Result = 0;
    const char* First = FText.data() + Start;
    const char* Last = FText.data() + FPos;
    auto [Ptr, Ec] = std::from_chars(First, Last, Result);
    if (Ec != std::errc() || Ptr != Last)
      ThrowReadError(FLine, Column, "number " + std::string(First, Last) + " is out of range");
    return Result;
  }

  // 'text' parts (a doubled quote stands for one) and #code parts, adjacent.
  std::string ReadString() {
    std::string Result;
    for (;;) {
      if (Peek() == '\'') {
        int Line = FLine, Column = FColumn;
        Advance();
        for (;;) {
          if (AtEnd() || Peek() == '\n' || Peek() == '\r')
            ThrowReadError(Line, Column, "unterminated string");
          char C = Peek();
          Advance();
          if (C == '\'') {
            if (Peek() != '\'') break;
            Advance();
          }
          Result += C;
        }
      } else if (Peek() == '#') {
        int Column = FColumn;
        Advance();
        if (!IsDigit(Peek())) Fail("expected a character code after '#', found " + Describe());
        int Code = 0;
        while (IsDigit(Peek())) {
          Code = Code * 10 + (Peek() - '0');
          if (Code > 127) ThrowReadError(FLine, Column, "character code above 127");
          Advance();
        }
        Result += static_cast<char>(Code);
      } else {
        return Result;
      }
    }
  }
};

}  // namespace

TFormObject ReadFormDescription(std::string_view Text) { return TReader(Text).ReadRoot(); }

}  // namespace platform

#include "forms/form_description.h"

#include <charconv>
#include <limits>

namespace platform {

void ThrowReadError(int line, int column, const std::string& what) {
  throw FormDescriptionError("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                   what);
}

const FormProperty* FormObject::Find(std::string_view property_name) const {
  for (const FormProperty& p : properties)
    if (p.name == property_name) return &p;
  return nullptr;
}

namespace {

bool IsIdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool SameKeyword(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

class DescriptionReader {
 public:
  explicit DescriptionReader(std::string_view text) : text_(text) {}

  FormObject ReadRoot() {
    SkipBlanks();
    if (AtEnd()) Fail("the description is empty; expected 'object'");
    FormObject root = ReadObject();
    SkipBlanks();
    if (!AtEnd()) Fail("unexpected text after the final 'end'");
    return root;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  void Advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }

  [[noreturn]] void Fail(const std::string& what) const { ThrowReadError(line_, column_, what); }

  std::string Describe() const {
    if (AtEnd()) return "the end of the text";
    char c = Peek();
    if (c == '\n' || c == '\r') return "the end of the line";
    if (static_cast<unsigned char>(c) < 32) return "character code " + std::to_string(int(c));
    return std::string("'") + c + "'";
  }

  void SkipBlanks() {
    while (!AtEnd()) {
      char c = Peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        Advance();
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (!AtEnd() && Peek() != '\n') Advance();
      } else {
        break;
      }
    }
  }

  // An identifier at the current position (after blanks), or empty.
  std::string PeekIdent() {
    SkipBlanks();
    std::size_t end = pos_;
    if (end < text_.size() && IsIdentStart(text_[end]))
      while (end < text_.size() && IsIdentChar(text_[end])) ++end;
    return std::string(text_.substr(pos_, end - pos_));
  }

  std::string ReadIdent(const char* what) {
    std::string ident = PeekIdent();
    if (ident.empty()) Fail(std::string("expected ") + what + ", found " + Describe());
    for (std::size_t i = 0; i < ident.size(); ++i) Advance();
    return ident;
  }

  // An identifier that is not a keyword.
  std::string ReadName(const char* what) {
    std::string ident = PeekIdent();
    if (SameKeyword(ident, "end") || SameKeyword(ident, "object"))
      Fail(std::string("expected ") + what + ", found '" + ident + "'");
    return ReadIdent(what);
  }

  void Expect(char c, const std::string& context) {
    SkipBlanks();
    if (Peek() != c) Fail(std::string("expected '") + c + "' " + context + ", found " + Describe());
    Advance();
  }

  FormObject ReadObject() {
    FormObject object;
    object.line = line_;
    object.column = column_;
    std::string keyword = ReadIdent("'object'");
    if (!SameKeyword(keyword, "object"))
      ThrowReadError(object.line, object.column, "expected 'object', found '" + keyword + "'");
    object.name = ReadName("the object's name");
    Expect(':', "after the object's name");
    object.type_name = ReadName("the object's class name");
    for (;;) {
      int line = (SkipBlanks(), line_), column = column_;
      if (AtEnd()) Fail("missing 'end' of object '" + object.name + "' (begun at line " +
                        std::to_string(object.line) + ")");
      std::string ident = PeekIdent();
      if (SameKeyword(ident, "end")) {
        ReadIdent("'end'");
        return object;
      }
      if (SameKeyword(ident, "object")) {
        object.children.push_back(ReadObject());
        continue;
      }
      if (ident.empty()) Fail("expected a property name, 'object' or 'end', found " + Describe());
      if (!object.children.empty())
        Fail("property '" + ident + "' after a child object; properties come first");
      FormProperty property;
      property.line = line;
      property.column = column;
      property.name = ReadIdent("a property name");
      while (Peek() == '.') {
        Advance();
        if (!IsIdentStart(Peek())) Fail("expected a name after '.', found " + Describe());
        property.name += '.';
        property.name += ReadIdent("a name after '.'");
      }
      if (object.Find(property.name))
        ThrowReadError(line, column, "property '" + property.name + "' is given twice");
      Expect('=', "after '" + property.name + "'");
      property.value = ReadValue();
      object.properties.push_back(std::move(property));
    }
  }

  FormValue ReadValue() {
    SkipBlanks();
    FormValue value;
    char c = Peek();
    if (c == '-' || IsDigit(c)) {
      value.kind = FormValue::Kind::kInteger;
      value.integer = ReadInteger();
    } else if (c == '\'' || c == '#') {
      value.kind = FormValue::Kind::kString;
      value.text = ReadString();
    } else if (IsIdentStart(c)) {
      std::string ident = PeekIdent();
      if (SameKeyword(ident, "end") || SameKeyword(ident, "object"))
        Fail("expected a value, found '" + ident + "'");
      value.kind = FormValue::Kind::kIdentifier;
      value.text = ReadIdent("a value");
    } else if (c == '[') {
      Advance();
      value.kind = FormValue::Kind::kSet;
      SkipBlanks();
      if (Peek() == ']') {
        Advance();
        return value;
      }
      for (;;) {
        value.items.push_back(ReadIdent("a set element"));
        SkipBlanks();
        if (Peek() == ']') {
          Advance();
          return value;
        }
        if (Peek() != ',') Fail("expected ',' or ']' in a set, found " + Describe());
        Advance();
      }
    } else if (c == '(') {
      Advance();
      value.kind = FormValue::Kind::kStringList;
      for (;;) {
        SkipBlanks();
        if (Peek() == ')') {
          Advance();
          return value;
        }
        if (Peek() != '\'' && Peek() != '#')
          Fail("expected a string or ')' in a list, found " + Describe());
        value.items.push_back(ReadString());
      }
    } else {
      Fail("expected a value, found " + Describe());
    }
    return value;
  }

  std::int64_t ReadInteger() {
    std::size_t start = pos_;
    int column = column_;
    if (Peek() == '-') Advance();
    if (!IsDigit(Peek())) Fail("expected a digit, found " + Describe());
    while (IsDigit(Peek())) Advance();
    if (IsIdentChar(Peek())) Fail("unexpected " + Describe() + " in a number");
    std::int64_t result = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    auto [Ptr, Ec] = std::from_chars(first, last, result);
    if (Ec != std::errc() || Ptr != last)
      ThrowReadError(line_, column, "number " + std::string(first, last) + " is out of range");
    return result;
  }

  // 'text' parts (a doubled quote stands for one) and #code parts, adjacent.
  std::string ReadString() {
    std::string result;
    for (;;) {
      if (Peek() == '\'') {
        int line = line_, column = column_;
        Advance();
        for (;;) {
          if (AtEnd() || Peek() == '\n' || Peek() == '\r')
            ThrowReadError(line, column, "unterminated string");
          char c = Peek();
          Advance();
          if (c == '\'') {
            if (Peek() != '\'') break;
            Advance();
          }
          result += c;
        }
      } else if (Peek() == '#') {
        int column = column_;
        Advance();
        if (!IsDigit(Peek())) Fail("expected a character code after '#', found " + Describe());
        int code = 0;
        while (IsDigit(Peek())) {
          code = code * 10 + (Peek() - '0');
          if (code > 127) ThrowReadError(line_, column, "character code above 127");
          Advance();
        }
        result += static_cast<char>(code);
      } else {
        return result;
      }
    }
  }
};

}  // namespace

FormObject ReadFormDescription(std::string_view text) { return DescriptionReader(text).ReadRoot(); }

}  // namespace platform

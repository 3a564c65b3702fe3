#include "forms/form_description.h"

#include <nlohmann/json.hpp>

namespace forms {

namespace {

// Keys in the order written, so that the properties are applied in it.
using json = nlohmann::ordered_json;

// The words carry their article because they are put after "found " in the messages.
const char* JsonKindName(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "an integer";
    case json::value_t::number_float: return "a number with a fraction";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "a group";
    case json::value_t::binary:
    case json::value_t::discarded: break;
  }
  return "a value of no known kind";
}

// For example, the key "a/b" under "/controls/0" gives "/controls/0/a~1b". Escaping character by
// character keeps the "~" of a new "~1" from being escaped again.
std::string Pointer(const std::string& parent, const std::string& key) {
  // Escaped as a JSON pointer's reference token ("~" -> "~0", "/" -> "~1").
  std::string token;
  for (char c : key) token += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  return parent + "/" + token;
}

struct Reader {
  std::string_view file;

  [[noreturn]] void Fail(const std::string& place, const std::string& what) const { ThrowReadError(file, place, what); }

  std::string RequiredString(const json& object, const std::string& place, const char* key) const {
    auto it = object.find(key);
    // A missing key is reported at the object that lacks it, a wrong type at the key itself. The
    // root's empty place is written as "/", since ThrowReadError would leave an empty one out.
    if (it == object.end()) Fail(place.empty() ? "/" : place, std::string("missing \"") + key + "\"");
    if (!it->is_string()) Fail(Pointer(place, key), std::string("expected a string, found ") + JsonKindName(*it));
    return it->get<std::string>();
  }

  FormValue Value(const json& value, const std::string& place) const {
    FormValue v;
    if (value.is_boolean()) {
      v.kind = FormValue::Kind::kBoolean;
      v.integer = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_integer()) {
      v.kind = FormValue::Kind::kInteger;
      if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) Fail(place, "integer too large");
      v.integer = value.get<std::int64_t>();
    } else if (value.is_string()) {
      v.kind = FormValue::Kind::kString;
      v.text = value.get<std::string>();
    } else if (value.is_array()) {
      v.kind = FormValue::Kind::kStringList;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string())
          Fail(Pointer(place, std::to_string(i)), std::string("expected a string, found ") + JsonKindName(value[i]));
        v.items.push_back(value[i].get<std::string>());
      }
    } else {
      Fail(place,
           std::string("expected an integer, a boolean, a string or a list of strings, found ") + JsonKindName(value));
    }
    return v;
  }

  // The properties of one group, "prefix.key" for a nested group.
  void Properties(const json& object, const std::string& place, const std::string& prefix, bool nested,
                  FormObject& into) const {
    for (auto it = object.begin(); it != object.end(); ++it) {
      const std::string& key = it.key();
      const std::string at = Pointer(place, key);
      // These keys are read by Object, but only at its own level: inside a group they are ordinary
      // properties, so "name" in the group "font" becomes "font.name".
      if (!nested && (key == "name" || key == "type" || key == "controls")) continue;
      if (it->is_object()) {
        if (nested) Fail(at, "a group inside a group");
        // The group's properties go into the same flat list, at the point where the group stands.
        Properties(*it, at, prefix + key + ".", true, into);
        continue;
      }
      into.properties.push_back({prefix + key, Value(*it, at), at});
    }
  }

  FormObject Object(const json& object, const std::string& place, bool root) const {
    if (!object.is_object())
      Fail(place.empty() ? "/" : place, std::string("expected a group, found ") + JsonKindName(object));
    FormObject result;
    result.place = place;
    result.name = RequiredString(object, place, "name");
    result.type_name = RequiredString(object, place, "type");
    Properties(object, place, "", false, result);
    auto controls = object.find("controls");
    if (controls != object.end()) {
      const std::string at = Pointer(place, "controls");
      if (!root) Fail(at, "a control cannot hold other controls");
      if (!controls->is_array()) Fail(at, std::string("expected a list, found ") + JsonKindName(*controls));
      for (std::size_t i = 0; i < controls->size(); ++i)
        result.children.push_back(Object((*controls)[i], Pointer(at, std::to_string(i)), false));
    }
    return result;
  }
};

}  // namespace

// Takes the full name, such as "font.name", and returns the first match or null. The pointer
// refers into properties, so changing that list can invalidate it.
const FormProperty* FormObject::Find(std::string_view property_name) const {
  for (const FormProperty& p : properties)
    if (p.name == property_name) return &p;
  return nullptr;
}

FormObject ReadFormDescription(const FormDescription& description) {
  json document;
  try {
    document = json::parse(description.text.begin(), description.text.end());
  } catch (const json::parse_error& e) {
    // The library's text is "[json.exception.parse_error.101] parse error at
    // line L, column C: what": the file first, then the place and what.
    std::string what = e.what();
    const std::size_t at = what.find("line ");
    // The kept text already gives line and column, so the place is passed empty; a message without
    // "line " is kept whole.
    ThrowReadError(description.file, "", at == std::string::npos ? what : what.substr(at));
  }
  return Reader{description.file}.Object(document, "", true);
}

// Builds, for example, "main.json: /controls/0: missing "type""; with an empty place the middle
// part and its colon drop out.
[[noreturn]] void ThrowReadError(std::string_view file, const std::string& place, const std::string& what) {
  throw FormDescriptionError(std::string(file) + ": " + (place.empty() ? "" : place + ": ") + what);
}

const char* KindName(FormValue::Kind kind) {
  switch (kind) {
    case FormValue::Kind::kInteger: return "an integer";
    case FormValue::Kind::kBoolean: return "a boolean";
    case FormValue::Kind::kString: return "a string";
    case FormValue::Kind::kStringList: return "a list of strings";
  }
  return "a value";
}

}  // namespace forms

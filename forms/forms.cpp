// The portable part of the window toolkit stand-in: ownership, reading the
// stored description into the components, anchors, and the default exception
// handler. The native controls are the backend's (backend.h).
#include <algorithm>
#include <utility>

#include "forms/backend.h"
#include "forms/forms.h"
#include "rtl/runtime.h"

namespace platform {

// ---------------------------------------------------------------------------
// OwnedObject

OwnedObject::OwnedObject(OwnedObject* owner) : owner_(owner) {
  if (owner_) owner_->components_.push_back(this);
}

OwnedObject::~OwnedObject() {
  DestroyChildren();
  if (owner_) std::erase(owner_->components_, this);
}

void OwnedObject::DestroyChildren() {
  while (!components_.empty()) delete components_.back();  // each one leaves the list
}

OwnedObject* OwnedObject::FindChild(std::string_view name) const {
  for (OwnedObject* c : components_)
    if (c->Name() == name) return c;
  return nullptr;
}

std::vector<UiControl*> InTabOrder(const std::vector<UiControl*>& controls) {
  std::vector<UiControl*> order(controls);
  std::stable_sort(order.begin(), order.end(), [](UiControl* a, UiControl* b) {
    unsigned a = static_cast<unsigned>(a->TabOrder()), b = static_cast<unsigned>(b->TabOrder());
    return a < b;  // controls without a tab order (-1) come last
  });
  return order;
}

// ---------------------------------------------------------------------------
// Reading the description

struct FormLoader {
  TForm& form;
  FormBindings& bindings;
  std::string path;  // "DemoForm.Memo", for messages

  [[noreturn]] void Fail(const FormProperty& p, const std::string& what) const {
    ThrowReadError(p.line, p.column, path + "." + p.name + ": " + what);
  }

  void ExpectKind(const FormProperty& p, FormValue::Kind kind, const char* what) const {
    if (p.value.kind != kind) Fail(p, std::string("expected ") + what);
  }

  int Integer(const FormProperty& p, int min, int max) const {
    ExpectKind(p, FormValue::Kind::kInteger, "an integer");
    if (p.value.integer < min || p.value.integer > max)
      Fail(p, std::to_string(p.value.integer) + " is outside " + std::to_string(min) + " .. " +
                  std::to_string(max));
    return static_cast<int>(p.value.integer);
  }

  const std::string& String(const FormProperty& p) const {
    ExpectKind(p, FormValue::Kind::kString, "a string");
    return p.value.text;
  }

  bool Boolean(const FormProperty& p) const {
    if (p.value.kind == FormValue::Kind::kIdentifier) {
      if (p.value.text == "True") return true;
      if (p.value.text == "False") return false;
    }
    Fail(p, "expected True or False");
  }

  // The index of the identifier in names.
  template <std::size_t N>
  int Choice(const FormProperty& p, const char* const (&names)[N]) const {
    if (p.value.kind == FormValue::Kind::kIdentifier)
      for (std::size_t i = 0; i < N; ++i)
        if (p.value.text == names[i]) return static_cast<int>(i);
    std::string list;
    for (std::size_t i = 0; i < N; ++i) list += (i ? ", " : "") + std::string(names[i]);
    Fail(p, "expected one of " + list);
  }

  ColorValue Color(const FormProperty& p) const {
    static const char* const names[] = {"kColorBlack", "kColorWhite", "kColorAqua", "kColorWindow",
                                        "kColorWindowText", "kColorButtonFace", "kColorButtonText"};
    static const ColorValue values[] = {kColorBlack, kColorWhite, kColorAqua, kColorWindow,
                                    kColorWindowText, kColorButtonFace, kColorButtonText};
    if (p.value.kind == FormValue::Kind::kInteger) {
      if (p.value.integer < 0 || p.value.integer > 0xFFFFFF) Fail(p, "colour outside $000000 .. $FFFFFF");
      return static_cast<ColorValue>(p.value.integer);
    }
    return values[Choice(p, names)];
  }

  AnchorSet Anchors(const FormProperty& p) const {
    ExpectKind(p, FormValue::Kind::kSet, "a set of anchors");
    AnchorSet result = 0;
    for (const std::string& item : p.value.items) {
      if (item == "kAnchorLeft") result |= kAnchorLeft;
      else if (item == "kAnchorTop") result |= kAnchorTop;
      else if (item == "kAnchorRight") result |= kAnchorRight;
      else if (item == "kAnchorBottom") result |= kAnchorBottom;
      else Fail(p, "'" + item + "' is not an anchor (kAnchorLeft, kAnchorTop, kAnchorRight, kAnchorBottom)");
    }
    return result;
  }

  EventHandler Handler(const FormProperty& p) const {
    ExpectKind(p, FormValue::Kind::kIdentifier, "the name of a handler");
    for (const FormBindings::HandlerBinding& h : bindings.handlers_)
      if (h.name == p.value.text) return h.event;
    Fail(p, "'" + p.value.text + "' is not a handler of " + bindings.class_name_);
  }
};

// ---------------------------------------------------------------------------
// UiControl

UiControl::UiControl(OwnedObject* owner) : OwnedObject(owner) {}

UiControl::~UiControl() {
  DestroyHandle();
  if (auto* form = dynamic_cast<TForm*>(parent_)) std::erase(form->controls_, this);
}

void UiControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  UpdateHandleBounds();
}

bool UiControl::ReadProperty(const FormProperty& p, FormLoader& l) {
  constexpr int kMax = 1 << 20;
  if (p.name == "Left") left_ = l.Integer(p, -kMax, kMax);
  else if (p.name == "Top") top_ = l.Integer(p, -kMax, kMax);
  else if (p.name == "Width") width_ = l.Integer(p, 0, kMax);
  else if (p.name == "Height") height_ = l.Integer(p, 0, kMax);
  else if (p.name == "Anchors") anchors_ = l.Anchors(p);
  else if (p.name == "TabOrder") tab_order_ = l.Integer(p, 0, 9999);
  else if (p.name == "Color") color_ = l.Color(p);
  else if (p.name == "InheritsFont") parent_font_ = l.Boolean(p);
  else if (p.name == "Font.Name") font_.name = l.String(p), parent_font_ = false;
  else if (p.name == "Font.Height") font_.height = l.Integer(p, -1000, 1000), parent_font_ = false;
  else if (p.name == "Font.Color") font_.color = l.Color(p), parent_font_ = false;
  else return false;
  return true;
}

void UiControl::RecordAnchorDistances(int client_width, int client_height) {
  anchor_right_ = client_width - (left_ + width_);
  anchor_bottom_ = client_height - (top_ + height_);
  original_parent_width_ = client_width;
  original_parent_height_ = client_height;
  original_left_ = left_;
  original_top_ = top_;
}

namespace {
// One axis of the anchors: the new start and extent of a control.
void Anchor(bool near, bool far, int original_start, int distance_to_far, int original_parent,
            int parent, int& start, int& extent) {
  if (far) {
    if (near) extent = std::max(parent - distance_to_far - start, 0);
    else start = parent - distance_to_far - extent;
  } else if (!near && original_parent > 0) {
    // Neither edge: the centre keeps its relative place.
    long long centre2 = 2LL * original_start + extent;
    start = static_cast<int>((centre2 * parent / original_parent - extent) / 2);
  }
}
}  // namespace

void UiControl::ParentResized(int client_width, int client_height) {
  int l = left_, t = top_, w = width_, h = height_;
  Anchor(anchors_ & kAnchorLeft, anchors_ & kAnchorRight, original_left_, anchor_right_, original_parent_width_,
         client_width, l, w);
  Anchor(anchors_ & kAnchorTop, anchors_ & kAnchorBottom, original_top_, anchor_bottom_, original_parent_height_,
         client_height, t, h);
  if (l != left_ || t != top_ || w != width_ || h != height_) SetBounds(l, t, w, h);
}

// ---------------------------------------------------------------------------
// TMemo, TButton

TMemo::TMemo(OwnedObject* owner) : UiControl(owner), Lines(NewLines()) { color_ = kColorWindow; }

TMemo::~TMemo() { delete Lines; }

bool TMemo::ReadProperty(const FormProperty& p, FormLoader& l) {
  static const char* const scroll_styles[] = {"kNone", "kHorizontal", "kVertical", "kBoth"};
  if (p.name == "Lines.LineAt") {
    l.ExpectKind(p, FormValue::Kind::kStringList, "a list of strings");
    pending_lines_ = p.value.items;
  } else if (p.name == "ReadOnly") {
    read_only_ = l.Boolean(p);
  } else if (p.name == "ScrollBars") {
    scroll_bars_ = static_cast<ScrollBarChoice>(l.Choice(p, scroll_styles));
  } else if (p.name == "WordWrap") {
    word_wrap_ = l.Boolean(p);
  } else {
    return UiControl::ReadProperty(p, l);
  }
  return true;
}

void TMemo::SetTabStops(std::vector<std::vector<std::string>> columns, int gap) {
  tab_columns_ = std::move(columns);
  tab_gap_ = gap;
  ApplyTabStops();
}

TButton::TButton(OwnedObject* owner) : UiControl(owner) {}

void TButton::Click() {
  if (on_click) on_click(this);
}

void TButton::UserClick() noexcept {
  try {
    Click();
    TMemo::FlushAllLines();
    if (application && application->on_command_done) application->on_command_done(this);
  } catch (...) {
    // The lines written before the failure are shown behind the report, and
    // whatever follows the commands is told before it.
    try {
      TMemo::FlushAllLines();
      if (application && application->on_command_done) application->on_command_done(this);
    } catch (...) {
    }
    application->HandleException(this);
  }
}

bool TButton::ReadProperty(const FormProperty& p, FormLoader& l) {
  if (p.name == "Caption") caption_ = l.String(p);
  else if (p.name == "OnClick") on_click = l.Handler(p);
  else return UiControl::ReadProperty(p, l);
  return true;
}

// ---------------------------------------------------------------------------
// TForm

TForm::TForm(OwnedObject* owner) : UiControl(owner) {}

TForm::~TForm() {
  DestroyChildren();  // the controls' native parts before the window's
  DestroyHandle();
  if (application && application->main_form_ == this) application->main_form_ = nullptr;
}

bool TForm::ReadProperty(const FormProperty& p, FormLoader& l) {
  constexpr int kMax = 1 << 16;
  if (p.name == "Caption") caption_ = l.String(p);
  else if (p.name == "ClientWidth") client_width_ = l.Integer(p, 0, kMax);
  else if (p.name == "ClientHeight") client_height_ = l.Integer(p, 0, kMax);
  else if (p.name == "Constraints.MinWidth") min_client_width_ = l.Integer(p, 0, kMax);
  else if (p.name == "Constraints.MinHeight") min_client_height_ = l.Integer(p, 0, kMax);
  else if (p.name == "OnCreate") on_create = l.Handler(p);
  else if (p.name == "Color" || p.name.starts_with("Font.")) return UiControl::ReadProperty(p, l);
  else return false;
  return true;
}

void TForm::SetClientSize(int client_width, int client_height) {
  ClientResized(std::max(client_width, 0), std::max(client_height, 0));
  UpdateHandleBounds();
}

void TForm::ClientResized(int client_width, int client_height) {
  if (client_width == client_width_ && client_height == client_height_) return;
  client_width_ = client_width;
  client_height_ = client_height;
  for (UiControl* c : controls_) c->ParentResized(client_width_, client_height_);
}

void TForm::Load() {
  FormBindings bindings;
  Publish(bindings);
  FormObject root = ReadFormDescription(Description());
  if (root.type_name != bindings.class_name_)
    ThrowReadError(root.line, root.column,
                   "the description is of class " + root.type_name + ", the form of class " +
                       bindings.class_name_);
  SetName(root.name);
  parent_font_ = false;

  FormLoader loader{*this, bindings, root.name};
  for (const FormProperty& p : root.properties)
    if (!ReadProperty(p, loader)) loader.Fail(p, "a form has no such property");

  std::vector<bool> bound(bindings.fields_.size());
  for (const FormObject& child : root.children) {
    if (FindChild(child.name))
      ThrowReadError(child.line, child.column, "a component named " + child.name + " already exists");
    UiControl* control;
    if (child.type_name == TMemo::TypeName()) control = new TMemo(this);
    else if (child.type_name == TButton::TypeName()) control = new TButton(this);
    else ThrowReadError(child.line, child.column, "unknown class " + child.type_name);
    control->SetName(child.name);
    control->parent_ = this;
    controls_.push_back(control);
    if (!child.children.empty())
      ThrowReadError(child.children.front().line, child.children.front().column,
                     "a " + child.type_name + " cannot hold other objects");

    for (std::size_t i = 0; i < bindings.fields_.size(); ++i) {
      const FormBindings::FieldBinding& f = bindings.fields_[i];
      if (f.name != child.name) continue;
      if (!f.bind(control))
        ThrowReadError(child.line, child.column,
                       "field " + f.name + " of " + bindings.class_name_ + " is a " + f.type_name +
                           ", the description makes it a " + child.type_name);
      bound[i] = true;
    }

    FormLoader child_loader{*this, bindings, root.name + "." + child.name};
    for (const FormProperty& p : child.properties)
      if (!control->ReadProperty(p, child_loader))
        child_loader.Fail(p, "a " + child.type_name + " has no such property");
  }
  for (std::size_t i = 0; i < bound.size(); ++i)
    if (!bound[i])
      ThrowReadError(root.line, root.column,
                     "field " + bindings.fields_[i].name + " of " + bindings.class_name_ +
                         " has no object in the description");

  CreateHandle();
  for (UiControl* c : controls_) c->RecordAnchorDistances(client_width_, client_height_);
  Loaded();

  if (on_create) {
    try {
      on_create(this);
    } catch (...) {
      application->HandleException(this);
    }
  }
}

// ---------------------------------------------------------------------------
// TApplication

// Never destroyed: at exit the window system's own static objects go first,
// and the native side cannot be torn down after them. Run() takes the forms
// and the native side down in order when the event loop ends.
TApplication* application = new TApplication;

TApplication::TApplication() : OwnedObject(nullptr) {}

TApplication::~TApplication() {
  DestroyChildren();
  DestroyHandle();
  if (application == this) application = nullptr;
}

void TApplication::AddForm(TForm* form) {
  if (!main_form_) main_form_ = form;
  form->Load();
}

void TApplication::HandleException(EventSource* sender) noexcept {
  RestoreDefaultMXCSR();  // what runs from here on (the report) runs under the start-up setting
  std::exception_ptr current = std::current_exception();
  if (!current) return;
  auto report = [&](const std::exception& e) {
    if (on_exception) {
      try {
        on_exception(sender, e);
        return;
      } catch (const std::exception& inner) {
        ShowException(inner);
        return;
      } catch (...) {
      }
    }
    ShowException(e);
  };
  try {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      report(e);
    } catch (...) {
      report(Error("an exception of unknown type"));
    }
  } catch (...) {
    // The report itself failed; there is nothing left to tell it to.
  }
  RestoreDefaultMXCSR();
}

void TApplication::ShowException(const std::exception& e) { ShowMessageBox(e.what()); }

}  // namespace platform

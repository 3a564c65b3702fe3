// The portable part of the window toolkit stand-in: ownership, reading the
// stored description into the components, anchors, and the default exception
// handler. The native controls are the backend's (backend.h).
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "forms/backend.h"
#include "forms/forms.h"
#include "rtl/runtime.h"

namespace forms {

// ---------------------------------------------------------------------------
// OwnedObject

OwnedObject::OwnedObject(OwnedObject* owner) : owner_(owner) {
  // The owner keeps a raw pointer to each component, in order of creation. An object with a null
  // owner is in no such list, and nothing here deletes it.
  if (owner_) owner_->components_.push_back(this);
}

// The children go first, then this object takes itself off its owner's list. DestroyChildren
// relies on that last step to make progress.
OwnedObject::~OwnedObject() {
  DestroyChildren();
  if (owner_) std::erase(owner_->components_, this);
}

// Deletes from the back, so the newest component goes first. The loop ends only because each
// destructor erases its object from components_. A class whose children need its own members while
// they are destroyed must call this from its own destructor, as TForm does.
void OwnedObject::DestroyChildren() {
  while (!components_.empty()) delete components_.back();  // each one leaves the list
}

// Looks at direct children only, by exact name. The first match wins, or null when there is none;
// TForm::Load uses this to refuse duplicate names.
OwnedObject* OwnedObject::FindChild(std::string_view name) const {
  for (OwnedObject* c : components_)
    if (c->Name() == name) return c;
  return nullptr;
}

// Works on a copy, so the caller's list keeps its order. Controls with equal tab orders stay in
// the order they were given, because the sort is stable.
std::vector<UiControl*> InTabOrder(const std::vector<UiControl*>& controls) {
  std::vector<UiControl*> order(controls);
  // As unsigned, -1 becomes the largest value, above the 9999 that ReadProperty accepts at most.
  std::stable_sort(order.begin(), order.end(), [](UiControl* a, UiControl* b) {
    // controls without a tab order (-1) come last
    return static_cast<unsigned>(a->TabOrder()) < static_cast<unsigned>(b->TabOrder());
  });
  return order;
}

// ---------------------------------------------------------------------------
// Reading the description

struct FormLoader {
  TForm& form;
  FormBindings& bindings;
  std::string_view file;

  // Being noreturn lets Choice and Handler end in a call to Fail without a return value.
  [[noreturn]] void Fail(const FormProperty& p, const std::string& what) const { ThrowReadError(file, p.place, what); }

  void ExpectKind(const FormProperty& p, FormValue::Kind kind) const {
    if (p.value.kind != kind) Fail(p, std::string("expected ") + KindName(kind) + ", found " + KindName(p.value.kind));
  }

  int Integer(const FormProperty& p, int min, int max) const {
    ExpectKind(p, FormValue::Kind::kInteger);
    if (p.value.integer < min || p.value.integer > max)
      Fail(p, std::to_string(p.value.integer) + " is outside " + std::to_string(min) + " .. " + std::to_string(max));
    return static_cast<int>(p.value.integer);
  }

  // The reference points into the property, so it is good only while the FormObject tree lives.
  // Callers copy the text.
  const std::string& String(const FormProperty& p) const {
    ExpectKind(p, FormValue::Kind::kString);
    return p.value.text;
  }

  bool Boolean(const FormProperty& p) const {
    ExpectKind(p, FormValue::Kind::kBoolean);
    return p.value.integer != 0;
  }

  // The index of the string in names.
  template <std::size_t N>
  int Choice(const FormProperty& p, const char* const (&names)[N], const char* what) const {
    ExpectKind(p, FormValue::Kind::kString);
    // The index is the result, so the order of names must match whatever the caller maps it to:
    // "vertical" is index 2 in TMemo's list and 2 in ScrollBarChoice.
    for (std::size_t i = 0; i < N; ++i)
      if (p.value.text == names[i]) return static_cast<int>(i);
    std::string list;
    for (std::size_t i = 0; i < N; ++i) list += (i ? ", " : "") + std::string(names[i]);
    Fail(p, "\"" + p.value.text + "\" is not " + what + " (" + list + ")");
  }

  // A colour of the scheme by name, or "#RRGGBB".
  ColorValue Color(const FormProperty& p) const {
    static const char* const names[] = {"black",       "white",       "aqua",       "window",
                                        "window_text", "button_face", "button_text"};
    static const ColorValue values[] = {kColorBlack,      kColorWhite,      kColorAqua,      kColorWindow,
                                        kColorWindowText, kColorButtonFace, kColorButtonText};
    ExpectKind(p, FormValue::Kind::kString);
    const std::string& t = p.value.text;
    if (!t.empty() && t[0] == '#') {
      if (t.size() != 7 || t.find_first_not_of("0123456789abcdefABCDEF", 1) != std::string::npos)
        Fail(p, "\"" + t + "\" is not a colour \"#RRGGBB\"");
      const unsigned long rgb = std::stoul(t.substr(1), nullptr, 16);
      return static_cast<ColorValue>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
    }
    return values[Choice(p, names, "a colour: \"#RRGGBB\" or one of")];
  }

  // An empty list is accepted and gives 0, no anchored edge, for which Anchor keeps the control's
  // centre in proportion. Naming an edge twice changes nothing.
  AnchorSet Anchors(const FormProperty& p) const {
    ExpectKind(p, FormValue::Kind::kStringList);
    AnchorSet result = 0;
    for (const std::string& item : p.value.items) {
      if (item == "left") result |= kAnchorLeft;
      else if (item == "top") result |= kAnchorTop;
      else if (item == "right") result |= kAnchorRight;
      else if (item == "bottom") result |= kAnchorBottom;
      else Fail(p, "\"" + item + "\" is not an edge (left, top, right, bottom)");
    }
    return result;
  }

  // Returns a copy of the handler, so it may outlive the bindings, which are local to TForm::Load.
  EventHandler Handler(const FormProperty& p) const {
    ExpectKind(p, FormValue::Kind::kString);
    for (const FormBindings::HandlerBinding& h : bindings.handlers_)
      if (h.name == p.value.text) return h.event;
    Fail(p, "\"" + p.value.text + "\" is not a handler of " + bindings.class_name_);
  }

  // Each of names must be given.
  void Require(const FormObject& object, std::initializer_list<const char*> names) const {
    for (const char* name : names)
      if (!object.Find(name))
        ThrowReadError(file, object.place.empty() ? "/" : object.place, std::string("missing \"") + name + "\"");
  }
};

// ---------------------------------------------------------------------------
// UiControl

UiControl::UiControl(OwnedObject* owner) : OwnedObject(owner) {}

// Leaves the form's controls_ as well as the owner's list. The cast needs a parent that is still a
// whole TForm, which is why ~TForm destroys its controls in its own body. With no parent the cast
// gives null and nothing is erased.
UiControl::~UiControl() {
  DestroyHandle();
  if (auto* form = dynamic_cast<TForm*>(parent_)) std::erase(form->controls_, this);
}

// Negative sizes become 0. The distances recorded for the anchors are not updated, so a later
// resize of the parent still works from those taken at load.
void UiControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  UpdateHandleBounds();
}

// Writes the fields directly, without SetBounds, because Load creates the native controls only
// after all properties are read. Properties arrive in the order written, and each font property
// turns inherits_font_ off, so an "inherits_font": true takes effect only when it follows them. A
// tab order starts at 0, which leaves -1 to mean that none was given.
bool UiControl::ReadProperty(const FormProperty& p, FormLoader& l) {
  constexpr int kMax = 1 << 20;
  if (p.name == "left") left_ = l.Integer(p, -kMax, kMax);
  else if (p.name == "top") top_ = l.Integer(p, -kMax, kMax);
  else if (p.name == "width") width_ = l.Integer(p, 0, kMax);
  else if (p.name == "height") height_ = l.Integer(p, 0, kMax);
  else if (p.name == "anchors") anchors_ = l.Anchors(p);
  else if (p.name == "tab_order") tab_order_ = l.Integer(p, 0, 9999);
  else if (p.name == "color") color_ = l.Color(p);
  else if (p.name == "inherits_font") inherits_font_ = l.Boolean(p);
  else if (p.name == "font.name") font_.name = l.String(p), inherits_font_ = false;
  else if (p.name == "font.height") font_.height = l.Integer(p, -1000, 1000), inherits_font_ = false;
  else if (p.name == "font.color") font_.color = l.Color(p), inherits_font_ = false;
  else return false;
  return true;
}

// With a client width of 709, a control at left 8 and 600 wide gets an anchor_right_ of 101.
// ParentResized measures from these values on every resize, so rounding does not build up.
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
void Anchor(bool near, bool far, int original_start, int distance_to_far, int original_parent, int parent, int& start,
            int& extent) {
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
  // The native control is touched only when something moved.
  if (l != left_ || t != top_ || w != width_ || h != height_) SetBounds(l, t, w, h);
}

// ---------------------------------------------------------------------------
// TMemo, TButton

TMemo::TMemo(OwnedObject* owner) : UiControl(owner), Lines(NewLines()) { color_ = kColorWindow; }

// The memo owns its line list. It goes before ~UiControl destroys the native control.
TMemo::~TMemo() { delete Lines; }

bool TMemo::ReadProperty(const FormProperty& p, FormLoader& l) {
  static const char* const scroll_bars[] = {"none", "horizontal", "vertical", "both"};
  if (p.name == "lines") {
    l.ExpectKind(p, FormValue::Kind::kStringList);
    pending_lines_ = p.value.items;
  } else if (p.name == "read_only") {
    read_only_ = l.Boolean(p);
  } else if (p.name == "scroll_bars") {
    // The cast relies on scroll_bars listing its names in the order of ScrollBarChoice.
    scroll_bars_ = static_cast<ScrollBarChoice>(l.Choice(p, scroll_bars, "a choice of scroll bars:"));
  } else if (p.name == "word_wrap") {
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
  // Calling an empty std::function would throw, so a button without a handler does nothing.
  if (on_click) on_click(this);
}

namespace {

// The end of a click, however the click ends: the lines it wrote are shown
// and whatever follows the commands is told. Finish() does it on the normal
// path, where a failure is reported as the click's own; the destructor does
// it once more when the click or Finish() threw, before the report, so that
// the lines written before the failure stand behind it.
class ClickEnd {
 public:
  explicit ClickEnd(TButton* button) : button_(button) {}
  ClickEnd(const ClickEnd&) = delete;
  ClickEnd& operator=(const ClickEnd&) = delete;
  ~ClickEnd() {
    if (told_) return;
    // This may run while another exception is unwinding, and a second one leaving the destructor
    // would end the program.
    try {
      Tell();
    } catch (...) {
    }
  }
  void Finish() {
    Tell();
    // Set only once Tell() has returned; if it throws, the destructor tries again.
    told_ = true;
  }

 private:
  void Tell() {
    // Lines first, so that on_command_done finds them in their memos.
    TMemo::FlushAllLines();
    if (application && application->on_command_done) application->on_command_done(button_);
  }
  TButton* button_;
  bool told_ = false;
};

}  // namespace

void TButton::UserClick() noexcept {
  try {
    // Declared inside the try block, so that on a throw its destructor runs before the catch block
    // reports.
    ClickEnd end(this);
    Click();
    end.Finish();
  } catch (...) {
    application->ReportError(this);
  }
}

bool TButton::ReadProperty(const FormProperty& p, FormLoader& l) {
  if (p.name == "caption") caption_ = l.String(p);
  else if (p.name == "on_click") on_click = l.Handler(p);
  else return UiControl::ReadProperty(p, l);
  return true;
}

// ---------------------------------------------------------------------------
// TForm

TForm::TForm(OwnedObject* owner) : UiControl(owner) {}

// Must run while controls_ still exists, as each control erases itself from it. DestroyHandle is
// called again by ~UiControl, so it has to accept a second call.
TForm::~TForm() {
  DestroyChildren();  // the controls' native parts before the window's
  DestroyHandle();
  if (application && application->main_form_ == this) application->main_form_ = nullptr;
}

// Only the colour and the font are passed to the base. Position, size, anchors and the like are
// refused on a form as unknown properties.
bool TForm::ReadProperty(const FormProperty& p, FormLoader& l) {
  constexpr int kMax = 1 << 16;
  if (p.name == "caption") caption_ = l.String(p);
  else if (p.name == "client_width") client_width_ = l.Integer(p, 0, kMax);
  else if (p.name == "client_height") client_height_ = l.Integer(p, 0, kMax);
  else if (p.name == "min_client_width") min_client_width_ = l.Integer(p, 0, kMax);
  else if (p.name == "min_client_height") min_client_height_ = l.Integer(p, 0, kMax);
  else if (p.name == "on_create") on_create = l.Handler(p);
  else if (p.name == "color" || p.name.starts_with("font.")) return UiControl::ReadProperty(p, l);
  else return false;
  return true;
}

// Moves the controls first, then passes the size to the native window. If the window system
// reports the same size back, ClientResized returns at once.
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

OwnedObject* TForm::BoundField(std::string_view name) {
  FormBindings bindings;
  BindFields(bindings);
  for (const FormBindings::FieldBinding& field : bindings.fields_)
    if (field.name == name) return field.held();
  return nullptr;
}

void TForm::Load() {
  FormBindings bindings;
  BindFields(bindings);
  const FormDescription description = Description();
  const std::string_view file = description.file;
  FormObject root = ReadFormDescription(description);
  const std::string root_place = "/";
  if (root.type_name != bindings.class_name_)
    ThrowReadError(file, "/type",
                   "the description is of class " + root.type_name + ", the form of class " + bindings.class_name_);
  SetName(root.name);
  inherits_font_ = false;

  FormLoader loader{*this, bindings, file};
  loader.Require(root, {"client_width", "client_height"});
  for (const FormProperty& p : root.properties)
    if (!ReadProperty(p, loader)) loader.Fail(p, "a form has no property \"" + p.name + "\"");

  std::vector<bool> bound(bindings.fields_.size());
  for (const FormObject& child : root.children) {
    if (FindChild(child.name))
      ThrowReadError(file, child.place + "/name", "a control named " + child.name + " already exists");
    UiControl* control;
    if (child.type_name == TMemo::TypeName()) control = new TMemo(this);
    else if (child.type_name == TButton::TypeName()) control = new TButton(this);
    else ThrowReadError(file, child.place + "/type", "unknown control type " + child.type_name + " (TMemo, TButton)");
    control->SetName(child.name);
    control->parent_ = this;
    controls_.push_back(control);

    for (std::size_t i = 0; i < bindings.fields_.size(); ++i) {
      const FormBindings::FieldBinding& f = bindings.fields_[i];
      if (f.name != child.name) continue;
      if (!f.bind(control))
        ThrowReadError(file, child.place + "/type",
                       "field " + f.name + " of " + bindings.class_name_ + " is a " + f.type_name +
                           ", the description makes it a " + child.type_name);
      bound[i] = true;
    }

    loader.Require(child, {"left", "top", "width", "height"});
    for (const FormProperty& p : child.properties)
      if (!control->ReadProperty(p, loader))
        loader.Fail(p, "a " + child.type_name + " has no property \"" + p.name + "\"");
  }
  for (std::size_t i = 0; i < bound.size(); ++i)
    if (!bound[i])
      ThrowReadError(
          file, root_place,
          "field " + bindings.fields_[i].name + " of " + bindings.class_name_ + " has no control in the description");

  CreateHandle();
  for (UiControl* c : controls_) c->RecordAnchorDistances(client_width_, client_height_);
  AfterLoad();

  if (on_create) {
    try {
      on_create(this);
    } catch (...) {
      application->ReportError(this);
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
  // The forms go while application still points here, since ~TForm clears main_form_ through it.
  // The pointer is reset last.
  DestroyChildren();
  DestroyHandle();
  if (application == this) application = nullptr;
}

void TApplication::AddForm(TForm* form) {
  // Set before Load, so that on_create already sees the main form. If the load fails, ~TForm
  // clears it again.
  if (!main_form_) main_form_ = form;
  form->Load();
}

void TApplication::ReportError(EventSource* sender) noexcept {
  rtl::RestoreDefaultMXCSR();  // what runs from here on (the report) runs under the start-up setting
  std::exception_ptr current = std::current_exception();
  // Outside a catch block there is no current exception, and nothing is reported.
  if (!current) return;
  auto report = [&](const std::exception& e) {
    if (on_exception) {
      try {
        // If the handler itself throws a std::exception, that one is shown in place of the
        // original. If it throws something else, control falls through and the original is shown.
        on_exception(sender, e);
        return;
      } catch (const std::exception& inner) {
        ShowErrorMessage(inner);
        return;
      } catch (...) {
      }
    }
    ShowErrorMessage(e);
  };
  try {
    try {
      // Rethrown to recover its type; whatever is not a std::exception is reported as an
      // rtl::Error with a fixed text.
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      report(e);
    } catch (...) {
      report(rtl::Error("an exception of unknown type"));
    }
  } catch (...) {
    // The report itself failed; there is nothing left to tell it to.
  }
  // Again, because the handler or the message box may have changed the setting or raised flags.
  rtl::RestoreDefaultMXCSR();
}

void TApplication::ShowErrorMessage(const std::exception& e) { ShowMessageBox(e.what()); }

void TApplication::Run() {
  if (!handle_) Initialize();
  if (!main_form_) return;
  main_form_->Show();
  RunEventLoop();
  // The program ends: the forms first, then the native application.
  DestroyChildren();
  DestroyHandle();
}

}  // namespace forms

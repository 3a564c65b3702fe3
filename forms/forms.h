// The window toolkit stand-in: components, the controls the program uses, the
// form read from its stored description, and the application object.
//
// The classes here are portable; the native controls behind them belong to
// one backend per window toolkit (backend_qt.cpp, backend_win32_*.cpp), which
// defines the members marked "backend" below (and those of backend.h). No
// window-system type appears in this header.
//
// The window system's code never runs under the program's floating-point
// setting: each backend member enters ForeignCodeScope (rtl/runtime.h)
// before it calls the window system, and each call back from the window
// system reaches the program through CallProgram (below), which puts the
// program's setting in force and reports every exception.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "forms/form_description.h"
#include "rtl/errors.h"
#include "rtl/line_list.h"
#include "rtl/runtime.h"

namespace forms {

struct FormLoader;

class EventSource {
 public:
  virtual ~EventSource() = default;
};

using EventHandler = std::function<void(EventSource* sender)>;
using ExceptionHandler = std::function<void(EventSource* sender, const std::exception& e)>;

// Owns the components created with it as owner and destroys them, newest
// first, when it is destroyed.
class OwnedObject : public EventSource {
 public:
  explicit OwnedObject(OwnedObject* owner);
  ~OwnedObject() override;
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;
  static const char* TypeName() { return "OwnedObject"; }

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  OwnedObject* Owner() const { return owner_; }
  int ChildCount() const { return static_cast<int>(components_.size()); }
  OwnedObject* ChildAt(int index) const { return components_.at(index); }
  OwnedObject* FindChild(std::string_view name) const;

 protected:
  void DestroyChildren();

 private:
  std::string name_;
  OwnedObject* owner_;
  std::vector<OwnedObject*> components_;
};

// 0x00BBGGRR, or a colour of the window system's scheme (0xFF0000nn).
using ColorValue = std::uint32_t;
inline constexpr ColorValue kColorBlack = 0x000000;
inline constexpr ColorValue kColorWhite = 0xFFFFFF;
inline constexpr ColorValue kColorAqua = 0xFFFF00;
inline constexpr ColorValue kColorWindow = 0xFF000005;
inline constexpr ColorValue kColorWindowText = 0xFF000008;
inline constexpr ColorValue kColorButtonFace = 0xFF00000F;
inline constexpr ColorValue kColorButtonText = 0xFF000012;

struct FontSpec {
  std::string name = "Tahoma";
  int height = -11;  // pixels at 96 dpi; negative: character height, positive: cell height
  ColorValue color = kColorWindowText;
};

// Virtual-key codes, as Windows numbers them.
inline constexpr int kKeyF2 = 0x71;
inline constexpr int kNoKey = 0;  // a window command without a key

using AnchorSet = std::uint8_t;
inline constexpr AnchorSet kAnchorLeft = 1;
inline constexpr AnchorSet kAnchorTop = 2;
inline constexpr AnchorSet kAnchorRight = 4;
inline constexpr AnchorSet kAnchorBottom = 8;

struct ControlHandle;  // backend: the native control

class UiControl : public OwnedObject {
 public:
  explicit UiControl(OwnedObject* owner);
  ~UiControl() override;
  static const char* TypeName() { return "UiControl"; }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);

  AnchorSet Anchors() const { return anchors_; }
  int TabOrder() const { return tab_order_; }
  ColorValue Color() const { return color_; }
  const FontSpec& Font() const { return font_; }
  bool InheritsFont() const { return inherits_font_; }
  UiControl* Parent() const { return parent_; }

  bool Focused() const;  // backend
  void SetFocus();       // backend

 protected:
  friend class TForm;
  friend struct FormLoader;

  // Reads one property of the stored description; false when the class has
  // no property of that name. Derived classes handle theirs and defer to
  // their base.
  virtual bool ReadProperty(const FormProperty& p, FormLoader& loader);

  static ControlHandle* HandleOf(const UiControl* c) { return c ? c->handle_ : nullptr; }
  virtual void CreateHandle() = 0;  // backend
  void DestroyHandle();             // backend
  void UpdateHandleBounds();        // backend

  // Keeps the anchored edges at their distances from the parent's edges.
  void ParentResized(int client_width, int client_height);
  void RecordAnchorDistances(int client_width, int client_height);

  ControlHandle* handle_ = nullptr;
  UiControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  AnchorSet anchors_ = kAnchorLeft | kAnchorTop;
  int tab_order_ = -1;
  ColorValue color_ = kColorButtonFace;
  FontSpec font_;
  bool inherits_font_ = true;

 private:
  // Distances at load time, for the anchors.
  int anchor_right_ = 0, anchor_bottom_ = 0;
  int original_parent_width_ = 0, original_parent_height_ = 0;
  int original_left_ = 0, original_top_ = 0;
};

enum class ScrollBarChoice : std::uint8_t { kNone, kHorizontal, kVertical, kBoth };

// Multi-line text, editable by the user unless read-only. A line break ends
// the line before it rather than separating two lines: the text "\n" is one
// empty line, and the caret may stand on the empty place after the last line.
class TMemo : public UiControl {
 public:
  explicit TMemo(OwnedObject* owner);
  ~TMemo() override;
  static const char* TypeName() { return "TMemo"; }

  rtl::LineList* Lines;

  // Writes the lines queued in every memo into its native control.
  static void FlushAllLines();

  bool ReadOnly() const { return read_only_; }
  ScrollBarChoice ScrollBars() const { return scroll_bars_; }
  bool WordWrap() const { return word_wrap_; }

  // Sets the tab stops from the fields that stand in each column, as drawn
  // in the memo's own font: column K as wide as the widest of columns[K]
  // plus gap pixels, each column after the last one given as wide as that
  // one, so that tab-separated fields no wider than those of their column
  // stand in columns that do not touch, whichever face the window system
  // took for the font asked for. Until this is called the stops are the
  // control's own.
  void SetTabStops(std::vector<std::vector<std::string>> columns, int gap);
  // The stops set: more than the columns of any line the program prints.
  static constexpr int kTabStops = 32;
  // Where the native control keeps its tab stops, in pixels from the line's
  // start (empty before it exists, or while the stops are its own).
  std::vector<int> TabStops() const;  // backend

 protected:
  bool ReadProperty(const FormProperty& p, FormLoader& loader) override;
  void CreateHandle() override;  // backend

 private:
  friend class MemoLineList;
  friend struct MemoControl;  // backend: the native control (backend.h)
  rtl::LineList* NewLines();
  std::vector<std::string> pending_lines_;  // lines given before the native control exists
  std::vector<std::vector<std::string>> tab_columns_;
  int tab_gap_ = 0;
  void ApplyTabStops();  // backend: from tab_columns_ and tab_gap_, when not empty
  bool read_only_ = false;
  ScrollBarChoice scroll_bars_ = ScrollBarChoice::kNone;
  bool word_wrap_ = true;
};

class TButton : public UiControl {
 public:
  explicit TButton(OwnedObject* owner);
  static const char* TypeName() { return "TButton"; }

  const std::string& Caption() const { return caption_; }
  EventHandler on_click;

  // Calls on_click with this button as sender. Exceptions pass to the caller;
  // a click by the user goes through UserClick.
  virtual void Click();

  // A click by the user, as the backend delivers it: Click(), then the lines
  // it appended reach their memos; an exception goes to the application's
  // default handler, after the lines written before it. Never throws.
  void UserClick() noexcept;

 protected:
  bool ReadProperty(const FormProperty& p, FormLoader& loader) override;
  void CreateHandle() override;  // backend

 private:
  std::string caption_;
};

// The fields and handlers of a form class that its stored description refers
// to by name.
class FormBindings {
 public:
  void SetTypeName(std::string class_name) { class_name_ = std::move(class_name); }

  template <class C>
  void Field(std::string name, C*& reference) {
    static_assert(std::is_base_of_v<OwnedObject, C>, "a field holds a component");
    fields_.push_back({std::move(name), C::TypeName(),
                       [&reference](OwnedObject* component) {
                         C* typed = dynamic_cast<C*>(component);
                         if (typed) reference = typed;
                         return typed != nullptr;
                       },
                       [&reference]() -> OwnedObject* { return reference; }});
  }

  template <class F>
  void Handler(std::string name, F* form, void (F::*method)(EventSource*)) {
    handlers_.push_back({std::move(name), [form, method](EventSource* sender) { (form->*method)(sender); }});
  }

 private:
  friend struct FormLoader;
  friend class TForm;
  struct FieldBinding {
    std::string name;
    const char* type_name;
    std::function<bool(OwnedObject*)> bind;
    std::function<OwnedObject*()> held;  // what the field holds now
  };
  struct HandlerBinding {
    std::string name;
    EventHandler event;
  };
  std::string class_name_;
  std::vector<FieldBinding> fields_;
  std::vector<HandlerBinding> handlers_;
};

// A top-level window built from its class's stored description.
class TForm : public UiControl {
 public:
  explicit TForm(OwnedObject* owner);
  ~TForm() override;
  static const char* TypeName() { return "TForm"; }

  const std::string& Caption() const { return caption_; }
  int ClientWidth() const { return client_width_; }
  int ClientHeight() const { return client_height_; }
  // Resizes the client area (the window system may adjust the outer frame).
  void SetClientSize(int client_width, int client_height);
  // The least client size the window can be given, by the user or the
  // program (min_client_width and min_client_height in the description; here
  // of the client area, not of the frame, whose size is the window
  // system's). 0: no limit.
  int MinClientWidth() const { return min_client_width_; }
  int MinClientHeight() const { return min_client_height_; }

  EventHandler on_create;

  // The controls on the form, in the order of the description.
  int ControlCount() const { return static_cast<int>(controls_.size()); }
  UiControl* Controls(int index) const { return controls_.at(index); }
  // What the form's field of this name holds now; null when it has no field
  // of that name.
  OwnedObject* BoundField(std::string_view name);

  void Show();           // backend
  void Close();          // backend
  bool Visible() const;  // backend

  // A command of the window beyond its controls: Key (a virtual-key code,
  // kKeyF2 say, or kNoKey) runs action while the window is active, and
  // Caption is an item of the window's system menu where the window system
  // gives the program one (Windows), else of its log's context menu, below
  // the log's own entries. The window's layout does not change.
  void AddWindowCommand(const std::string& caption, int key, EventHandler action);  // backend

  // Called by the backend when the window system has resized the client area.
  void ClientResized(int client_width, int client_height);

 protected:
  // Each form class names its description and what the description may bind.
  virtual FormDescription Description() const = 0;
  virtual void BindFields(FormBindings& bindings) = 0;
  // Called once the description has been read and the native window and its
  // controls exist, before on_create: what a form class sets up on its
  // controls beyond the description.
  virtual void AfterLoad() {}

  bool ReadProperty(const FormProperty& p, FormLoader& loader) override;
  void CreateHandle() override;  // backend

 private:
  friend class TApplication;
  friend class UiControl;
  friend struct FormLoader;
  // Reads the description, creates the controls and the window, binds fields
  // and handlers, then runs on_create (an exception from it is reported).
  void Load();
  void ApplyTabOrder();  // backend

  std::string caption_;
  int client_width_ = 0, client_height_ = 0;
  int min_client_width_ = 0, min_client_height_ = 0;
  std::vector<UiControl*> controls_;
};

// A message box on screen, as ShowErrorMessage put it there.
struct ShownMessageBox {
  std::string caption;
  std::string text;
  bool visible = false;
  bool modal = false;
};

struct ApplicationHandle;  // backend

class TApplication : public OwnedObject {
  friend class TForm;

 public:
  TApplication();
  ~TApplication() override;

  // Starts the window system's side of the application. No command-line
  // arguments reach it.
  void Initialize();  // backend
  bool MainFormOnTaskBar = false;

  // Creates a form of class T from its description; the first form created
  // becomes the main form. Reference is set before the form's on_create runs.
  template <class T>
  void CreateForm(T*& reference) {
    static_assert(std::is_base_of_v<TForm, T>, "CreateForm creates forms");
    T* form = new T(this);
    reference = form;
    try {
      AddForm(form);
    } catch (...) {
      reference = nullptr;
      delete form;
      throw;
    }
  }

  TForm* MainForm() const { return main_form_; }

  // Shows the main form and handles events until it closes; then destroys
  // the forms and the native side of the application.
  void Run();
  // Handles the events that are waiting, then returns.
  void ProcessPendingEvents();  // backend

  // The default handler: call it inside a catch block. Hands the exception
  // to OnException when set, else shows its message in an error message box;
  // then sets the floating-point control back to its start-up value with the
  // exception flags cleared. Never throws.
  void ReportError(EventSource* sender) noexcept;
  // Shows E's message in an error message box (modal; returns when closed).
  void ShowErrorMessage(const std::exception& e);
  // Shows Text in an information message box (modal; returns when closed).
  void ShowInformation(const std::string& text) { ShowMessageBox(text, false); }

  ExceptionHandler on_exception;
  // After each click of a button by the user has run: its lines are shown,
  // and a failure is about to be reported. `sender` is the button.
  EventHandler on_command_done;
  std::string title;  // caption of message boxes; the program file's name when empty

  // For tests: called from inside each message box's own event loop once the
  // box is on screen; the box closes, as if OK were pressed, when it returns.
  std::function<void(const ShownMessageBox& box)> message_box_probe;

 private:
  void AddForm(TForm* form);
  void ShowMessageBox(const std::string& text, bool error = true);  // backend
  void DestroyHandle();                                             // backend
  // The window system's event loop, until the main form's closing ends it.
  void RunEventLoop();  // backend

  ApplicationHandle* handle_ = nullptr;
  TForm* main_form_ = nullptr;
};

extern TApplication* application;

// How a backend calls the program from the window system: each slot, event
// handler, timer and window procedure runs its own glue on the toolkit's side
// of the floating-point boundary (rtl/runtime.h) and reaches the
// program's code (the layer's classes, the handlers, the probes) only through
// CallProgram. Body runs under the program's setting, with every exception
// it throws reported by the default handler for sender; afterwards the
// toolkit's setting is back. No exception of any kind passes into the
// toolkit's frames.
template <class F>
void CallProgram(EventSource* sender, F&& body) noexcept {
  rtl::ProgramCodeScope program;
  try {
    body();
  } catch (...) {
    if (application) application->ReportError(sender);
  }
}

// The program's version ("major.minor.release.build"), shown where the window
// system shows a program's version. A program defines it (the backend's own
// definition is a weak default, the empty text). Not a constant, so that no
// compiler folds the default into the backend.
extern const char* program_version;

}  // namespace forms

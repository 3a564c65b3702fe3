// The window toolkit stand-in: components, the controls the program uses, the
// form read from its stored description, and the application object.
//
// The classes here are portable; the native controls behind them belong to
// one backend per window toolkit (backend_qt.cpp, backend_win32_*.cpp), which
// defines the members marked "backend" below (and those of backend.h). No
// window-system type appears in this header.
//
// The window system's code never runs under the program's floating-point
// setting: each backend member enters TForeignCode (rtl/sysutils.h)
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

#include "rtl/errors.h"
#include "forms/form_description.h"
#include "rtl/sysutils.h"

namespace platform {

struct TFormLoader;

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

// Owns the components created with it as owner and destroys them, newest
// first, when it is destroyed.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  static const char* ClassName() { return "TComponent"; }

  const std::string& Name() const { return FName; }
  void SetName(std::string AName) { FName = std::move(AName); }
  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const { return FComponents.at(Index); }
  TComponent* FindComponent(std::string_view AName) const;

 protected:
  void DestroyComponents();

 private:
  std::string FName;
  TComponent* FOwner;
  std::vector<TComponent*> FComponents;
};

// 0x00BBGGRR, or a colour of the window system's scheme (0xFF0000nn).
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clAqua = 0xFFFF00;
inline constexpr TColor clWindow = 0xFF000005;
inline constexpr TColor clWindowText = 0xFF000008;
inline constexpr TColor clBtnFace = 0xFF00000F;
inline constexpr TColor clBtnText = 0xFF000012;

struct TFont {
  std::string Name = "Tahoma";
  int Height = -11;  // pixels at 96 dpi; negative: character height, positive: cell height
  TColor Color = clWindowText;
};

// Virtual-key codes, as Windows numbers them.
inline constexpr int vkF2 = 0x71;

using TAnchors = std::uint8_t;
inline constexpr TAnchors akLeft = 1;
inline constexpr TAnchors akTop = 2;
inline constexpr TAnchors akRight = 4;
inline constexpr TAnchors akBottom = 8;

struct TControlHandle;  // backend: the native control

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;
  static const char* ClassName() { return "TControl"; }

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

  TAnchors Anchors() const { return FAnchors; }
  int TabOrder() const { return FTabOrder; }
  TColor Color() const { return FColor; }
  const TFont& Font() const { return FFont; }
  bool ParentFont() const { return FParentFont; }
  TControl* Parent() const { return FParent; }

  bool Focused() const;  // backend
  void SetFocus();       // backend

 protected:
  friend class TForm;
  friend struct TFormLoader;

  // Reads one property of the stored description; false when the class has
  // no property of that name. Derived classes handle theirs and defer to
  // their base.
  virtual bool ReadProperty(const TFormProperty& P, TFormLoader& Loader);

  static TControlHandle* HandleOf(const TControl* C) { return C ? C->FHandle : nullptr; }
  virtual void CreateHandle() = 0;  // backend
  void DestroyHandle();             // backend
  void UpdateHandleBounds();        // backend

  // Keeps the anchored edges at their distances from the parent's edges.
  void ParentResized(int ClientWidth, int ClientHeight);
  void RecordAnchorDistances(int ClientWidth, int ClientHeight);

  TControlHandle* FHandle = nullptr;
  TControl* FParent = nullptr;
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  TAnchors FAnchors = akLeft | akTop;
  int FTabOrder = -1;
  TColor FColor = clBtnFace;
  TFont FFont;
  bool FParentFont = true;

 private:
  // Distances at load time, for the anchors.
  int FAnchorRight = 0, FAnchorBottom = 0;
  int FOriginalParentWidth = 0, FOriginalParentHeight = 0;
  int FOriginalLeft = 0, FOriginalTop = 0;
};

class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

// A list of text lines.
class TStrings {
 public:
  virtual ~TStrings() = default;
  // Appends one line; an empty text appends an empty line.
  virtual void Add(const std::string& S) = 0;
  virtual int Count() const = 0;
  // Throws EStringListError when Index is outside 0 .. Count() - 1.
  virtual std::string Strings(int Index) const = 0;
};

enum class TScrollStyle : std::uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

// Multi-line text, editable by the user unless read-only. Its lines are
// Delphi-style: a line break ends a line, so the text "\n" is one empty line
// and the caret may stand on the empty place after the last line.
class TMemo : public TControl {
 public:
  explicit TMemo(TComponent* AOwner);
  ~TMemo() override;
  static const char* ClassName() { return "TMemo"; }

  TStrings* Lines;

  // Writes the lines queued in every memo into its native control.
  static void FlushAllLines();

  bool ReadOnly() const { return FReadOnly; }
  TScrollStyle ScrollBars() const { return FScrollBars; }
  bool WordWrap() const { return FWordWrap; }

  // Sets the tab stops from the fields that stand in each column, as drawn
  // in the memo's own font: column K as wide as the widest of Columns[K]
  // plus Gap pixels, each column after the last one given as wide as that
  // one, so that tab-separated fields no wider than those of their column
  // stand in columns that do not touch, whichever face the window system
  // took for the font asked for. Until this is called the stops are the
  // control's own.
  void SetTabStops(std::vector<std::vector<std::string>> Columns, int Gap);
  // The stops set: more than the columns of any line the program prints.
  static constexpr int kTabStops = 32;
  // Where the native control keeps its tab stops, in pixels from the line's
  // start (empty before it exists, or while the stops are its own).
  std::vector<int> TabStops() const;  // backend

 protected:
  bool ReadProperty(const TFormProperty& P, TFormLoader& Loader) override;
  void CreateHandle() override;  // backend

 private:
  friend class TMemoLines;
  friend struct TMemoControl;  // backend: the native control (backend.h)
  TStrings* NewLines();
  std::vector<std::string> FPendingLines;  // lines given before the native control exists
  std::vector<std::vector<std::string>> FTabColumns;
  int FTabGap = 0;
  void ApplyTabStops();  // backend: from FTabColumns and FTabGap, when not empty
  bool FReadOnly = false;
  TScrollStyle FScrollBars = TScrollStyle::ssNone;
  bool FWordWrap = true;
};

class TButton : public TControl {
 public:
  explicit TButton(TComponent* AOwner);
  static const char* ClassName() { return "TButton"; }

  const std::string& Caption() const { return FCaption; }
  TNotifyEvent OnClick;

  // Calls OnClick with this button as sender. Exceptions pass to the caller;
  // a click by the user goes through UserClick.
  virtual void Click();

  // A click by the user, as the backend delivers it: Click(), then the lines
  // it appended reach their memos; an exception goes to the application's
  // default handler, after the lines written before it. Never throws.
  void UserClick() noexcept;

 protected:
  bool ReadProperty(const TFormProperty& P, TFormLoader& Loader) override;
  void CreateHandle() override;  // backend

 private:
  std::string FCaption;
};

// The fields and handlers of a form class that its stored description refers
// to by name.
class TFormBindings {
 public:
  void SetClassName(std::string AClassName) { FClassName = std::move(AClassName); }

  template <class C>
  void Field(std::string Name, C*& Reference) {
    static_assert(std::is_base_of_v<TComponent, C>, "a field holds a component");
    FFields.push_back({std::move(Name), C::ClassName(), [&Reference](TComponent* Component) {
                         C* Typed = dynamic_cast<C*>(Component);
                         if (Typed) Reference = Typed;
                         return Typed != nullptr;
                       }});
  }

  template <class F>
  void Handler(std::string Name, F* Form, void (F::*Method)(TObject*)) {
    FHandlers.push_back({std::move(Name), [Form, Method](TObject* Sender) { (Form->*Method)(Sender); }});
  }

 private:
  friend struct TFormLoader;
  friend class TForm;
  struct TField {
    std::string Name;
    const char* ClassName;
    std::function<bool(TComponent*)> Bind;
  };
  struct THandler {
    std::string Name;
    TNotifyEvent Event;
  };
  std::string FClassName;
  std::vector<TField> FFields;
  std::vector<THandler> FHandlers;
};

// A top-level window built from its class's stored description.
class TForm : public TControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;
  static const char* ClassName() { return "TForm"; }

  const std::string& Caption() const { return FCaption; }
  int ClientWidth() const { return FClientWidth; }
  int ClientHeight() const { return FClientHeight; }
  // Resizes the client area (the window system may adjust the outer frame).
  void SetClientSize(int AClientWidth, int AClientHeight);
  // The least client size the window can be given, by the user or the
  // program (Constraints.MinWidth and .MinHeight in the description; here
  // of the client area, not of the frame, whose size is the window
  // system's). 0: no limit.
  int MinClientWidth() const { return FMinClientWidth; }
  int MinClientHeight() const { return FMinClientHeight; }

  TNotifyEvent OnCreate;

  // The controls on the form, in the order of the description.
  int ControlCount() const { return static_cast<int>(FControls.size()); }
  TControl* Controls(int Index) const { return FControls.at(Index); }

  void Show();            // backend
  void Close();           // backend
  bool Visible() const;   // backend

  // A command of the window beyond its controls: Key (a virtual-key code,
  // vkF2 say) runs Action while the window is active, and where the window
  // system gives the program a system menu (Windows) Caption is an item of
  // it. The window's layout does not change.
  void AddWindowCommand(const std::string& Caption, int Key, TNotifyEvent Action);  // backend

  // Called by the backend when the window system has resized the client area.
  void ClientResized(int AClientWidth, int AClientHeight);

 protected:
  // Each form class names its description and what the description may bind.
  virtual std::string_view Description() const = 0;
  virtual void Publish(TFormBindings& Bindings) = 0;
  // Called once the description has been read and the native window and its
  // controls exist, before OnCreate: what a form class sets up on its
  // controls beyond the description.
  virtual void Loaded() {}

  bool ReadProperty(const TFormProperty& P, TFormLoader& Loader) override;
  void CreateHandle() override;  // backend

 private:
  friend class TApplication;
  friend class TControl;
  friend struct TFormLoader;
  // Reads the description, creates the controls and the window, binds fields
  // and handlers, then runs OnCreate (an exception from it is reported).
  void Load();
  void ApplyTabOrder();  // backend

  std::string FCaption;
  int FClientWidth = 0, FClientHeight = 0;
  int FMinClientWidth = 0, FMinClientHeight = 0;
  std::vector<TControl*> FControls;
};

// A message box on screen, as ShowException put it there.
struct TShownMessageBox {
  std::string Caption;
  std::string Text;
  bool Visible = false;
  bool Modal = false;
};

struct TApplicationHandle;  // backend

class TApplication : public TComponent {
  friend class TForm;

 public:
  TApplication();
  ~TApplication() override;

  // Starts the window system's side of the application. No command-line
  // arguments reach it.
  void Initialize();  // backend
  bool MainFormOnTaskBar = false;

  // Creates a form of class T from its description; the first form created
  // becomes the main form. Reference is set before the form's OnCreate runs.
  template <class T>
  void CreateForm(T*& Reference) {
    static_assert(std::is_base_of_v<TForm, T>, "CreateForm creates forms");
    T* Form = new T(this);
    Reference = Form;
    try {
      AddForm(Form);
    } catch (...) {
      Reference = nullptr;
      delete Form;
      throw;
    }
  }

  TForm* MainForm() const { return FMainForm; }

  // Shows the main form and handles events until it closes; then destroys
  // the forms and the native side of the application.
  void Run();              // backend
  // Handles the events that are waiting, then returns.
  void ProcessMessages();  // backend

  // The default handler: call it inside a catch block. Hands the exception
  // to OnException when set, else shows its message in an error message box;
  // then sets the floating-point control back to its start-up value with the
  // exception flags cleared. Never throws.
  void HandleException(TObject* Sender) noexcept;
  // Shows E's message in an error message box (modal; returns when closed).
  void ShowException(const std::exception& E);

  TExceptionEvent OnException;
  // After each click of a button by the user has run: its lines are shown,
  // and a failure is about to be reported. Sender is the button.
  TNotifyEvent OnCommandDone;
  std::string Title;  // caption of message boxes; the program file's name when empty

  // For tests: called from inside each message box's own event loop once the
  // box is on screen; the box closes, as if OK were pressed, when it returns.
  std::function<void(const TShownMessageBox& Box)> MessageBoxProbe;

 private:
  void AddForm(TForm* Form);
  void ShowMessageBox(const std::string& Text);  // backend
  void DestroyHandle();                          // backend

  TApplicationHandle* FHandle = nullptr;
  TForm* FMainForm = nullptr;
};

extern TApplication* Application;

// How a backend calls the program from the window system: each slot, event
// handler, timer and window procedure runs its own glue on the toolkit's side
// of the floating-point boundary (rtl/sysutils.h) and reaches the
// program's code (the layer's classes, the handlers, the probes) only through
// CallProgram. Body runs under the program's setting, with every exception
// it throws reported by the default handler for Sender; afterwards the
// toolkit's setting is back. No exception of any kind passes into the
// toolkit's frames.
template <class F>
void CallProgram(TObject* Sender, F&& Body) noexcept {
  TProgramCode Program;
  try {
    Body();
  } catch (...) {
    if (Application) Application->HandleException(Sender);
  }
}

// The program's version ("major.minor.release.build"), shown where the window
// system shows a program's version. A program defines it (the backend's own
// definition is a weak default, the empty text). Not a constant, so that no
// compiler folds the default into the backend.
extern const char* ProgramVersion;

}  // namespace platform

// Shared by the window tests: the application set up as the program sets it
// up (the start-up floating-point setting, the fault handlers, then
// Initialize), the one click driver, and what the tests need to see and do on
// the native side of the layer's controls. The
// native side is the backend's: window_<os>.cpp looks at the
// window system's own objects (widgets, windows) and sends them input, so
// that the same tests run over every backend.
//
// Every call runs on the thread that runs the application; "native" means
// what the window system shows, not what the layer's objects remember.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "forms/forms.h"
#include "rtl/runtime.h"
#include "tests/support/startup.h"

namespace window_test {

// MXCSR right after the start-up setting was made.
inline std::uint32_t startup_mxcsr = 0;

// The program's start-up steps, in its order, once for a test program: the
// floating-point setting (kept in force to the end); with FaultHandlers, as
// for the program's own window and commands, the fault handlers with the
// kernels' code registered; then the application's Initialize.
class Environment : public testing::Environment {
 public:
  explicit Environment(bool fault_handlers = false) : fault_handlers_(fault_handlers) {}
  void SetUp() override;

 private:
  bool fault_handlers_;
};

// A rectangle in pixels: a control's place in its form's client area.
struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.left << ", " << r.top << ", " << r.width << " x " << r.height << ")";
  }
};

// ---------------------------------------------------------------------------
// Looking

// A form's top-level window. Exists is false when it has none.
struct WindowFacts {
  bool exists = false;
  bool top_level = false;
  std::string title;
  int client_width = 0, client_height = 0;
  bool normal = false;   // neither maximized nor minimized
  bool sizable = false;  // a frame the user can drag to resize it
  bool minimize_button = false, maximize_button = false;
};
WindowFacts Window(const forms::TForm* form);

// The primary screen's area that windows may take (without task bars and
// panels), in the window system's pixels.
Rect WorkArea();

// Whether any form has a native window in this process.
bool AnyFormWindow();

// The control's native geometry, relative to its form's client area (a
// rectangle of zeros when it has no native control).
Rect Geometry(const forms::UiControl* control);
bool Visible(const forms::UiControl* control);

// A button's caption, or a memo's whole text with "\n" as the line break.
std::string Text(const forms::UiControl* control);

struct MemoFacts {
  bool read_only = false;
  bool horizontal_scroll_bar = false, vertical_scroll_bar = false;
  bool word_wrap = false;
  bool can_undo = false;  // the user could undo an edit (Ctrl+Z)
};
MemoFacts Memo(const forms::TMemo* memo);

// The colours a memo's text is drawn with, as ColorValue values (0x00BBGGRR).
struct Colors {
  forms::ColorValue background = 0, text = 0;
};
Colors MemoColors(const forms::TMemo* memo);

// The font the control is drawn with, as the window system matched it.
struct FontFacts {
  std::string family;
  int pixel_height = 0;  // character height
  bool fixed_pitch = false;
};
FontFacts Font(const forms::UiControl* control);

// The control as the window system draws it on screen now: its pixels, row
// by row, as 0x00RRGGBB (empty when it has no native control).
std::vector<std::uint32_t> Picture(const forms::UiControl* control);

#ifdef _WIN32
// The control's whole window, its frame and scroll bars included, as it
// stands on screen now (0x00RRGGBB, row by row): read without drawing it
// first. And the same after the window system has drawn all of it again.
std::vector<std::uint32_t> WindowPictureAsShown(const forms::UiControl* control);
std::vector<std::uint32_t> WindowPictureRedrawn(const forms::UiControl* control);

// Whether the whole of the memo's last line is in its native control's
// client area, uncovered by the frame and the scroll bars.
bool LastLineInView(const forms::TMemo* memo);
#endif

// Where the memo's native control lays out the tab-separated fields of its
// line index: for each field the x of its first and past its last glyph, in
// pixels from the line's start (empty when there is no such line).
struct Span {
  int begin = 0, end = 0;
};
std::vector<Span> FieldSpans(const forms::TMemo* memo, int index);

// The control of form that has the keyboard focus, or null.
forms::UiControl* FocusedControl(const forms::TForm* form);

// The text of the message box on screen, or nothing when none is open.
std::optional<std::string> OpenMessageBoxText();

// The caption of a message box of an application without a title.
std::string DefaultMessageBoxCaption();

// The program's version as the window system shows it ("1.0.0.0").
std::string ShownProgramVersion();

// Whether the window system's side of the application exists (Initialize
// made it; Run takes it down when it ends).
bool NativeApplicationExists();

// ---------------------------------------------------------------------------
// Acting. Each call returns once the events it caused have been handled.

// Waits (a few seconds at most) until the form's window is on screen.
bool WaitUntilShown(const forms::TForm* form);

// Makes the form the active window; true when it is.
bool Activate(const forms::TForm* form);

// A click by the user with the mouse: press and release on the middle of the
// native button, delivered through the event loop, so that an exception
// takes the window's way to the default handler.
void Click(const forms::TButton* button);

// The caller's stack pointer before and after a user click (Click), read in
// a routine that owns stack blocks, so that nothing of its own lies between.
struct AroundClick {
  std::uintptr_t before, after;
};
AroundClick ClickMeasuringStack(const forms::TButton* button);

// A key pressed by the user on the control with the keyboard focus.
enum class Key { kTab, kEscape, kSelectAll /* Ctrl+A */, kCopy /* Ctrl+C */, kEnter, kSpace, kF2 };
void Press(Key k);

// Puts the memo's caret at the end of its text and types Text there.
void TypeAtEnd(const forms::TMemo* memo, const std::string& text);

// The text on the clipboard, with "\n" as the line break.
std::string ClipboardText();
// The image on the clipboard: its pixels (0x00RRGGBB, rows from the top)
// and width; empty when the clipboard holds none.
std::vector<std::uint32_t> ClipboardImage(int* width);

// The window system resizes the form's window to this client size.
void ResizeByWindowSystem(const forms::TForm* form, int client_width, int client_height);

// Empties the memo's native text (the program never does; the load tests do,
// so that what the log's own text occupies stays bounded).
void ClearNative(const forms::TMemo* memo);
// Undo steps the memo's native control keeps (on Win32: 1 when it can undo
// at all).
int UndoSteps(const forms::TMemo* memo);

// Runs action from the event loop, once, as soon as it next handles events.
void PostToEventLoop(std::function<void()> action);

#if !defined(_WIN32)
// The context menu of the memo as the user opens it (a right click): its
// items' texts, separators left out; with Choose, the user then picks the
// item with that text (and the menu closes), else closes the menu.
std::vector<std::string> MemoContextMenu(const forms::TMemo* memo, const std::string& choose = {});
#endif

#if defined(_WIN32)
// The form's system menu as the window system holds it: each item's text
// and the command it sends (WM_SYSCOMMAND), separators left out.
struct MenuItem {
  std::string text;
  unsigned id = 0;
  bool enabled = false;
};
std::vector<MenuItem> SystemMenu(const forms::TForm* form);
// The user chooses the item id from the form's system menu: the window
// system posts the form WM_SYSCOMMAND with that command.
void ChooseFromSystemMenu(const forms::TForm* form, unsigned id);
// Closes the visible top-level window of this thread titled title, as its
// close button does (WM_CLOSE); false when there is none.
bool CloseWindowTitled(const std::string& title);
// The window system gives the visible top-level window of this thread
// titled title the message (input as the user gives it: the wheel, a key)
// and it is handled; false when there is none.
bool SendToWindowTitled(const std::string& title, unsigned message, std::uintptr_t w, std::intptr_t l);
// Resizes that window's client area as the user does, by its frame.
bool ResizeWindowTitled(const std::string& title, int client_width, int client_height);
// The positions of its scroll bars, and their largest.
struct ScrollPositions {
  int x = 0, y = 0, most_x = 0, most_y = 0;
};
std::optional<ScrollPositions> ScrollPositionsOfWindowTitled(const std::string& title);
// Whether the visible top-level window of this thread titled title has a
// large and a small icon of its window class; false when there is none.
bool ClassIconOfWindowTitled(const std::string& title, bool& large, bool& small);
#endif

}  // namespace window_test

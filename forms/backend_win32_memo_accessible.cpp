// The Win32 backend's memo as assistive technology meets it: an accessible
// object of the edit control's kind, which reads the control with the edit
// control's messages (backend_win32_memo_messages.cpp answers them).
#include <windows.h>
#include <oleacc.h>

#include <string>
#include <utility>

#include "forms/backend_win32.h"

namespace forms {

namespace {

// The memo's accessible object, as the edit control's: the system's object
// for a window's client area (its place, parent, focus, name from the
// label...), with the edit control's role (text), its value (the whole text,
// set by put_accValue unless read-only) and its states (read-only with
// ES_READONLY). The selection and the lines are read with the edit
// control's messages, which the control answers (EM_GETSEL, EM_LINEINDEX,
// EM_POSFROMCHAR...), the caret is the system caret, and the control tells
// of a changed value and a moved selection with the edit control's events
// (MemoView::Tell).
// A COM object ends by its own Release (delete this, on the final class),
// never by a delete through the interface, which has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class MemoAccessible final : public IAccessible {
 public:
  MemoAccessible(HWND wnd, IAccessible* client) : wnd_(wnd), client_(client) {}
  MemoAccessible(const MemoAccessible&) = delete;
  MemoAccessible& operator=(const MemoAccessible&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDispatch) || IsEqualIID(id, IID_IAccessible)) {
      *out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const auto n = static_cast<ULONG>(InterlockedDecrement(&refs_));
    if (n == 0) delete this;
    return n;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { return Forward(&IDispatch::GetTypeInfoCount, n); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID locale, ITypeInfo** info) override {
    return Forward(&IDispatch::GetTypeInfo, i, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID id, LPOLESTR* names, UINT n, LCID locale, DISPID* ids) override {
    return Forward(&IDispatch::GetIDsOfNames, id, names, n, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID id, LCID locale, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* info, UINT* arg_error) override {
    return Forward(&IDispatch::Invoke, member, id, locale, flags, params, result, info, arg_error);
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return AccessibleObjectFromWindow(GetParent(wnd_), static_cast<DWORD>(OBJID_CLIENT), IID_IDispatch,
                                      reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* out) override {
    if (!out) return E_POINTER;
    *out = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
    return Forward(&IAccessible::get_accChild, child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* out) override {
    return Forward(&IAccessible::get_accName, child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* out) override {
    if (!Self(child)) return Forward(&IAccessible::get_accValue, child, out);
    if (!out) return E_POINTER;
    const auto length = static_cast<UINT>(SendMessageW(wnd_, WM_GETTEXTLENGTH, 0, 0));
    *out = SysAllocStringLen(nullptr, length);
    if (!*out) return E_OUTOFMEMORY;
    SendMessageW(wnd_, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(*out));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* out) override {
    return Forward(&IAccessible::get_accDescription, child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* out) override {
    if (!Self(child)) return Forward(&IAccessible::get_accRole, child, out);
    return Number(out, ROLE_SYSTEM_TEXT);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* out) override {
    if (!Self(child)) return Forward(&IAccessible::get_accState, child, out);
    long state = STATE_SYSTEM_FOCUSABLE;
    if (!IsWindowVisible(wnd_)) state |= STATE_SYSTEM_INVISIBLE;
    if (!IsWindowEnabled(wnd_)) state |= STATE_SYSTEM_UNAVAILABLE;
    if (GetFocus() == wnd_) state |= STATE_SYSTEM_FOCUSED;
    if (GetWindowLongPtrW(wnd_, GWL_STYLE) & ES_READONLY) state |= STATE_SYSTEM_READONLY;
    return Number(out, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* out) override {
    return Forward(&IAccessible::get_accHelp, child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
    return Forward(&IAccessible::get_accHelpTopic, file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* out) override {
    return Forward(&IAccessible::get_accKeyboardShortcut, child, out);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    if (GetFocus() != wnd_) return S_FALSE;
    return Number(out, CHILDID_SELF);
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override {
    return Forward(&IAccessible::get_accSelection, out);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* out) override {
    return Forward(&IAccessible::get_accDefaultAction, child, out);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    return Forward(&IAccessible::accSelect, flags, child);
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* w, long* h, VARIANT child) override {
    if (!Self(child)) return Forward(&IAccessible::accLocation, x, y, w, h, child);
    if (!x || !y || !w || !h) return E_POINTER;
    const RECT r = ScreenRect();
    *x = r.left, *y = r.top, *w = r.right - r.left, *h = r.bottom - r.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* out) override {
    return Forward(&IAccessible::accNavigate, direction, start, out);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* out) override {
    if (!out) return E_POINTER;
    VariantInit(out);
    const RECT r = ScreenRect();
    if (!PtInRect(&r, POINT{x, y})) return S_FALSE;
    return Number(out, CHILDID_SELF);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return Forward(&IAccessible::accDoDefaultAction, child);
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return Forward(&IAccessible::put_accName, child, name);
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    if (!Self(child)) return Forward(&IAccessible::put_accValue, child, value);
    if (GetWindowLongPtrW(wnd_, GWL_STYLE) & ES_READONLY) return E_ACCESSDENIED;
    SendMessageW(wnd_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value ? value : L""));
    return S_OK;
  }

 private:
  ~MemoAccessible() {
    if (client_) client_->Release();
  }
  static bool Self(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }
  // Out as the number `value` (VT_I4): a role, states, a child's id.
  static HRESULT Number(VARIANT* out, long value) {
    if (!out) return E_POINTER;
    VariantInit(out);
    out->vt = VT_I4;
    out->lVal = value;
    return S_OK;
  }
  // The control's client area, in screen coordinates.
  RECT ScreenRect() const {
    RECT r;
    GetClientRect(wnd_, &r);
    MapWindowPoints(wnd_, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  // The system's object for the client area, where the system has one (not
  // under Wine 8, whose object for a window of this class does not exist).
  template <class Interface, class... Params, class... Given>
  HRESULT Forward(HRESULT (STDMETHODCALLTYPE Interface::*method)(Params...), Given&&... args) {
    return client_ ? (client_->*method)(std::forward<Given>(args)...) : E_NOTIMPL;
  }

  HWND wnd_;
  IAccessible* client_;
  LONG refs_ = 1;
};
#pragma GCC diagnostic pop

}  // namespace

IAccessible* win32::NewMemoAccessible(HWND memo) {
  IAccessible* client = nullptr;
  if (FAILED(CreateStdAccessibleObject(memo, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&client))))
    client = nullptr;
  return new MemoAccessible(memo, client);
}

}  // namespace forms

// The portable part of the window toolkit stand-in: ownership, reading the
// stored description into the components, anchors, and the default exception
// handler. The native controls are the backend's (backend.h).
#include <algorithm>
#include <utility>

#include "forms/backend.h"
#include "forms/forms.h"
#include "rtl/sysutils.h"

namespace platform {

// ---------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (FOwner) std::erase(FOwner->FComponents, this);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) delete FComponents.back();  // each one leaves the list
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  for (TComponent* C : FComponents)
    if (C->Name() == AName) return C;
  return nullptr;
}

std::vector<TControl*> InTabOrder(const std::vector<TControl*>& Controls) {
  std::vector<TControl*> Order(Controls);
  std::stable_sort(Order.begin(), Order.end(), [](TControl* A, TControl* B) {
    // controls without a tab order (-1) come last
    return static_cast<unsigned>(A->TabOrder()) < static_cast<unsigned>(B->TabOrder());
  });
  return Order;
}

// ---------------------------------------------------------------------------
// Reading the description

struct TFormLoader {
  TForm& Form;
  TFormBindings& Bindings;
  std::string Path;  // "DemoForm.Memo", for messages

  [[noreturn]] void Fail(const TFormProperty& P, const std::string& What) const {
    ThrowReadError(P.Line, P.Column, Path + "." + P.Name + ": " + What);
  }

  void ExpectKind(const TFormProperty& P, TFormValue::Kind Kind, const char* What) const {
    if (P.Value.kind != Kind) Fail(P, std::string("expected ") + What);
  }

  int Integer(const TFormProperty& P, int Min, int Max) const {
    ExpectKind(P, TFormValue::Kind::Integer, "an integer");
    if (P.Value.Integer < Min || P.Value.Integer > Max)
      Fail(P, std::to_string(P.Value.Integer) + " is outside " + std::to_string(Min) + " .. " +
                  std::to_string(Max));
    return static_cast<int>(P.Value.Integer);
  }

  const std::string& String(const TFormProperty& P) const {
    ExpectKind(P, TFormValue::Kind::String, "a string");
    return P.Value.Text;
  }

  bool Boolean(const TFormProperty& P) const {
    if (P.Value.kind == TFormValue::Kind::Identifier) {
      if (P.Value.Text == "True") return true;
      if (P.Value.Text == "False") return false;
    }
    Fail(P, "expected True or False");
  }

  // The index of the identifier in Names.
  template <std::size_t N>
  int Choice(const TFormProperty& P, const char* const (&Names)[N]) const {
    if (P.Value.kind == TFormValue::Kind::Identifier)
      for (std::size_t I = 0; I < N; ++I)
        if (P.Value.Text == Names[I]) return static_cast<int>(I);
    std::string List;
    for (std::size_t I = 0; I < N; ++I) List += (I ? ", " : "") + std::string(Names[I]);
    Fail(P, "expected one of " + List);
  }

  TColor Color(const TFormProperty& P) const {
    static const char* const Names[] = {"clBlack", "clWhite", "clAqua", "clWindow",
                                        "clWindowText", "clBtnFace", "clBtnText"};
    static const TColor Values[] = {clBlack, clWhite, clAqua, clWindow,
                                    clWindowText, clBtnFace, clBtnText};
    if (P.Value.kind == TFormValue::Kind::Integer) {
      if (P.Value.Integer < 0 || P.Value.Integer > 0xFFFFFF) Fail(P, "colour outside $000000 .. $FFFFFF");
      return static_cast<TColor>(P.Value.Integer);
    }
    return Values[Choice(P, Names)];
  }

  TAnchors Anchors(const TFormProperty& P) const {
    ExpectKind(P, TFormValue::Kind::Set, "a set of anchors");
    TAnchors Result = 0;
    for (const std::string& Item : P.Value.Items) {
      if (Item == "akLeft") Result |= akLeft;
      else if (Item == "akTop") Result |= akTop;
      else if (Item == "akRight") Result |= akRight;
      else if (Item == "akBottom") Result |= akBottom;
      else Fail(P, "'" + Item + "' is not an anchor (akLeft, akTop, akRight, akBottom)");
    }
    return Result;
  }

  TNotifyEvent Handler(const TFormProperty& P) const {
    ExpectKind(P, TFormValue::Kind::Identifier, "the name of a handler");
    for (const TFormBindings::THandler& H : Bindings.FHandlers)
      if (H.Name == P.Value.Text) return H.Event;
    Fail(P, "'" + P.Value.Text + "' is not a handler of " + Bindings.FClassName);
  }
};

// ---------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
  DestroyHandle();
  if (auto* Form = dynamic_cast<TForm*>(FParent)) std::erase(Form->FControls, this);
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  FLeft = ALeft;
  FTop = ATop;
  FWidth = std::max(AWidth, 0);
  FHeight = std::max(AHeight, 0);
  UpdateHandleBounds();
}

bool TControl::ReadProperty(const TFormProperty& P, TFormLoader& L) {
  constexpr int kMax = 1 << 20;
  if (P.Name == "Left") FLeft = L.Integer(P, -kMax, kMax);
  else if (P.Name == "Top") FTop = L.Integer(P, -kMax, kMax);
  else if (P.Name == "Width") FWidth = L.Integer(P, 0, kMax);
  else if (P.Name == "Height") FHeight = L.Integer(P, 0, kMax);
  else if (P.Name == "Anchors") FAnchors = L.Anchors(P);
  else if (P.Name == "TabOrder") FTabOrder = L.Integer(P, 0, 9999);
  else if (P.Name == "Color") FColor = L.Color(P);
  else if (P.Name == "ParentFont") FParentFont = L.Boolean(P);
  else if (P.Name == "Font.Name") FFont.Name = L.String(P), FParentFont = false;
  else if (P.Name == "Font.Height") FFont.Height = L.Integer(P, -1000, 1000), FParentFont = false;
  else if (P.Name == "Font.Color") FFont.Color = L.Color(P), FParentFont = false;
  else return false;
  return true;
}

void TControl::RecordAnchorDistances(int ClientWidth, int ClientHeight) {
  FAnchorRight = ClientWidth - (FLeft + FWidth);
  FAnchorBottom = ClientHeight - (FTop + FHeight);
  FOriginalParentWidth = ClientWidth;
  FOriginalParentHeight = ClientHeight;
  FOriginalLeft = FLeft;
  FOriginalTop = FTop;
}

namespace {
// One axis of the anchors: the new start and extent of a control.
void Anchor(bool Near, bool Far, int OriginalStart, int DistanceToFar, int OriginalParent,
            int Parent, int& Start, int& Extent) {
  if (Far) {
    if (Near) Extent = std::max(Parent - DistanceToFar - Start, 0);
    else Start = Parent - DistanceToFar - Extent;
  } else if (!Near && OriginalParent > 0) {
    // Neither edge: the centre keeps its relative place.
    long long Centre2 = 2LL * OriginalStart + Extent;
    Start = static_cast<int>((Centre2 * Parent / OriginalParent - Extent) / 2);
  }
}
}  // namespace

void TControl::ParentResized(int ClientWidth, int ClientHeight) {
  int L = FLeft, T = FTop, W = FWidth, H = FHeight;
  Anchor(FAnchors & akLeft, FAnchors & akRight, FOriginalLeft, FAnchorRight, FOriginalParentWidth,
         ClientWidth, L, W);
  Anchor(FAnchors & akTop, FAnchors & akBottom, FOriginalTop, FAnchorBottom, FOriginalParentHeight,
         ClientHeight, T, H);
  if (L != FLeft || T != FTop || W != FWidth || H != FHeight) SetBounds(L, T, W, H);
}

// ---------------------------------------------------------------------------
// TMemo, TButton

TMemo::TMemo(TComponent* AOwner) : TControl(AOwner), Lines(NewLines()) { FColor = clWindow; }

TMemo::~TMemo() { delete Lines; }

bool TMemo::ReadProperty(const TFormProperty& P, TFormLoader& L) {
  static const char* const ScrollStyles[] = {"ssNone", "ssHorizontal", "ssVertical", "ssBoth"};
  if (P.Name == "Lines.Strings") {
    L.ExpectKind(P, TFormValue::Kind::StringList, "a list of strings");
    FPendingLines = P.Value.Items;
  } else if (P.Name == "ReadOnly") {
    FReadOnly = L.Boolean(P);
  } else if (P.Name == "ScrollBars") {
    FScrollBars = static_cast<TScrollStyle>(L.Choice(P, ScrollStyles));
  } else if (P.Name == "WordWrap") {
    FWordWrap = L.Boolean(P);
  } else {
    return TControl::ReadProperty(P, L);
  }
  return true;
}

void TMemo::SetTabStops(std::vector<std::vector<std::string>> Columns, int Gap) {
  FTabColumns = std::move(Columns);
  FTabGap = Gap;
  ApplyTabStops();
}

TButton::TButton(TComponent* AOwner) : TControl(AOwner) {}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

void TButton::UserClick() noexcept {
  try {
    Click();
    TMemo::FlushAllLines();
    if (Application && Application->OnCommandDone) Application->OnCommandDone(this);
  } catch (...) {
    // The lines written before the failure are shown behind the report, and
    // whatever follows the commands is told before it.
    try {
      TMemo::FlushAllLines();
      if (Application && Application->OnCommandDone) Application->OnCommandDone(this);
    } catch (...) {
    }
    Application->HandleException(this);
  }
}

bool TButton::ReadProperty(const TFormProperty& P, TFormLoader& L) {
  if (P.Name == "Caption") FCaption = L.String(P);
  else if (P.Name == "OnClick") OnClick = L.Handler(P);
  else return TControl::ReadProperty(P, L);
  return true;
}

// ---------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* AOwner) : TControl(AOwner) {}

TForm::~TForm() {
  DestroyComponents();  // the controls' native parts before the window's
  DestroyHandle();
  if (Application && Application->FMainForm == this) Application->FMainForm = nullptr;
}

bool TForm::ReadProperty(const TFormProperty& P, TFormLoader& L) {
  constexpr int kMax = 1 << 16;
  if (P.Name == "Caption") FCaption = L.String(P);
  else if (P.Name == "ClientWidth") FClientWidth = L.Integer(P, 0, kMax);
  else if (P.Name == "ClientHeight") FClientHeight = L.Integer(P, 0, kMax);
  else if (P.Name == "Constraints.MinWidth") FMinClientWidth = L.Integer(P, 0, kMax);
  else if (P.Name == "Constraints.MinHeight") FMinClientHeight = L.Integer(P, 0, kMax);
  else if (P.Name == "OnCreate") OnCreate = L.Handler(P);
  else if (P.Name == "Color" || P.Name.starts_with("Font.")) return TControl::ReadProperty(P, L);
  else return false;
  return true;
}

void TForm::SetClientSize(int AClientWidth, int AClientHeight) {
  ClientResized(std::max(AClientWidth, 0), std::max(AClientHeight, 0));
  UpdateHandleBounds();
}

void TForm::ClientResized(int AClientWidth, int AClientHeight) {
  if (AClientWidth == FClientWidth && AClientHeight == FClientHeight) return;
  FClientWidth = AClientWidth;
  FClientHeight = AClientHeight;
  for (TControl* C : FControls) C->ParentResized(FClientWidth, FClientHeight);
}

void TForm::Load() {
  TFormBindings Bindings;
  Publish(Bindings);
  TFormObject Root = ReadFormDescription(Description());
  if (Root.ClassName != Bindings.FClassName)
    ThrowReadError(Root.Line, Root.Column,
                   "the description is of class " + Root.ClassName + ", the form of class " +
                       Bindings.FClassName);
  SetName(Root.Name);
  FParentFont = false;

  TFormLoader Loader{*this, Bindings, Root.Name};
  for (const TFormProperty& P : Root.Properties)
    if (!ReadProperty(P, Loader)) Loader.Fail(P, "a form has no such property");

  std::vector<bool> Bound(Bindings.FFields.size());
  for (const TFormObject& Child : Root.Children) {
    if (FindComponent(Child.Name))
      ThrowReadError(Child.Line, Child.Column, "a component named " + Child.Name + " already exists");
    TControl* Control;
    if (Child.ClassName == TMemo::ClassName()) Control = new TMemo(this);
    else if (Child.ClassName == TButton::ClassName()) Control = new TButton(this);
    else ThrowReadError(Child.Line, Child.Column, "unknown class " + Child.ClassName);
    Control->SetName(Child.Name);
    Control->FParent = this;
    FControls.push_back(Control);
    if (!Child.Children.empty())
      ThrowReadError(Child.Children.front().Line, Child.Children.front().Column,
                     "a " + Child.ClassName + " cannot hold other objects");

    for (std::size_t I = 0; I < Bindings.FFields.size(); ++I) {
      const TFormBindings::TField& F = Bindings.FFields[I];
      if (F.Name != Child.Name) continue;
      if (!F.Bind(Control))
        ThrowReadError(Child.Line, Child.Column,
                       "field " + F.Name + " of " + Bindings.FClassName + " is a " + F.ClassName +
                           ", the description makes it a " + Child.ClassName);
      Bound[I] = true;
    }

    TFormLoader ChildLoader{*this, Bindings, Root.Name + "." + Child.Name};
    for (const TFormProperty& P : Child.Properties)
      if (!Control->ReadProperty(P, ChildLoader))
        ChildLoader.Fail(P, "a " + Child.ClassName + " has no such property");
  }
  for (std::size_t I = 0; I < Bound.size(); ++I)
    if (!Bound[I])
      ThrowReadError(Root.Line, Root.Column,
                     "field " + Bindings.FFields[I].Name + " of " + Bindings.FClassName +
                         " has no object in the description");

  CreateHandle();
  for (TControl* C : FControls) C->RecordAnchorDistances(FClientWidth, FClientHeight);
  Loaded();

  if (OnCreate) {
    try {
      OnCreate(this);
    } catch (...) {
      Application->HandleException(this);
    }
  }
}

// ---------------------------------------------------------------------------
// TApplication

// Never destroyed: at exit the window system's own static objects go first,
// and the native side cannot be torn down after them. Run() takes the forms
// and the native side down in order when the event loop ends.
TApplication* Application = new TApplication;

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  DestroyComponents();
  DestroyHandle();
  if (Application == this) Application = nullptr;
}

void TApplication::AddForm(TForm* Form) {
  if (!FMainForm) FMainForm = Form;
  Form->Load();
}

void TApplication::HandleException(TObject* Sender) noexcept {
  RestoreDefaultMXCSR();  // what runs from here on (the report) runs under the start-up setting
  std::exception_ptr Current = std::current_exception();
  if (!Current) return;
  auto Report = [&](const std::exception& E) {
    if (OnException) {
      try {
        OnException(Sender, E);
        return;
      } catch (const std::exception& Inner) {
        ShowException(Inner);
        return;
      } catch (...) {
      }
    }
    ShowException(E);
  };
  try {
    try {
      std::rethrow_exception(Current);
    } catch (const std::exception& E) {
      Report(E);
    } catch (...) {
      Report(Exception("an exception of unknown type"));
    }
  } catch (...) {
    // The report itself failed; there is nothing left to tell it to.
  }
  RestoreDefaultMXCSR();
}

void TApplication::ShowException(const std::exception& E) { ShowMessageBox(E.what()); }

}  // namespace platform

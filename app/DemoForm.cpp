#include "app/DemoForm.h"

#include "rtl/sysutils.h"

TDemoForm* DemoForm = nullptr;

// DemoForm.dfm, embedded by the build (see app/CMakeLists.txt).
extern const std::string_view kDemoFormDescription;

std::string_view TDemoForm::Description() const { return kDemoFormDescription; }

void TDemoForm::Publish(platform::TFormBindings& B) {
  B.SetClassName("TDemoForm");
  B.Field("Memo", Memo);
  B.Field("btAlloca1", btAlloca1);
  B.Field("btAlloca2", btAlloca2);
  B.Field("btRecursive", btRecursive);
  B.Handler("FormCreate", this, &TDemoForm::FormCreate);
  B.Handler("btAlloca1Click", this, &TDemoForm::btAlloca1Click);
  B.Handler("btAlloca2Click", this, &TDemoForm::btAlloca2Click);
  B.Handler("btRecursiveClick", this, &TDemoForm::btRecursiveClick);
}

void TDemoForm::FormCreate(platform::TObject* /*Sender*/) { platform::Randomize(); }

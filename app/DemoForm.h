// The program's one window: a log and the commands (scenarios/commands.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "forms/forms.h"

class TDemoForm : public forms::TForm {
 public:
  explicit TDemoForm(forms::OwnedObject* owner) : forms::TForm(owner) {}

  forms::TMemo* Memo = nullptr;
  forms::TButton* btAlloca1 = nullptr;
  forms::TButton* btAlloca2 = nullptr;
  forms::TButton* btRecursive = nullptr;

  void FormCreate(forms::EventSource* sender);
  void btAlloca1Click(forms::EventSource* sender);
  void btAlloca2Click(forms::EventSource* sender);
  void btRecursiveClick(forms::EventSource* sender);

 protected:
  forms::FormDescription Description() const override;
  void BindFields(forms::FormBindings& bindings) override;
  void AfterLoad() override;

 private:
  std::int64_t AllocateLevel(std::int32_t level);
};

extern TDemoForm* DemoForm;

// The window's form description (app/demo_form.json, embedded by the build).
forms::FormDescription DemoFormDescription();

// The program's one window: a log and the commands (scenarios/commands.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "forms/forms.h"

class TDemoForm : public platform::TForm {
 public:
  explicit TDemoForm(platform::OwnedObject* owner) : platform::TForm(owner) {}

  platform::TMemo* Memo = nullptr;
  platform::TButton* btAlloca1 = nullptr;
  platform::TButton* btAlloca2 = nullptr;
  platform::TButton* btRecursive = nullptr;

  void FormCreate(platform::EventSource* sender);
  void btAlloca1Click(platform::EventSource* sender);
  void btAlloca2Click(platform::EventSource* sender);
  void btRecursiveClick(platform::EventSource* sender);

 protected:
  platform::FormDescription Description() const override;
  void BindFields(platform::FormBindings& bindings) override;
  void AfterLoad() override;

 private:
  std::int64_t AllocateLevel(std::int32_t level);
};

extern TDemoForm* DemoForm;

// The window's form description (app/demo_form.json, embedded by the build).
platform::FormDescription DemoFormDescription();
